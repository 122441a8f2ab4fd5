#include "platform/window_presenter.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

using namespace halvo;

namespace {

// A window holding a pane at (100, 50) of 400x300, and the terminal inside it at (10, 10)
// of 380x280: the tests put other widgets around them.
struct Tree {
    QWidget window;
    QWidget* pane = new QWidget(&window);
    QWidget* terminal = new QWidget(pane);

    Tree() {
        window.resize(800, 600);
        pane->setGeometry(100, 50, 400, 300);
        terminal->setGeometry(10, 10, 380, 280);
    }
    QWidget* add(QWidget* parent, QRect geometry) {
        auto* w = new QWidget(parent);
        w->setGeometry(geometry);
        return w;
    }
};

TEST(WindowPresenterTest, UncoveredRegionLeavesOutWhatLiesAbove) {
    {
        Tree t;
        t.window.show();
        EXPECT_EQ(uncoveredRegion(t.terminal), QRegion(0, 0, 380, 280));
    }
    {
        // A later sibling lies above; an earlier one below.
        Tree t;
        t.add(&t.window, {0, 0, 150, 600});  // created after the pane: above it
        t.window.show();
        EXPECT_EQ(uncoveredRegion(t.terminal), QRegion(40, 0, 340, 280));
    }
    {
        Tree t;
        auto* below = new QWidget(&t.window);
        below->setGeometry(0, 0, 800, 600);
        below->stackUnder(t.pane);
        t.window.show();
        EXPECT_EQ(uncoveredRegion(t.terminal), QRegion(0, 0, 380, 280));
    }
    {
        // A card over the pane's corner, a child of the terminal itself, and a hidden one.
        Tree t;
        t.add(t.pane, {300, 200, 100, 100});
        t.add(t.terminal, {0, 0, 20, 20});
        t.add(t.pane, {0, 0, 400, 300})->hide();
        t.window.show();
        EXPECT_EQ(uncoveredRegion(t.terminal),
                  QRegion(0, 0, 380, 280) - QRegion(290, 190, 90, 90) - QRegion(0, 0, 20, 20));
    }
    {
        // An outline over the whole pane covers only its mask.
        Tree t;
        QWidget* frame = t.add(t.pane, {0, 0, 400, 300});
        frame->setMask(QRegion(0, 0, 400, 300) - QRegion(1, 1, 398, 298));
        t.window.show();
        EXPECT_EQ(uncoveredRegion(t.terminal), QRegion(0, 0, 380, 280));
    }
    {
        // A parent smaller than its child clips it.
        Tree t;
        t.pane->resize(200, 100);
        t.window.show();
        EXPECT_EQ(uncoveredRegion(t.terminal), QRegion(0, 0, 190, 90));
    }
}

TEST(WindowPresenterTest, NothingIsUncoveredUnderAnEffect) {
    Tree t;
    auto* fade = new QGraphicsOpacityEffect(t.pane);
    fade->setOpacity(0.5);
    t.pane->setGraphicsEffect(fade);
    t.window.show();
    EXPECT_TRUE(uncoveredRegion(t.terminal).isEmpty());
    fade->setEnabled(false);
    EXPECT_FALSE(uncoveredRegion(t.terminal).isEmpty());
}

TEST(WindowPresenterTest, DeclinesOffX11) {
    // The tests run on the offscreen platform: the caller paints the usual way.
    Tree t;
    t.window.show();
    WindowPresenter presenter;
    bool painted = false;
    EXPECT_FALSE(presenter.supports(t.window.windowHandle()));
    EXPECT_FALSE(presenter.paintNow(t.terminal, QRegion(0, 0, 10, 10), [&](QPainter&) { painted = true; }));
    EXPECT_FALSE(painted);
}

}  // namespace
