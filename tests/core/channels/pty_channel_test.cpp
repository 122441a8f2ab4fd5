/*
 * Tests PtyChannel, which runs a local program under a pseudo-terminal, using real processes
 * started through sh -c. It covers environment and start folder, exit codes, start failures,
 * resize, input and close, output held before a receiver connects or read while the loop is busy,
 * and inherited descriptors. Output is read through ChannelRecorder, and the terminal turns each
 * \n into \r\n, which the expected bytes reflect. The helpers processEnvironment and
 * localShellPlan are checked on their own.
 */
#include "core/channels/pty_channel.h"

#include "core/channels/pty_process.h"

#include "channel_recorder.h"
#include "ssh_test_server.h"
#include "support/run_task.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace halvo;
using halvo::test::ChannelRecorder;

namespace {
// Runs the script with sh -c at the given size, extra environment and start folder. The defaults
// are 80 by 24 with no extra entries.
std::unique_ptr<PtyChannel> shell(const QString& script, int cols = 80, int rows = 24,
                                  const EnvironmentEntries& env = {}, const QString& folder = {}) {
    return PtyChannel::start(QStringLiteral("sh"), cols, rows, {QStringLiteral("-c"), script}, env, folder);
}
}  // namespace

TEST(PtyChannel, GivesTheTerminalEnvironmentFolderAndExitCode) {
    QTemporaryDir dir;
    // The canonical path is used so it matches what pwd prints when the temporary folder lies
    // behind a symlink.
    const QString folder = QDir(dir.path()).canonicalPath();
    auto channel = shell(QStringLiteral("echo T=$TERM C=$COLORTERM; pwd; exit 7"), 80, 24, {}, folder);
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.bytes.contains("T=xterm-256color C=truecolor\r\n")) << rec.bytes.toStdString();
    EXPECT_TRUE(rec.bytes.contains((folder + QStringLiteral("\r\n")).toUtf8())) << rec.bytes.toStdString();
    EXPECT_EQ(*rec.end, ChannelEnd::cleanEnd(7));
    EXPECT_TRUE(rec.outputEnded);
    EXPECT_FALSE(rec.endedBeforeOutputEnd);
    EXPECT_FALSE(rec.outputAfterEnd);
    // done() still yields the same end after it has been delivered to the recorder.
    EXPECT_EQ(test::runTask(channel->done()), ChannelEnd::cleanEnd(7));
}

// Given entries win over the channel's own TERM, and a value with a space arrives as one value.
TEST(PtyChannel, GivenEnvironmentOverridesTheTerminalEntries) {
    auto channel = shell(QStringLiteral("echo T=$TERM X=$HALVO_X"), 80, 24,
                         {{QStringLiteral("TERM"), QStringLiteral("vt100")},
                          {QStringLiteral("HALVO_X"), QStringLiteral("a b")}});
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.bytes.contains("T=vt100 X=a b")) << rec.bytes.toStdString();
}

// Base entries whose names are given again are dropped, and the rest keep their order.
// COLORTERM=truecolor comes next, then the given entries, where a repeated name keeps only its
// last value: TERM=b, not a.
TEST(PtyChannel, ProcessEnvironmentKeepsTheBaseAndSetsEachNameOnce) {
    const QStringList env = PtyChannel::processEnvironment(
        {QStringLiteral("PATH=/bin"), QStringLiteral("TERM=dumb"), QStringLiteral("LANG=C")},
        {{QStringLiteral("LANG"), QStringLiteral("C.UTF-8")},
         {QStringLiteral("TERM"), QStringLiteral("a")},
         {QStringLiteral("TERM"), QStringLiteral("b")}});
    EXPECT_EQ(env, (QStringList{QStringLiteral("PATH=/bin"), QStringLiteral("COLORTERM=truecolor"),
                                QStringLiteral("LANG=C.UTF-8"), QStringLiteral("TERM=b")}));
}

// Each failure throws PtyFailure from start itself, with a non-empty detail. The cases are a name
// not on PATH, a missing file, a file without execute permission, and a missing start folder,
// which gets its own message.
TEST(PtyChannel, StartFailsAtOnceWhenTheProgramCannotRun) {
    QTemporaryDir dir;
    const QString notExecutable = dir.filePath(QStringLiteral("plain.txt"));
    QFile(notExecutable).open(QIODevice::WriteOnly);
    struct Case {
        QString program;
        QString folder;
        QString message;
    } cases[] = {
        {QStringLiteral("halvo-no-such-program"),
         {},
         QStringLiteral("Could not start halvo-no-such-program.")},
        {dir.filePath(QStringLiteral("missing")),
         {},
         QStringLiteral("Could not start %1.").arg(dir.filePath(QStringLiteral("missing")))},
        {notExecutable, {}, QStringLiteral("Could not start %1.").arg(notExecutable)},
        {QStringLiteral("sh"), dir.filePath(QStringLiteral("gone")),
         QStringLiteral("Could not open the folder %1.").arg(dir.filePath(QStringLiteral("gone")))},
    };
    for (const Case& c : cases) {
        try {
            PtyChannel::start(c.program, 80, 24, {}, {}, c.folder);
            ADD_FAILURE() << "started " << c.program.toStdString();
        } catch (const PtyFailure& f) {
            EXPECT_EQ(f.message(), c.message);
            EXPECT_FALSE(f.detail().isEmpty());
        }
    }
}

// The WINCH trap prints the new size and exits, so the end proves the resize arrived. stty prints
// rows then columns, hence "30 100" at 100 by 30 and "43 132" after resize(132, 43, …).
TEST(PtyChannel, ResizeReachesTheChild) {
    // The child reports its size once at start and again after the change.
    auto channel = shell(
        QStringLiteral("stty size; trap 'stty size; exit 0' WINCH; echo ready; while :; do sleep 0.05; done"),
        100, 30);
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitFor("ready"));
    EXPECT_TRUE(rec.bytes.contains("30 100\r\n")) << rec.bytes.toStdString();
    channel->resize(132, 43, 0, 0);
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.bytes.contains("43 132\r\n")) << rec.bytes.toStdString();
}

// Close ends a process that would otherwise sleep for 100 s. The end is reported as clean, with
// the shell-style code 128 + SIGHUP.
TEST(PtyChannel, InputReachesTheProcessAndCloseEndsIt) {
    auto channel = shell(QStringLiteral("read line; echo got:$line; exec sleep 100"));
    ChannelRecorder rec(*channel);
    channel->write("hello\r");
    ASSERT_TRUE(rec.waitFor("got:hello"));
    channel->close();
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.end->clean);
    EXPECT_EQ(rec.end->exitCode, 128 + SIGHUP);
}

// 20000 bytes go out in one write. stty raw -echo turns off line editing and echo, so head counts
// exactly the bytes sent and the output shows only that count.
TEST(PtyChannel, LargeInputIsWrittenWhole) {
    // More than the terminal's input buffer holds: the channel must queue the rest.
    QByteArray input;
    for (int i = 0; i < 20000; ++i) input += QByteArray::number(i % 10);
    auto channel = shell(QStringLiteral("stty raw -echo; echo ready; head -c 20000 | wc -c"));
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitFor("ready"));
    channel->write(input);
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.bytes.contains("20000")) << rec.bytes.toStdString();
}

// The process has already ended before the recorder connects, yet its output is still delivered
// once startOutput is called.
TEST(PtyChannel, OutputBeforeAReceiverConnectsIsHeld) {
    auto channel = shell(QStringLiteral("echo early; exit 2"));
    ASSERT_TRUE(test::waitUntil([&] { return channel->end().has_value(); }));
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(test::waitUntil([&] { return rec.outputEnded; }));
    EXPECT_TRUE(rec.bytes.contains("early"));
}

// envOf turns a map into a lookup by name that gives an empty string for missing names. Under the
// Windows rule, no COMSPEC gives cmd.exe and no folder, while COMSPEC and USERPROFILE give the
// program and folder. The POSIX rule uses SHELL and HOME and ignores USERPROFILE, and an empty
// environment still yields some program.
TEST(LocalShellPlan, FollowsThePlatformRule) {
    auto envOf = [](std::map<std::string, QString> values) {
        return [values](const char* name) {
            auto it = values.find(name);
            return it == values.end() ? QString() : it->second;
        };
    };
    const LocalShellPlan bare = localShellPlan(envOf({}), true);
    EXPECT_EQ(bare.program, QStringLiteral("cmd.exe"));
    EXPECT_EQ(bare.folder, QString());
    const LocalShellPlan win = localShellPlan(
        envOf({{"COMSPEC", QStringLiteral("C:\\pwsh.exe")}, {"USERPROFILE", QStringLiteral("C:\\Users\\a")}}),
        true);
    EXPECT_EQ(win.program, QStringLiteral("C:\\pwsh.exe"));
    EXPECT_EQ(win.folder, QStringLiteral("C:\\Users\\a"));
    const LocalShellPlan posix = localShellPlan(envOf({{"SHELL", QStringLiteral("/bin/zsh")},
                                                       {"HOME", QStringLiteral("/h")},
                                                       {"USERPROFILE", QStringLiteral("/u")}}),
                                                false);
    EXPECT_EQ(posix.program, QStringLiteral("/bin/zsh"));
    EXPECT_EQ(posix.folder, QStringLiteral("/h"));
    EXPECT_FALSE(localShellPlan(envOf({}), false).program.isEmpty());
}

// HOME and SHELL are set only around the localShell call and restored right after, so the channel
// must read them when it starts.
TEST(PtyChannel, LocalShellStartsInHome) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME"), oldShell = qgetenv("SHELL");
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("SHELL", "/bin/sh");
    auto channel = PtyChannel::localShell(80, 24);
    qputenv("HOME", oldHome);
    qputenv("SHELL", oldShell);
    ChannelRecorder rec(*channel);
    channel->write("pwd; exit 4\r");
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_TRUE(rec.bytes.contains(QDir(home.path()).canonicalPath().toUtf8())) << rec.bytes.toStdString();
    EXPECT_EQ(rec.end->exitCode, 4);
}

// worst is the largest unused capacity seen in any delivered chunk. The sleep makes the two words
// arrive separately, so a small chunk's spare room is what gets measured.
TEST(PtyChannel, ChunksHoldOnlyTheMemoryOfWhatTheyCarry) {
    auto channel = shell(QStringLiteral("printf small; sleep 0.2; printf more"));
    qsizetype worst = 0;
    QObject::connect(
        channel.get(), &TerminalChannel::output, channel.get(),
        [&worst](const QByteArray& chunk) { worst = std::max(worst, chunk.capacity() - chunk.size()); });
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitForEnd());
    EXPECT_EQ(rec.bytes, "smallmore");
    EXPECT_LT(worst, 1024);  // a queued backlog must not take many times its size
}

// The test thread sleeps in a plain loop without running the event loop. The marker appears only
// if the output was drained meanwhile, and the bytes must then match every line in order.
TEST(PtyChannel, OutputIsReadWhileTheLoopIsBusy) {
    // The loop is held up as a long parse or paint would hold it: the process must still
    // get all its output out, and every byte then arrives in order before the end.
    QTemporaryDir dir;
    const QString marker = dir.filePath(QStringLiteral("written"));
    auto channel = shell(QStringLiteral("seq 1 200000; touch '%1'").arg(marker));
    ChannelRecorder rec(*channel);
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(marker) && clock.elapsed() < 20000) QThread::msleep(20);
    EXPECT_TRUE(QFileInfo::exists(marker)) << "the writer was held up while the loop was busy";
    ASSERT_TRUE(rec.waitForEnd());
    QByteArray expected;
    for (int i = 1; i <= 200000; ++i) expected += QByteArray::number(i) + "\r\n";
    EXPECT_EQ(rec.bytes.size(), expected.size());
    EXPECT_TRUE(rec.bytes == expected);
    EXPECT_FALSE(rec.outputAfterEnd);
    EXPECT_EQ(rec.end->exitCode, 0);
}

TEST(PtyChannel, SparseAndFloodingOutputArriveInOrderAcrossHandOvers) {
    // Lines now and then are read by the loop, floods by the reader thread, and reading
    // passes between them after each pause: every byte still arrives once, in order.
    auto channel = shell(QStringLiteral("for i in $(seq 1 12); do echo s$i; sleep 0.06; seq 1 4000; done"));
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitForEnd());
    QByteArray expected;
    for (int i = 1; i <= 12; ++i) {
        expected += "s" + QByteArray::number(i) + "\r\n";
        for (int j = 1; j <= 4000; ++j) expected += QByteArray::number(j) + "\r\n";
    }
    EXPECT_EQ(rec.bytes.size(), expected.size());
    EXPECT_TRUE(rec.bytes == expected);
    EXPECT_FALSE(rec.outputAfterEnd);
}

TEST(PtyChannel, ALeftBehindChildHoldsUpNeitherTheExitNorTheClose) {
    // The background child keeps the terminal open, silent or writing, after the shell
    // has gone: the exit is still told, and closing does not wait for the child.
    for (const char* background : {"sleep 600", "while :; do echo x; done"}) {
        SCOPED_TRACE(background);
        auto channel = shell(QStringLiteral("(%1) & echo started; exit 3").arg(QLatin1String(background)));
        ChannelRecorder rec(*channel);
        ASSERT_TRUE(rec.waitForEnd());
        EXPECT_TRUE(rec.bytes.contains("started"));
        EXPECT_EQ(rec.end->exitCode, 3);
        // The child sleeps for ten minutes: a close that waited for it would outlast the
        // program's own time limit.
        channel.reset();
    }
}

// A local shell holds only its terminal: not the sockets of the SSH connections open beside
// it, nor a descriptor some library opened without close-on-exec. Otherwise a program left
// running in the shell keeps those connections alive after Halvo has gone.
TEST(PtyChannel, TheShellInheritsNoDescriptorOfTheProgram) {
    // Two SSH connections, one with an open shell, plus a file and a socket opened without
    // close-on-exec, are all open while the local shell starts.
    auto first = test::connectToSshd();
    auto second = test::connectToSshd();
    auto session = test::runTask(second->shell(80, {}, 24));
    const int strayFile = ::open("/dev/null", O_RDONLY);
    const int straySocket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(strayFile, 0);
    ASSERT_GE(straySocket, 0);

    // $$ is the started shell's own pid, so this lists the descriptors that shell holds.
    auto channel = shell(QStringLiteral("ls -l /proc/$$/fd; echo listed"));
    ChannelRecorder rec(*channel);
    ASSERT_TRUE(rec.waitForEnd());
    ::close(strayFile);
    ::close(straySocket);
    ASSERT_TRUE(rec.bytes.contains("listed")) << rec.bytes.toStdString();
    QStringList held;
    for (const QByteArray& line : rec.bytes.split('\n')) {
        // "lrwx------ 1 user user 64 Dec 17 14:30 0 -> /dev/pts/1"
        const QStringList words = QString::fromUtf8(line).simplified().split(QLatin1Char(' '));
        const qsizetype arrow = words.indexOf(QLatin1String("->"));
        // Only lines with a descriptor number before "->" are counted; the "total" header line has
        // no arrow.
        if (arrow < 1) continue;
        held << words.mid(arrow - 1).join(QLatin1Char(' '));
        // Only descriptors 0, 1 and 2 may remain, none of them a socket, and exactly three must be
        // listed.
        EXPECT_LE(words[arrow - 1].toInt(), 2) << held.last().toStdString();
        EXPECT_FALSE(held.last().contains(QLatin1String("socket:"))) << held.last().toStdString();
    }
    EXPECT_EQ(held.size(), 3) << held.join(QLatin1Char('\n')).toStdString();
}
