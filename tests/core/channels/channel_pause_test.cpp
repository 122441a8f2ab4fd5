// Pausing a channel's output with real peers: a flood much larger than any buffer on the
// way arrives whole and in order, what comes while paused stays small, and an end that
// happens during a pause follows all output once resumed.
#include "core/channels/pty_channel.h"
#include "core/channels/serial_channel.h"
#include "core/channels/ssh_shell_channel.h"
#include "core/ssh/ssh_channel.h"

#include "channel_recorder.h"
#include "ssh_test_server.h"
#include "support/run_task.h"
#include "support/serial_port_pair.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::ChannelRecorder;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace {

// Before main, while the process has one thread (see the serial fixture).
QString g_namespaceReason;
const bool g_namespace = halvo::test::enterPrivateMountNamespace(&g_namespaceReason);

// Checks output of `seq 1 N` as it arrives, without keeping it: every number follows the
// one before, with "\n" or "\r\n" after each. Pauses the channel every `every` bytes for
// `pause`, with the event loop running, and keeps the most that arrived during one pause.
struct SequenceReader {
    SequenceReader(TerminalChannel& channel, qsizetype every, std::chrono::milliseconds pause)
        : channel(channel), every(every), pause(pause), nextPause(every) {
        QObject::connect(&channel, &TerminalChannel::output, &channel,
                         [this](const QByteArray& chunk) { take(chunk); });
        QObject::connect(&channel, &TerminalChannel::outputEnded, &channel, [this] { outputEnded = true; });
        QObject::connect(&channel, &TerminalChannel::ended, &channel, [this](const ChannelEnd& e) {
            end = e;
            endBeforeOutputEnd = !outputEnded;
        });
        channel.startOutput();
    }

    void take(const QByteArray& chunk) {
        if (outputEnded) outputAfterEnd = true;
        total += chunk.size();
        if (channel.isOutputPaused()) duringPause += chunk.size();
        for (char c : chunk) {
            if (c == '\r') continue;
            if (c != '\n') {
                if (c < '0' || c > '9') broken = true;
                line = line * 10 + (c - '0');
                continue;
            }
            if (line != last + 1 && !broken) {
                broken = true;
                brokenAt = last;
            }
            last = line;
            line = 0;
        }
        if (total >= nextPause && !channel.isOutputPaused()) {
            nextPause = total + every;
            duringPause = 0;
            channel.setOutputPaused(true);
            ++pauses;
            QTimer::singleShot(pause, &channel, [this] {
                worstDuringPause = std::max(worstDuringPause, duringPause);
                channel.setOutputPaused(false);
            });
        }
    }

    TerminalChannel& channel;
    const qsizetype every;
    const std::chrono::milliseconds pause;
    qsizetype nextPause;
    qsizetype total = 0;
    qsizetype duringPause = 0;
    qsizetype worstDuringPause = 0;
    int pauses = 0;
    qint64 last = 0;
    qint64 line = 0;
    bool broken = false;
    qint64 brokenAt = -1;
    bool outputEnded = false;
    bool outputAfterEnd = false;
    bool endBeforeOutputEnd = false;
    std::optional<ChannelEnd> end;
};

// `seq 1 N` is about 64 MB.
constexpr int kFloodLines = 8'000'000;

void expectWholeFlood(const SequenceReader& r, int lines) {
    EXPECT_FALSE(r.broken) << "out of order after " << r.brokenAt;
    EXPECT_EQ(r.last, lines);
    EXPECT_GE(r.pauses, 3);
    EXPECT_TRUE(r.outputEnded);
    EXPECT_FALSE(r.endBeforeOutputEnd);
    EXPECT_FALSE(r.outputAfterEnd);
}

std::unique_ptr<PtyChannel> shell(const QString& script) {
    return PtyChannel::start(QStringLiteral("sh"), 80, 24, {QStringLiteral("-c"), script});
}

// The numbers from..to, one a line, as `seq` writes them.
QByteArray sequence(int from, int to) {
    QByteArray out;
    for (int i = from; i <= to; ++i) out += QByteArray::number(i) + '\n';
    return out;
}

}  // namespace

TEST(ChannelPause, PtyFloodArrivesWholeAndWaitsInTheTerminalWhilePaused) {
    auto channel = shell(QStringLiteral("seq 1 %1").arg(kFloodLines));
    SequenceReader reader(*channel, 16 * 1024 * 1024, 300ms);
    ASSERT_TRUE(waitUntil([&] { return reader.end.has_value(); }, 120s)) << reader.total;
    expectWholeFlood(reader, kFloodLines);
    EXPECT_EQ(*reader.end, ChannelEnd::cleanEnd(0));
    // The reader only hands over what the loop takes; a pause takes nothing.
    EXPECT_LE(reader.worstDuringPause, 64 * 1024);
}

TEST(ChannelPause, SshFloodWaitsInTheChannelWindowWhileTheConnectionGoesOn) {
    // Keep-alives every second, given up on after three: a held channel must not stop them.
    SshConnectRequest request;
    request.host = test::sshd().host();
    request.port = test::sshd().port();
    request.credentials.username = test::SshdServer::userName().toStdString();
    request.credentials.password = test::SshdServer::password();
    request.options.keepAliveSeconds = 1;
    request.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return true; };
    request.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
    auto connection = runTask(SshService::connect(std::move(request)));
    auto channel = std::make_unique<SshShellChannel>(
        runTask(connection->exec(QStringLiteral("seq 1 %1").arg(kFloodLines).toStdString())));
    SequenceReader reader(*channel, 16 * 1024 * 1024, 400ms);
    // Held early on for longer than the keep-alives allow: another channel on the same
    // connection runs to its end meanwhile, and the flood stays where it is.
    ASSERT_TRUE(waitUntil([&] { return reader.total > 1024 * 1024; }, 30s));
    channel->setOutputPaused(true);
    waitUntil([] { return false; }, 500ms);  // what was on its way comes meanwhile
    const qsizetype held = reader.total;
    {
        auto other = std::make_unique<SshShellChannel>(runTask(connection->exec("echo other-$((6*7))")));
        ChannelRecorder rec(*other);
        ASSERT_TRUE(rec.waitForEnd(15s));
        EXPECT_EQ(rec.bytes, "other-42\n");
        EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(0));
    }
    waitUntil([] { return false; }, 4s);
    EXPECT_EQ(reader.total, held) << "output came while held";
    EXPECT_FALSE(connection->isClosed());
    channel->setOutputPaused(false);

    ASSERT_TRUE(waitUntil([&] { return reader.end.has_value(); }, 180s)) << reader.total;
    expectWholeFlood(reader, kFloodLines);
    EXPECT_EQ(*reader.end, ChannelEnd::cleanEnd(0));
    // Only what was on its way when the pause reached the connection's thread: at most
    // what that thread hands over before it stops itself (8 MB), and the window.
    std::printf("most output during one pause: %lld bytes\n",
                static_cast<long long>(reader.worstDuringPause));
    EXPECT_LE(reader.worstDuringPause, 10 * 1024 * 1024);
}

TEST(ChannelPause, AnEndDuringAPauseFollowsAllTheOutputOnceResumed) {
    // Output that fits in what the transport keeps while paused, so that the other side
    // ends during the pause: a local process, and a command over SSH whose close comes
    // while its output waits unread. The command starts once told, after the pause.
    struct Case {
        const char* kind;
        int lines;
    } cases[] = {{"pty", 300'000}, {"ssh", 100'000}};
    std::unique_ptr<SshConnection> connection;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.lines));
        QTemporaryDir dir;  // where the server's own user may write too
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::WriteOther |
                                              QFileDevice::ExeOther);
        const QString done = dir.filePath(QStringLiteral("done"));
        const QString script = QStringLiteral("seq 1 %1; touch '%2'; exit 4").arg(c.lines).arg(done);
        std::unique_ptr<TerminalChannel> channel;
        const bool ssh = std::string(c.kind) == "ssh";
        if (!ssh) {
            channel = shell(script);
        } else {
            if (!connection) connection = test::connectToSshd();
            channel = std::make_unique<SshShellChannel>(
                runTask(connection->exec(("read go; " + script).toStdString())));
        }
        channel->setOutputPaused(true);
        SequenceReader reader(*channel, qsizetype(1) << 40, 0ms);
        if (ssh) channel->write("go\n");
        // The other side has finished: nothing of it shows while paused.
        EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(done); }, 10s));
        waitUntil([] { return false; }, 500ms);
        EXPECT_FALSE(reader.outputEnded);
        EXPECT_FALSE(reader.end.has_value());
        EXPECT_LE(reader.total, 64 * 1024);
        channel->setOutputPaused(false);
        ASSERT_TRUE(waitUntil([&] { return reader.end.has_value(); }, 30s)) << reader.total;
        EXPECT_FALSE(reader.broken) << "out of order after " << reader.brokenAt;
        EXPECT_EQ(reader.last, c.lines);
        EXPECT_EQ(*reader.end, ChannelEnd::cleanEnd(4));
        EXPECT_FALSE(reader.endBeforeOutputEnd);
        EXPECT_FALSE(reader.outputAfterEnd);
    }
}

TEST(ChannelPause, PtyInputGoesOutWhilePausedAndInterruptsAFlood) {
    // The program is held up writing; Ctrl+C still reaches it at once.
    auto channel =
        shell(QStringLiteral("trap 'echo; echo interrupted; exit 9' INT; while :; do seq 1 100000; done"));
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(waitUntil([&] { return rec.bytes.size() > 1024 * 1024; }, 20s));
    channel->setOutputPaused(true);
    waitUntil([] { return false; }, 300ms);
    channel->write("\x03");
    waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(rec.end.has_value());
    channel->setOutputPaused(false);
    ASSERT_TRUE(rec.waitForEnd(20s));
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(9));
    EXPECT_TRUE(rec.bytes.endsWith("interrupted\r\n")) << rec.bytes.right(200).toStdString();
}

TEST(ChannelPause, SerialLineStopsBeingReadWhilePaused) {
    if (!g_namespace) GTEST_SKIP() << "no private mount namespace: " << g_namespaceReason.toStdString();
    test::SerialPortPair pair;
    ASSERT_TRUE(pair.start()) << pair.error().toStdString();
    SerialSettings settings;
    settings.device = pair.device().toStdString();
    auto channel = runTask(SerialChannel::open(settings));
    channel->setOutputPaused(true);
    SequenceReader reader(*channel, qsizetype(1) << 40, 0ms);
    // The far end writes until the buffers on the way are full, then waits.
    const QByteArray data = sequence(1, 200'000);  // about 1.3 MB
    std::thread sender([&] { pair.send(data); });
    waitUntil([] { return false; }, 600ms);
    EXPECT_LE(reader.total, 64 * 1024);
    channel->setOutputPaused(false);
    EXPECT_TRUE(waitUntil([&] { return reader.last == 200'000; }, 30s)) << reader.total;
    sender.join();
    EXPECT_FALSE(reader.broken) << "out of order after " << reader.brokenAt;
    EXPECT_EQ(reader.total, data.size());
    channel->close();
}
