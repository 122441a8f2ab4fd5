#pragma once
// Starting a mosh session: mosh-server on the host over SSH, then the local
// mosh-client on a pseudo-terminal with the port and key the server announced.
#include "core/channels/channel_opener.h"
#include "core/channels/pty_channel.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace halvo {

class SshConnection;

struct MoshServerInfo {
    int port = 0;
    QString key;  // 22 characters of Base64, made by the server
    bool operator==(const MoshServerInfo&) const = default;
};

constexpr std::chrono::milliseconds kMoshServerTimeout{20000};
// Output past this many bytes fails the start as "mosh-server did not start.".
constexpr qsizetype kMoshServerOutputLimit = 4096;

// The remote command: the trimmed path (quoted for the remote shell, a leading "~/"
// left outside the quotes so it still names the home folder) or "mosh-server".
QString moshServerCommand(const QString& path);
// The first "MOSH CONNECT <port> <key>" in the server's output.
std::optional<MoshServerInfo> parseMoshConnect(const QString& output);
// What mosh-client gets on top of the terminal entries; `lang` is this application's LANG.
EnvironmentEntries moshClientEnvironment(const MoshServerInfo& info, const QString& lang);

// Throws SshFailure when the server does not answer, is not installed or does not start.
QCoro::Task<MoshServerInfo> startMoshServer(SshConnection& connection, QString path,
                                            std::chrono::milliseconds timeout = kMoshServerTimeout);
// mosh-client on PATH, by the platform's search rule.
std::optional<QString> findMoshClient();
// The address to give mosh-client: the address the SSH connection reached the host at
// (`SshConnection::peerAddress`, where mosh-server listens) when there is one; otherwise a
// literal as it is, or the first IPv4 address of the name (or its first address). Throws
// SshFailure when the lookup fails.
QCoro::Task<QString> resolveForMosh(QString host, std::optional<QString> peerAddress = {});
// The key travels in the environment only, never on the command line.
std::unique_ptr<PtyChannel> startMoshClient(const QString& ip, const QString& executable, int cols,
                                            const MoshServerInfo& info, int rows);

// Mosh-client needs to be on this device, and the host reached directly (no jump host, no
// proxy: mosh goes over UDP). Signs in over SSH only to learn about the host and start the
// server, then runs the client at the terminal's size.
class MoshOpener final : public ChannelOpener {
  public:
    QCoro::Task<OpenedChannel> open(HostPayload host, OpenContext context) const override;
};

}  // namespace halvo
