// Command history and recordings against the shared unlocked vault.
#include "core/vault/vault_providers.h"
#include "features/sessions/command_history.h"
#include "features/sessions/recordings.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/terminal_prefs.h"
#include "models/json.h"
#include "session_world.h"
#include "support/serial_port_pair.h"
#include "terminal/terminal_model.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/mount.h>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

void relock() {
    vault().lock();
    runTask(vault().unlock(world().password));
}

Json historyFile() {
    QFile f(QDir(world().folder->path()).filePath("history.json"));
    if (!f.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(f.readAll().toStdString(), nullptr, false);
}

TEST(CommandHistoryTest, AddsSuggestsPersistsAndFlushesOnLock) {
    CommandHistory& history = world().container->read(commandHistoryProvider);
    runTask(history.clear());
    runTask(history.add("h1", "  git status  "));
    runTask(history.add("h1", "git stash"));
    runTask(history.add("h1", "git status"));  // to the front, once
    runTask(history.add("h2", "git log"));
    runTask(history.add("h2", "gi"));
    EXPECT_EQ(history.state().at("h1"), (std::vector<std::string>{"git status", "git stash"}));
    EXPECT_EQ(history.suggest("h1", "g"), std::vector<std::string>{});
    EXPECT_EQ(history.suggest("h1", "  "), std::vector<std::string>{});
    EXPECT_EQ(history.suggest("h1", "gi"), (std::vector<std::string>{"git status", "git stash", "git log"}));
    EXPECT_EQ(history.suggest("h2", "gi"), (std::vector<std::string>{"git log", "git status", "git stash"}));
    EXPECT_EQ(history.suggest("h1", "Git"), std::vector<std::string>{});

    for (int i = 0; i < 301; ++i) runTask(history.add("many", "cmd " + std::to_string(i)));
    ASSERT_EQ(history.state().at("many").size(), 300u);
    EXPECT_EQ(history.state().at("many").front(), "cmd 300");
    EXPECT_EQ(history.state().at("many").back(), "cmd 1");

    // Added just before the lock: written before the key goes, sealed, and back after unlocking.
    runTask(history.add("h1", "just before the lock"));
    vault().lock();
    EXPECT_TRUE(history.state().empty());
    EXPECT_EQ(history.suggest("h1", "ju"), std::vector<std::string>{});
    waitUntil([] { return false; }, 300ms);
    const Json file = historyFile();
    ASSERT_TRUE(file.contains("sealed"));
    EXPECT_EQ(file.dump().find("just before"), std::string::npos);
    runTask(vault().unlock(world().password));
    history.suggest("h1", "ju");  // starts the load
    EXPECT_TRUE(waitUntil(
        [&] { return history.suggest("h1", "ju") == std::vector<std::string>{"just before the lock"}; }));
    EXPECT_EQ(history.state().at("h1").size(), 3u);
}

TEST(CommandHistoryTest, AddsAndClearsDuringALoadAreKept) {
    CommandHistory& history = world().container->read(commandHistoryProvider);
    runTask(history.clear());
    runTask(history.add("h", "stored one"));
    relock();
    // The load starts with the suggestion and is still running for the add.
    history.suggest("h", "st");
    runTask(history.add("h", "added meanwhile"));
    EXPECT_TRUE(waitUntil([&] { return history.state().count("h") && history.state().at("h").size() == 2; }));
    EXPECT_EQ(history.state().at("h"), (std::vector<std::string>{"added meanwhile", "stored one"}));
    relock();
    history.suggest("h", "st");
    runTask(history.clear());
    EXPECT_TRUE(history.state().empty());
    relock();
    history.suggest("h", "st");
    waitUntil([] { return false; }, 300ms);
    EXPECT_TRUE(history.state().empty());
}

std::vector<RecordingInfo> listRecordings() {
    return runTask(world().container->read(recordingsProvider).list());
}

TEST(RecordingsTest, ARecordedSessionListsReadsBackAndExportsForAsciinema) {
    Recordings& recordings = world().container->read(recordingsProvider);
    runTask(recordings.deleteAll());
    auto& prefs = world().container->read(terminalPrefsProvider);
    runTask(prefs.update([](const TerminalPrefs& p) { return p.copyWith({.recordSessions = true}); }));
    const std::string id = manager().openLocal();
    ASSERT_TRUE(waitConnected(id));
    // The shell's first output (its prompt) is recorded too, however soon it comes.
    std::string prompt;
    ASSERT_TRUE(waitUntil([&] {
        const std::string text = screenText(*manager().byId(id)->terminal);
        prompt = text.substr(0, text.find('\n'));
        prompt.erase(prompt.find_last_not_of(' ') + 1);
        return !prompt.empty();
    }));
    manager().input(id, "printf 'rec\\303\\251-%s\\n' $((20+1))\r");
    ASSERT_TRUE(waitForText(id, "rec\xc3\xa9-21"));
    manager().byId(id)->terminal->resize(100, 30);
    // The size reaches the program once it settles; the recording has it from then on.
    ASSERT_TRUE(waitForShellSize(id, 30, 100));
    manager().input(id, "exit\r");
    ASSERT_TRUE(waitUntil([&] { return !manager().byId(id); }, 15s));
    runTask(prefs.update([](const TerminalPrefs& p) { return p.copyWith({.recordSessions = false}); }));

    const auto list = listRecordings();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].title, QStringLiteral("Local shell"));
    EXPECT_EQ(list[0].subtitle, QStringLiteral("This device"));
    EXPECT_EQ(list[0].width, 80);
    EXPECT_EQ(list[0].height, 24);
    EXPECT_GT(list[0].size, 0);
    const auto events = runTask(recordings.events(list[0]));
    std::string shown;
    double last = 0;
    for (const auto& [t, text] : events) {
        EXPECT_GE(t, last);
        last = t;
        shown += text;
    }
    EXPECT_NE(shown.find("rec\xc3\xa9-21"), std::string::npos);
    EXPECT_LT(shown.find(prompt), shown.find("printf")) << prompt;

    // Nothing readable in the file itself: neither the command nor its output. (A short
    // word such as "rec" turns up in sealed text by chance now and then.)
    QFile raw(list[0].file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray sealed = raw.readAll();
    EXPECT_EQ(sealed.indexOf("printf"), -1);
    EXPECT_EQ(sealed.indexOf("rec\xc3\xa9-21"), -1);

    const std::string cast = runTask(recordings.exportCast(list[0]));
    EXPECT_EQ(cast.substr(0, cast.find('\n')), Json({{"version", 2},
                                                     {"width", 80},
                                                     {"height", 24},
                                                     {"timestamp", list[0].startedAt.toSecsSinceEpoch()},
                                                     {"title", "Local shell"}})
                                                   .dump());
    EXPECT_NE(cast.find(R"(,"r","100x30"])"), std::string::npos);
    QTemporaryDir dir;
    const QString castFile = dir.filePath("session.cast");
    QFile out(castFile);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::fromStdString(cast));
    out.close();
    // asciinema wants a terminal; the pty of script(1) adds a CR to each LF, so compare without CRs.
    QProcess cat;
    cat.start("script", {"-qec", "asciinema cat " + castFile, "/dev/null"});
    ASSERT_TRUE(cat.waitForFinished(30000));
    EXPECT_EQ(cat.exitCode(), 0) << cat.readAllStandardError().toStdString();
    auto withoutCr = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    EXPECT_EQ(withoutCr(cat.readAllStandardOutput().toStdString()), withoutCr(shown));

    runTask(recordings.deleteRecording(list[0]));
    EXPECT_TRUE(listRecordings().empty());
}

TEST(RecordingsTest, FramesFlushThresholdsOrderAndALockedVault) {
    Recordings& recordings = world().container->read(recordingsProvider);
    runTask(recordings.deleteAll());
    auto recorder = runTask(recordings.start(120, 40, "sub", "title"));
    ASSERT_TRUE(recorder);
    EXPECT_EQ(recorder->framesWritten(), 1);  // the header
    recorder->output("");
    recorder->output(std::string(32768, 'a'));
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(recorder->framesWritten(), 1);  // exactly the threshold waits
    recorder->output("b");
    EXPECT_TRUE(waitUntil([&] { return recorder->framesWritten() == 2; }));
    // Under the threshold, what is held goes out with the 2 s timer, never before it.
    QElapsedTimer clock;
    clock.start();
    recorder->output("\xe2\x82\xac-timer");
    recorder->resize(90, 20);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->framesWritten(), 2);
    EXPECT_TRUE(waitUntil([&] { return recorder->framesWritten() == 3; }, 30s)) << "the timer never flushed";
    EXPECT_GE(clock.elapsed(), 1900) << "flushed before the timer";

    // Output while locked is missing; before and after stays readable.
    vault().lock();
    recorder->output(std::string(40000, 'L'));
    waitUntil([] { return false; }, 200ms);
    runTask(vault().unlock(world().password));
    recorder->output("after");
    recorder->resize(70, 10);
    runTask(recorder->close());
    runTask(recorder->close());
    recorder->output("ignored");
    const auto list = listRecordings();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].width, 120);
    const auto events = runTask(recordings.events(list[0]));
    std::string all;
    for (const auto& e : events) all += e.second;
    EXPECT_EQ(all, std::string(32768, 'a') + "b" + "\xe2\x82\xac-timer" + "after");
    EXPECT_NE(runTask(recordings.exportCast(list[0])).find(R"("r","70x10"])"), std::string::npos);

    // A blank line ends replay there: the frames after it no longer match their line.
    QFile file(list[0].file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    file.close();
    lines.insert(2, QByteArray("   "));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(lines.join('\n'));
    file.close();
    const auto cut = runTask(recordings.events(list[0]));
    std::string kept;
    for (const auto& e : cut) kept += e.second;
    EXPECT_EQ(kept, std::string(32768, 'a') + "b");

    // Locked at start: no recording.
    vault().lock();
    EXPECT_FALSE(runTask(recordings.start(80, 24, "", "")));
    runTask(vault().unlock(world().password));
}

// Every character JSON escapes, at every place in a sixteen-byte block, and a flood of
// frames handed over faster than they are written, synced in groups: all read back as
// they were recorded.
TEST(RecordingsTest, EscapedTextAndAFloodOfFramesReadBackExactly) {
    Recordings& recordings = world().container->read(recordingsProvider);
    runTask(recordings.deleteAll());
    auto recorder = runTask(recordings.start(80, 24, "s", "escapes"));
    ASSERT_TRUE(recorder);
    std::string special;
    for (int c = 1; c < 0x80; ++c) special += char(c);
    special += "\"\\\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    std::string expected;
    for (int shift = 0; shift < 17; ++shift) {
        const std::string chunk = std::string(size_t(shift), 'p') + special + "\\\"" + std::string(15, 'q');
        recorder->output(chunk);
        expected += chunk;
    }
    constexpr int kFrames = 600;  // about 20 MB
    for (int i = 0; i < kFrames; ++i) {
        std::string chunk(33000, char('a' + i % 26));
        chunk[size_t(i) % chunk.size()] = '\n';
        recorder->output(chunk);
        expected += chunk;
    }
    recorder->output("end");
    expected += "end";
    runTask(recorder->close());
    EXPECT_EQ(recorder->framesWritten(), kFrames + 2);  // the header, the full frames, the rest
    const auto list = listRecordings();
    ASSERT_EQ(list.size(), 1u);
    std::string all;
    for (const auto& e : runTask(recordings.events(list[0]))) all += e.second;
    EXPECT_TRUE(all == expected) << all.size() << " of " << expected.size() << " bytes";
    runTask(recordings.deleteAll());
}

TEST(RecordingsTest, DeletingALiveRecordingClosesItsRecorderAndStrayFilesAreNotListed) {
    Recordings& recordings = world().container->read(recordingsProvider);
    runTask(recordings.deleteAll());
    auto recorder = runTask(recordings.start(80, 24, "s", "live"));
    ASSERT_TRUE(recorder);
    recorder->output("pending");
    const auto list = listRecordings();
    ASSERT_EQ(list.size(), 1u);
    runTask(recordings.deleteRecording(list[0]));
    EXPECT_TRUE(recorder->isClosed());
    recorder->output(std::string(40000, 'x'));
    waitUntil([] { return false; }, 300ms);
    EXPECT_FALSE(QFile::exists(list[0].file));

    const QDir dir(recordings.folder());
    dir.mkpath("folder.halvocast");
    QFile(dir.filePath("empty.halvocast")).open(QIODevice::WriteOnly);
    QFile other(dir.filePath("other.txt"));
    other.open(QIODevice::WriteOnly);
    other.write("x");
    other.close();
    EXPECT_TRUE(listRecordings().empty());
    runTask(recordings.deleteAll());
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.halvocast")));
    EXPECT_TRUE(QFile::exists(dir.filePath("other.txt")));
}

// The recordings folder on a small file system of its own, which really fills up.
class FullDisk {
  public:
    explicit FullDisk(const QString& folder) : _folder(folder.toLocal8Bit()) {
        QDir().mkpath(folder);
        _mounted = ::mount("tmpfs", _folder.constData(), "tmpfs", 0, "size=256k") == 0;
        if (!_mounted) _error = std::strerror(errno);
    }
    ~FullDisk() {
        if (_mounted) ::umount2(_folder.constData(), MNT_DETACH);
    }
    bool mounted() const { return _mounted; }
    const std::string& error() const { return _error; }
    // Fills it, then frees `room` bytes.
    void fillLeaving(qint64 room) {
        QFile filler(QString::fromLocal8Bit(_folder) + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'f');
        while (filler.write(block) == block.size()) {
        }
        filler.close();
        ASSERT_TRUE(filler.resize(std::max<qint64>(0, filler.size() - room)));
    }

  private:
    QByteArray _folder;
    bool _mounted = false;
    std::string _error;
};

TEST(RecordingsTest, AFailedAppendIsCutBackAndTheNextFramesStayReadable) {
    if (!inPrivateMountNamespace()) GTEST_SKIP() << "needs a private mount namespace";
    Recordings& recordings = world().container->read(recordingsProvider);
    runTask(recordings.deleteAll());
    FullDisk disk(recordings.folder());
    ASSERT_TRUE(disk.mounted()) << disk.error();
    auto recorder = runTask(recordings.start(80, 24, "s", "full disk"));
    ASSERT_TRUE(recorder);
    recorder->output(std::string(40000, 'a'));
    ASSERT_TRUE(waitUntil([&] { return recorder->framesWritten() == 2; }));
    const auto before = listRecordings();
    ASSERT_EQ(before.size(), 1u);
    const qint64 size = QFileInfo(before[0].file).size();

    // Room for part of the next frame's line only: the write stops short, for real.
    disk.fillLeaving(8192);
    recorder->output(std::string(40000, 'b'));
    recorder->output("after");
    runTask(recorder->close());
    EXPECT_EQ(recorder->framesWritten(), 3);  // the header, the a's, "after"

    QFile file(before[0].file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4);  // three lines, each ended
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_EQ(qint64(lines[0].size() + lines[1].size() + 2), size);
    const auto events = runTask(recordings.events(before[0]));
    std::string all;
    for (const auto& e : events) all += e.second;
    EXPECT_TRUE(all == std::string(40000, 'a') + "after") << all.size() << " bytes: " << all.substr(0, 80);
}

TEST(RecordingsTest, QuittingWritesWhatIsBufferedAndQueued) {
    Recordings& recordings = world().container->read(recordingsProvider);
    runTask(recordings.deleteAll());
    auto recorder = runTask(recordings.start(80, 24, "s", "quit"));
    ASSERT_TRUE(recorder);
    recorder->output(std::string(40000, 'q'));  // a frame handed over
    recorder->output("tail");                   // buffered, its 2 s timer running
    recorder->resize(100, 30);
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    // Nothing ran after the loop ended: both frames are in the file already.
    EXPECT_EQ(recorder->framesWritten(), 3);
    EXPECT_TRUE(recorder->isClosed());
    const auto list = listRecordings();
    ASSERT_EQ(list.size(), 1u);
    const auto events = runTask(recordings.events(list[0]));
    std::string all;
    for (const auto& e : events) all += e.second;
    EXPECT_TRUE(all == std::string(40000, 'q') + "tail") << all.size() << " bytes: " << all.substr(0, 80);
    EXPECT_NE(runTask(recordings.exportCast(list[0])).find(R"("r","100x30"])"), std::string::npos);
    runTask(recorder->close());  // returns at once
    runTask(recordings.deleteAll());
}

TEST(SessionPlacement, ActiveSessionAfterClosing) {
    auto& active = world().container->read(activeSessionProvider);
    auto& tabs = world().container->read(sessionTabsProvider);
    SessionManager& m = manager();
    // Three tabs; the middle one's only session closes: the following tab becomes active.
    const std::string a = m.openLocal(), b = m.openLocal(), c = m.openLocal();
    runTask(m.close(b));
    EXPECT_EQ(active.state(), c);
    runTask(m.close(c));  // the last tab: the new last tab
    EXPECT_EQ(active.state(), a);
    // A split beside a: a 3-pane tab; closing its focused pane focuses the tab's new focus.
    const std::string d = m.openLocal({.axis = PaneAxis::horizontal, .beside = a});
    const std::string e = *m.duplicate(d, PaneAxis::vertical);
    ASSERT_EQ(tabs.tabOf(a)->panes, (std::vector<std::string>{a, d, e}));
    EXPECT_EQ(active.state(), e);
    runTask(m.close(e));
    EXPECT_EQ(active.state(), a);
    // A closed session that is not active leaves the active one.
    const std::string f = m.openLocal();
    runTask(m.close(d));
    EXPECT_EQ(active.state(), f);
    // Full tab: a fifth split opens a new tab right after it.
    const std::string g = m.openLocal({.axis = PaneAxis::horizontal, .beside = a});
    const std::string h = m.openLocal({.axis = PaneAxis::horizontal, .beside = a});
    const std::string i = m.openLocal({.axis = PaneAxis::horizontal, .beside = a});
    const std::string j = *m.duplicate(a, PaneAxis::horizontal);
    EXPECT_EQ(tabs.tabOf(a)->panes.size(), 4u);
    EXPECT_EQ(tabs.state()[1].panes, std::vector<std::string>{j});
    runTask(m.closeOthers(a));
    EXPECT_EQ(m.count(), 4);
    EXPECT_EQ(active.state(), a);
    runTask(m.closeTab(a));
    EXPECT_EQ(m.count(), 0);
    EXPECT_FALSE(active.state());
    (void)g, (void)h, (void)i;
}

}  // namespace
