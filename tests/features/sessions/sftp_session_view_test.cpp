#include "session_world.h"

#include "features/files/file_pane.h"
#include "features/files/sftp_view.h"
#include "features/sessions/session_manager.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

class SftpSessionView : public ::testing::Test {
  protected:
    void TearDown() override { closeEverything(); }
};

TEST_F(SftpSessionView, WaitsForTheClientThenShowsTheHostUnderTheSessionsTitle) {
    const std::string id = manager().openFiles(saveHost(sshHost()));
    QWidget window;
    window.resize(1200, 760);
    QWidget* made = createSftpView(*world().container, id, &window);
    made->setGeometry(0, 0, 1200, 760);
    window.show();
    EXPECT_FALSE(made->findChild<SftpView*>());
    ASSERT_TRUE(waitConnected(id));
    ASSERT_TRUE(waitUntil([&] { return made->findChild<SftpView*>() != nullptr; }));
    SftpView* view = made->findChild<SftpView*>();
    EXPECT_EQ(view->remotePane()->label(), "fixture");
    ASSERT_TRUE(waitUntil([&] { return !view->remotePane()->state().loading; }, 20s));
    EXPECT_FALSE(view->remotePane()->state().error);
    EXPECT_TRUE(view->remotePane()->state().currentFolder.startsWith("/"));

    // The session ends: the view goes and the ring is back.
    world().sshd->signalSessions(SIGKILL);
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto views = made->findChildren<SftpView*>();
            return std::none_of(views.begin(), views.end(), [](SftpView* v) { return v->isVisible(); });
        },
        90s));
    EXPECT_TRUE(made->findChild<QWidget*>("sftpConnecting")->isVisible());
}

}  // namespace
