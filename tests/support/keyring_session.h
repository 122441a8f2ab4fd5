#pragma once
// A private Secret Service for tests: its own D-Bus session bus and gnome-keyring-daemon,
// unlocked with a throwaway password, with HOME and the XDG folders in a temporary
// folder. Nothing of the user's own session or keyring is touched.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace halvo::test {

class KeyringSession {
  public:
    KeyringSession();
    ~KeyringSession();
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    // Starts the bus and the keyring and waits until the Secret Service answers; throws
    // std::runtime_error when either cannot be started. Without the keyring only the bus
    // runs, for a test's own stand-in of the Secret Service.
    void start(bool withKeyring = true);
    void stop();
    // Stops the keyring daemon where it stands (it answers nothing), or lets it go on.
    void pauseKeyring(bool paused);

    // The address to put in DBUS_SESSION_BUS_ADDRESS.
    const QString& busAddress() const { return _busAddress; }

  private:
    QTemporaryDir _root;
    std::unique_ptr<QProcess> _bus;
    std::unique_ptr<QProcess> _keyring;
    QString _busAddress;
};

// Starts one keyring session for the whole test program and points this process's
// session bus at it. Register with ::testing::AddGlobalTestEnvironment.
class KeyringEnvironment : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;
    static KeyringSession* session() { return _session.get(); }

  private:
    static inline std::unique_ptr<KeyringSession> _session;
};

}  // namespace halvo::test
