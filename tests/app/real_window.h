#pragma once
// The application as a person meets it: the real halvo binary on its own X display (Xvfb)
// with a temporary HOME and a private keyring, driven by xdotool, photographed after
// every step into artefacts/app/.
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

namespace halvo::test {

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
};

// Run from a static initialiser: when the program was started to grab the screen, grabs
// it and ends the process.
bool grabScreenIfAsked();

}  // namespace halvo::test
