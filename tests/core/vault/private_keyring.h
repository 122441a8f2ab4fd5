#pragma once
// A private D-Bus session with gnome-keyring's Secret Service, started once per test program,
// so that the protected store is the real one without touching the user's keyring.
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace halvo::test {

class PrivateKeyring : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;

  private:
    static void stop(QProcess& process);

    QTemporaryDir _folder;
    std::unique_ptr<QProcess> _bus;
    std::unique_ptr<QProcess> _keyring;
};

}  // namespace halvo::test
