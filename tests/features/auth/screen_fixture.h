#pragma once
// The account screens in a real (offscreen) window: the device of AuthTest put behind
// vaultProvider, a scripted confirmer, and ways to find, type into and press the parts.
#include "auth_fixture.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "features/auth/auth_scaffold.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <stdexcept>

namespace halvo::test {

class ScreenTest : public AuthTest {
  protected:
    void TearDown() override {
        window.reset();
        if (container) {
            waitUntil([&] { return !vault().state().syncing; });
            container.reset();
        }
        AuthTest::TearDown();
    }

    VaultRepository& vault() { return repo ? *repo : *_vault; }

    // The container the screens read; the repository moves into it on first use.
    ProviderContainer& screens() {
        if (!container) {
            container = std::make_unique<ProviderContainer>();
            _vault = repo.get();
            container->set(vaultProvider, std::move(repo));
            auto held = std::make_unique<ScriptedConfirmer>();
            confirmer = held.get();
            container->set<UserConfirmer>(userConfirmerProvider, std::move(held));
        }
        return *container;
    }

    // Shows `screen` alone in an active window, so that focus moves as it would for a person.
    template <typename W>
    W* show(W* screen, QSize size = {1000, 900}) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen->setParent(window.get());
        layout->addWidget(screen);
        window->resize(size);
        window->show();
        QApplication::setActiveWindow(window.get());
        if (!QTest::qWaitForWindowActive(window.get())) throw std::runtime_error("window not active");
        QCoreApplication::processEvents();
        return screen;
    }

    template <typename T = QWidget>
    T* part(const char* name) const {
        T* found = window->findChild<T*>(QString::fromLatin1(name));
        if (!found) throw std::runtime_error(std::string("no part named ") + name);
        return found;
    }
    HTextField* field(const char* name) const { return part<HTextField>(name); }
    HButton* button(const char* name) const { return part<HButton>(name); }
    // The named part that is on screen (both lock-screen modes hold a sign-out button).
    template <typename T = QWidget>
    T* shown(const char* name) const {
        for (T* candidate : window->findChildren<T*>(QString::fromLatin1(name)))
            if (candidate->isVisible()) return candidate;
        throw std::runtime_error(std::string("nothing shown named ") + name);
    }

    static void click(QWidget* control) {
        QRect face = control->rect();
        if (auto* interactive = qobject_cast<HInteractive*>(control)) face = interactive->faceRect();
        QTest::mouseClick(control, Qt::LeftButton, {}, face.center());
    }
    // Replaces the field's text by typing, as a person would.
    static void retype(HTextField* field, const QString& text) {
        field->editor()->setFocus();
        field->lineEdit()->selectAll();
        QTest::keyClick(field->editor(), Qt::Key_Backspace);
        QTest::keyClicks(field->editor(), text);
    }
    static void paste(HTextField* field, const QString& text) {
        field->editor()->setFocus();
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(field->editor(), Qt::Key_V, Qt::ControlModifier);
    }
    static void pressReturn(HTextField* field) { QTest::keyClick(field->editor(), Qt::Key_Return); }
    static bool hasFocus(HTextField* field) {
        return waitUntil([&] { return QApplication::focusWidget() == field->editor(); },
                         std::chrono::seconds(2));
    }
    static bool bannerShown(HBanner* banner, const QString& title, const QString& message) {
        return banner->isVisible() && banner->titleText()->text() == title && banner->message() == message;
    }
    int requestsTo(const char* path) const { return server->count(QString::fromLatin1(path)); }

    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    ScriptedConfirmer* confirmer = nullptr;

  private:
    VaultRepository* _vault = nullptr;
};

}  // namespace halvo::test
