/*
 * Sets up a private D-Bus session bus and, optionally, a gnome-keyring-daemon on it, with
 * everything kept in one temporary folder. start writes a bus configuration, starts dbus-daemon
 * and reads its address from the daemon's standard output. It then starts the keyring with HOME
 * and the XDG folders redirected, unlocks it through standard input, and polls the bus until the
 * Secret Service name has an owner. Both children get dieWithParent as their child process
 * modifier. stop ends the keyring before the bus. KeyringEnvironment makes one session in SetUp
 * and exports its address into this process's environment until TearDown.
 */
#include "support/keyring_session.h"

#include "support/die_with_parent.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <csignal>
#include <stdexcept>

namespace halvo::test {

namespace {
const char kKeyringPassword[] = "throwaway-test-keyring";

// Asks politely first and allows 3 s, then kills and waits 3 s more. A null pointer does nothing,
// and the pointer is reset afterwards, so a second stop is harmless.
void stopChild(std::unique_ptr<QProcess>& process) {
    if (!process) return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

// True only when dbus-send finishes within 3 s, exits 0 and prints a reply containing "true". A
// timeout or failure counts as "not yet", so the caller keeps polling.
bool secretServiceAnswers(const QString& address) {
    QProcess query;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
    query.setProcessEnvironment(env);
    query.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/"),
                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                 QStringLiteral("string:org.freedesktop.secrets")});
    return query.waitForFinished(3000) && query.exitCode() == 0 &&
           query.readAllStandardOutput().contains("true");
}
}  // namespace

KeyringSession::KeyringSession() = default;

KeyringSession::~KeyringSession() {
    stop();
}

void KeyringSession::start(bool withKeyring) {
    if (!_root.isValid()) throw std::runtime_error("no temporary folder for the keyring");
    const QDir root(_root.path());
    // The run folder becomes XDG_RUNTIME_DIR, which the XDG base directory spec requires to be
    // owner-only (0700); the bus socket is also made there.
    for (const char* sub : {"home", "data", "config", "run"}) root.mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(root.filePath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A session bus of our own, with no activatable services: nothing starts behind our back.
    QFile config(root.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the bus configuration");
    // unix:dir lets the daemon pick a socket name inside the run folder, so the address is known
    // only from what the daemon prints.
    config.write(QStringLiteral(R"(<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                     .arg(root.filePath(QStringLiteral("run")))
                     .toUtf8());
    config.close();

    _bus = std::make_unique<QProcess>();
    _bus->setChildProcessModifier(dieWithParent);
    _bus->setProcessChannelMode(QProcess::SeparateChannels);
    // --nofork keeps the daemon as this QProcess's own child; --print-address=1 writes the address
    // to standard output.
    _bus->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!_bus->waitForStarted(5000)) throw std::runtime_error("dbus-daemon did not start");
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    // Reads in 200 ms steps until a full line has arrived or 5 s pass. The trimmed line is the
    // address; an empty one throws.
    while (!out.contains('\n') && clock.elapsed() < 5000) {
        _bus->waitForReadyRead(200);
        out += _bus->readAllStandardOutput();
    }
    _busAddress = QString::fromUtf8(out).trimmed();
    if (_busAddress.isEmpty()) throw std::runtime_error("dbus-daemon gave no address");
    // With no keyring, _keyring stays null, so pauseKeyring and stop skip it.
    if (!withKeyring) return;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
    // With DISPLAY removed, the daemon has no X display to reach.
    env.remove(QStringLiteral("DISPLAY"));
    _keyring = std::make_unique<QProcess>();
    _keyring->setChildProcessModifier(dieWithParent);
    _keyring->setProcessEnvironment(env);
    _keyring->setStandardOutputFile(QProcess::nullDevice());
    _keyring->setStandardErrorFile(QProcess::nullDevice());
    // --unlock reads the password from standard input and creates the login keyring with it.
    _keyring->start(
        QStringLiteral("gnome-keyring-daemon"),
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!_keyring->waitForStarted(5000)) throw std::runtime_error("gnome-keyring-daemon did not start");
    // Closing the write channel gives the daemon end of input after the password.
    _keyring->write(kKeyringPassword);
    _keyring->waitForBytesWritten(3000);
    _keyring->closeWriteChannel();
    _keyring->waitForBytesWritten(3000);

    clock.restart();
    // Checks every 50 ms for up to 10 s. It throws early if the daemon has already exited,
    // reporting its state, exit code and the bus address.
    while (!secretServiceAnswers(_busAddress)) {
        if (clock.elapsed() > 10000 || _keyring->state() == QProcess::NotRunning)
            throw std::runtime_error(
                QStringLiteral("the Secret Service did not come up (keyring %1, exit %2, bus %3)")
                    .arg(_keyring->state())
                    .arg(_keyring->exitCode())
                    .arg(_busAddress)
                    .toStdString());
        QThread::msleep(50);
    }
}

// SIGSTOP freezes the daemon, so Secret Service calls hang instead of failing; SIGCONT lets it go
// on. This does nothing before the keyring has a process id.
void KeyringSession::pauseKeyring(bool paused) {
    if (_keyring && _keyring->processId() > 0)
        ::kill(pid_t(_keyring->processId()), paused ? SIGSTOP : SIGCONT);
}

// The keyring goes first, while the bus it is connected to still runs.
void KeyringSession::stop() {
    stopChild(_keyring);
    stopChild(_bus);
}

void KeyringEnvironment::SetUp() {
    _session = std::make_unique<KeyringSession>();
    _session->start();
    // The address is exported only after start succeeds, so code in this process that opens the
    // session bus reaches the private one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", _session->busAddress().toUtf8());
}

void KeyringEnvironment::TearDown() {
    // The address is removed before the session's processes are stopped.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    _session.reset();
}

}  // namespace halvo::test
