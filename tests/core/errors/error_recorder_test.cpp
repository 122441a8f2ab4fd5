/*
 * Tests the error ring and the feedback mail built from it. recordError stores one entry per error
 * and keeps only the five newest, and recordedErrors returns them oldest first. feedbackBody turns
 * such a list, a build label and a system name into a mail body that lists the newest error first.
 * feedbackUriFor percent-encodes that body into a mailto link, and describeError turns a caught
 * exception into the text an entry holds.
 */
#include "core/errors/error_recorder.h"

#include "core/errors/failure.h"

#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace halvo;

namespace {

// The recorded errors are shared state that lasts between calls, so each test starts and ends with
// an empty ring and no entry leaks into the next test.
class ErrorRingTest : public ::testing::Test {
  protected:
    void SetUp() override { clearRecordedErrors(); }
    void TearDown() override { clearRecordedErrors(); }
};

// Takes everything after the first "&body=" (six characters) and percent-decodes it, so a test can
// compare the link's body with feedbackBody's plain text.
QString decodedBody(const QString& uri) {
    const QString body = uri.mid(uri.indexOf(QStringLiteral("&body=")) + 6);
    return QUrl::fromPercentEncoding(body.toLatin1());
}

TEST_F(ErrorRingTest, KeepsTheFiveNewestWithTheirFirstFourStackLines) {
    // Seven errors go into a ring of five, which pushes out errors 1 and 2 and leaves 3 to 7, with
    // error 3 first.
    for (int i = 1; i <= 7; ++i) recordError(QStringLiteral("error %1").arg(i), {});
    const QStringList kept = recordedErrors();
    ASSERT_EQ(kept.size(), 5);
    EXPECT_TRUE(kept.first().contains(QStringLiteral(" error 3\n")));
    EXPECT_TRUE(kept.last().contains(QStringLiteral(" error 7\n")));

    // The mail lists the newest first.
    const QString body =
        feedbackBody(kept, QStringLiteral("Halvo 0.1.3 on linux"), QStringLiteral("Debian 12"));
    EXPECT_LT(body.indexOf(QStringLiteral("error 7")), body.indexOf(QStringLiteral("error 3")));
    // Error 2 was pushed out of the ring, so the mail cannot mention it.
    EXPECT_EQ(body.indexOf(QStringLiteral("error 2")), -1);

    // Empties the ring so the stack checks below can index their own two entries from zero.
    clearRecordedErrors();
    QStringList ten;
    for (int i = 0; i < 10; ++i) ten << QStringLiteral("frame %1").arg(i);
    // Ten frames go in, but only frames 0 to 3 should follow the text, each on its own line, with
    // no line break after the last one.
    recordError(QStringLiteral("deep"), ten);
    // A frame that holds a line break of its own is kept whole, next to the frame after it.
    recordError(QStringLiteral("two lines in one"), {QStringLiteral("a\nb"), QStringLiteral("c")});
    const QStringList entries = recordedErrors();
    EXPECT_TRUE(entries[0].endsWith(QStringLiteral(" deep\nframe 0\nframe 1\nframe 2\nframe 3")));
    EXPECT_TRUE(entries[1].endsWith(QStringLiteral(" two lines in one\na\nb\nc")));
}

TEST_F(ErrorRingTest, EntryIsUtcIsoTimeThenTextThenALineBreak) {
    recordError(QStringLiteral("no stack"), {});
    const QString entry = recordedErrors().value(0);
    // The timestamp may carry three or six fractional digits. With no stack, the entry is the
    // time, a space, the text and one closing line break.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.(\d{3}|\d{6})Z no stack\n$)"));
    EXPECT_TRUE(shape.match(entry).hasMatch()) << entry.toStdString();
    // errorEntry builds the same shape from a given timestamp, so "T" and "e" give exactly "T
    // e\n".
    EXPECT_EQ(errorEntry(QStringLiteral("T"), QStringLiteral("e"), {}), QStringLiteral("T e\n"));
}

TEST_F(ErrorRingTest, ErrorTextsOfFailuresAndLibraries) {
    // Throws the value and describes it through std::current_exception, the way a catch-all
    // handler would see it.
    auto text = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return describeError(std::current_exception());
        }
    };
    // A Failure is described by its sentence, followed by its detail in parentheses.
    EXPECT_EQ(text(Failure(QStringLiteral("Sentence."), QStringLiteral("detail"))),
              QStringLiteral("Sentence. (detail)"));
    EXPECT_EQ(text(std::runtime_error("plain")), QStringLiteral("plain"));
    // A parse error quotes what it read, which may be a decrypted item.
    QString parse;
    try {
        const auto parsed = nlohmann::json::parse(R"({"password": "hunter2hunter2)");
        (void)parsed;
    } catch (...) {
        parse = describeError(std::current_exception());
    }
    EXPECT_FALSE(parse.contains(QStringLiteral("hunter2")));
    // Only the library's error id is kept; 101 is the id nlohmann::json gives parse errors.
    EXPECT_EQ(parse, QStringLiteral("JSON error 101"));
}

TEST_F(ErrorRingTest, FeedbackLinkEncodingAndCut) {
    const QString label = QStringLiteral("Halvo 0.1.3 on linux");
    // With no errors, the body holds only the separator, the label and the system name, with each
    // space and slash percent-encoded.
    const QString uri = feedbackUriFor({}, label, QStringLiteral("Debian GNU/Linux 12"));
    EXPECT_TRUE(uri.startsWith(QStringLiteral("mailto:") + kFeedbackAddress +
                               QStringLiteral("?subject=Halvo%20feedback&body=")));
    EXPECT_TRUE(uri.endsWith(
        QStringLiteral("&body=%0A%0A---%0AHalvo%200.1.3%20on%20linux%20Debian%20GNU%2FLinux%2012")));
    EXPECT_FALSE(decodedBody(uri).contains(QStringLiteral("Recent errors:")));
    // Kept as they are: letters, digits and - _ . ! ~ * ' ( ).
    const QString kept = feedbackUriFor({}, QStringLiteral("-_.!~*'()"), QStringLiteral("é+&"));
    // "é" goes out as its two UTF-8 bytes, and "+" and "&" are encoded so they cannot end or
    // change the query.
    EXPECT_TRUE(kept.endsWith(QStringLiteral("-_.!~*'()%20%C3%A9%2B%26")));

    // head is everything feedbackBody puts before the system name. With this 20-character label it
    // is 6 + 20 + 1 = 27 characters, so the version text is sized to make the whole body exactly
    // c.length long.
    const QString head = QStringLiteral("\n\n---\n") + label + ' ';
    struct Case {
        int length;  // body length before the cut
        int expected;
        bool surrogateAtCut;
    };
    // Bodies longer than 1500 characters are cut to 1500. The last case puts an emoji across the
    // cut, where keeping 1500 would end on a lone high surrogate, so the body drops to 1499
    // instead.
    for (const Case& c : {Case{1500, 1500, false}, Case{1501, 1500, false}, Case{2400, 1500, false},
                          Case{1501, 1499, true}}) {
        QString version = QString(c.length - head.size(), QLatin1Char('v'));
        // The emoji is two UTF-16 units, so replacing two 'v's keeps the length. Placed at 1499 -
        // 27 = 1472 in the version, it lands on body indices 1499 and 1500.
        if (c.surrogateAtCut) version.replace(1499 - head.size(), 2, QStringLiteral("\U0001F600"));
        const QString body = feedbackBody({}, label, version);
        EXPECT_EQ(body.size(), c.expected) << c.length;
        EXPECT_FALSE(body.back().isHighSurrogate());
        // The link carries the same cut body and decodes back to exactly what feedbackBody
        // returned.
        EXPECT_EQ(decodedBody(feedbackUriFor({}, label, version)), body);
    }
    EXPECT_TRUE(buildLabel().startsWith(QStringLiteral("Halvo 0.1.3 on ")));
}

}  // namespace
