/*
 * Opens a Mosh channel. It first checks that mosh-client exists locally and that the host is
 * reached without a jump host or proxy. It then signs in over SSH, runs mosh-server through an
 * exec channel, and parses the port and key from its connect line. The SSH connection is closed
 * once the server has started or failed, and the client goes to the address SSH reached; a name is
 * resolved only when that address is unknown. mosh-client then runs locally in a pseudo-terminal,
 * with the key and locale in its environment, and a cancelled open returns no channel.
 */
#include "core/channels/mosh_start.h"

#include "core/channels/executable_search.h"
#include "core/channels/ssh_shell_channel.h"
#include "core/ssh/ssh_connection.h"
#include "core/ssh/ssh_failure.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace halvo {

namespace {

const QString kNoMoshClient =
    QStringLiteral("Mosh needs mosh-client on this device. Install the mosh package, or connect over SSH.");
const QString kMoshDirect = QStringLiteral(
    "Mosh talks to the host directly over UDP, so it cannot go through a jump host or proxy. Connect over "
    "SSH instead.");

QString shellQuoted(const QString& text) {
    return QString::fromStdString(shellQuote(text.toStdString()));
}
}  // namespace

QString moshServerCommand(const QString& path) {
    const QString trimmed = path.trimmed();
    QString program = QStringLiteral("mosh-server");
    // A leading ~/ stays unquoted so the remote shell still expands it, and only the rest is
    // quoted; an empty path falls back to mosh-server found on the remote PATH.
    if (trimmed.startsWith(QLatin1String("~/")))
        program = QStringLiteral("~/") + shellQuoted(trimmed.mid(2));
    else if (!trimmed.isEmpty())
        program = shellQuoted(trimmed);
    // -s binds mosh-server where the SSH connection arrived, which is why the client later goes to
    // the peer address; -c 256 asks for 256 colours and -l sets a UTF-8 locale on the host.
    return program + QStringLiteral(" new -s -c 256 -l LANG=en_US.UTF-8 -l LC_ALL=en_US.UTF-8");
}

std::optional<MoshServerInfo> parseMoshConnect(const QString& output) {
    // The key must be exactly 22 characters of the base64 alphabet, and the line may sit anywhere
    // among other output.
    static const QRegularExpression line(QStringLiteral("MOSH CONNECT (\\d+) ([A-Za-z0-9/+]{22})"));
    const auto m = line.match(output);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const int port = m.captured(1).toInt(&ok);
    // toInt fails on digits past int range, and 0 or anything above 65535 is no port; either way
    // the output counts as having no connect line.
    if (!ok || port < 1 || port > 65535) return std::nullopt;
    return MoshServerInfo{port, m.captured(2)};
}

EnvironmentEntries moshClientEnvironment(const MoshServerInfo& info, const QString& lang) {
    EnvironmentEntries env{{QStringLiteral("MOSH_KEY"), info.key},
                           {QStringLiteral("MOSH_PREDICTION_DISPLAY"), QStringLiteral("adaptive")}};
    // A UTF-8 locale is forced only when the local LANG lacks one, compared without case:
    // en_US.utf-8 is kept, while an empty LANG, C or en_US.utf8 (no hyphen) adds C.UTF-8 for LANG
    // and LC_ALL.
    if (!lang.toUpper().contains(QLatin1String("UTF-8"))) {
        env.append({QStringLiteral("LANG"), QStringLiteral("C.UTF-8")});
        env.append({QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")});
    }
    return env;
}

QCoro::Task<MoshServerInfo> startMoshServer(SshConnection& connection, QString path,
                                            std::chrono::milliseconds timeout) {
    // Outlive the channel that appends to them. The connect line comes within a few hundred
    // bytes; a command that talks on is not mosh-server and is not listened to for long.
    struct Output {
        QString text;
        // Counts every byte that arrived, the cut ones too, so it can pass the limit while text
        // never holds more than the limit's worth of bytes.
        qsizetype received = 0;
        bool overflowed = false;
    } collected;
    // Named, not temporaries of the co_await expression: GCC 12 destroys those twice.
    std::string command = moshServerCommand(path).toStdString();
    std::optional<SshPtySettings> pty = SshPtySettings{"xterm-256color", 80, 24};
    auto opening = connection.exec(std::move(command), std::move(pty));
    std::unique_ptr<SshChannel> channel = co_await std::move(opening);
    // The channel is closed from this timer only: at the deadline, or once the event loop comes
    // back after the output passed the cap, never from inside the channel's own signal.
    bool timedOut = false;
    QTimer stop;
    stop.setSingleShot(true);
    stop.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stop, &QTimer::timeout, channel.get(), [&] {
        // The overflow's zero-delay restart fires this same slot; timedOut stays false then, so
        // the overflow failure is thrown instead of the silence one.
        timedOut = !collected.overflowed;
        channel->close();
    });
    // Armed only after the exec channel opened, so the deadline covers mosh-server's answer, not
    // the exec request.
    stop.start(timeout);
    QObject::connect(channel.get(), &SshChannel::output, channel.get(), [&](const QByteArray& bytes, bool) {
        if (collected.overflowed) return;
        const qsizetype room = kMoshServerOutputLimit - collected.received;
        collected.received += bytes.size();
        collected.text += QString::fromUtf8(bytes.left(room));
        // With a limit L, chunks of L-100 and 300 bytes: the second keeps 100 bytes, received
        // becomes L+200, and the channel is closed on the next event-loop turn.
        if (collected.received <= kMoshServerOutputLimit) return;
        collected.overflowed = true;
        stop.start(0);
    });
    channel->startOutput();
    // A channel that ended during startOutput leaves nothing to await; otherwise this waits for
    // the close, whether from the host, the deadline or the overflow.
    if (!channel->hasEnded()) co_await channel->finished();
    stop.stop();
    if (timedOut)
        throw SshFailure(
            QStringLiteral("mosh-server did not answer. Check that Mosh is installed on the host."));

    const QString& text = collected.text;
    const QString detail = text.trimmed();
    // Overflow is checked before parsing, so a connect line inside oversized output is never used.
    if (collected.overflowed) throw SshFailure(QStringLiteral("mosh-server did not start."), detail);
    if (auto info = parseMoshConnect(text)) co_return *info;
    if (text.contains(QLatin1String("not found")) || text.contains(QLatin1String("No such file")))
        throw SshFailure(
            QStringLiteral("Mosh is not installed on this host. Install the mosh package there, or set "
                           "the path to mosh-server in the host settings."),
            detail);
    throw SshFailure(QStringLiteral("mosh-server did not start."), detail);
}

std::optional<QString> findMoshClient() {
    return findExecutable(QStringLiteral("mosh-client"));
}

QCoro::Task<QString> resolveForMosh(QString host, std::optional<QString> peerAddress) {
    // A usable peer address wins, then a literal IP given as the host name, so only a real name
    // reaches the resolver.
    if (peerAddress && !QHostAddress(*peerAddress).isNull()) co_return QHostAddress(*peerAddress).toString();
    const QHostAddress literal(host);
    if (!literal.isNull()) co_return literal.toString();
    // The system resolver blocks; it runs off the event loop.
    QFuture<QHostInfo> lookup = QtConcurrent::run([host] { return QHostInfo::fromName(host); });
    const QHostInfo info = co_await lookup;
    const QList<QHostAddress> addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty())
        throw SshFailure(QStringLiteral("Could not look up %1.").arg(host), info.errorString());
    // An IPv4 result is preferred; only when there is none is the first result used.
    for (const QHostAddress& a : addresses)
        if (a.protocol() == QAbstractSocket::IPv4Protocol) co_return a.toString();
    co_return addresses.first().toString();
}

std::unique_ptr<PtyChannel> startMoshClient(const QString& ip, const QString& executable, int cols,
                                            const MoshServerInfo& info, int rows) {
    // mosh-client gets the address and port as its two arguments; the key travels in the
    // environment, not on the command line.
    return PtyChannel::start(executable, cols, rows, {ip, QString::number(info.port)},
                             moshClientEnvironment(info, qEnvironmentVariable("LANG")));
}

QCoro::Task<OpenedChannel> MoshOpener::open(HostPayload host, OpenContext context) const {
    OpenedChannel opened;
    const std::optional<QString> client = findMoshClient();
    if (!client) throw SshFailure(kNoMoshClient);
    // Rejected before any sign-in, so no SSH connection is opened for a host Mosh cannot reach
    // directly.
    if ((host.jumpHostId && !host.jumpHostId->empty()) || host.proxy.isSet()) throw SshFailure(kMoshDirect);
    auto connecting = connectOverSsh(host, context);
    std::shared_ptr<SshConnection> connection = co_await connecting;
    // A cancel during the sign-in closes the fresh connection and returns no channel.
    if (context.cancelled()) {
        connection->close();
        co_return opened;
    }
    MoshServerInfo info;
    std::exception_ptr failure;
    // identify and the server start share one try, so the connection is closed on either failure
    // before that failure is rethrown.
    try {
        auto identifying = context.identify(connection);
        co_await identifying;
        auto starting = startMoshServer(*connection, QString::fromStdString(host.moshServer));
        info = co_await starting;
    } catch (...) {
        failure = std::current_exception();
    }
    // Mosh needs SSH only to start its server, which listens where SSH arrived: the
    // client goes to that address, not to a second lookup of the name.
    const std::optional<QString> peer = connection->peerAddress();
    connection->close();
    if (failure) std::rethrow_exception(failure);
    auto resolving = resolveForMosh(QString::fromStdString(host.hostname), peer);
    const QString ip = co_await resolving;
    // A cancel during the lookup has nothing to tear down, since mosh-client starts only below.
    if (context.cancelled()) co_return opened;
    const ChannelSize size = context.size();
    opened.channel = startMoshClient(ip, *client, size.cols, info, size.rows);
    co_return opened;
}

}  // namespace halvo
