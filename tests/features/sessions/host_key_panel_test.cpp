/*
 * Tests HostKeyPanel by building it from a prompt, finding its parts by object name (heading,
 * message, hint, the pinned and presented boxes, accept, cancel) and checking their texts, tones,
 * button variants, clipboard copy and callbacks. One test checks keyFileOf against host keys that
 * a real ssh-keygen lays out for each algorithm that ssh -Q lists. The last test lays the panel
 * out at many pane sizes and checks that every part fits sideways, can be scrolled to, and keeps
 * its key words and the port whole. The helpers above the tests turn widget state into plain
 * strings and widths that can be compared.
 */
#include "features/sessions/host_key_panel.h"

#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_text.h"
#include "design/text_styles.h"
#include "screen_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// Every prompt carries the same fingerprint literal, so the tests can compare box texts and the
// clipboard against that exact string; existing stays empty unless a pinned key is passed.
HostKeyPrompt prompt(std::string host, int port, std::string keyType, HostKeyVerdict verdict,
                     std::optional<KnownHostPayload> existing = std::nullopt) {
    HostKeyPrompt p;
    p.host = std::move(host);
    p.port = port;
    p.keyType = std::move(keyType);
    p.fingerprint = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";
    p.verdict = verdict;
    p.existing = std::move(existing);
    return p;
}

// As read: without the invisible break opportunities the panel adds.
QString textOf(QWidget* panel, const QString& name) {
    // A missing child gives an empty string, so the comparison fails with a message instead of
    // crashing; the zero-width space (U+200B) and word joiner (U+2060) are stripped so expected
    // texts can be written plainly.
    auto* text = panel->findChild<HText*>(name);
    return text ? QString(text->text()).remove(QChar(0x200B)).remove(QChar(0x2060)) : QString();
}

// The width a text needs for every word to stay whole; SkipEmptyParts keeps double spaces from
// adding empty words, and empty text gives 0.
qreal widestWord(const QFontMetricsF& fm, const QString& text) {
    qreal widest = 0;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        widest = std::max(widest, fm.horizontalAdvance(word));
    return widest;
}

// The lines a wrapping text is laid out in at this width, as the label lays them out.
QStringList linesOf(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    // Same wrap mode as the label, so a word that fits on no line is broken anywhere rather than
    // overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    // createLine returns an invalid line once all the text is placed, which ends the loop; each
    // line's text comes from its start and length, trailing space included.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// Pinned is read before presented, so the order matches the top-to-bottom order the tests expect;
// an absent box is skipped, and each present one becomes "caption: keyType fingerprint".
std::vector<QString> boxesOf(QWidget* panel) {
    std::vector<QString> out;
    for (const char* name : {"pinned", "presented"})
        if (auto* box = panel->findChild<QWidget*>(QString::fromLatin1(name)))
            out.push_back(box->findChild<HText*>(QStringLiteral("caption"))->text() + QStringLiteral(": ") +
                          box->findChild<HText*>(QStringLiteral("keyType"))->text() + QStringLiteral(" ") +
                          box->findChild<QTextEdit*>(QStringLiteral("fingerprint"))->toPlainText());
    return out;
}

// The hint names the file sshd really keeps: ssh-keygen -A lays out the default host keys
// under a root of our own, and every host-key algorithm OpenSSH negotiates for those keys
// must name one of them.
TEST(HostKeyPanel, HintNamesTheFileSshdKeepsForEveryAlgorithm) {
    QTemporaryDir root;
    // ssh-keygen -A with -f writes under root/etc/ssh, so that folder has to exist before it runs.
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("etc/ssh")));
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-A"), QStringLiteral("-f"), root.path()});
    ASSERT_TRUE(keygen.waitForFinished(120'000)) << "ssh-keygen -A did not finish";
    ASSERT_EQ(keygen.exitCode(), 0) << keygen.readAllStandardError().toStdString();
    QProcess query;
    // ssh -Q prints one algorithm name per line; blank lines are skipped below.
    query.start(QStringLiteral("ssh"), {QStringLiteral("-Q"), QStringLiteral("HostKeyAlgorithms")});
    ASSERT_TRUE(query.waitForFinished(30'000)) << "ssh -Q did not finish";
    int checked = 0;
    for (const QByteArray& line : query.readAllStandardOutput().split('\n')) {
        const QString algorithm = QString::fromLatin1(line.trimmed());
        // Security-key and DSA host keys are not among the keys sshd makes by default.
        if (algorithm.isEmpty() || algorithm.contains(QLatin1String("sk-")) ||
            algorithm.startsWith(QLatin1String("ssh-dss")))
            continue;
        // keyFileOf returns an absolute path such as /etc/ssh/ssh_host_rsa_key.pub, so prefixing
        // the temporary root points at the key ssh-keygen made there.
        const QString file = HostKeyPanel::keyFileOf(algorithm.toStdString());
        EXPECT_TRUE(QFile::exists(root.path() + file))
            << algorithm.toStdString() << " -> " << file.toStdString();
        ++checked;
    }
    // A floor on the count keeps the loop from passing with nothing checked when ssh -Q prints
    // little or nothing.
    EXPECT_GE(checked, 8) << "ssh -Q listed too few host-key algorithms";
    // DSA is skipped in the loop because no such key is made, so its file name is checked on its
    // own.
    EXPECT_EQ(HostKeyPanel::keyFileOf("ssh-dss"), QStringLiteral("/etc/ssh/ssh_host_dsa_key.pub"));
}

TEST(HostKeyPanel, TextsForAFirstSeenKey) {
    struct Case {
        std::string host;
        int port;
        std::string keyType;
        QString heading;
        QString file;
    };
    // Port 22 is left out of the heading while 2222 is shown as host:port; both RSA names map to
    // the same RSA file.
    const Case cases[] = {
        {"db.example.net", 22, "ssh-ed25519", QStringLiteral("First connection to db.example.net"),
         QStringLiteral("/etc/ssh/ssh_host_ed25519_key.pub")},
        {"10.0.0.7", 2222, "ecdsa-sha2-nistp256", QStringLiteral("First connection to 10.0.0.7:2222"),
         QStringLiteral("/etc/ssh/ssh_host_ecdsa_key.pub")},
        // A signature algorithm of an RSA key names the RSA key's file.
        {"old.example.net", 22, "rsa-sha2-512", QStringLiteral("First connection to old.example.net"),
         QStringLiteral("/etc/ssh/ssh_host_rsa_key.pub")},
        {"old.example.net", 22, "ssh-rsa", QStringLiteral("First connection to old.example.net"),
         QStringLiteral("/etc/ssh/ssh_host_rsa_key.pub")},
    };
    for (const Case& c : cases) {
        // The callbacks are empty because no button is activated in this test.
        HostKeyPanel panel(fakeClipboard(), prompt(c.host, c.port, c.keyType, HostKeyVerdict::unknown), {},
                           {});
        EXPECT_EQ(textOf(&panel, QStringLiteral("heading")), c.heading);
        EXPECT_EQ(
            textOf(&panel, QStringLiteral("message")),
            QStringLiteral("This address has not been seen on this account before. Compare the fingerprint "
                           "against the server, then accept it to pin it for every device on this account."));
        EXPECT_EQ(panel.findChild<HBanner*>(QStringLiteral("hint"))->message(),
                  QStringLiteral("Run  ssh-keygen -lf ") + c.file +
                      QStringLiteral("  on the server to see the same value."));
        EXPECT_EQ(panel.findChild<HBanner*>(QStringLiteral("hint"))->tone(), HTone::info);
        // A first-seen key shows a single box, captioned "Fingerprint".
        EXPECT_EQ(
            boxesOf(&panel),
            std::vector<QString>{QStringLiteral("Fingerprint: ") + QString::fromStdString(c.keyType) +
                                 QStringLiteral(" SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s")});
        auto* accept = panel.findChild<HButton*>(QStringLiteral("accept"));
        EXPECT_EQ(accept->label(), QStringLiteral("Accept and pin"));
        EXPECT_EQ(accept->variant(), HButtonVariant::primary);
    }
}

TEST(HostKeyPanel, AChangedKeyShowsBothKeysAndWarns) {
    KnownHostPayload pinned;
    pinned.hostname = "db.example.net";
    pinned.keyType = "ssh-rsa";
    pinned.fingerprint = "SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo";
    // Without a pinned payload a changed key still gets the same heading, message and danger
    // warning, but only the presented box.
    for (bool withPinned : {true, false}) {
        HostKeyPanel panel(fakeClipboard(),
                           prompt("db.example.net", 22, "ssh-ed25519", HostKeyVerdict::changed,
                                  withPinned ? std::optional(pinned) : std::nullopt),
                           {}, {});
        EXPECT_EQ(textOf(&panel, QStringLiteral("heading")),
                  QStringLiteral("The key for db.example.net changed"));
        EXPECT_EQ(
            textOf(&panel, QStringLiteral("message")),
            QStringLiteral("The server presented a different key than the one pinned for this address. That "
                           "happens after a legitimate rebuild, and it also happens when traffic is being "
                           "intercepted. Check with whoever runs the server before continuing."));
        std::vector<QString> boxes;
        if (withPinned)
            boxes.push_back(
                QStringLiteral("Pinned earlier: ssh-rsa SHA256:oldoldoldoldoldoldoldoldoldoldoldoldoldoldo"));
        boxes.push_back(
            QStringLiteral("Presented now: ssh-ed25519 SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"));
        EXPECT_EQ(boxesOf(&panel), boxes);
        auto* warning = panel.findChild<HBanner*>(QStringLiteral("hint"));
        EXPECT_EQ(
            warning->message(),
            QStringLiteral("Accepting replaces the pinned key on every device signed in to this account."));
        EXPECT_EQ(warning->tone(), HTone::danger);
        auto* accept = panel.findChild<HButton*>(QStringLiteral("accept"));
        EXPECT_EQ(accept->label(), QStringLiteral("Accept the new key"));
        EXPECT_EQ(accept->variant(), HButtonVariant::danger);
    }
}

TEST(HostKeyPanel, CopiesTheFingerprintAloneAndAnswers) {
    int accepted = 0, cancelled = 0;
    // The counters show that each button calls its own callback exactly once.
    HostKeyPanel panel(
        fakeClipboard(), prompt("h", 22, "ssh-ed25519", HostKeyVerdict::unknown), [&] { ++accepted; },
        [&] { ++cancelled; });
    panel.resize(700, 600);
    panel.show();
    // The copy button puts the fingerprint alone on the clipboard, without the key type in front
    // of it.
    panel.findChild<HIconButton*>(QStringLiteral("copyFingerprint"))->activate();
    EXPECT_EQ(fakeClipboard().current, QStringLiteral("SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s"));
    panel.findChild<HButton*>(QStringLiteral("accept"))->activate();
    panel.findChild<HButton*>(QStringLiteral("cancel"))->activate();
    EXPECT_EQ(accepted, 1);
    EXPECT_EQ(cancelled, 1);
    grab(&panel, QStringLiteral("host-key-new"));
}

TEST(HostKeyPanel, EveryPaneWidthASplitCanMakeShowsTheWholePanel) {
    // From four panes side by side in a compact window to one wide pane; short panes too.
    const QSize sizes[] = {{150, 640}, {210, 500}, {320, 700}, {426, 800},
                           {470, 800}, {900, 700}, {426, 260}};
    for (const HostKeyVerdict verdict : {HostKeyVerdict::unknown, HostKeyVerdict::changed}) {
        KnownHostPayload pinned;
        pinned.keyType = "ssh-rsa";
        pinned.fingerprint = "SHA256:0ldKeyOldKeyOldKeyOldKeyOldKeyOldKeyOldKey0";
        for (const QSize size : sizes) {
            const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height());
            // The pinned payload is passed for both verdicts; for a first-seen key the pinned box
            // may be absent, which the loop below allows for.
            HostKeyPanel panel(
                fakeClipboard(),
                prompt("a-long-host-name.internal.example.net", 2222, "ssh-ed25519", verdict, pinned), [] {},
                [] {});
            panel.resize(size);
            panel.show();
            // Processing pending events lets the layout settle before anything is measured.
            QTest::qWait(0);
            auto* scroll = panel.findChild<QScrollArea*>();
            ASSERT_TRUE(scroll);
            QWidget* viewport = scroll->viewport();
            QWidget* content = scroll->widget();
            // Nothing reaches past the pane's right edge: no sideways scrolling is needed.
            EXPECT_LE(content->width(), viewport->width()) << at;
            EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << at;
            for (const char* name : {"heading", "presented", "accept", "cancel", "hint"}) {
                auto* part = panel.findChild<QWidget*>(QString::fromLatin1(name));
                ASSERT_TRUE(part) << name;
                // Each part's rectangle is mapped into the scroll content's coordinates so it can
                // be compared with the viewport's size.
                const QRect box(part->mapTo(content, QPoint(0, 0)), part->size());
                EXPECT_GE(box.left(), 0) << name << " at " << at;
                EXPECT_LE(box.right(), viewport->width() - 1) << name << " at " << at;
                // Whatever is below the fold can be scrolled to.
                EXPECT_LE(box.bottom(), viewport->height() - 1 + scroll->verticalScrollBar()->maximum())
                    << name << " at " << at;
            }
            auto* value = panel.findChild<QTextEdit*>(QStringLiteral("fingerprint"));
            // The value breaks inside itself rather than pushing the card wider, and is all shown.
            EXPECT_GE(value->height(), value->heightForWidth(value->width())) << at;
            // At 320 or narrower the fingerprint must take more than one and a half line heights,
            // that is, wrap onto a second line.
            if (size.width() <= 320) {
                EXPECT_GT(value->height(), value->fontMetrics().height() * 3 / 2) << at;
            }
            // From about a quarter of a wide window up, the words the decision rests on are
            // whole: the captions and key types wrap, the buttons take a second line, and
            // the heading breaks before the port rather than inside it.
            if (size.width() >= 210) {
                for (const char* name : {"pinned", "presented"}) {
                    auto* box = panel.findChild<QWidget*>(QString::fromLatin1(name));
                    if (!box) continue;  // no pinned key for a first-seen one
                    for (const char* part : {"caption", "keyType"}) {
                        auto* text = box->findChild<HText*>(QString::fromLatin1(part));
                        // The text's width must cover its widest word, so a caption or key type
                        // wraps between words rather than inside one.
                        EXPECT_GE(text->width(), widestWord(QFontMetricsF(text->font()), text->text()))
                            << name << " " << part << " at " << at;
                        EXPECT_GE(text->height(), text->heightForWidth(text->width()))
                            << name << " " << part << " at " << at;
                    }
                }
                for (const char* name : {"accept", "cancel"}) {
                    auto* button = panel.findChild<HButton*>(QString::fromLatin1(name));
                    // Labels are measured with the body style at weight 500.
                    const QFontMetricsF fm(TextStyles::body.withWeight(500).font());
                    // The room for the label is the button width minus padding on both sides, e.g.
                    // 200 wide with 16 padding leaves 168.
                    const int room = button->width() - 2 * button->horizontalPadding();
                    EXPECT_GE(room, widestWord(fm, button->label())) << name << " at " << at;
                    // If the whole label is wider than that room, the face must be taller than a
                    // one-line md button, which shows the label took a second line.
                    if (fm.horizontalAdvance(button->label()) > room) {
                        EXPECT_GT(button->faceRect().height(), HButton::heightFor(HButtonSize::md))
                            << name << " keeps one line too short for its label at " << at;
                    }
                }
                auto* heading = panel.findChild<HText*>(QStringLiteral("heading"));
                EXPECT_GE(heading->height(), heading->heightForWidth(heading->width())) << at;
                // The heading is laid out as the label lays it out at its current width, so its
                // lines can be searched.
                const QStringList lines = linesOf(heading->text(), heading->font(), heading->width());
                EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                        [](const QString& line) {
                                            // One line must hold the colon, the word joiner and
                                            // 2222 together, so a line break never falls between
                                            // the colon and the port.
                                            return line.contains(QStringLiteral(":") + QChar(0x2060) +
                                                                 QStringLiteral("2222"));
                                        }))
                    << "the port is broken at " << at << ": " << lines.join(QLatin1Char('|')).toStdString();
            }
            // Images are saved only at these two narrow sizes, one per verdict, named by the
            // width.
            if (size == QSize(210, 500) || size == QSize(320, 700))
                grab(&panel, (verdict == HostKeyVerdict::changed ? QStringLiteral("host-key-changed-narrow-")
                                                                 : QStringLiteral("host-key-new-narrow-")) +
                                 QString::number(size.width()));
        }
    }
}

}  // namespace
