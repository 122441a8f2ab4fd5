// The view under the offscreen platform: what it paints, when it repaints, and that
// a flood of output leaves the event loop free.
#include "design/terminal_view.h"
#include "design/halvo_theme.h"
#include "design/terminal_scheme.h"
#include "design/text_styles.h"
#include "support/run_task.h"
#include "support/screenshots.h"
#include "terminal/terminal_feeder.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <gtest/gtest.h>

using namespace halvo;
using halvo::test::waitUntil;

namespace {

TerminalTextStyle style() {
    TerminalTextStyle s;
    s.fontFamilyFallback = TextStyles::monoFallbacks();
    return s;
}

struct Fixture {
    TerminalModel model{40, 8};
    TerminalView view{&model};

    explicit Fixture(const TerminalTheme& theme) {
        loadHalvoFonts();
        view.setTheme(theme);
        view.setTextStyle(style());
        view.setPadding(12);
        view.setFitsModel(false);
        view.resize(int(40 * view.cellSize().width()) + 24 + 8, 8 * view.lineHeight() + 24);
        view.show();
        view.activateWindow();
        view.setFocus();
        QApplication::processEvents();
    }

    QPoint cellCentre(int row, int column) const {
        return QPoint(int(12 + (column + 0.5) * view.cellSize().width()),
                      int(12 + (row + 0.5) * view.lineHeight()));
    }
    QPoint cellCorner(int row, int column) const {  // inside the cell, clear of the glyph
        return QPoint(int(12 + column * view.cellSize().width()) + 1, 12 + row * view.lineHeight() + 1);
    }
    // Forty numbered lines, "line 00" the oldest, so that 32 of them are in the scrollback.
    void writeNumberedLines() {
        for (int i = 0; i < 40; ++i)
            model.write(
                QStringLiteral("%1line %2").arg(i ? "\r\n" : "").arg(i, 2, 10, QChar('0')).toStdString());
        QTest::qWait(TerminalView::kFrameMs * 2);  // the scroll bar learns of the scrollback
    }
    QImage render() {
        QTest::qWait(TerminalView::kFrameMs * 2);
        return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// "line <from>" up to the start of "line <to>", as writeNumberedLines wrote them.
std::string numberedLines(int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i)
        out += QStringLiteral("line %1\n").arg(i, 2, 10, QChar('0')).toStdString();
    return out;
}

// The button's `clicks`th press in quick succession, as Qt delivers them, left held down.
void clickAndHold(QWidget* vp, int clicks, QPoint at) {
    for (int i = 1; i <= clicks; ++i) {
        if (i > 1) QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        if (i == 2)
            QTest::mouseDClick(vp, Qt::LeftButton, {}, at);
        else
            QTest::mousePress(vp, Qt::LeftButton, {}, at);
    }
}

QColor over(const QColor& bottom, const QColor& top) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bottom.redF() * (1 - a)),
                            float(top.greenF() * a + bottom.greenF() * (1 - a)),
                            float(top.blueF() * a + bottom.blueF() * (1 - a)));
}

void expectNear(const QColor& actual, const QColor& expected, const char* what, int tolerance = 3) {
    const bool near = std::abs(actual.red() - expected.red()) <= tolerance &&
                      std::abs(actual.green() - expected.green()) <= tolerance &&
                      std::abs(actual.blue() - expected.blue()) <= tolerance;
    EXPECT_TRUE(near) << what << ": " << actual.name().toStdString() << " instead of "
                      << expected.name().toStdString();
}

bool saveTerminalShot(const QImage& image, const QString& name) {
    return halvo::test::saveShot(image, QStringLiteral("terminal"), name);
}

}  // namespace

TEST(TerminalView, PaintsCursorSelectionHighlightsAndFaintInEveryScheme) {
    for (Brightness brightness : {Brightness::dark, Brightness::light}) {
        const HalvoColors& colors =
            brightness == Brightness::dark ? HalvoColors::dark() : HalvoColors::light();
        for (TerminalScheme scheme : TerminalSchemes::kAll) {
            if (brightness == Brightness::light && scheme != TerminalScheme::halvo) continue;
            const QString name = TerminalSchemes::wireName(scheme) +
                                 (brightness == Brightness::light ? QStringLiteral("_light") : QString());
            SCOPED_TRACE(name.toStdString());
            const TerminalPalette palette = terminalPaletteFor(scheme, colors);
            const TerminalTheme theme = xtermThemeFrom(palette, colors);
            Fixture f(theme);
            // Row 0: a full block, a faint one; row 1: colours; row 2: a search hit; the
            // cursor ends on row 3.
            f.model.write(
                "\xe2\x96\x88\x1b[2m\xe2\x96\x88\x1b[0m plain \x1b[1mbold\x1b[0m \x1b[3mitalic\x1b[0m\r\n");
            f.model.write(
                "\x1b[31mred \x1b[42mon green\x1b[0m \x1b[38;2;255;128;0mtrue\x1b[0m "
                "\xe4\xb8\xad\xe6\x96\x87\r\n");
            f.model.write("find the needle here\r\n$ ");
            const int base = f.model.scrollbackCount();
            TerminalHighlight* hit = f.view.controller()->highlight(
                f.model.anchor(base + 2, 9), f.model.anchor(base + 2, 15), theme.searchHitBackground);
            f.view.controller()->setSelection({f.model.anchor(base + 4, 2), f.model.anchor(base + 5, 10)});
            const QImage image = f.render();
            ASSERT_TRUE(saveTerminalShot(image, name));

            expectNear(image.pixelColor(f.cellCentre(0, 0)), palette.foreground, "a full block");
            expectNear(
                image.pixelColor(f.cellCentre(0, 1)),
                QColor::fromRgbF(float((palette.foreground.redF() + palette.background.redF()) / 2),
                                 float((palette.foreground.greenF() + palette.background.greenF()) / 2),
                                 float((palette.foreground.blueF() + palette.background.blueF()) / 2)),
                "a faint block", 4);
            expectNear(image.pixelColor(f.cellCorner(1, 6)), palette.green, "green background");
            expectNear(image.pixelColor(f.cellCorner(2, 9)), theme.searchHitBackground, "search hit");
            expectNear(image.pixelColor(f.cellCorner(2, 16)), palette.background, "after the hit");
            expectNear(image.pixelColor(f.cellCorner(4, 5)), over(palette.background, palette.selection),
                       "selection");
            expectNear(image.pixelColor(f.cellCorner(6, 5)), palette.background, "below the selection");
            if (f.view.hasFocus())
                expectNear(image.pixelColor(f.cellCorner(3, 2)), palette.cursor, "block cursor");
            else
                expectNear(image.pixelColor(f.cellCorner(3, 2)), palette.cursor, "cursor outline", 40);

            hit->dispose();
            EXPECT_TRUE(f.view.controller()->highlights().empty());
            expectNear(f.render().pixelColor(f.cellCorner(2, 9)), palette.background, "disposed hit");
        }
    }
}

// The scroll bar beside the text, with or without scrollback, shows the terminal's
// background around its thumb, not the page's, in both themes.
TEST(TerminalView, ScrollBarTrackShowsTheTerminalBackground) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    const QPalette before = app->palette();
    const QString styleBefore = app->style()->name();
    for (Brightness brightness : {Brightness::dark, Brightness::light}) {
        SCOPED_TRACE(brightness == Brightness::dark ? "dark" : "light");
        HalvoTheme::apply(*app, brightness);
        const HalvoColors& colors = HalvoTheme::colors(nullptr);
        const TerminalTheme theme = xtermThemeFrom(terminalPaletteFor(TerminalScheme::halvo, colors), colors);
        ASSERT_NE(theme.background.rgb(), app->palette().color(QPalette::Window).rgb());
        Fixture f(theme);
        QScrollBar* bar = f.view.verticalScrollBar();
        ASSERT_TRUE(waitUntil([&] { return bar->isVisible() && bar->width() > 0; }));
        auto trackAt = [&](double along) {
            const QImage image = f.view.grab().toImage().convertToFormat(QImage::Format_RGB32);
            const QPoint at = bar->mapTo(&f.view, QPoint(bar->width() / 2, int(bar->height() * along)));
            return image.pixelColor(at);
        };
        expectNear(trackAt(0.5), theme.background, "the empty track");
        for (int i = 0; i < 40; ++i) f.model.write("line\r\n");
        ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));
        expectNear(trackAt(0.05), theme.background, "the track above the thumb");
    }
    app->setStyleSheet({});
    QApplication::setStyle(QStyleFactory::create(styleBefore));
    app->setPalette(before);
}

TEST(TerminalView, RepaintsOnlyChangedRowsAtMostOncePerFrame) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    f.render();

    struct Counter : QObject {
        int paints = 0;
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++paints;
                region += static_cast<QPaintEvent*>(e)->region();
            }
            return false;
        }
    } counter;
    f.view.viewport()->installEventFilter(&counter);

    // One changed row repaints that row (the cursor stays on it).
    f.model.write("x");
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 1; }, 30000))
        << "the changed row was never painted";
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(counter.region.boundingRect().height(), f.view.lineHeight());

    // Many writes in a burst become one paint per frame.
    counter.paints = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 200) {
        f.model.write("more output\r\n");
        QApplication::processEvents();
    }
    const int frames = int(clock.elapsed() / TerminalView::kFrameMs) + 1;
    EXPECT_GT(counter.paints, 0);
    EXPECT_LE(counter.paints, frames);
}

// After a quiet spell a change is painted before control goes back to the event loop:
// an echo waits for no frame tick. A change right after it waits for the next frame.
TEST(TerminalView, IdleViewPaintsTheFirstChangeAtOnce) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    f.render();
    struct Counter : QObject {
        int paints = 0;
        QRegion region;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) {
                ++paints;
                region = static_cast<QPaintEvent*>(e)->region();
            }
            return false;
        }
    } counter;
    f.view.viewport()->installEventFilter(&counter);
    QTest::qWait(TerminalView::kFrameMs * 2);

    f.model.write("x");
    EXPECT_EQ(counter.paints, 1);
    EXPECT_EQ(counter.region.boundingRect().height(), f.view.lineHeight()) << "only the changed row";
    EXPECT_LT(counter.region.boundingRect().width(), f.view.viewport()->width() / 4)
        << "only the changed cells of it";
    f.model.write("y");
    EXPECT_EQ(counter.paints, 1) << "a second change within the frame is drawn with the next one";
    EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints >= 2; }, 30000))
        << "the second change was never painted";
    EXPECT_EQ(counter.paints, 2);
    EXPECT_NE(f.model.lineText(f.model.scrollbackCount()).find("xy"), std::string::npos);
}

// Changes repaint their cells alone; what the window shows after each must be what a
// whole repaint of the view shows. The platform's copy of the window is what it shows.
TEST(TerminalView, CellRepaintsLeaveTheWindowAsAWholeRepaintWould) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    f.model.write("hello world\r\n\x1b[3mitalic\x1b[0m and plain\r\nthird line");
    f.render();
    const std::vector<std::pair<const char*, std::string>> changes = {
        {"an echo at the end", "!"},           {"the cursor moved up", "\x1b[1;7H"},
        {"a cell overwritten", "W"},           {"a double-width character", "\xe4\xb8\xad"},
        {"next to the italics", "\x1b[2;7HX"}, {"the rest of a line erased", "\x1b[2;3H\x1b[K"},
        {"the cursor hidden", "\x1b[?25l"},    {"and shown", "\x1b[?25h"},
    };
    // What the window shows, once the change is painted, is what a whole repaint draws. Nothing
    // repaints the whole view meanwhile, so a wrong cell repaint never comes right by waiting.
    auto expectAsWhole = [&](const char* name) {
        auto showsWhole = [&] {
            const QImage shown =
                f.view.screen()
                    ->grabWindow(f.view.winId())
                    .toImage()
                    .convertToFormat(QImage::Format_RGB32)
                    .copy(QRect(f.view.viewport()->mapTo(&f.view, QPoint(0, 0)), f.view.viewport()->size()));
            return shown == f.view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        };
        EXPECT_TRUE(waitUntil(showsWhole)) << name;
    };
    // Each change reaches an idle view, which paints it through the cell path.
    auto change = [&](const std::string& bytes) {
        QTest::qWait(TerminalView::kFrameMs * 2);
        f.model.write(bytes);
    };
    for (const auto& [name, bytes] : changes) {
        change(bytes);
        expectAsWhole(name);
    }
    // Inside a selection, and on a search hit, a cell keeps their colours.
    f.view.controller()->setSelection(
        {f.model.anchor(f.model.scrollbackCount(), 1), f.model.anchor(f.model.scrollbackCount(), 9)});
    f.view.controller()->highlight(f.model.anchor(f.model.scrollbackCount() + 2, 0),
                                   f.model.anchor(f.model.scrollbackCount() + 2, 5), QColor(200, 120, 0));
    change("\x1b[1;4HZ");
    expectAsWhole("inside the selection");
    change("\x1b[3;3HQ");
    expectAsWhole("on a search hit");
}

TEST(TerminalView, StaysResponsiveUnderAFloodOfOutput) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    f.view.setFitsModel(true);
    TerminalFeeder feeder(&f.model);
    QByteArray flood, last;
    for (int i = 0; flood.size() < 32 * 1024 * 1024; ++i) {
        last = "flooding line " + QByteArray::number(i);
        flood += last + "\r\n";
    }
    feeder.push(flood);

    // Input and a resize arriving during the flood are handled after a slice or two of it,
    // not after the flood: most of it is still queued when they are.
    QElapsedTimer clock;
    clock.start();
    qint64 answered = -1;
    qsizetype backlogWhenAnswered = 0;
    std::string typed;
    f.model.onOutput = [&](std::string_view s) { typed += s; };
    QTimer::singleShot(0, &f.view, [&] {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(&f.view, &key);
        f.view.resize(f.view.width() / 2, f.view.height());
        answered = clock.elapsed();
        backlogWhenAnswered = feeder.backlog();
    });
    while (answered < 0 && clock.elapsed() < 60000) QApplication::processEvents();
    ASSERT_GE(answered, 0) << "the key and the resize were never handled";
    EXPECT_GT(backlogWhenAnswered, flood.size() / 2) << "the key waited for much of the flood";
    EXPECT_EQ(typed, "a");
    EXPECT_LT(f.model.columns(), 40);

    bool drained = false;
    QObject::connect(&feeder, &TerminalFeeder::drained, [&] { drained = true; });
    while (!drained && clock.elapsed() < 120000) QApplication::processEvents();
    EXPECT_TRUE(drained) << "the flood never drained";
    const int n = f.model.lineCount();
    const std::string tail = f.model.textBetween(f.model.anchor(n - 4, 0), f.model.anchor(n - 1, 0));
    EXPECT_EQ(tail.substr(tail.size() - size_t(last.size()) - 1), last.toStdString() + "\n");
}

TEST(TerminalView, KeysAndSelectionReachTheModel) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    std::string typed;
    f.model.onOutput = [&](std::string_view s) { typed += s; };
    QTest::keyClick(&f.view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&f.view, Qt::Key_X, Qt::AltModifier);
    QTest::keyClick(&f.view, Qt::Key_Up);
    QTest::keyClick(&f.view, Qt::Key_F2);
    for (const QString& text : {QStringLiteral("h"), QStringLiteral("é")}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
        QApplication::sendEvent(&f.view, &key);
    }
    QTest::keyClick(&f.view, Qt::Key_Tab);
    EXPECT_EQ(typed, "\x03\x1bx\x1b[A\x1bOQh\xc3\xa9\t");

    f.model.write("hello world\r\nsecond line");
    QTest::mousePress(f.view.viewport(), Qt::LeftButton, {},
                      f.cellCentre(0, 6) - QPoint(int(f.view.cellSize().width() / 2), 0));
    QTest::mouseMove(f.view.viewport(), f.cellCentre(1, 5) + QPoint(int(f.view.cellSize().width() / 2), 0));
    QTest::mouseRelease(f.view.viewport(), Qt::LeftButton, {},
                        f.cellCentre(1, 5) + QPoint(int(f.view.cellSize().width() / 2), 0));
    EXPECT_EQ(f.view.controller()->selectedText(f.model), "world\nsecond");

    QTest::mouseDClick(f.view.viewport(), Qt::LeftButton, {}, f.cellCentre(1, 8));
    EXPECT_EQ(f.view.controller()->selectedText(f.model), "line");
}

TEST(TerminalView, DragSelectionStaysOnItsText) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    QWidget* vp = f.view.viewport();
    auto selected = [&] { return f.view.controller()->selectedText(f.model); };
    f.model.write("first line\r\nsecond line\r\n");

    // Going back to where the drag began selects nothing again; output scrolling the
    // screen in the middle of a drag leaves the selection on its words.
    QTest::mousePress(vp, Qt::LeftButton, {}, f.cellCorner(0, 0));
    QTest::mouseMove(vp, f.cellCorner(1, 3));
    QTest::mouseMove(vp, f.cellCorner(0, 0));
    EXPECT_FALSE(f.view.controller()->selection());
    QTest::mouseMove(vp, f.cellCorner(1, 6));
    f.model.write("\r\n\r\n\r\n\r\n\r\n\r\n\r\nscrolled");
    QTest::qWait(TerminalView::kFrameMs * 2);
    EXPECT_EQ(selected(), "first line\nsecond");
    QTest::mouseRelease(vp, Qt::LeftButton, {}, f.cellCorner(1, 6));

    // Text that leaves the buffer (for the other screen, or with the erased scrollback)
    // takes the selection and the drag with it: moving on selects nothing in its place.
    struct Case {
        const char* name;
        const char* before;  // "hello" ends up on the top row once scrolled to the top
        const char* after;
    };
    for (const Case& c : {Case{"full-screen program", "hello world", "\x1b[?1049hvim text"},
                          Case{"erased scrollback", "hello world\r\n\n\n\n\n\n\n\n\n\n", "\x1b[3J"}}) {
        SCOPED_TRACE(c.name);
        Fixture g(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
        g.model.write(c.before);
        QTest::qWait(TerminalView::kFrameMs * 2);  // the scroll bar learns of the scrollback
        g.view.jumpTo(0);
        QTest::mousePress(g.view.viewport(), Qt::LeftButton, {}, g.cellCorner(0, 0));
        QTest::mouseMove(g.view.viewport(), g.cellCorner(0, 5));
        ASSERT_EQ(g.view.controller()->selectedText(g.model), "hello");
        g.model.write(c.after);
        QTest::qWait(TerminalView::kFrameMs * 2);
        EXPECT_FALSE(g.view.controller()->selection());
        QTest::mouseMove(g.view.viewport(), g.cellCorner(1, 3));
        EXPECT_FALSE(g.view.controller()->selection());
    }
}

TEST(TerminalView, ClicksSelectWholeWordsAndLines) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    QWidget* vp = f.view.viewport();
    // Row 0: wide characters; rows 1 and 2: one line of 50 characters wrapped at 40.
    f.model.write("\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97 end\r\n");
    const std::string wrapped = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    f.model.write(wrapped + "\r\nlast");
    struct Case {
        const char* name;
        int row, column, clicks;
        std::string expected;
    };
    for (const Case& c :
         {Case{"wide word, first half", 0, 0, 2, "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"},
          Case{"wide word, second half", 0, 3, 2, "\xe4\xb8\xad\xe6\x96\x87\xe5\xad\x97"},
          Case{"word", 0, 8, 2, "end"}, Case{"wrapped line, first row", 1, 5, 3, wrapped},
          Case{"wrapped line, second row", 2, 5, 3, wrapped}, Case{"plain line", 3, 1, 3, "last"}}) {
        SCOPED_TRACE(c.name);
        f.view.controller()->clearSelection();
        QTest::mouseDClick(vp, Qt::LeftButton, {}, f.cellCentre(c.row, c.column));
        if (c.clicks == 3) QTest::mouseClick(vp, Qt::LeftButton, {}, f.cellCentre(c.row, c.column));
        EXPECT_EQ(f.view.controller()->selectedText(f.model), c.expected);
    }
}

TEST(TerminalView, DraggingPastAnEdgeScrollsAndExtendsTheSelection) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    constexpr int kTickMs = 5;
    f.view.setAutoscrollInterval(kTickMs);
    f.writeNumberedLines();
    QWidget* vp = f.view.viewport();
    QScrollBar* bar = f.view.verticalScrollBar();
    auto selected = [&] { return f.view.controller()->selectedText(f.model); };
    auto staysAt = [&](int value) {
        QTest::qWait(10 * kTickMs);
        return bar->value() == value;
    };

    // Below the bottom edge of a view scrolled up: it scrolls down, and the selection
    // ends on the bottom line under the pointer's column.
    bar->setValue(10);
    QTest::mousePress(vp, Qt::LeftButton, {}, f.cellCorner(2, 0));
    const QPoint below(f.cellCorner(0, 4).x(), vp->height() + 2);
    QTest::mouseMove(vp, below);
    ASSERT_TRUE(waitUntil([&] { return bar->value() >= 14; }));
    const int bottom = bar->value() + f.model.rows() - 1;
    EXPECT_EQ(selected(), numberedLines(12, bottom) + "line");

    // Back inside, the scrolling stops and the end follows the pointer again.
    QTest::mouseMove(vp, f.cellCorner(7, 4));
    const int stopped = bar->value();
    EXPECT_TRUE(staysAt(stopped));
    EXPECT_EQ(selected(), numberedLines(12, stopped + 7) + "line");

    // Above the top edge: up to the oldest line, and no further.
    QTest::mouseMove(vp, QPoint(-5, -3));
    ASSERT_TRUE(waitUntil([&] { return bar->value() == 0; }));
    EXPECT_TRUE(staysAt(0));
    EXPECT_EQ(selected(), numberedLines(0, 12));

    // The release ends it, even when a program has asked for mouse reports meanwhile
    // (the release of a selecting press is not reported).
    std::string reported;
    f.model.onOutput = [&](std::string_view out) { reported += out; };
    QTest::mouseMove(vp, below);
    ASSERT_TRUE(waitUntil([&] { return bar->value() > 0; }));
    f.model.write("\x1b[?1000h");
    QTest::mouseRelease(vp, Qt::LeftButton, {}, below);
    const std::string kept = selected();
    EXPECT_TRUE(staysAt(bar->value()));
    EXPECT_EQ(selected(), kept);
    EXPECT_EQ(reported, "");
}

TEST(TerminalView, AutoscrollSpeedGrowsWithTheDistancePastTheEdge) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    f.view.setAutoscrollInterval(5);
    f.writeNumberedLines();
    QWidget* vp = f.view.viewport();
    QScrollBar* bar = f.view.verticalScrollBar();
    const int lh = f.view.lineHeight();
    struct Case {
        const char* name;
        int past;   // pixels past the bottom edge, or the top edge when negative
        int lines;  // scrolled on each tick
    };
    for (const Case& c :
         {Case{"just below", 1, 1}, Case{"three lines below", 3 * lh, 4}, Case{"far below", 50 * lh, 8},
          Case{"just above", -1, -1}, Case{"far above", -50 * lh, -8}}) {
        SCOPED_TRACE(c.name);
        bar->setValue(16);
        std::vector<int> steps;
        int last = bar->value();
        const QMetaObject::Connection watch = QObject::connect(bar, &QScrollBar::valueChanged, [&](int v) {
            steps.push_back(v - last);
            last = v;
        });
        QTest::mousePress(vp, Qt::LeftButton, {}, f.cellCorner(3, 0));
        const QPoint at(f.cellCorner(0, 0).x(), c.past < 0 ? c.past : vp->height() - 1 + c.past);
        QTest::mouseMove(vp, at);
        EXPECT_TRUE(waitUntil([&] { return !steps.empty(); }));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, at);
        QObject::disconnect(watch);
        EXPECT_EQ(steps.empty() ? 0 : steps.front(), c.lines);
    }
}

TEST(TerminalView, DragAfterADoubleOrTripleClickExtendsByWordsOrLines) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    QWidget* vp = f.view.viewport();
    auto selected = [&] { return f.view.controller()->selectedText(f.model); };
    // Rows 2 and 3: one line of 50 characters wrapped at 40.
    const std::string wrapped = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";
    f.model.write("alpha beta gamma\r\ndelta (eps) zeta\r\n" + wrapped + "\r\nlast line");
    struct Case {
        const char* name;
        int clicks, fromRow, fromColumn, toRow, toColumn;
        std::string expected;
    };
    for (const Case& c : {
             Case{"words forwards", 2, 0, 7, 0, 12, "beta gamma"},
             Case{"words forwards across rows", 2, 0, 2, 1, 8, "alpha beta gamma\ndelta (eps"},
             Case{"words backwards keep the first word whole", 2, 1, 8, 0, 7, "beta gamma\ndelta (eps"},
             Case{"a space is a unit of its own", 2, 0, 5, 0, 7, " beta"},
             Case{"punctuation, backwards", 2, 1, 6, 1, 2, "delta ("},
             Case{"lines, a plain one to the next", 3, 0, 3, 1, 3, "alpha beta gamma\ndelta (eps) zeta"},
             Case{"lines, up into a wrapped one", 3, 4, 2, 3, 2, wrapped + "\nlast line"},
             Case{"lines, down from a wrapped one's second row", 3, 3, 5, 4, 0, wrapped + "\nlast line"},
         }) {
        SCOPED_TRACE(c.name);
        clickAndHold(vp, c.clicks, f.cellCentre(c.fromRow, c.fromColumn));
        QTest::mouseMove(vp, f.cellCentre(c.toRow, c.toColumn));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, f.cellCentre(c.toRow, c.toColumn));
        EXPECT_EQ(selected(), c.expected);
    }

    // A click soon after a double click but somewhere else is a first click again.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, f.cellCentre(0, 8));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, f.cellCentre(0, 8));
    QTest::mousePress(vp, Qt::LeftButton, {}, f.cellCorner(4, 0));
    QTest::mouseMove(vp, f.cellCorner(4, 2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, f.cellCorner(4, 2));
    EXPECT_EQ(selected(), "la");

    // Once the clicks are no longer in quick succession, a drag selects characters again.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QTest::mousePress(vp, Qt::LeftButton, {}, f.cellCorner(0, 1));
    QTest::mouseMove(vp, f.cellCorner(0, 4));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, f.cellCorner(0, 4));
    EXPECT_EQ(selected(), "lph");
}

TEST(TerminalView, WordDragPastAnEdgeScrollsByWholeWords) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    f.view.setAutoscrollInterval(5);
    f.writeNumberedLines();
    QWidget* vp = f.view.viewport();
    QScrollBar* bar = f.view.verticalScrollBar();
    auto selected = [&] { return f.view.controller()->selectedText(f.model); };

    // A double click on the "12" of "line 12", then up past the top edge to the oldest
    // line's first word, and down past the bottom edge to the bottom line's first word.
    bar->setValue(10);
    clickAndHold(vp, 2, f.cellCentre(2, 6));
    QTest::mouseMove(vp, QPoint(-5, -3));
    ASSERT_TRUE(waitUntil([&] { return bar->value() == 0; }));
    EXPECT_EQ(selected(), numberedLines(0, 12) + "line 12");
    const QPoint below(f.cellCentre(0, 2).x(), vp->height() + 2);
    QTest::mouseMove(vp, below);
    ASSERT_TRUE(waitUntil([&] { return bar->value() >= 14; }));
    const int bottom = bar->value() + f.model.rows() - 1;
    EXPECT_EQ(selected(), "12\n" + numberedLines(13, bottom) + "line");
    QTest::mouseRelease(vp, Qt::LeftButton, {}, below);
}

namespace {

// One row of test output: pens (SGR parameters) and the text written with each.
using PenRow = std::vector<std::pair<const char*, const char*>>;

// The characters of a row with their columns, pens and widths (the test's text is
// ASCII and CJK only).
struct PlacedChar {
    int column, width;
    std::string pen, text;
};
std::vector<PlacedChar> place(const PenRow& row) {
    std::vector<PlacedChar> out;
    int column = 0;
    for (const auto& [pen, text] : row)
        for (char32_t c : QString::fromUtf8(text).toUcs4()) {
            const int width = c >= 0x1100 ? 2 : 1;
            out.push_back({column, width, pen, QString::fromUcs4(&c, 1).toStdString()});
            column += width;
        }
    return out;
}

}  // namespace

// Runs of equal attributes are painted as one; every cell must come out as it does
// when painted alone. The reference is the view with each character alone on the
// screen, in its place, with the same selection and search hit; the inside of each
// cell is compared pixel for pixel.
TEST(TerminalView, AttributeRunsPaintEachCellAsItLooksAlone) {
    const TerminalTheme theme = xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark());
    const std::vector<PenRow> rows = {
        {{"1", "bold"},
         {"0;2", "faint "},
         {"0;4", "under line"},
         {"0;31", " red"},
         {"0;1;38;5;208", "amber"},
         {"0;9", "gone"}},
        {{"0;42;30", "on green"},
         {"0;48;5;236;38;5;117", " grey bg "},
         {"0;7", "rev"},
         {"0", " "},
         {"0;38;2;255;128;0", "true"},
         {"0;2;4;35", "dim"}},
        {{"0;33", "ab"},
         {"0;34;4", "\xe4\xb8\xad\xe6\x96\x87"},
         {"0;35", "x\xe4\xb8\xad"},
         {"0;21", "dbl"},
         {"0;1;4;36", "b u"},
         {"0;44", "\xe6\x96\x87"},
         {"0;1;44", "z"}},
        {{"0;32", "find"}, {"0;1;32", "the"}, {"0;45", "needle"}, {"0", " here "}, {"0;7;31", "rr"}},
    };
    Fixture whole(theme), alone(theme);
    for (Fixture* f : {&whole, &alone}) {
        f->model.write("\x1b[?25l");
        const int base = f->model.scrollbackCount();
        f->view.controller()->setSelection({f->model.anchor(base + 1, 3), f->model.anchor(base + 2, 8)});
        f->view.controller()->highlight(f->model.anchor(base + 3, 2), f->model.anchor(base + 3, 10),
                                        theme.searchHitBackground);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string all;
        for (const auto& [pen, text] : rows[r]) all += std::string("\x1b[") + pen + "m" + text;
        whole.model.write(QStringLiteral("\x1b[%1;1H").arg(r + 1).toStdString() + all + "\x1b[0m");
    }
    ASSERT_EQ(whole.model.textBetween(whole.model.anchor(0, 0), whole.model.anchor(0, 40)).substr(0, 12),
              "boldfaint un");
    const QImage wholeImage = whole.render();
    ASSERT_TRUE(saveTerminalShot(wholeImage, QStringLiteral("attribute_runs")));
    alone.render();

    const double cw = whole.view.cellSize().width();
    const int lh = whole.view.lineHeight();
    int inked = 0, cells = 0;
    for (size_t r = 0; r < rows.size(); ++r)
        for (const PlacedChar& c : place(rows[r])) {
            alone.model.write(QStringLiteral("\x1b[0m\x1b[2J\x1b[%1;%2H\x1b[%3m")
                                  .arg(r + 1)
                                  .arg(c.column + 1)
                                  .arg(QString::fromStdString(c.pen))
                                  .toStdString() +
                              c.text);
            const QImage reference =
                alone.view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            // The inside of the cell: its edge pixels are shared with the neighbours.
            const int left = int(std::ceil(12 + c.column * cw)) + 1;
            const int right = int(std::floor(12 + (c.column + c.width) * cw)) - 1;
            const int top = 12 + int(r) * lh;
            int differing = 0;
            QSet<QRgb> colours;
            for (int y = top; y < top + lh; ++y)
                for (int x = left; x < right; ++x) {
                    differing += wholeImage.pixel(x, y) != reference.pixel(x, y);
                    colours.insert(wholeImage.pixel(x, y));
                }
            EXPECT_EQ(differing, 0) << "row " << r << " column " << c.column << " '" << c.text << "' pen "
                                    << c.pen;
            ++cells;
            inked += colours.size() > 1;
        }
    // Most cells hold a glyph or a line: the comparison is not of empty cells.
    EXPECT_GT(inked, cells * 3 / 4);
}

// However fast colour-heavy output arrives, the view paints at most once a frame and
// keeps showing it while it floods in.
TEST(TerminalView, ColourFloodPaintsAtMostOncePerFrame) {
    Fixture f(xtermThemeFrom(HalvoColors::dark().terminal, HalvoColors::dark()));
    f.render();
    TerminalFeeder feeder(&f.model);
    QByteArray block;
    for (int i = 0; block.size() < 256 * 1024; ++i)
        block += "\x1b[1;3" + QByteArray::number(i % 8) + "mword\x1b[0m \x1b[38;5;" +
                 QByteArray::number(i % 256) + "mnext\x1b[4m " + QByteArray::number(i) +
                 (i % 6 == 5 ? "\x1b[0m\r\n" : " ");
    const QByteArray flood = block.repeated(16);
    struct Counter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    f.view.viewport()->installEventFilter(&counter);
    // Kept flooding for 20 frames, however fast the model reads it.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20 * TerminalView::kFrameMs) {
        if (feeder.backlog() < flood.size()) feeder.push(flood);
        QApplication::processEvents();
    }
    const qint64 elapsed = clock.elapsed();
    EXPECT_LE(counter.paints, elapsed / TerminalView::kFrameMs + 1);
    EXPECT_GE(counter.paints, 2);
}
