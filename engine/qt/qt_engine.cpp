// The embedding interface on Qt. The engine starts the application (its QApplication when
// the host has none, the provider container, the main window) and hands its main window
// out as the view: a native window the runner makes a child of its own.
#include "engine/halvo_engine.h"

#include "app/halvo_application.h"
#include "app/halvo_window.h"
#include "core/state/provider.h"
#include "core/vault/vault_providers.h"
#include "platform/user_confirmer.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QPointer>
#include <QScreen>

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct HalvoMessenger_ {
    HalvoEngine_* engine = nullptr;
};

struct HalvoPluginRegistrar_ {
    HalvoEngine_* engine = nullptr;
    std::string name;
};

struct HalvoView_ {
    QPointer<halvo::HalvoWindow> window;
};

struct HalvoEngine_ {
    // The application's arguments: its name first, as its main expects.
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    int argc = 0;
    std::unique_ptr<halvo::HalvoApplication> application;  // only when the host has none
    std::unique_ptr<halvo::ProviderContainer> container;
    HalvoMessenger_ messenger;
    std::map<std::string, std::unique_ptr<HalvoPluginRegistrar_>> registrars;
    HalvoNextFrameCallback nextFrame = nullptr;
    void* nextFrameData = nullptr;
    HalvoViewController_* controller = nullptr;
};

struct HalvoViewController_ {
    HalvoEngine_* engine = nullptr;
    HalvoView_ view;
    QObject* frameWatcher = nullptr;
};

namespace {

// Reports the next painted frame of the view, once, after the paint has finished.
class FrameWatcher : public QObject {
  public:
    explicit FrameWatcher(HalvoEngine_* engine, QWidget* view) : QObject(view), _engine(engine) {
        view->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && _engine->nextFrame) {
            HalvoEngine_* engine = _engine;
            QMetaObject::invokeMethod(
                this,
                [engine] {
                    HalvoNextFrameCallback callback = engine->nextFrame;
                    engine->nextFrame = nullptr;
                    if (callback) callback(engine->nextFrameData);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

  private:
    HalvoEngine_* _engine;
};

}  // namespace

extern "C" {

HalvoEngineRef HalvoEngineCreate(const HalvoEngineProject* project) {
    if (!project || project->struct_size < sizeof(HalvoEngineProject) || project->entry_argc < 0)
        return nullptr;
    auto engine = std::make_unique<HalvoEngine_>();
    engine->messenger.engine = engine.get();
    engine->arguments.emplace_back("halvo");
    for (int i = 0; i < project->entry_argc; ++i)
        engine->arguments.emplace_back(project->entry_argv[i] ? project->entry_argv[i] : "");
    for (std::string& a : engine->arguments) engine->argv.push_back(a.data());
    engine->argv.push_back(nullptr);
    engine->argc = int(engine->arguments.size());
    if (!QCoreApplication::instance()) {
        engine->application = std::make_unique<halvo::HalvoApplication>(engine->argc, engine->argv.data());
        halvo::installErrorHooks();
    } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        return nullptr;  // a window needs a widget application
    }
    engine->container = std::make_unique<halvo::ProviderContainer>();
    halvo::ProviderContainer* container = engine->container.get();
    halvo::vaultProviderOptions().deviceCanAuthenticate = [container] {
        return container->read(halvo::userConfirmerProvider).canConfirm();
    };
    return engine.release();
}

bool HalvoEngineDestroy(HalvoEngineRef engine) {
    if (!engine) return false;
    if (engine->controller) return false;  // its controller destroys it
    halvo::vaultProviderOptions().deviceCanAuthenticate = nullptr;
    delete engine;
    return true;
}

HalvoMessengerRef HalvoEngineGetMessenger(HalvoEngineRef engine) {
    return engine ? &engine->messenger : nullptr;
}

HalvoPluginRegistrarRef HalvoEngineGetPluginRegistrar(HalvoEngineRef engine, const char* name) {
    if (!engine || !name) return nullptr;
    auto& slot = engine->registrars[name];
    if (!slot) slot.reset(new HalvoPluginRegistrar_{engine, name});
    return slot.get();
}

void HalvoEngineSetNextFrameCallback(HalvoEngineRef engine, HalvoNextFrameCallback callback, void* data) {
    if (!engine) return;
    engine->nextFrame = callback;
    engine->nextFrameData = data;
}

void HalvoEngineReloadSystemFonts(HalvoEngineRef engine) {
    // Setting the font again makes every widget resolve its font anew.
    if (engine && qApp) QApplication::setFont(QApplication::font());
}

HalvoViewControllerRef HalvoViewControllerCreate(int width, int height, HalvoEngineRef engine) {
    if (!engine) return nullptr;
    if (width <= 0 || height <= 0 || engine->controller) {
        HalvoEngineDestroy(engine);
        return nullptr;
    }
    auto* controller = new HalvoViewController_();
    controller->engine = engine;
    engine->controller = controller;
    auto* window = new halvo::HalvoWindow(*engine->container);
    window->resize(width, height);
    // A native window of its own now, so that the runner can take it as its child.
    window->setAttribute(Qt::WA_NativeWindow);
    (void)window->winId();
    controller->view.window = window;
    controller->frameWatcher = new FrameWatcher(engine, window);
    return controller;
}

void HalvoViewControllerDestroy(HalvoViewControllerRef controller) {
    if (!controller) return;
    delete controller->view.window.data();
    HalvoEngine_* engine = controller->engine;
    engine->controller = nullptr;
    delete controller;
    HalvoEngineDestroy(engine);
}

HalvoEngineRef HalvoViewControllerGetEngine(HalvoViewControllerRef controller) {
    return controller ? controller->engine : nullptr;
}

HalvoViewRef HalvoViewControllerGetView(HalvoViewControllerRef controller) {
    return controller && controller->view.window ? &controller->view : nullptr;
}

void HalvoViewControllerForceRedraw(HalvoViewControllerRef controller) {
    if (!controller || !controller->view.window) return;
    // Shown here, after the runner has made it its child, so it never appears on its own.
    controller->view.window->show();
    controller->view.window->update();
}

bool HalvoViewControllerHandleTopLevelWindowProc(HalvoViewControllerRef, HalvoNativeWindow, uint32_t,
                                                 uintptr_t, intptr_t, intptr_t*) {
    // Qt receives its own window's messages; the runner's window has nothing for it.
    return false;
}

HalvoNativeWindow HalvoViewGetNativeWindow(HalvoViewRef view) {
    return view && view->window ? HalvoNativeWindow(view->window->winId()) : 0;
}

HalvoViewRef HalvoPluginRegistrarGetView(HalvoPluginRegistrarRef registrar) {
    if (!registrar || !registrar->engine->controller) return nullptr;
    return HalvoViewControllerGetView(registrar->engine->controller);
}

HalvoMessengerRef HalvoPluginRegistrarGetMessenger(HalvoPluginRegistrarRef registrar) {
    return registrar ? &registrar->engine->messenger : nullptr;
}

unsigned HalvoGetMonitorDpi(HalvoMonitor) {
    // Qt does not map a native monitor to a screen; the primary screen's density stands in.
    const QScreen* screen = qApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return 96;
    return unsigned(screen->logicalDotsPerInch() * screen->devicePixelRatio() + 0.5);
}

void HalvoResyncOutputStreams(void) {
    std::ios::sync_with_stdio(true);
    std::cout.clear();
    std::cerr.clear();
}

}  // extern "C"
