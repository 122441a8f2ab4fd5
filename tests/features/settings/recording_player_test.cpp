// The player replaying a session recorded by the session manager, and the export read back
// by asciinema.
#include "design/terminal_view.h"
#include "design/text_styles.h"
#include "features/common/file_dialogs.h"
#include "features/recordings/recording_replay.h"
#include "features/recordings/recordings_sheet.h"
#include "features/sessions/recordings.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/terminal_prefs.h"
#include "settings_world.h"
#include "support/screenshots.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <algorithm>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

std::string screenOf(const TerminalModel& model) {
    std::string out;
    for (int i = model.lineCount() - model.rows(); i < model.lineCount(); ++i)
        out += model.lineText(i) + "\n";
    return out;
}

// Joins every line, scrollback included, so text that has already scrolled off the screen still
// matches.
std::string shownText(const TerminalModel& model) {
    std::string out;
    for (int i = 0; i < model.lineCount(); ++i) out += model.lineText(i) + "\n";
    return out;
}

// The suite records one real local session once, and every test replays it through the static
// info.
class RecordingPlayerTest : public ::testing::Test {
  protected:
    // Setup runs in this order. Delete all recordings first, so that exactly one exists at the
    // end. Turn recording on before the session opens. Write more lines than 24 rows so that
    // scrollback fills. Resize to 100x30, then close the session so the recording is complete
    // before it is listed.
    static void SetUpTestSuite() {
        freshAccount();
        ProviderContainer& c = *world().container;
        Recordings& recordings = c.read(recordingsProvider);
        runTask(recordings.deleteAll());
        auto& prefs = c.read(terminalPrefsProvider);
        runTask(prefs.update([](const TerminalPrefs& p) { return p.copyWith({.recordSessions = true}); }));
        SessionManager& manager = c.read(sessionManagerProvider);
        const std::string id = manager.openLocal();
        // Waits up to 15 s for the text anywhere in the session's terminal, scrollback included.
        auto shows = [&](const std::string& text) {
            return waitUntil(
                [&] {
                    const auto s = manager.byId(id);
                    return s && s->terminal && shownText(*s->terminal).find(text) != std::string::npos;
                },
                15s);
        };
        // Input is sent only once the session reports connected; earlier keystrokes would have no
        // shell to reach.
        ASSERT_TRUE(waitUntil([&] {
            const auto s = manager.byId(id);
            return s && s->phase == SessionPhase::connected;
        }));
        manager.input(
            id,
            "for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26; do echo "
            "line-$i; done\r");
        ASSERT_TRUE(shows("line-26"));
        // The predicate is never true, so this only runs the event loop for 300 ms before the
        // resize.
        waitUntil([] { return false; }, 300ms);
        manager.byId(id)->terminal->resize(100, 30);
        // A size reaches the shell, and the recording, once it has held for a moment.
        ASSERT_TRUE(waitUntil(
            [&] {
                // Typed again on every poll, because an earlier answer may still report the old
                // size. `stty size` prints rows then columns, hence "30 100".
                manager.input(id, "stty size\r");
                return shows("30 100");
            },
            30s));
        // The shell computes 50+50, so "wide-100" appears only as output, not as the echoed
        // command line.
        manager.input(id, "printf 'wide-%s\\n' $((50+50))\r");
        ASSERT_TRUE(shows("wide-100"));
        manager.input(id, "exit\r");
        // The session leaving the manager is what marks the recording as closed.
        ASSERT_TRUE(waitUntil([&] { return !manager.byId(id); }, 15s));
        // Recording is switched off again so that sessions opened by later tests are not recorded.
        runTask(prefs.update([](const TerminalPrefs& p) { return p.copyWith({.recordSessions = false}); }));
        const auto list = runTask(recordings.list());
        // Exactly one recording exists, because the list was emptied first and only one session
        // ran.
        ASSERT_EQ(list.size(), 1u);
        // The recording is kept on the heap for the whole suite and freed in TearDownTestSuite.
        info = new RecordingInfo(list[0]);
    }
    static void TearDownTestSuite() {
        delete info;
        info = nullptr;
    }
    // A failed ASSERT in SetUpTestSuite returns early and leaves info null; this stops each test
    // before it dereferences it.
    void SetUp() override { ASSERT_TRUE(info); }

    static Recordings& recordings() { return world().container->read(recordingsProvider); }
    // Every event fed at once: the screen the replay must end on.
    static TerminalModel& expected() {
        // Built once, on first use, by feeding the whole export at once with no timing. Resize
        // events carry "COLUMNSxROWS", for example "100x30", which gives resize(100, 30). A resize
        // whose text does not parse into two numbers is skipped by both branches.
        static TerminalModel* model = [] {
            auto* m = new TerminalModel(info->width, info->height);
            for (const CastEvent& e : parseCast(runTask(recordings().exportCast(*info)))) {
                int columns = 0, rows = 0;
                if (e.resize && std::sscanf(e.data.c_str(), "%dx%d", &columns, &rows) == 2)
                    m->resize(columns, rows);
                else if (!e.resize)
                    m->write(e.data);
            }
            return m;
        }();
        return *model;
    }

    // Shared by all tests in the suite; it is set in SetUpTestSuite and cleared in
    // TearDownTestSuite.
    static inline RecordingInfo* info = nullptr;
};

// Every speed must end on the same screen as the untimed feed, and must take at least the sum of
// its step delays.
TEST_F(RecordingPlayerTest, EachSpeedEndsOnTheRecordedScreenInItsTime) {
    const std::vector<CastEvent> events = parseCast(runTask(recordings().exportCast(*info)));
    ASSERT_GT(events.size(), 2u);
    // The recording holds at least one resize, so the replay must change size partway through.
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const CastEvent& e) { return e.resize; }));
    EXPECT_EQ(expected().columns(), 100);
    EXPECT_NE(screenOf(expected()).find("wide-100"), std::string::npos);

    for (int speed : {1, 2, 4}) {
        std::chrono::microseconds total{0};
        // The minimum play time at this speed is the sum of every step's delay.
        for (std::size_t i = 0; i < events.size(); ++i) total += stepDelay(events, i, speed);
        RecordingReplay replay(*info, recordings());
        // A new replay starts at the recording's initial size, 80x24, before any resize event is
        // applied.
        EXPECT_EQ(replay.terminal().columns(), 80);
        EXPECT_EQ(replay.terminal().rows(), 24);
        replay.setSpeed(speed);
        QElapsedTimer clock;
        clock.start();
        replay.open();
        // open() loads asynchronously; once loaded, the replay is already playing without a call
        // to play().
        ASSERT_TRUE(waitUntil([&] { return replay.loaded(); }));
        EXPECT_TRUE(replay.playing());
        ASSERT_TRUE(waitUntil([&] { return !replay.playing(); }, 30s));
        const auto took = std::chrono::milliseconds(clock.elapsed());
        EXPECT_EQ(replay.position(), replay.count());
        EXPECT_EQ(playedPercent(replay.position(), replay.count()), 100);
        // Elapsed milliseconds plus 50 ms of slack must reach the summed delay. For example, a
        // total of 2,000,000 µs is 2000 ms, so the replay must take at least 1950 ms.
        EXPECT_GE(took.count() + 50, total.count() / 1000) << "at " << speed << "x";
        EXPECT_EQ(replay.terminal().columns(), expected().columns());
        EXPECT_EQ(replay.terminal().rows(), expected().rows());
        EXPECT_EQ(screenOf(replay.terminal()), screenOf(expected())) << "at " << speed << "x";
    }
}

TEST_F(RecordingPlayerTest, PauseWaitsTheWholeGapAgainAndRestartClearsEverything) {
    RecordingReplay replay(*info, recordings());
    // At 4x the first full play ends quickly. Reaching the end is what leaves scrollback to be
    // cleared by the restart.
    replay.setSpeed(4);
    replay.open();
    ASSERT_TRUE(waitUntil([&] { return !replay.playing() && replay.loaded(); }, 30s));
    // The 26 echoed lines exceed 24 rows, so some have scrolled back.
    EXPECT_GT(replay.terminal().scrollbackCount(), 0);

    // Read before the restart: reading runs the event loop, where the first step could fire.
    const std::vector<CastEvent> events = parseCast(runTask(recordings().exportCast(*info)));

    // Restart: our reset clears the scrollback too, and the size goes back to the recording's.
    replay.setSpeed(1);
    replay.restart();
    EXPECT_EQ(replay.position(), 0u);
    EXPECT_TRUE(replay.playing());
    EXPECT_EQ(replay.terminal().scrollbackCount(), 0);
    EXPECT_EQ(replay.terminal().columns(), 80);
    EXPECT_EQ(shownText(replay.terminal()).find("line-"), std::string::npos);
    // The speed set before restart() already applies to the first step: event 0's delay at 1x.
    EXPECT_EQ(replay.pendingDelay(), stepDelay(events, 0, 1));

    // Pausing cancels the step; playing again waits the whole gap again.
    ASSERT_TRUE(waitUntil([&] { return replay.position() >= 1; }, 5s));
    replay.pause();
    EXPECT_FALSE(replay.playing());
    // A paused replay has no pending step, so the position cannot move while it waits.
    EXPECT_FALSE(replay.pendingDelay().has_value());
    const std::size_t at = replay.position();
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(replay.position(), at);
    replay.play();
    // At the end there is no next event, so no delay is checked.
    if (at < replay.count()) {
        // The delay is the full gap before event at, not what was left of it when paused.
        EXPECT_EQ(replay.pendingDelay(), stepDelay(events, at, 1));
    }

    // A change of speed applies from the next step; the waiting one keeps its delay.
    const auto waiting = replay.pendingDelay();
    replay.setSpeed(4);
    EXPECT_EQ(replay.pendingDelay(), waiting);
    replay.pause();

    // Play at the end starts over.
    replay.setSpeed(4);
    replay.play();
    ASSERT_TRUE(waitUntil([&] { return !replay.playing(); }, 30s));
    // play() at the end resets the position to 0 and starts again.
    replay.play();
    EXPECT_EQ(replay.position(), 0u);
    EXPECT_TRUE(replay.playing());
    replay.pause();
}

TEST_F(RecordingPlayerTest, ALockedVaultFailsWithItsSentenceAndAnEmptyRecordingEndsAtOnce) {
    // With the vault locked, open() fails with a readable sentence and the replay never becomes
    // loaded.
    vault().lock();
    RecordingReplay locked(*info, recordings());
    locked.open();
    ASSERT_TRUE(waitUntil([&] { return locked.error().has_value(); }));
    EXPECT_EQ(*locked.error(), QStringLiteral("The vault is locked."));
    EXPECT_FALSE(locked.loaded());
    // The vault is unlocked again so that the following tests can read recordings.
    runTask(vault().unlock(kPassword));

    // A recording closed with no output has zero events.
    auto recorder = runTask(recordings().start(40, 10, QString(), QStringLiteral("empty")));
    ASSERT_TRUE(recorder);
    runTask(recorder->close());
    const auto list = runTask(recordings().list());
    const auto empty =
        std::find_if(list.begin(), list.end(), [](const RecordingInfo& r) { return r.title == "empty"; });
    ASSERT_NE(empty, list.end());
    RecordingReplay none(*empty, recordings());
    none.open();
    ASSERT_TRUE(waitUntil([&] { return none.loaded(); }));
    // With nothing to play, the replay stops at once, and playedPercent(0, 0) gives 0.
    EXPECT_EQ(none.count(), 0u);
    EXPECT_FALSE(none.playing());
    EXPECT_EQ(playedPercent(none.position(), none.count()), 0);
    // Removed so that later tests, which look recordings up by title, do not find it.
    runTask(recordings().deleteRecording(*empty));
}

TEST_F(RecordingPlayerTest, ThePlayerShowsEveryRowOfEveryRecordedSize) {
    struct Case {
        int columns, rows;
        QSize window;
    };
    // Each case pairs a recorded size with a window size, both small and large. Only 200 columns
    // in a 420 px window is expected to need sideways scrolling.
    const Case cases[] = {{80, 24, {1280, 800}}, {115, 32, {1280, 800}}, {200, 60, {1280, 800}},
                          {40, 10, {1280, 800}}, {115, 32, {800, 600}},  {80, 24, {420, 800}},
                          {200, 60, {420, 800}}};
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.columns) + "x" + std::to_string(c.rows) + " in " +
                               std::to_string(c.window.width()) + "x" + std::to_string(c.window.height());
        auto recorder = runTask(recordings().start(c.columns, c.rows, QString(), QStringLiteral("sized")));
        ASSERT_TRUE(recorder);
        std::string text;
        // Each row is "row-N", then columns−10 dots, then "|". For 80 columns, row 1 is 5+70+1 =
        // 76 characters, so no row wraps. Every row is preceded by "\r\n", which scrolls the empty
        // first line away and leaves row-<rows> on the last line.
        for (int row = 1; row <= c.rows; ++row)
            text += "\r\nrow-" + std::to_string(row) + std::string(std::size_t(c.columns - 10), '.') + "|";
        recorder->output(text);
        // Closing the recorder is what makes the recording appear in list().
        runTask(recorder->close());
        const auto list = runTask(recordings().list());
        const auto sized =
            std::find_if(list.begin(), list.end(), [](const RecordingInfo& r) { return r.title == "sized"; });
        ASSERT_NE(sized, list.end());

        QWidget window;
        window.resize(c.window);
        window.show();
        // Opens the player inside window; it is found below as a child of that window.
        showRecordingPlayer(*world().container, &window, *sized);
        RecordingPlayer* player = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] {
                player = window.findChild<RecordingPlayer*>();
                return player && player->replay().loaded() && !player->replay().playing();
            },
            20s))
            << at;
        // Lets pending layout settle before sizes are measured.
        QCoreApplication::processEvents();
        TerminalView* view = player->view();
        const QSizeF cell = view->cellSize();
        // Every row and every column of the recorded screen is inside the view...
        EXPECT_GE(view->viewportHeight(), int(c.rows * cell.height())) << at;
        // One pixel of slack covers truncating a fractional cell width times the column count.
        EXPECT_GE(view->viewport()->width() + 1, int(c.columns * cell.width())) << at;
        // ...and what shows of it is inside the window, above its bottom edge...
        QScrollArea* sideways = player->sideways();
        // The scroll area's rectangle in window coordinates.
        const QRect shown(sideways->mapTo(&window, QPoint(0, 0)), sideways->size());
        EXPECT_GE(shown.left(), 0) << at;
        EXPECT_LE(shown.right(), window.width()) << at;
        EXPECT_LE(shown.bottom(), window.height()) << at;
        // The frame and the speed control must also end at or before the window's right edge.
        for (const char* name : {"playerFrame", "speedChoice"}) {
            auto* part = window.findChild<QWidget*>(QLatin1String(name));
            EXPECT_LE(part->mapTo(&window, QPoint(part->width(), 0)).x(), window.width())
                << at << " " << name;
        }
        // ...with the rest a sideways scroll away: only once the font is the smallest.
        const int hidden = view->width() - sideways->viewport()->width();
        EXPECT_GE(sideways->horizontalScrollBar()->maximum(), hidden) << at;
        if (hidden > 0) {
            EXPECT_TRUE(sideways->horizontalScrollBar()->isVisible()) << at;
            // Builds a reference view at font size 6 with the same family and line height. Equal
            // cell sizes prove that the player has shrunk to that size.
            TerminalModel scratch(10, 2);
            TerminalView smallest(&scratch);
            const TerminalPrefs& prefs = world().container->read(terminalPrefsProvider).state();
            smallest.setTextStyle({.fontFamily = QString::fromStdString(prefs.fontFamily),
                                   .fontFamilyFallback = TextStyles::monoFallbacks(),
                                   .fontSize = 6,
                                   .height = 20.0 / 14.0});
            EXPECT_EQ(view->cellSize(), smallest.cellSize()) << at << ": not the smallest font";
        }
        // Among these cases, only 200 columns in a 420 px window may hide columns.
        EXPECT_EQ(hidden > 0, c.columns == 200 && c.window.width() == 420) << at;
        // The last row is on screen when the replay has ended.
        EXPECT_NE(screenOf(player->replay().terminal()).find("row-" + std::to_string(c.rows)),
                  std::string::npos)
            << at;
        // Screenshots are taken only for the medium size in the wide window and for cases that
        // hide columns.
        if ((c.columns == 115 && c.window.width() == 1280) || hidden > 0) {
            EXPECT_TRUE(saveShot(
                &window, QStringLiteral("settings"),
                QStringLiteral("player-%1x%2-in-%3").arg(c.columns).arg(c.rows).arg(c.window.width())));
        }
        // Deleted so that the next case's search for "sized" finds only its own recording.
        runTask(recordings().deleteRecording(*sized));
    }
}

TEST_F(RecordingPlayerTest, TheExportedCastReadsBackWithAsciinema) {
    QTemporaryDir dir;
    const QString path = dir.filePath(castFileName(info->title, info->startedAt));
    // The fake dialog returns this path when asked where to save.
    world().dialogs->answers.push_back(path);
    const auto saved =
        runTask(saveChosenFile(*world().container, nullptr, castFileName(info->title, info->startedAt),
                               QByteArray::fromStdString(runTask(recordings().exportCast(*info)))));
    ASSERT_EQ(saved, path);
    ASSERT_EQ(world().dialogs->saveRequests.back().suggestedName, castFileName(info->title, info->startedAt));
    QProcess cat;
    // `script` runs asciinema under a pseudo-terminal. -q silences script's own messages, -e
    // returns the child's exit code, -c gives the command, and /dev/null discards the typescript.
    cat.start(QStringLiteral("script"),
              {QStringLiteral("-qec"), QStringLiteral("asciinema cat ") + path, QStringLiteral("/dev/null")});
    ASSERT_TRUE(cat.waitForFinished(30000));
    EXPECT_EQ(cat.exitCode(), 0) << cat.readAllStandardError().toStdString();
    std::string shown;
    // The expected text is every output event concatenated; resize events show nothing.
    for (const CastEvent& e : parseCast(runTask(recordings().exportCast(*info))))
        if (!e.resize) shown += e.data;
    // Carriage returns are dropped on both sides, because line endings can change when passing
    // through the pseudo-terminal.
    auto withoutCr = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
        return text;
    };
    EXPECT_EQ(withoutCr(cat.readAllStandardOutput().toStdString()), withoutCr(shown));
}

}  // namespace
