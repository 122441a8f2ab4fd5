#pragma once
// A real telnet server on loopback: inetutils telnetd, one per connection through
// socat (inetd style), running /bin/sh instead of a login. Needs inetutils-telnetd.
#include <QProcess>
#include <QString>

#include <memory>

namespace halvo::test {

class TelnetdServer {
  public:
    static constexpr const char* kTelnetd = "/usr/sbin/telnetd";
    // False when telnetd or socat is missing; start() then fails.
    static bool available();

    TelnetdServer();
    ~TelnetdServer();
    // Starts listening; returns false with the reason in error().
    bool start();
    int port() const { return _port; }
    const QString& error() const { return _error; }

  private:
    std::unique_ptr<QProcess> _socat;
    int _port = 0;
    QString _error;
};

}  // namespace halvo::test
