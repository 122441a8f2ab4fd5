// The model against tmux on recorded output of real programs, and the model against
// itself when the same output arrives split into pieces.
#include "terminal/terminal_model.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace halvo;

namespace {

// Resolved at compile time from HALVO_SOURCE_DIR, so the recordings are read from the source tree
// and not from the build directory.
const QString kData = QStringLiteral(HALVO_SOURCE_DIR "/tests/terminal/data/");

// A missing or unreadable file adds a non-fatal failure; readAll on the unopened file then gives
// an empty array, so the test goes on and its comparisons run on no bytes.
QByteArray fixture(const QString& name) {
    QFile f(kData + name);
    if (!f.open(QIODevice::ReadOnly)) ADD_FAILURE() << "missing fixture " << name.toStdString();
    return f.readAll();
}

// A private tmux server whose panes replay bytes exactly (raw mode, no echo).
class Tmux {
  public:
    // The socket name carries the process id, so test processes running side by side each get
    // their own tmux server; the status line is turned off so that the pane has every row of the
    // window and its height matches the model's.
    Tmux() {
        _socket = QStringLiteral("halvo-test-%1").arg(QCoreApplication::applicationPid());
        QFile conf(_dir.filePath("tmux.conf"));
        conf.open(QIODevice::WriteOnly);
        conf.write("set -g status off\nset -g remain-on-exit off\n");
    }
    // Runs while _socket and _dir are still alive, since members are destroyed only after the
    // body; kill-server also ends any session left open by a failed capture.
    ~Tmux() { run({"kill-server"}); }

    static bool available() { return !QStandardPaths::findExecutable("tmux").isEmpty(); }

    // tmux on a loaded machine now and then answers a capture with nothing; ask again then.
    // The screen after the bytes, and after the pane then gets `resizedRows` rows when set.
    QStringList screen(const QByteArray& bytes, int columns, int rows, int resizedRows = 0) {
        // The number of lines a full capture must give; an answer shorter than this counts as tmux
        // having answered with nothing, and the capture is repeated, up to three times in all.
        const int shown = resizedRows ? resizedRows : rows;
        QStringList lines;
        for (int attempt = 0; attempt < 3 && lines.size() < shown; ++attempt)
            lines = screenOnce(bytes, columns, rows, resizedRows);
        return lines;
    }

    // Each call uses a new session name from _count (s1, s2, ...), so neither sessions nor
    // wait-for channels from earlier captures can be mistaken for this one.
    QStringList screenOnce(const QByteArray& bytes, int columns, int rows, int resizedRows) {
        const QString name = QStringLiteral("s%1").arg(++_count);
        const QString file = _dir.filePath(name + ".bin");
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        // stty raw -echo turns off output processing, so a lone LF is not turned into CR LF; after
        // cat, the script signals the channel named after the session, and the sleep keeps the
        // pane open, because with remain-on-exit off the pane would close as soon as the script
        // ended.
        const QString script =
            QStringLiteral("stty raw -echo; cat '%1'; tmux -L %2 wait-for -S %3; sleep 600")
                .arg(file, _socket, name);
        run({"-f", _dir.filePath("tmux.conf"), "new-session", "-d", "-s", name, "-x",
             QString::number(columns), "-y", QString::number(rows), script});
        // Blocks until the script has signalled, that is until cat has written every byte, so the
        // capture cannot see a half-written screen.
        run({"wait-for", name});
        // Only the height is changed here; rows is set to the new height so that the trimming
        // below keeps that many lines.
        if (resizedRows) {
            run({"resize-window", "-t", name, "-y", QString::number(resizedRows)});
            rows = resizedRows;
        }
        // The printed pane ends with a newline, so splitting leaves an empty last element; lines
        // past the pane's height are dropped.
        QStringList lines = run({"capture-pane", "-p", "-t", name}).split('\n');
        run({"kill-session", "-t", name});
        while (lines.size() > rows) lines.removeLast();
        return lines;
    }

  private:
    // Waits up to 20 seconds and returns only standard output; a failed or timed-out command gives
    // an empty string, which screen() treats as a capture to retry.
    QString run(QStringList args) {
        args.prepend(_socket);
        args.prepend(QStringLiteral("-L"));
        QProcess p;
        p.start(QStringLiteral("tmux"), args);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QTemporaryDir _dir;
    QString _socket;
    int _count = 0;
};

// Lines are indexed with the scrollback first, so screen row r is line scrollbackCount() + r.
QStringList screenOf(const TerminalModel& m) {
    QStringList lines;
    for (int r = 0; r < m.rows(); ++r) lines << QString::fromStdString(m.lineText(m.scrollbackCount() + r));
    return lines;
}

// Everything the view can show: every cell of every line, the cursor and the title.
std::string snapshot(const TerminalModel& m) {
    // The cursor and title come first; then each cell is appended as its raw bytes, so a
    // difference in any stored field shows, and a '+' at the end of a line marks a soft wrap.
    std::string s = std::to_string(m.cursorRow()) + "," + std::to_string(m.cursorColumn()) + m.title() + "\n";
    for (int i = 0; i < m.lineCount(); ++i) {
        const TerminalLine& l = m.line(i);
        for (int c = 0; c < m.columns(); ++c) {
            const TerminalCell cell = l.cellAt(c);
            s.append(reinterpret_cast<const char*>(&cell), sizeof cell);
        }
        s += l.wrapped ? "+\n" : "\n";
    }
    return s;
}

// Each program's output, and where its screen is worth comparing while it runs.
struct Stream {
    const char* file;
    // Both streams set it to the sequence that leaves the alternate screen, so a second case
    // compares the program's full-screen view before it exits.
    const char* stopAt;  // also compare the screen just before this sequence, when set
};
const Stream kStreams[] = {
    {"ls_color.bin", nullptr},  {"colors256.bin", nullptr},  {"truecolor.bin", nullptr},
    {"vim.bin", "\x1b[?1049l"}, {"less.bin", "\x1b[?1049l"}, {"top.bin", nullptr},
    {"utf8.bin", nullptr},
};

std::vector<std::pair<std::string, QByteArray>> cases() {
    std::vector<std::pair<std::string, QByteArray>> out;
    for (const Stream& s : kStreams) {
        const QByteArray bytes = fixture(QString::fromLatin1(s.file));
        out.emplace_back(s.file, bytes);
        if (s.stopAt) {
            // The last occurrence is used; at > 0 skips a stream where the sequence is absent (-1)
            // and one where it is first, which would leave an empty prefix.
            const qsizetype at = bytes.lastIndexOf(s.stopAt);
            if (at > 0) out.emplace_back(std::string(s.file) + " while open", bytes.left(at));
        }
    }
    return out;
}

}  // namespace

// Each recording is compared at two sizes; the size check on tmux's lines comes first, so a
// capture that kept failing stops the case instead of reporting a mismatch on every row.
TEST(TerminalDifferential, ScreensOfRealProgramsMatchTmux) {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh)";
    Tmux tmux;
    for (const auto& [name, bytes] : cases()) {
        for (const auto& [columns, rows] : {std::pair{80, 24}, std::pair{132, 40}}) {
            SCOPED_TRACE(name + " at " + std::to_string(columns) + "x" + std::to_string(rows));
            TerminalModel m(columns, rows);
            m.write(std::string_view(bytes.constData(), size_t(bytes.size())));
            const QStringList ours = screenOf(m);
            const QStringList theirs = tmux.screen(bytes, columns, rows);
            ASSERT_EQ(theirs.size(), rows);
            for (int r = 0; r < rows; ++r)
                EXPECT_EQ(ours[r].toStdString(), theirs[r].toStdString()) << "row " << r;
        }
    }
}

// Only the height changes: tmux rewraps lines when the width changes, and xterm does not.
TEST(TerminalDifferential, ResizedScreensMatchTmux) {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh)";
    // Thirty numbered lines, the last without CR LF, so at 10 rows twenty lines go into the
    // scrollback and the cursor ends on the last row.
    QByteArray lines = "\x1b[2J\x1b[H";
    for (int i = 1; i <= 30; ++i) lines += "line " + QByteArray::number(i) + (i < 30 ? "\r\n" : "");
    // Ten lines that exactly fill ten rows, the cursor left on the last one.
    const QByteArray tenRows = "\x1b[2J\x1b[H1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n10";
    struct Case {
        const char* name;
        QByteArray bytes;
        int rows, resizedRows;
    };
    const Case kCases[] = {
        {"cursor near the top, text below it", tenRows + "\x1b[3;1H", 10, 5},
        {"cursor a line above the bottom", tenRows + "\x1b[9;1H", 10, 5},
        {"cursor on the last line", tenRows, 10, 4},
        {"blank lines under the cursor", "a\r\nb\r\nc", 10, 2},
        {"growing takes lines back from the scrollback", lines, 10, 16},
        {"growing with the cursor high up", lines + "\x1b[2;3H", 10, 14},
    };
    Tmux tmux;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TerminalModel m(30, c.rows);
        m.write(std::string_view(c.bytes.constData(), size_t(c.bytes.size())));
        // The width stays 30, since tmux rewraps on a width change.
        m.resize(30, c.resizedRows);
        const QStringList ours = screenOf(m);
        const QStringList theirs = tmux.screen(c.bytes, 30, c.rows, c.resizedRows);
        ASSERT_EQ(theirs.size(), c.resizedRows);
        for (int r = 0; r < c.resizedRows; ++r)
            EXPECT_EQ(ours[r].toStdString(), theirs[r].toStdString()) << "row " << r;
        // After the resize, the cursor must be on the screen: an X written there must appear
        // exactly once, and none of the inputs contains an X.
        m.write("X");
        EXPECT_EQ(screenOf(m).join('\n').count('X'), 1);
    }
}

// Needs no tmux: the model fed in one write is the reference for the same bytes fed in pieces.
TEST(TerminalDifferential, SplittingTheOutputAnywhereGivesTheSameScreen) {
    for (const auto& [name, bytes] : cases()) {
        SCOPED_TRACE(name);
        const std::string_view all(bytes.constData(), size_t(bytes.size()));
        TerminalModel whole;
        whole.write(all);
        const std::string expected = snapshot(whole);

        // Every two-piece split is tried; the first one that differs ends the loop, so a fault
        // does not give thousands of failures.
        for (size_t at = 1; at < all.size(); ++at) {
            TerminalModel m;
            m.write(all.substr(0, at));
            m.write(all.substr(at));
            if (snapshot(m) != expected) {
                ADD_FAILURE() << "differs when split at byte " << at;
                break;
            }
        }

        // A fixed seed keeps the random chunk sizes the same on every run, so a failing round can
        // be repeated.
        std::mt19937 random(7);
        for (int round = 0; round < 20; ++round) {
            TerminalModel m;
            for (size_t at = 0; at < all.size();) {
                // The last chunk may reach past the end; substr clamps it, and at then passes the
                // size and ends the loop.
                const size_t n = std::uniform_int_distribution<size_t>(1, 16)(random);
                m.write(all.substr(at, n));
                at += n;
            }
            ASSERT_EQ(snapshot(m), expected) << "random chunks, round " << round;
        }
    }
}

// Sequences libvterm 0.1.4 gets wrong and the model mends, where tmux agrees with xterm
// (on soft reset, IL/DL, autowrap off, line drawing and ICH/DCH over wide characters it
// does not: those are in the model's own table): the model's screen must be tmux's.
TEST(TerminalDifferential, MendedSequencesMatchTmux) {
    if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed (scripts/install-deps.sh)";
    // Each input is written to a 30x6 model and to a tmux pane of the same size, and all six rows
    // are compared.
    const QByteArray kCases[] = {
        "abc\x1b[sX",
        "\x1b[1;5H\x1b[s\x1b[3;1HX\x1b[uY",
        "main\x1b[?47hALT",
        "\x1b[3;5H\x1b[3;3rX",
        "\xf0\x9f\xa7\xaa\xf0\x9f\xa5\xb0\xf0\x9f\xaa\x90\xf0\x9f\xab\xa0\xf0\x9f\x9b\xbc\xf0\x9f\xa5\xb1|",
        "\x1b[?25;7l" + QByteArray(35, 'c'),
        "a\x1b[38m\x1b[8mhidden\x1b[28m b",
    };
    Tmux tmux;
    for (const QByteArray& bytes : kCases) {
        SCOPED_TRACE(bytes.toStdString());
        TerminalModel m(30, 6);
        m.write(std::string_view(bytes.constData(), size_t(bytes.size())));
        const QStringList ours = screenOf(m);
        const QStringList theirs = tmux.screen(bytes, 30, 6);
        ASSERT_EQ(theirs.size(), 6);
        for (int r = 0; r < 6; ++r) EXPECT_EQ(ours[r].toStdString(), theirs[r].toStdString()) << "row " << r;
    }
}
