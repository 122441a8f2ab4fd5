// The settings' pure rules as tables, and the theme mode over a real settings.json.
#include "core/storage/local_store.h"
#include "features/recordings/recording_replay.h"
#include "features/settings/account_forms.h"
#include "features/settings/account_sheets.h"
#include "features/settings/settings_controller.h"
#include "features/settings/terminal_section.h"
#include "features/settings/theme_mode_controller.h"
#include "models/json.h"
#include "support/run_task.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

// Local time is UTC in this program, so dates read the same on every machine.
const bool kUtc = [] {
    // Sets TZ and calls tzset() so that the C library rereads the zone before any test formats a
    // time. The bool exists only to run this at static initialisation.
    qputenv("TZ", "UTC");
    tzset();
    return true;
}();

void writeSettings(const QTemporaryDir& dir, const std::string& json) {
    QFile file(dir.filePath(QStringLiteral("settings.json")));
    // ASSERT in a void helper ends only the helper. The file is closed and flushed when `file`
    // goes out of scope, before the test reads it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(json));
}

Json readSettings(const QTemporaryDir& dir) {
    QFile file(dir.filePath(QStringLiteral("settings.json")));
    // A missing or unreadable file gives an empty Json.
    if (!file.open(QIODevice::ReadOnly)) return Json();
    return Json::parse(file.readAll().toStdString(), nullptr, false);
}

TEST(ThemeModeTest, LoadReadsOnlyTheExactNamesAndAWrongTypeFails) {
    struct Case {
        const char* stored;
        ThemeMode expected;
        bool fails;
    };
    // Exact lowercase names map to their mode. A different case, or no key at all, falls back to
    // system without an error. A value of the wrong JSON type throws FormatError.
    const Case cases[] = {
        {R"({"theme_mode": "dark"})", ThemeMode::dark, false},
        {R"({"theme_mode": "light"})", ThemeMode::light, false},
        {R"({"theme_mode": "system"})", ThemeMode::system, false},
        {R"({"theme_mode": "Dark"})", ThemeMode::system, false},
        {R"({"other": 1})", ThemeMode::system, false},
        {R"({"theme_mode": 2})", ThemeMode::dark, true},  // stays as it was
        {R"({"theme_mode": ["dark"]})", ThemeMode::dark, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        writeSettings(dir, c.stored);
        ThemeModeController controller(dir.path());
        // For failing cases the controller is first set to dark, so an unchanged state can be told
        // apart from the system default. That set rewrites the file, so the stored text is written
        // again after it.
        if (c.fails) runTask(controller.set(ThemeMode::dark));
        writeSettings(dir, c.stored);
        bool failed = false;
        try {
            runTask(controller.load());
        } catch (const FormatError&) {
            failed = true;
        }
        // The failing cases expect dark: the state kept from before the load, not a reset.
        EXPECT_EQ(failed, c.fails) << c.stored;
        EXPECT_EQ(controller.state(), c.expected) << c.stored;
    }
}

TEST(ThemeModeTest, SetPublishesAtOnceAndKeepsEveryOtherKey) {
    QTemporaryDir dir;
    writeSettings(
        dir, R"({"terminal": {"font_size": 16}, "server_url": "https://x.example", "theme_mode": "dark"})");
    ThemeModeController controller(dir.path());
    int changes = 0;
    QObject::connect(&controller, &ThemeModeController::changed, [&] { ++changes; });
    // set() changes the state and emits changed() at once. The returned task does the write, which
    // is why state is checked before runTask.
    auto setting = controller.set(ThemeMode::light);
    EXPECT_EQ(controller.state(), ThemeMode::light);  // before the write
    EXPECT_EQ(changes, 1);
    runTask(std::move(setting));
    const Json stored = readSettings(dir);
    // The write replaces only theme_mode; the nested and unrelated keys come back unchanged.
    EXPECT_EQ(stored["theme_mode"], "light");
    EXPECT_EQ(stored["terminal"]["font_size"], 16);
    EXPECT_EQ(stored["server_url"], "https://x.example");

    // A new controller reading the same folder proves the choice was stored, not just held in
    // memory.
    ThemeModeController again(dir.path());
    runTask(again.load());
    EXPECT_EQ(again.state(), ThemeMode::light);
}

TEST(SettingsRulesTest, DeviceRows) {
    // 5 March 2024 15:07 UTC.
    const std::int64_t when = QDateTime(QDate(2024, 3, 5), QTime(15, 7), Qt::UTC).toMSecsSinceEpoch();
    struct Case {
        ServerSession session;
        QString title, subtitle;
        DeviceIconKind icon;
    };
    // android and ios give a phone icon, and linux, macos and windows give a computer. Any other
    // platform gives a generic icon. The subtitle is "platform · last used" plus the time in US
    // format.
    const Case cases[] = {
        {{"a", "Pixel", "android", when, false},
         "Pixel",
         "android  \u00b7  last used Mar 5, 2024 3:07 PM",
         DeviceIconKind::phone},
        {{"b", "iPhone", "ios", when, false},
         "iPhone",
         "ios  \u00b7  last used Mar 5, 2024 3:07 PM",
         DeviceIconKind::phone},
        {{"c", "Desk", "linux", when, true},
         "Desk",
         "linux  \u00b7  last used Mar 5, 2024 3:07 PM",
         DeviceIconKind::computer},
        {{"d", "Mac", "macos", 0, false},
         "Mac",
         "macos  \u00b7  last used Jan 1, 1970 12:00 AM",
         DeviceIconKind::computer},
        {{"e", "Win", "windows", when, false},
         "Win",
         "windows  \u00b7  last used Mar 5, 2024 3:07 PM",
         DeviceIconKind::computer},
        {ServerSession::fromJson(Json::object({{"id", "f"}})), "Unnamed device",
         QString("unknown  \u00b7  last used ") + usDateTime(QDateTime::fromMSecsSinceEpoch(0)),
         DeviceIconKind::generic},
    };
    for (const Case& c : cases) {
        const DeviceRow row = deviceRow(c.session);
        EXPECT_EQ(row.title, c.title);
        EXPECT_EQ(row.subtitle, c.subtitle);
        EXPECT_EQ(row.icon, c.icon) << c.title.toStdString();
        EXPECT_EQ(row.current, c.session.current);
    }
}

TEST(SettingsRulesTest, FormTexts) {
    EXPECT_EQ(backupFileName(QDate(2027, 3, 5)), QStringLiteral("halvo-backup-2027-03-05.halvobackup"));
    // Only a count of exactly 1 takes the singular; 0 and 12 both read "items".
    EXPECT_EQ(restoredMessage(1), QStringLiteral("Restored 1 item"));
    EXPECT_EQ(restoredMessage(12), QStringLiteral("Restored 12 items"));
    EXPECT_EQ(restoredMessage(0), QStringLiteral("Restored 0 items"));
    EXPECT_TRUE(eraseWarning(1).startsWith(QStringLiteral("1 item will be erased from the server")));
    EXPECT_TRUE(eraseWarning(0).startsWith(QStringLiteral("0 items will be erased from the server")));
    // An empty password shows no caption at all; any text under 10 characters gets the too-short
    // sentence.
    EXPECT_EQ(strengthCaption(QString()), QString());
    EXPECT_EQ(strengthCaption(QStringLiteral("abc")),
              QStringLiteral("Too short. Use at least 10 characters."));
    EXPECT_TRUE(strengthCaption(QStringLiteral("orbit velvet canyon lantern"))
                    .startsWith(QStringLiteral("Strong. ")));
    // Valid UTF-8 decodes. The binary bytes below give no text, so callers can refuse a file that
    // is not text.
    EXPECT_EQ(utf8Text(QByteArray("caf\xc3\xa9")), QStringLiteral("caf\u00e9"));
    EXPECT_FALSE(utf8Text(QByteArray("\x89PNG\r\n\x1a\n\xff\xd8", 10)).has_value());
}

TEST(SettingsRulesTest, TerminalSectionChoices) {
    // A family already in the fixed list of 9 adds nothing. A family outside it is appended as a
    // 10th entry at the end.
    const QStringList fixed = fontChoices("JetBrains Mono");
    EXPECT_EQ(fixed.size(), 9);
    EXPECT_EQ(fixed.first(), QStringLiteral("JetBrains Mono"));
    EXPECT_EQ(fixed.last(), QStringLiteral("Noto Sans Mono"));
    const QStringList extra = fontChoices("Iosevka");
    EXPECT_EQ(extra.size(), 10);
    EXPECT_EQ(extra.last(), QStringLiteral("Iosevka"));
    // Font sizes are shown rounded to the nearest whole number: 14.6 gives 15 and 14.4 gives 14.
    EXPECT_EQ(shownFontSize(14.6), 15);
    EXPECT_EQ(shownFontSize(14.4), 14);
    EXPECT_EQ(shownFontSize(9), 9);
}

TEST(RecordingRulesTest, SizesNamesAndDescriptions) {
    struct Size {
        qint64 bytes;
        const char* shown;
    };
    // Below 1,048,576 bytes, sizes are whole KB rounded up: 1025 gives 2 KB, and 0 stays 0 KB.
    // From there up, sizes are MB to one decimal, rounded. 5,452,595 / 1,048,576 ≈ 5.19999, which
    // shows 5.2.
    for (const Size& s : {Size{0, "0 KB"}, Size{1, "1 KB"}, Size{1024, "1 KB"}, Size{1025, "2 KB"},
                          Size{1'048'575, "1024 KB"}, Size{1'048'576, "1.0 MB"}, Size{5'452'595, "5.2 MB"}})
        EXPECT_EQ(recordingSize(s.bytes), QString::fromLatin1(s.shown)) << s.bytes;

    const QDateTime start(QDate(2024, 3, 5), QTime(15, 7), Qt::UTC);
    struct Name {
        const char* title;
        const char* file;
    };
    // Each run of characters other than ASCII letters, digits, "_", "." and "-" becomes one "-",
    // and nothing is trimmed. So "  !!  " gives "-", and "é / " in the café title becomes one "-".
    // The start time and ".cast" are then appended after another "-".
    for (const Name& n :
         {Name{"Local shell", "Local-shell-20240305-1507.cast"}, Name{"  !!  ", "--20240305-1507.cast"},
          Name{"db_1.prod-eu", "db_1.prod-eu-20240305-1507.cast"},
          Name{"caf\xc3\xa9 / web", "caf-web-20240305-1507.cast"}})
        EXPECT_EQ(castFileName(QString::fromUtf8(n.title), start), QString::fromLatin1(n.file)) << n.title;

    RecordingInfo info;
    info.startedAt = start;
    info.size = 2048;
    // 2048 bytes shows as 2 KB. The subtitle is appended as a third part only when it is set.
    EXPECT_EQ(recordingDescription(info), QStringLiteral("Mar 5, 2024 3:07 PM  \u00b7  2 KB"));
    info.subtitle = QStringLiteral("deploy@web");
    EXPECT_EQ(recordingDescription(info),
              QStringLiteral("Mar 5, 2024 3:07 PM  \u00b7  2 KB  \u00b7  deploy@web"));
}

TEST(RecordingRulesTest, StepDelaysAndPlayedShare) {
    const std::vector<CastEvent> events = {
        {0.5, false, "a"}, {10.0, false, "b"}, {10.2, false, "c"}, {10.2, false, "d"}, {9.0, false, "e"}};
    struct Case {
        std::size_t position;
        int speed;
        std::int64_t micros;
    };
    // The delay is the gap from the previous event, or from 0 for the first, capped at 2 s and
    // then divided by speed. A negative gap and a position past the end give 0. Example: position
    // 1 at 4x is 10.0−0.5 = 9.5 s, capped to 2 s, then /4 = 500,000 µs. Dividing first would give
    // 2.375 s, which the cap would cut to 2 s, not to 500 ms.
    for (const Case& c :
         {Case{0, 1, 500'000}, Case{1, 1, 2'000'000}, Case{2, 1, 200'000}, Case{3, 1, 0}, Case{4, 1, 0},
          Case{0, 4, 125'000}, Case{1, 4, 500'000}, Case{2, 4, 50'000}, Case{1, 2, 1'000'000}, Case{5, 1, 0}})
        EXPECT_EQ(stepDelay(events, c.position, c.speed).count(), c.micros)
            << c.position << " at " << c.speed;

    // 0 of 0 is 0%, so there is no division by zero. Other shares round to the nearest percent:
    // 1/3 gives 33 and 2/3 gives 67.
    EXPECT_EQ(playedPercent(0, 0), 0);
    EXPECT_EQ(playedPercent(1, 3), 33);
    EXPECT_EQ(playedPercent(2, 3), 67);
    EXPECT_EQ(playedPercent(1, 8), 13);  // 12.5 rounds away from zero
    EXPECT_EQ(playedPercent(3, 3), 100);

    // The header line, the "i" input event, the line that is not JSON, and the "o" event with no
    // data are all dropped. Only the "o" output and the "r" resize remain.
    const std::vector<CastEvent> parsed = parseCast(
        "{\"version\":2,\"width\":80,\"height\":24}\n[0.1,\"o\",\"hi\"]\n[0.2,\"i\",\"x\"]\nnot json\n"
        "[0.3,\"r\",\"100x30\"]\n[0.4,\"o\"]\n");
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].data, "hi");
    EXPECT_TRUE(parsed[1].resize);
    EXPECT_EQ(parsed[1].data, "100x30");
}

}  // namespace
