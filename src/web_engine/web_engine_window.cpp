// The web window's own process: one web view on an off-the-record profile that follows
// the navigation rule of platform/web_window.h and writes the token it completes with.
#include "platform/web_window.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>
#include <optional>

namespace {

using halvo::NavigationVerdict;
using halvo::WebWindowRequest;

// Page that sends every navigation through decideNavigation with the request it was given and
// denies each feature permission; it keeps `window` so that it can close it once the token is
// written.
class CheckPage : public QWebEnginePage {
  public:
    CheckPage(QWebEngineProfile* profile, WebWindowRequest request, QWidget* window)
        : QWebEnginePage(profile, window), _request(std::move(request)), _window(window) {
        // Each feature permission request is refused as it arrives.
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
    }

    bool completed() const { return _completed; }

  protected:
    // Both completion and refusal return false, so the view stays where it is; completion also
    // writes the token line to standard output and flushes it at once.
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool isMainFrame) override {
        const auto decision = halvo::decideNavigation(_request, url, isMainFrame);
        switch (decision.verdict) {
            case NavigationVerdict::complete:
                // A completing URL can be requested again before the window has closed; the flag
                // keeps the write and the close to one each.
                if (!_completed) {
                    _completed = true;
                    const QByteArray line = halvo::tokenLine(decision.token);
                    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
                    std::fflush(stdout);
                    _window->close();
                }
                return false;
            case NavigationVerdict::refuse:
                return false;
            case NavigationVerdict::allow:
                return true;
        }
        // Reached only for a verdict outside the three named ones, which is refused.
        return false;
    }
    // No pop-ups or new windows.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

  private:
    WebWindowRequest _request;
    QWidget* _window;
    bool _completed = false;
};

}  // namespace

// Parses the arguments before any Qt application exists and returns 2 without a window when no
// request comes out; otherwise it returns the event loop's exit code.
extern "C" Q_DECL_EXPORT int halvoRunWebEngineWindow(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const std::optional<WebWindowRequest> request = halvo::parseWebWindowArguments(arguments);
    if (!request) {
        std::fprintf(stderr, "The web window was started without a page.\n");
        return 2;
    }
    // Qt WebEngine needs this attribute set before the application object below is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvo"));

    QMainWindow window;
    window.setWindowTitle(request->title);
    window.resize(request->size);
    // Centred on the program's window and wholly on its screen, frame included.
    QScreen* screen = request->over ? QGuiApplication::screenAt(request->over->center()) : nullptr;
    // With no window to centre on, or its centre on no screen, the primary screen is used; if even
    // that is null the window keeps its default place.
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (screen) {
        constexpr int kFrameAllowance = 48;  // the title bar and borders the window manager adds
        const QRect frame = halvo::webWindowPlace(request->size + QSize(0, kFrameAllowance), request->over,
                                                  screen->availableGeometry());
        window.move(frame.topLeft());
    }
    // A profile without a storage name keeps nothing on disk.
    QWebEngineProfile profile;
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile,
                     [](QWebEngineDownloadRequest* download) { download->cancel(); });
    auto* view = new QWebEngineView(&window);
    auto* page = new CheckPage(&profile, *request, &window);
    view->setPage(page);
    view->setContextMenuPolicy(Qt::NoContextMenu);
    window.setCentralWidget(view);
    page->load(request->page);
    window.show();
    const int code = app.exec();
    // The page goes before its profile.
    delete view;
    delete page;
    return code;
}
