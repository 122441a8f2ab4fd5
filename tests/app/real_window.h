#pragma once
// The application as a person meets it: the real halvo binary on its own X display (Xvfb)
// with a temporary HOME and a private keyring, driven by xdotool, photographed after
// every step into artefacts/app/.
#include "accessible_tree.h"
#include "support/keyring_session.h"

#include <QDir>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <string>

namespace halvo::test {

// The master password of the accounts the real-window tests make or prepare.
inline const QString kPassword = QStringLiteral("orbit lantern cactus velvet");
inline const std::string kPasswordUtf8 = kPassword.toStdString();

class XDisplay {
  public:
    XDisplay();
    ~XDisplay();
    // Throws std::runtime_error when Xvfb does not come up.
    void start();
    const QString& name() const { return _name; }

  private:
    std::unique_ptr<QProcess> _server;
    QString _name;
};

class RealApp {
  public:
    RealApp(const XDisplay& display, const KeyringSession& keyring, QString home);
    ~RealApp();

    // Added to the application's environment at its next start.
    void setEnvironment(const QString& name, const QString& value) { _extra.insert(name, value); }
    void start();
    void stop();
    bool running() const;
    QProcess& process() { return *_process; }

    // xdotool with this display; returns its standard output.
    QString xdo(const QStringList& arguments) const;
    // The first window with that exact title, waiting up to `seconds`; empty when none.
    QString waitForWindow(const QString& title, int seconds = 20) const;
    void focus(const QString& window) const;
    void type(const QString& text) const;
    void key(const QString& keys) const;
    void clickAt(const QString& window, int x, int y, int button = 1) const;
    // Where the shown widget whose accessible name is `name` (and whose role is `role`, when
    // given) lies on the screen, waiting up to `seconds` for it; empty when none shows. Of
    // several, one that takes a click (a button, a field, a box) before the others, and of
    // those the one on top (a sheet's before the page's under it).
    QRect find(const QString& name, const QString& role = {}, int seconds = 20) const;
    // Presses that widget in its middle; whether it was found.
    bool click(const QString& name, const QString& role = {}, int button = 1) const;
    // The shown widgets, one a line (role, name, place): for a failure's message.
    QString shownWidgets() const;
    // Presses the first button at `from`, moves to `to` and lets go.
    void dragAt(const QString& window, QPoint from, QPoint to) const;
    // Saves the whole screen as artefacts/<area>/<name>.png; returns the path.
    QString shot(const QString& name, const QString& area = QStringLiteral("app")) const;
    // Takes the screenshot again until `shows` holds for it or `seconds` pass; whether it held.
    // The last one stays as artefacts/<area>/<name>.png.
    bool shotShows(const QString& name, const std::function<bool(const QImage&)>& shows, int seconds = 30,
                   const QString& area = QStringLiteral("app")) const;

    const QString& home() const { return _home; }
    QString dataFolder() const {
        return QDir(_home).filePath(QStringLiteral(".local/share/Halvo Labs/Halvo"));
    }

  private:
    QProcessEnvironment _environment() const;

    const XDisplay& _display;
    const KeyringSession& _keyring;
    QString _home;
    std::unique_ptr<QProcess> _process;
    QProcessEnvironment _extra;
    std::unique_ptr<AccessibilityBus> _accessibility;
};

// Clicks the shown widget of `app` whose accessible name is `name` (of role `role`, when
// given); when none shows, the test fails with a list of what does.
void press(const RealApp& app, const QString& name, const QString& role = {});

// Run from a static initialiser: when the program was started to grab the screen, grabs
// it and ends the process.
bool grabScreenIfAsked();

}  // namespace halvo::test
