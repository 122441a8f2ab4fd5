/*
 * Drives the SFTP session view end to end against the test SSH server. A files session is opened
 * through the manager, and createSftpView builds a host widget. That widget holds no SftpView
 * until the client connects, and it shows the "sftpConnecting" widget again once the server's
 * sessions are killed. The second test kills the connection in the middle of an upload. It then
 * checks the snack bar message, the hidden partial file left on the server, and the removal of
 * that partial at the first listing after reconnecting. TearDown closes everything, so no session
 * outlives its test.
 */
#include "session_world.h"

#include "features/files/file_pane.h"
#include "features/files/sftp_view.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/sftp_session_view.h"

#include "design/components/h_snack_bar.h"
#include "support/screenshots.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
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
    // Runs even when a failed ASSERT ends the test early, so a killed or reconnected session never
    // carries into the next test.
    void TearDown() override { closeEverything(); }
};

TEST_F(SftpSessionView, WaitsForTheClientThenShowsTheHostUnderTheSessionsTitle) {
    const std::string id = manager().openFiles(saveHost(sshHost()));
    QWidget window;
    window.resize(1200, 760);
    QWidget* made = createSftpView(*world().container, id, &window);
    made->setGeometry(0, 0, 1200, 760);
    window.show();
    // Nothing is connected yet, so the host widget has no SftpView to show.
    EXPECT_FALSE(made->findChild<SftpView*>());
    ASSERT_TRUE(waitConnected(id));
    ASSERT_TRUE(waitUntil([&] { return made->findChild<SftpView*>() != nullptr; }));
    SftpView* view = made->findChild<SftpView*>();
    EXPECT_EQ(view->remotePane()->label(), "fixture");
    // The first remote listing arrives over SSH and can be slow. The error flag and the folder
    // only mean something once loading has cleared.
    ASSERT_TRUE(waitUntil([&] { return !view->remotePane()->state().loading; }, 20s));
    EXPECT_FALSE(view->remotePane()->state().error);
    EXPECT_TRUE(view->remotePane()->state().currentFolder.startsWith("/"));

    // The session ends: the view goes and the ring is back.
    world().sshd->signalSessions(SIGKILL);
    // Visibility is checked rather than existence, so a hidden SftpView child left over from the
    // lost session does not fail the test. The 90 s bound allows for the client to notice the
    // killed connection.
    EXPECT_TRUE(waitUntil(
        [&] {
            const auto views = made->findChildren<SftpView*>();
            return std::none_of(views.begin(), views.end(), [](SftpView* v) { return v->isVisible(); });
        },
        90s));
    EXPECT_TRUE(made->findChild<QWidget*>("sftpConnecting")->isVisible());
}

TEST_F(SftpSessionView, AnUploadCutOffWithItsConnectionIsToldAndItsPartialGoesAtTheNextListing) {
    const std::string id = manager().openFiles(saveHost(sshHost()));
    QWidget window;
    window.resize(1200, 760);
    QWidget* made = createSftpView(*world().container, id, &window);
    made->setGeometry(0, 0, 1200, 760);
    window.show();
    // Returns the first visible SftpView, or nullptr. findChild alone could return a hidden view
    // from an earlier connection, which matters after the reconnect below.
    const auto shownView = [&]() -> SftpView* {
        for (SftpView* v : made->findChildren<SftpView*>())
            if (v->isVisible()) return v;
        return nullptr;
    };
    ASSERT_TRUE(waitConnected(id));
    ASSERT_TRUE(waitUntil([&] { return shownView() != nullptr; }));
    QTemporaryDir remote, local;
    QFile::setPermissions(remote.path(), QFile::Permissions(0x7777));
    const QString big = local.filePath("big50.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'b');
        // 96 blocks of 1 MiB make the upload long enough to send several progress reports, so the
        // cut lands well before the end.
        for (int i = 0; i < 96; ++i) f.write(block);
    }
    SftpView* view = shownView();
    // After the pane's first folder, which would otherwise replace this one.
    ASSERT_TRUE(waitUntil([&] { return !view->remotePane()->state().currentFolder.isEmpty(); }, 20s));
    view->remotePane()->load(remote.path());
    ASSERT_TRUE(waitUntil([&] { return view->remotePane()->state().currentFolder == remote.path(); }, 20s));
    // The partial is a hidden file named after the upload with a leading dot and a .part ending,
    // so only files matching that pattern are counted.
    const auto partials = [&] {
        return QDir(remote.path()).entryList({".big50.bin.*.part"}, QDir::Hidden | QDir::Files);
    };

    // Cut off at its first progress report, well before the end.
    bool cut = false;
    // The kill waits for a report with done above zero, so bytes are already on their way. The cut
    // flag keeps the kill to one, because more transferChanged signals can arrive before the
    // connection drops.
    QObject::connect(view, &SftpView::transferChanged, view, [&] {
        if (cut || !view->transfer() || view->transfer()->done == 0) return;
        cut = true;
        world().sshd->signalSessions(SIGKILL);
    });
    auto uploading = view->copyLocalPaths({big}, view->remotePane()->source(), remote.path());
    ASSERT_TRUE(waitUntil([&] { return cut; }, 30s)) << "the upload never reported progress";
    // The view goes with the connection; the window still says what happened.
    ASSERT_TRUE(waitUntil([&] { return !HSnackBar::showingIn(&window).isEmpty(); }, 90s))
        << "nobody was told the upload did not finish; phase " << int(manager().byId(id)->phase) << " view "
        << (shownView() != nullptr);
    // Only the latest snack bar is read, since the window may be showing others from the same
    // session.
    EXPECT_TRUE(HSnackBar::showingIn(&window).last()->message().startsWith(
        "The upload of big50.bin did not finish. "))
        << HSnackBar::showingIn(&window).last()->message().toStdString();
    // The transfer's failure and the session's loss come as two events, in either order.
    EXPECT_TRUE(waitUntil([&] { return shownView() == nullptr; }, 90s))
        << "the view stayed after its connection was lost; phase " << int(manager().byId(id)->phase);
    saveShot(&window, QStringLiteral("files"), QStringLiteral("upload-cut-off"));
    // Exactly one partial shows that the killed server could not clean up, and the next check
    // shows the finished name was never created.
    EXPECT_EQ(partials().size(), 1) << "the server was cut off before it could remove the partial";
    EXPECT_FALSE(QFileInfo::exists(remote.filePath("big50.bin")));

    // Once connected again, the next listing of that folder takes the partial away.
    auto reconnecting = manager().reconnect(id);
    ASSERT_TRUE(waitConnected(id, 60s));
    ASSERT_TRUE(waitUntil([&] { return shownView() != nullptr; }));
    view = shownView();
    ASSERT_TRUE(waitUntil([&] { return !view->remotePane()->state().currentFolder.isEmpty(); }, 20s));
    view->remotePane()->load(remote.path());
    ASSERT_TRUE(waitUntil([&] { return view->remotePane()->state().currentFolder == remote.path(); }, 20s));
    // The listing that follows the reconnect must have removed the partial, both on disk and in
    // the pane's entries.
    EXPECT_TRUE(partials().isEmpty()) << partials().join(",").toStdString();
    for (const FileEntry& e : view->remotePane()->state().entries) EXPECT_FALSE(e.name.endsWith(".part"));
}

}  // namespace
