// Resident size with a full scrollback, side by side in one run under Xvfb: the real halvo
// binary with one SSH session to the fixtures' sshd (the host and its key saved in the vault
// beforehand, connected from the hosts screen), and xfce4-terminal set to 10,000 lines of
// scrollback, each after 10,000 lines of 80 columns.
// usage: session_memory_bench   (build: cmake --build build --target session_memory_bench)
#include "app/real_window.h"
#include "core/vault/vault_repository.h"
#include "models/vault_payload.h"
#include "support/fake_account_server.h"
#include "support/keyring_session.h"
#include "support/run_task.h"
#include "support/sshd_fixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

const bool grabbed = grabScreenIfAsked();

// The lines both terminals get: 10,000 of 80 columns.
const QString kFill = QStringLiteral("for i in $(seq 10000); do printf '%080d\\n' $i; done");

void pause(std::chrono::milliseconds ms) {
    waitUntil([] { return false; }, ms);
}

double residentMb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QTemporaryDir home;
    XDisplay display;
    display.start();
    KeyringSession keyring;
    keyring.start();
    FakeAccountServer server;
    server.start();
    server.setCapabilities(false, false);
    SshdServer sshd;
    RealApp app(display, keyring, home.path());

    // The account, the host and its pinned key, made on this device beforehand. Without the
    // keyring here: the tokens stay off it, and unlocking needs none.
    const std::string password = "orbit lantern cactus velvet";
    {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        // A bus that is not there, rather than none: with none, the client library would
        // try to start one on the display, and wait for it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
        VaultOptions options;
        options.dataFolder = app.dataFolder();
        VaultRepository repo(options);
        runTask(repo.bootstrap());
        runTask(repo.setServerUrl(server.url()));
        runTask(repo.registerAccount("memory@example.com", password, std::nullopt));
        auto host = std::make_shared<HostPayload>();
        host->name_ = "Fixture";
        host->hostname = sshd.host();
        host->port = sshd.port();
        host->username = SshdServer::userName().toStdString();
        host->authMethod = SshAuthMethod::password;
        host->credentialSource = CredentialSource::inline_;
        host->inlinePassword = SshdServer::password();
        runTask(repo.saveItem(host));
        auto pin = std::make_shared<KnownHostPayload>();
        pin->hostname = sshd.host();
        pin->port = sshd.port();
        pin->keyType = "ssh-ed25519";
        pin->fingerprint = sshd.hostKeyFingerprint().toStdString();
        runTask(repo.saveItem(pin));
        if (!bus.isEmpty()) qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        waitUntil([&] { return !repo.state().syncing; });
    }

    // halvo: unlock, connect from the host's row, fill the scrollback.
    app.start();
    const QString window = app.waitForWindow(QStringLiteral("Halvo"), 30);
    if (window.isEmpty()) return 1;
    pause(2s);
    app.focus(window);
    app.clickAt(window, 640, 275);
    app.type(QString::fromStdString(password));
    app.key(QStringLiteral("Return"));
    pause(3s);
    app.clickAt(window, 1184, 218);
    if (!waitUntil([&] { return sshd.log().contains(QStringLiteral("Accepted password for halvotest")); },
                   20s)) {
        app.shot(QStringLiteral("memory-halvo-not-connected"), QStringLiteral("sessions"));
        std::fprintf(stderr, "the SSH session did not start\n");
        return 1;
    }
    pause(2s);
    const double connected = residentMb(app.process().processId());
    app.type(QStringLiteral("clear; ") + kFill);
    app.key(QStringLiteral("Return"));
    pause(10s);
    const double halvoMb = residentMb(app.process().processId());
    app.shot(QStringLiteral("memory-halvo"), QStringLiteral("sessions"));

    // xfce4-terminal with 10,000 lines of scrollback, the same lines, then `cat` waiting.
    const QString config = QDir(home.path()).filePath(QStringLiteral(".config/xfce4/terminal"));
    QDir().mkpath(config);
    QFile rc(QDir(config).filePath(QStringLiteral("terminalrc")));
    rc.open(QIODevice::WriteOnly);
    rc.write("[Configuration]\nScrollingLines=10000\nScrollingUnlimited=FALSE\n");
    rc.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display.name());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.busAddress());
    QProcess xfce;
    xfce.setProcessEnvironment(env);
    xfce.start(QStringLiteral("xfce4-terminal"),
               {QStringLiteral("--disable-server"), QStringLiteral("--title=memory-xfce"),
                QStringLiteral("--geometry=100x30+0+0"), QStringLiteral("-x"), QStringLiteral("sh"),
                QStringLiteral("-c"), kFill + QStringLiteral("; exec cat")});
    xfce.waitForStarted(10000);
    app.waitForWindow(QStringLiteral("memory-xfce"), 30);
    pause(10s);
    const double xfceMb = residentMb(xfce.processId());
    app.shot(QStringLiteral("memory-xfce"), QStringLiteral("sessions"));
    xfce.kill();
    xfce.waitForFinished(3000);

    std::printf("resident size with 10,000 lines of 80 columns in the scrollback:\n");
    std::printf("halvo (one SSH session) %6.1f MB   (%.1f MB once connected)\n", halvoMb, connected);
    std::printf("xfce4-terminal          %6.1f MB\n", xfceMb);
    app.stop();
    return 0;
}
