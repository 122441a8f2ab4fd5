/*
 * SetUp starts dbus-daemon, reads the bus address it prints, and gives that address both to this
 * process and to gnome-keyring-daemon. The keyring's home, runtime and data folders all sit in a
 * temporary folder. SetUp then waits until a SecureStore write succeeds. TearDown stops the
 * keyring before the bus it is attached to.
 */
#include "private_keyring.h"

#include "core/storage/secure_store.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

namespace halvo::test {

namespace {
// Runs during static initialisation, so the environment is registered before the tests start;
// gtest takes ownership of the object.
const bool registered = [] {
    ::testing::AddGlobalTestEnvironment(new PrivateKeyring);
    return true;
}();
}  // namespace

void PrivateKeyring::SetUp() {
    ASSERT_TRUE(_folder.isValid());
    const QString root = _folder.path();
    for (const char* sub : {"home", "run", "data"}) QDir(root).mkpath(sub);

    _bus = std::make_unique<QProcess>();
    _keyring = std::make_unique<QProcess>();
    _bus->start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    ASSERT_TRUE(_bus->waitForStarted(5000)) << "dbus-daemon did not start";
    QByteArray address;
    QElapsedTimer clock;
    clock.start();
    // Reads until a full line with the address has arrived, or until 5 s have passed.
    while (!address.contains('\n') && clock.elapsed() < 5000) {
        _bus->waitForReadyRead(100);
        address += _bus->readAllStandardOutput();
    }
    address = address.trimmed();
    ASSERT_FALSE(address.isEmpty()) << "dbus-daemon gave no address";
    // Set in this process too, so that SecureStore in the tests reaches the private bus and not
    // the user's.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromUtf8(address));
    env.insert("HOME", root + "/home");
    env.insert("XDG_RUNTIME_DIR", root + "/run");
    env.insert("XDG_DATA_HOME", root + "/data");
    _keyring->setProcessEnvironment(env);
    _keyring->start("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"});
    ASSERT_TRUE(_keyring->waitForStarted(5000)) << "gnome-keyring-daemon did not start";
    _keyring->write("test-keyring");  // the login keyring's password; an empty one creates no collection
    // Closing stdin marks the end of the password written above.
    _keyring->closeWriteChannel();

    // Ready once a write goes through.
    SecureStore probe(QStringLiteral("HalvoKeyringProbe"));
    clock.restart();
    // Retries every 100 ms until a write succeeds and fails after 10 s; the probe entry is removed
    // afterwards.
    while (!runTask(probe.write(QStringLiteral("probe"), "1"))) {
        ASSERT_LT(clock.elapsed(), 10000) << "the Secret Service did not come up";
        QThread::msleep(100);
    }
    runTask(probe.remove(QStringLiteral("probe")));
}

void PrivateKeyring::stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    // Asks the process to exit first and kills it only if it has not finished within 3 s.
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

void PrivateKeyring::TearDown() {
    // The keyring is stopped before the bus it uses.
    if (_keyring) stop(*_keyring);
    if (_bus) stop(*_bus);
}

}  // namespace halvo::test
