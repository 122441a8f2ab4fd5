/*
 * Checks SftpView, a pane for this device beside a pane on a host over SFTP, against the shared
 * test sshd. It covers transfers by drop, replace confirmation, desktop drops, refused names,
 * failures, the compact layout's save and share, keyboard use, and real pointer drags under X.
 * ViewFixture makes a local home in one temporary folder and a world-writable remote folder in
 * another, and connects as the session user. It installs FakeFileDialogs and a recording Sharer in
 * the ProviderContainer before the view is built. Tests write files, refresh the panes, settle,
 * act, then read results from snack bars and the disk.
 */
#include "features/files/sftp_view.h"
#include "core/files/local_file_source.h"
#include "core/files/sftp_file_source.h"
#include "core/ssh/sftp_client.h"
#include "core/ssh/ssh_service.h"
#include "design/components/confirm_action.h"
#include "design/components/h_button.h"
#include "design/components/h_menu.h"
#include "design/components/h_progress.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "features/files/file_list_view.h"
#include "features/files/file_pane.h"
#include "files_sshd.h"
#include "support/platform/fake_platform.h"
#include "support/run_task.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// Stands in for the platform's share step. It records each path it is given and reports takes, so
// a test can choose whether anything took the file.
class Sharer : public FileSharer {
  public:
    QStringList shared;
    // When this is false, share reports that nothing took the file, and the view falls back to the
    // save dialog.
    bool takes = true;  // something on the desktop opens the file
    bool share(const QString& path, QWidget*) override {
        shared << path;
        return takes;
    }
};

struct ViewFixture {
    // Declared first so they are destroyed last, after the view and the connection have let go of
    // the folders.
    QTemporaryDir localRoot, remoteRoot;
    QString local, remote;
    std::unique_ptr<SshConnection> connection;
    ProviderContainer container;
    // Points at the object the container now owns; the fixture keeps no ownership.
    FakeFileDialogs* dialogs;
    Sharer* sharer;
    QWidget window;
    SftpView* view = nullptr;
    std::vector<QString> snacks;

    // 1200 wide shows both panes; 700 is the compact layout, where the local pane is hidden and an
    // upload button shows.
    explicit ViewFixture(int width = 1200) {
        local = localRoot.filePath("home");
        QDir().mkpath(local);
        qputenv("HOME", local.toUtf8());
        qputenv("XDG_CACHE_HOME", localRoot.filePath("cache").toUtf8());
        // The remote folder is opened to every user because the sshd writes into it as its own
        // session user, not as this process's user.
        QFile::setPermissions(remoteRoot.path(), QFile::Permissions(0x7777));
        remote = remoteRoot.path();
        connection = connectToFilesSshd();
        // The SFTP client is opened once and shared by the remote source; "web-1" is the host
        // label the menus show, as in "Copy to web-1".
        SftpClient* client = runTask(connection->sftp());
        // The static_cast matches the type stored on the line itself.
        dialogs = &static_cast<FakeFileDialogs&>(
            container.set(fileDialogsProvider, std::unique_ptr<FileDialogs>(new FakeFileDialogs)));
        sharer =
            &static_cast<Sharer&>(container.set(fileSharerProvider, std::unique_ptr<FileSharer>(new Sharer)));
        window.resize(width, 760);
        // The application's background, so screenshots look as the app does.
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, HalvoTheme::colors(&window).background);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        // The view reads its file dialogs and sharer from the container, which is why both fakes
        // are set before this line.
        view = new SftpView(container, std::make_shared<LocalFileSource>(),
                            std::make_shared<SftpFileSource>(client, "web-1"), &window);
        view->setGeometry(0, 0, width, 760);
        window.show();
        // The first settle waits for both panes' starting listings. Then the remote pane is
        // pointed at the test folder and the test waits for that listing as well.
        settle();
        view->remotePane()->load(remote);
        settle();
    }
    void settle() const {
        // Allows 20 seconds, since remote listings go over SSH.
        EXPECT_TRUE(waitUntil(
            [&] { return !view->localPane()->state().loading && !view->remotePane()->state().loading; },
            std::chrono::seconds(20)));
    }
    // The newest snack's text, once one shows.
    QString nextSnack() {
        // Waits up to 30 seconds for a snack bar to show.
        EXPECT_TRUE(
            waitUntil([&] { return HSnackBar::showingIn(&window).size() > 0; }, std::chrono::seconds(30)));
        const auto bars = HSnackBar::showingIn(&window);
        if (bars.isEmpty()) return {};
        // Deleting every bar after reading the newest means the next call waits for a new snack
        // and cannot read this one again.
        const QString text = bars.last()->message();
        for (HSnackBar* b : bars) delete b;
        return text;
    }
    HConfirmDialog* confirm() const {
        for (auto* d : window.findChildren<HConfirmDialog*>())
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Joins the names with commas, so tests can compare a whole listing at once or check that a
    // name is present.
    QString names(FilePane* pane) const {
        QStringList out;
        for (const FileEntry& e : pane->state().entries) out << e.name;
        return out.join(",");
    }
};

// Unlike the file pane test's sendDrag, this asserts that the enter is accepted before sending the
// drop at the centre.
void drop(FilePane* pane, QMimeData* data) {
    const QPoint at = pane->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pane, &dropped);
}

// What dragging `name` out of `from` carries.
std::unique_ptr<QMimeData> dragOf(FilePane* from, const QString& name) {
    FileListView* list = from->listView();
    const auto row = list->rowOf(name);
    // Null when the name has no row or its row does not drag, such as a folder or the compact
    // layout.
    return std::unique_ptr<QMimeData>(row ? list->dragDataFor(*row) : nullptr);
}

void grab(QWidget* widget, const QString& name) {
    saveShot(widget, QStringLiteral("files"), name);
}

}  // namespace

// A drop runs a transfer toward the pane that received it. sawProgress records whether the view
// ever reported this download as running. Once the snack shows, transfer() is empty again and the
// target pane's new listing includes the file.
TEST(SftpView, DragsFilesBothWaysAndReloadsTheTargetPane) {
    ViewFixture f;
    const QByteArray big(3 * 1024 * 1024 + 99, 'r');
    writeSharedFile(f.remote + "/report.txt", big);
    writeSharedFile(f.local + "/notes.md", "local notes");
    f.view->remotePane()->refresh();
    f.view->localPane()->refresh();
    f.settle();
    grab(&f.window, "sftp-view-wide");

    bool sawProgress = false;
    // transferChanged fires as a transfer starts, moves and ends, so the handler checks the label
    // each time it fires.
    QObject::connect(f.view, &SftpView::transferChanged, [&] {
        if (f.view->transfer() && f.view->transfer()->label == "Downloading report.txt") sawProgress = true;
    });
    auto down = dragOf(f.view->remotePane(), "report.txt");
    ASSERT_TRUE(down);
    drop(f.view->localPane(), down.get());
    EXPECT_EQ(f.nextSnack(), "Saved report.txt");
    EXPECT_TRUE(sawProgress);
    EXPECT_FALSE(f.view->transfer());
    EXPECT_EQ(readFileOrMissing(f.local + "/report.txt"), big);
    EXPECT_TRUE(waitUntil([&] { return f.names(f.view->localPane()).contains("report.txt"); }));

    auto up = dragOf(f.view->localPane(), "notes.md");
    ASSERT_TRUE(up);
    drop(f.view->remotePane(), up.get());
    EXPECT_EQ(f.nextSnack(), "Uploaded notes.md");
    EXPECT_EQ(readFileOrMissing(f.remote + "/notes.md"), "local notes");
    EXPECT_TRUE(waitUntil([&] { return f.names(f.view->remotePane()).contains("notes.md"); }));
    grab(&f.window, "sftp-view-after-transfers");
}

// The same drop is made twice. Cancelling the replace leaves the local file and shows no snack;
// confirming overwrites it with the host's bytes.
TEST(SftpView, AnExistingFileIsReplacedOnlyWhenConfirmed) {
    ViewFixture f;
    writeSharedFile(f.remote + "/same.txt", "new from host");
    writeSharedFile(f.local + "/same.txt", "kept here");
    f.view->remotePane()->refresh();
    f.settle();
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "keep");
        auto down = dragOf(f.view->remotePane(), "same.txt");
        drop(f.view->localPane(), down.get());
        ASSERT_TRUE(waitUntil([&] { return f.confirm() != nullptr; }));
        EXPECT_EQ(f.confirm()->titleText()->text(), "Replace same.txt?");
        EXPECT_EQ(
            f.confirm()->messageText()->text(),
            "There is already a file named same.txt on this device. Replacing it overwrites that file.");
        if (!replace) grab(&f.window, "sftp-view-replace");
        QTest::mouseClick(replace ? f.confirm()->confirmButton() : f.confirm()->cancelButton(),
                          Qt::LeftButton);
        if (replace) {
            EXPECT_EQ(f.nextSnack(), "Saved same.txt");
            EXPECT_EQ(readFileOrMissing(f.local + "/same.txt"), "new from host");
        } else {
            // Gives a snack time to show if one were coming, so the check for none has weight.
            QTest::qWait(200);
            EXPECT_TRUE(HSnackBar::showingIn(&f.window).isEmpty());
            EXPECT_EQ(readFileOrMissing(f.local + "/same.txt"), "kept here");
        }
    }
}

// A desktop drop on the remote pane skips the folder and uploads the files in the given order, one
// snack each. A file dropped onto its own folder raises neither a question nor a snack, and its
// content stays. A desktop file dropped on the local pane is saved there.
TEST(SftpView, DesktopDropsCopyFilesInOrderAndSkipFoldersAndThemselves) {
    ViewFixture f;
    QTemporaryDir desktop;
    writeSharedFile(desktop.filePath("one.txt"), "1");
    writeSharedFile(desktop.filePath("two.txt"), "2");
    QDir(desktop.path()).mkdir("folder");
    writeSharedFile(f.local + "/here.txt", "stay whole");

    std::vector<QString> seen;
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(desktop.filePath("folder")),
                   QUrl::fromLocalFile(desktop.filePath("one.txt")),
                   QUrl::fromLocalFile(desktop.filePath("two.txt"))});
    drop(f.view->remotePane(), &files);
    // The snacks are taken one after another, and nextSnack deletes each one, so their order is
    // the order of the uploads.
    seen.push_back(f.nextSnack());
    seen.push_back(f.nextSnack());
    EXPECT_EQ(seen, (std::vector<QString>{"Uploaded one.txt", "Uploaded two.txt"}));
    EXPECT_EQ(readFileOrMissing(f.remote + "/two.txt"), "2");
    EXPECT_FALSE(QFileInfo::exists(f.remote + "/folder"));

    // A file dropped onto the folder it is in: nothing happens to it.
    QMimeData itself;
    itself.setUrls({QUrl::fromLocalFile(f.local + "/here.txt")});
    drop(f.view->localPane(), &itself);
    QTest::qWait(300);
    EXPECT_FALSE(f.confirm());
    EXPECT_TRUE(HSnackBar::showingIn(&f.window).isEmpty());
    EXPECT_EQ(readFileOrMissing(f.local + "/here.txt"), "stay whole");

    QMimeData toLocal;
    toLocal.setUrls({QUrl::fromLocalFile(desktop.filePath("one.txt"))});
    drop(f.view->localPane(), &toLocal);
    EXPECT_EQ(f.nextSnack(), "Saved one.txt");
    EXPECT_EQ(readFileOrMissing(f.local + "/one.txt"), "1");
}

// Each name would reach outside the target folder. For example, f.local is localRoot/home, so
// "../x" would land at localRoot/x. Every one is refused with a snack, run returns false, and that
// path stays empty.
TEST(SftpView, RefusesNamesThatWouldLeaveTheFolder) {
    ViewFixture f;
    auto remote = f.view->remotePane()->source();
    for (const QString& name : {QString("../x"), QString(".."), QString("a/b")}) {
        const FileEntry hostile{.name = name, .path = f.remote + "/whatever", .size = 1};
        EXPECT_FALSE(runTask(f.view->run(FileDrag{remote, hostile}, f.view->localPane()->source(), f.local)));
        EXPECT_EQ(f.nextSnack(), "That file's name cannot be used here.");
    }
    EXPECT_FALSE(QFileInfo::exists(f.localRoot.filePath("x")));
}

// The entry has no size, so the first progress the view reports carries no value. firstValue's
// outer optional records that a report came; the inner one is that report's value and must be
// empty. The failure names the file and gives the reason.
TEST(SftpView, FailedTransfersSayWhyAndUnknownSizesRunWithoutAValue) {
    ViewFixture f;
    auto remote = f.view->remotePane()->source();
    const FileEntry gone{.name = "gone.txt", .path = f.remote + "/gone.txt"};
    std::optional<std::optional<double>> firstValue;
    QObject::connect(f.view, &SftpView::transferChanged, [&] {
        // Only the first report while a transfer is set is kept.
        if (f.view->transfer() && !firstValue) firstValue = f.view->progressLine()->value();
    });
    EXPECT_FALSE(runTask(f.view->run(FileDrag{remote, gone}, f.view->localPane()->source(), f.local)));
    EXPECT_EQ(f.nextSnack(),
              "The download of gone.txt did not finish. That file or folder is not there any more.");
    ASSERT_TRUE(firstValue);
    EXPECT_FALSE(*firstValue);
    EXPECT_FALSE(f.view->transfer());
}

// In the compact layout a save first downloads into a private folder and then shares the copy.
// That folder must not be readable by group or others, nor enterable by others. A failed download
// shares nothing. The upload button takes its file from the dialog's answer.
TEST(SftpView, CompactSavesToAPrivateFolderAndSharesIt) {
    ViewFixture f(700);
    EXPECT_FALSE(f.view->localPane()->isVisible());
    EXPECT_TRUE(f.window.findChild<QWidget*>("uploadButton")->isVisible());
    grab(&f.window, "sftp-view-compact");
    writeSharedFile(f.remote + "/photo.txt", "bytes");
    f.view->remotePane()->refresh();
    f.settle();
    const FileEntry entry = *std::find_if(f.view->remotePane()->state().entries.begin(),
                                          f.view->remotePane()->state().entries.end(),
                                          [](const FileEntry& e) { return e.name == "photo.txt"; });
    runTask(f.view->saveToDevice(entry));
    EXPECT_EQ(f.nextSnack(), "Downloaded photo.txt");
    ASSERT_EQ(f.sharer->shared.size(), 1);
    const QFileInfo saved(f.sharer->shared[0]);
    EXPECT_EQ(readFileOrMissing(saved.filePath()), "bytes");
    EXPECT_EQ(QFile::permissions(saved.path()) & (QFile::ReadOther | QFile::ReadGroup | QFile::ExeOther), 0);

    runTask(f.view->saveToDevice({.name = "gone", .path = f.remote + "/gone"}));
    EXPECT_EQ(f.nextSnack(),
              "The download of gone did not finish. That file or folder is not there any more.");
    EXPECT_EQ(f.sharer->shared.size(), 1);

    f.dialogs->answers.push_back(f.remote + "/photo.txt");  // a local path that exists
    writeSharedFile(f.local + "/pick.txt", "picked");
    // Replaces the answer just pushed, so the one answer the dialog gives is pick.txt.
    f.dialogs->answers.back() = f.local + "/pick.txt";
    QTest::mouseClick(f.window.findChild<QWidget*>("uploadButton"), Qt::LeftButton);
    EXPECT_EQ(f.nextSnack(), "Uploaded pick.txt");
    EXPECT_EQ(readFileOrMissing(f.remote + "/pick.txt"), "picked");
}

// When the sharer takes nothing, the view asks where to save, suggesting the entry's name. It
// copies the file there and removes the private copy. A second save asks again, shows no snack,
// and also leaves no private copy behind.
TEST(SftpView, CompactSaveWithNothingToTakeTheFileOffersTheSaveDialog) {
    ViewFixture f(700);
    f.sharer->takes = false;
    writeSharedFile(f.remote + "/photo.txt", "bytes");
    f.view->remotePane()->refresh();
    f.settle();
    const FileEntry entry{.name = "photo.txt", .path = f.remote + "/photo.txt", .size = 5};

    // Saved where the user chose; the private copy does not stay behind.
    QDir(f.local).mkdir("kept");
    f.dialogs->answers.push_back(f.local + "/kept/my-photo.txt");
    runTask(f.view->saveToDevice(entry));
    EXPECT_EQ(f.nextSnack(), "Saved photo.txt");
    // saveRequests records each call to the fake save dialog, along with what it was asked to
    // suggest.
    ASSERT_EQ(f.dialogs->saveRequests.size(), 1u);
    EXPECT_EQ(f.dialogs->saveRequests[0].suggestedName, "photo.txt");
    EXPECT_EQ(readFileOrMissing(f.local + "/kept/my-photo.txt"), "bytes");
    ASSERT_EQ(f.sharer->shared.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(f.sharer->shared[0]));

    // Cancelled: nothing claims the file was saved.
    runTask(f.view->saveToDevice(entry));
    EXPECT_EQ(f.dialogs->saveRequests.size(), 2u);
    QTest::qWait(100);
    EXPECT_TRUE(HSnackBar::showingIn(&f.window).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(f.sharer->shared[1]));
}

namespace {

// Keys as a person types them: to whatever has the focus.
void type(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target) << "nothing has the focus";
    QTest::keyClick(target, key, mods);
}

// The menu key: the platform follows its key press with a context-menu event for the focus.
void menuKey() {
    QWidget* target = QApplication::focusWidget();
    ASSERT_TRUE(target);
    QTest::keyClick(target, Qt::Key_Menu);
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), target->mapToGlobal(QPoint()));
    // The position is the focus widget's top-left in global coordinates, which is where a keyboard
    // context menu opens.
    QApplication::sendEvent(target, &event);
}

// Focus into a pane's rows the way Tab reaches them: from the last toolbar button.
FileListView* tabIntoRows(FilePane* pane) {
    // Focus on the New folder button with a Tab reason matches arriving there by Tab, so the next
    // Tab must land on the list.
    auto* before = pane->findChild<QWidget*>("newFolderButton");
    before->setFocus(Qt::TabFocusReason);
    type(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), pane->listView());
    return pane->listView();
}

// Lists the pane's folder anew, then tabs into its rows.
FileListView* keysInto(ViewFixture& f, FilePane* pane) {
    pane->refresh();
    f.settle();
    // Keyboard focus goes only to an active window, so the test waits for activation before
    // tabbing.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&f.window));
    return tabIntoRows(pane);
}

QString currentName(FilePane* pane) {
    // -1 means no current row, read as an empty name.
    const int row = pane->listView()->currentRow();
    return row < 0 ? QString() : pane->listView()->fileModel()->at(row).name;
}

// Moves the keys' row down to `name`.
void downTo(FilePane* pane, const QString& name) {
    // At most 20 presses, so a missing name ends in the assertion instead of a loop that never
    // stops.
    for (int i = 0; i < 20 && currentName(pane) != name; ++i) type(Qt::Key_Down);
    ASSERT_EQ(currentName(pane), name);
}

// The first visible child of type T, or null. Hidden overlays are skipped, so they do not count as
// open.
template <typename T>
T* shownIn(const QWidget& window) {
    for (T* t : window.findChildren<T*>())
        if (t->isVisible()) return t;
    return nullptr;
}

// The menu's rows in order, each by its accessible name.
QStringList menuLabels(const HMenu* menu) {
    QStringList out;
    for (QWidget* row : menu->rows()) out << row->accessibleName();
    return out;
}

// Picks a menu entry with the keys: Down to it from the top, then Enter.
void pickFromMenu(const QWidget& window, const QString& label) {
    ASSERT_TRUE(waitUntil([&] { return shownIn<HMenu>(window) != nullptr; }));
    HMenu* menu = shownIn<HMenu>(window);
    const int index = int(menuLabels(menu).indexOf(label));
    ASSERT_GE(index, 0) << label.toStdString() << " in " << menuLabels(menu).join(" | ").toStdString();
    for (int i = 0; i <= index; ++i) type(Qt::Key_Down);
    ASSERT_EQ(menu->currentIndex(), index);
    type(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HMenu>(window) == nullptr; }));
}

}  // namespace

// The keys first move the current row and leave the folder alone. Then Return, Space and keypad
// Enter open the current row. Opening ".." goes up and makes the folder just left the current row.
// After every step, focus is still on the list.
TEST(SftpViewKeys, WalksTheHostsFoldersWithTheKeysAlone) {
    ViewFixture f;
    QDir(f.remote).mkpath("alpha/inner");
    writeSharedFile(f.remote + "/a.txt", "a");
    writeSharedFile(f.remote + "/b.txt", "b");
    FilePane* pane = f.view->remotePane();
    FileListView* list = keysInto(f, pane);
    EXPECT_EQ(currentName(pane), "..");

    const std::pair<Qt::Key, const char*> moves[] = {
        {Qt::Key_Down, "alpha"}, {Qt::Key_End, "b.txt"},  {Qt::Key_Up, "a.txt"},
        {Qt::Key_Home, ".."},    {Qt::Key_Down, "alpha"},
    };
    for (const auto& [key, name] : moves) {
        type(key);
        EXPECT_EQ(currentName(pane), name) << QTest::toString(key);
    }
    grab(&f.window, "sftp-keys-focused-row-dark");
    // Switches to the light theme and repaints the window background for the second screenshot.
    // Attaching nullptr afterwards removes the theme set here.
    HalvoTheme::attach(&f.window, halvoTheme(Brightness::light).colors);
    QPalette palette = f.window.palette();
    palette.setColor(QPalette::Window, HalvoTheme::colors(&f.window).background);
    f.window.setPalette(palette);
    grab(&f.window, "sftp-keys-focused-row-light");
    HalvoTheme::attach(&f.window, nullptr);

    // Into a folder and back out through its parent row, with Enter and Space; the keys
    // stay in the rows, and coming up lands on the folder just left.
    const std::tuple<Qt::Key, QString, QString> steps[] = {
        {Qt::Key_Return, f.remote + "/alpha", ".."},      {Qt::Key_Down, f.remote + "/alpha", "inner"},
        {Qt::Key_Space, f.remote + "/alpha/inner", ".."}, {Qt::Key_Enter, f.remote + "/alpha", "inner"},
        {Qt::Key_Up, f.remote + "/alpha", ".."},          {Qt::Key_Return, f.remote, "alpha"},
    };
    for (const auto& [key, folder, current] : steps) {
        type(key);
        f.settle();
        EXPECT_EQ(pane->state().currentFolder, folder) << QTest::toString(key);
        EXPECT_EQ(currentName(pane), current) << folder.toStdString();
        EXPECT_EQ(QApplication::focusWidget(), list);
    }

    // A held Enter opens one folder, not one after another.
    QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(list, &held);
    QTest::qWait(100);
    EXPECT_FALSE(pane->state().loading);
    EXPECT_EQ(pane->state().currentFolder, f.remote);

    // A file in the wide layout opens nothing; the parent row has no menu and cannot be deleted.
    downTo(pane, "a.txt");
    type(Qt::Key_Return);
    type(Qt::Key_Home);
    type(Qt::Key_Delete);
    type(Qt::Key_F10, Qt::ShiftModifier);
    QTest::qWait(100);
    EXPECT_FALSE(shownIn<HSheet>(f.window));
    EXPECT_FALSE(shownIn<HMenu>(f.window));
    EXPECT_FALSE(f.confirm());

    // The keys go on from a row tapped with the pointer.
    const QRect tapped = list->visualRect(list->model()->index(*list->rowOf("a.txt"), 0));
    // Clicks 120 pixels into the row at its vertical centre. The tapped row becomes current, and
    // Down continues from it.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(tapped.left() + 120, tapped.center().y()));
    EXPECT_EQ(currentName(pane), "a.txt");
    type(Qt::Key_Down);
    EXPECT_EQ(currentName(pane), "b.txt");
}

// A folder's row menu has no copy entry. A file's menu offers to copy it to the other side, named
// "This device" or the host label. Both copies end in a snack and a new listing on the target
// side.
TEST(SftpViewKeys, CopiesFilesBothWaysFromTheRowMenu) {
    ViewFixture f;
    writeSharedFile(f.remote + "/report.txt", "from the host");
    QDir(f.remote).mkdir("logs");
    writeSharedFile(f.local + "/notes.md", "from the device");
    // No settle here, because keysInto settles both panes before the keys start.
    f.view->localPane()->refresh();
    keysInto(f, f.view->remotePane());
    downTo(f.view->remotePane(), "logs");
    type(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HMenu>(f.window) != nullptr; }));
    // A folder does not travel.
    EXPECT_EQ(menuLabels(shownIn<HMenu>(f.window)), QStringList({"Rename logs", "Delete logs"}));
    type(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HMenu>(f.window) == nullptr; }));
    // Escape closes the menu and gives focus back to the rows it came from.
    EXPECT_EQ(QApplication::focusWidget(), f.view->remotePane()->listView());

    downTo(f.view->remotePane(), "report.txt");
    type(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HMenu>(f.window) != nullptr; }));
    EXPECT_EQ(menuLabels(shownIn<HMenu>(f.window)),
              QStringList({"Copy to This device", "Rename report.txt", "Delete report.txt"}));
    grab(&f.window, "sftp-keys-row-menu");
    pickFromMenu(f.window, "Copy to This device");
    EXPECT_EQ(f.nextSnack(), "Saved report.txt");
    EXPECT_EQ(readFileOrMissing(f.local + "/report.txt"), "from the host");
    EXPECT_TRUE(waitUntil([&] { return f.names(f.view->localPane()).contains("report.txt"); }));

    tabIntoRows(f.view->localPane());
    downTo(f.view->localPane(), "notes.md");
    menuKey();
    pickFromMenu(f.window, "Copy to web-1");
    EXPECT_EQ(f.nextSnack(), "Uploaded notes.md");
    EXPECT_EQ(readFileOrMissing(f.remote + "/notes.md"), "from the device");
    EXPECT_TRUE(waitUntil([&] { return f.names(f.view->remotePane()).contains("notes.md"); }));
}

// Renaming from the menu key opens a sheet whose field takes focus. Ctrl+A selects its text so the
// typing replaces it. After the rename, the current row is the renamed one; after a delete, it is
// the row just above.
TEST(SftpViewKeys, RenamesAndDeletesOnTheHostFromTheKeyboard) {
    ViewFixture f;
    writeSharedFile(f.remote + "/keep.txt", "k");
    writeSharedFile(f.remote + "/old.txt", "o");
    FilePane* pane = f.view->remotePane();
    FileListView* list = keysInto(f, pane);
    downTo(pane, "old.txt");

    menuKey();
    pickFromMenu(f.window, "Rename old.txt");
    ASSERT_TRUE(waitUntil([&] { return shownIn<HSheet>(f.window) != nullptr; }));
    auto* field = shownIn<HSheet>(f.window)->findChild<HTextField*>("nameField");
    ASSERT_TRUE(waitUntil([&] { return field->lineEdit()->hasFocus(); }));
    // Selects all of the old name, so the typed name replaces it instead of being added to it.
    type(Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), "zed.txt");
    type(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return f.names(pane) == "..,keep.txt,zed.txt"; }));
    EXPECT_EQ(readFileOrMissing(f.remote + "/zed.txt"), "o");
    EXPECT_FALSE(QFileInfo::exists(f.remote + "/old.txt"));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list; }));
    EXPECT_EQ(currentName(pane), "zed.txt");  // the renamed row's place

    // Delete asks first; the destructive question focuses neither button, so Tab to it.
    type(Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return f.confirm() != nullptr; }));
    EXPECT_EQ(f.confirm()->titleText()->text(), "Delete zed.txt?");
    // Presses Tab up to four times until the confirm button has focus; the ASSERT after the loop
    // catches a case where it never does.
    for (int i = 0; i < 4 && QApplication::focusWidget() != f.confirm()->confirmButton(); ++i)
        type(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), f.confirm()->confirmButton());
    type(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return f.names(pane) == "..,keep.txt"; }));
    EXPECT_FALSE(QFileInfo::exists(f.remote + "/zed.txt"));
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == list; }));
    EXPECT_EQ(currentName(pane), "keep.txt");  // the next row up takes the deleted one's place
}

// In the compact layout the row menu offers no copy. Return opens the file's action sheet, and
// Escape closes it and returns focus to the rows. Reaching saveOrShare by Tab and pressing Return
// downloads the file and shares it.
TEST(SftpViewKeys, CompactEnterOpensTheFileActionsAndSavesFromThem) {
    ViewFixture f(700);
    // Not a name saved before: the private folder lives as long as the program.
    writeSharedFile(f.remote + "/shot.txt", "bytes");
    FilePane* pane = f.view->remotePane();
    FileListView* list = keysInto(f, pane);
    downTo(pane, "shot.txt");
    type(Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HMenu>(f.window) != nullptr; }));
    // Nothing drags here, so nothing is copied across from the menu either.
    EXPECT_EQ(menuLabels(shownIn<HMenu>(f.window)), QStringList({"Rename shot.txt", "Delete shot.txt"}));
    type(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HMenu>(f.window) == nullptr; }));

    type(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HSheet>(f.window) != nullptr; }));
    HSheet* sheet = shownIn<HSheet>(f.window);
    EXPECT_EQ(sheet->titleText()->text(), "shot.txt");
    type(Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HSheet>(f.window) == nullptr; }));
    EXPECT_EQ(QApplication::focusWidget(), list);

    type(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shownIn<HSheet>(f.window) != nullptr; }));
    auto* save = shownIn<HSheet>(f.window)->findChild<HButton*>("saveOrShare");
    ASSERT_TRUE(save);
    // Presses Tab up to six times until the save button has focus.
    for (int i = 0; i < 6 && QApplication::focusWidget() != save; ++i) type(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), save);
    type(Qt::Key_Return);
    EXPECT_EQ(f.nextSnack(), "Downloaded shot.txt");
    ASSERT_EQ(f.sharer->shared.size(), 1);
    EXPECT_EQ(readFileOrMissing(f.sharer->shared[0]), "bytes");
}

namespace {

// Real pointer input from outside the program: a press on `from`, a slow drag, a release on `to`.
void dragWithPointer(QPoint from, QPoint to) {
    QStringList args = {"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"};
    for (int step = 1; step <= 8; ++step) {
        const QPoint at = from + (to - from) * step / 8;
        args << "sleep"
             << "0.15"
             << "mousemove" << QString::number(at.x()) << QString::number(at.y());
    }
    args << "sleep"
         << "0.6"
         << "mouseup"
         << "1";
    ASSERT_TRUE(QProcess::startDetached("xdotool", args));
}

// A point 120 pixels into the row at its vertical centre, mapped to global coordinates for the
// pointer tool. A missing row gives a null point.
QPoint rowCentre(FilePane* pane, const QString& name) {
    FileListView* list = pane->listView();
    const auto row = list->rowOf(name);
    if (!row) return {};
    const QRect rect = list->visualRect(list->model()->index(*row, 0));
    return list->viewport()->mapToGlobal(QPoint(rect.left() + 120, rect.center().y()));
}

}  // namespace

// Under Xvfb (QT_QPA_PLATFORM=xcb): the drags a person makes, with the real drag and drop.
TEST(SftpViewRealWindow, DragsFilesBetweenThePanesWithThePointer) {
    // The pointer tool drives an X display, so any other platform skips this test.
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs a real X display";
    ViewFixture f;
    // Puts the window at the screen's origin so the global points computed from it match where the
    // pointer goes.
    f.window.move(0, 0);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.window));
    writeSharedFile(f.remote + "/server.log", QByteArray(512 * 1024, 's'));
    writeSharedFile(f.local + "/upload-me.txt", "from the device");
    f.view->remotePane()->refresh();
    f.view->localPane()->refresh();
    f.settle();
    grab(&f.window, "real-1-browse");

    // Mid-drag the target pane lights up; timers still run inside the drag.
    QTimer::singleShot(1100, &f.window, [&] { grab(&f.window, "real-2-dragging-down"); });
    dragWithPointer(rowCentre(f.view->remotePane(), "server.log"),
                    f.view->localPane()->mapToGlobal(f.view->localPane()->rect().center()));
    EXPECT_EQ(f.nextSnack(), "Saved server.log");
    EXPECT_EQ(readFileOrMissing(f.local + "/server.log"), QByteArray(512 * 1024, 's'));
    ASSERT_TRUE(waitUntil([&] { return f.names(f.view->localPane()).contains("server.log"); }));
    grab(&f.window, "real-3-downloaded");

    QTimer::singleShot(1100, &f.window, [&] { grab(&f.window, "real-4-dragging-up"); });
    dragWithPointer(rowCentre(f.view->localPane(), "upload-me.txt"),
                    f.view->remotePane()->mapToGlobal(f.view->remotePane()->rect().center()));
    EXPECT_EQ(f.nextSnack(), "Uploaded upload-me.txt");
    EXPECT_EQ(readFileOrMissing(f.remote + "/upload-me.txt"), "from the device");
    ASSERT_TRUE(waitUntil([&] { return f.names(f.view->remotePane()).contains("upload-me.txt"); }));
    grab(&f.window, "real-5-uploaded");
}
