/*
 * Checks the file pane and the helpers under it: human-readable sizes, entry sorting and
 * descriptions, how previews classify bytes and how much they will read, then a FilePane shown in
 * a real window over a temporary home folder. PaneFixture points HOME and XDG_CACHE_HOME into its
 * QTemporaryDir before the pane is built, so the pane opens that folder. It also records every
 * drop the pane hands to its actions. Most pane tests change files on disk and then call reload or
 * load. They wait in settle until the pane's state stops loading, and only then check rows,
 * sheets, confirm dialogs, snack bars or the disk.
 */
#include "features/files/file_pane.h"
#include "core/files/local_file_source.h"
#include "design/components/confirm_action.h"
#include "design/components/h_button.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/text_styles.h"
#include "features/files/file_list_view.h"
#include "features/files/file_listing.h"
#include "features/files/file_preview.h"
#include "support/run_task.h"
#include "support/screenshots.h"

#include <QBuffer>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// Creates or truncates the file and writes the bytes. If the file cannot be opened, ASSERT_TRUE
// fails the test but returns only from this helper, so the caller keeps running.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Names in the pane's state order, including the ".." parent row when it is listed, so comparisons
// see the list as it is shown.
QStringList rowNames(const FilePane& pane) {
    QStringList out;
    for (const FileEntry& e : pane.state().entries) out << e.name;
    return out;
}

// A shown window around a pane over a local folder.
struct PaneFixture {
    // Owns the whole tree: home and cache both live under it and are removed along with the
    // fixture.
    QTemporaryDir root;
    // Parent of the pane, so the pane is deleted with it under Qt's parent ownership.
    QWidget window;
    FilePane* pane = nullptr;
    // Each drag and target folder the pane passed to onEntryDrop, in arrival order.
    std::vector<std::pair<FileDrag, QString>> entryDrops;
    // Each list of desktop paths and target folder the pane passed to onPathDrop, in arrival
    // order.
    std::vector<std::pair<QStringList, QString>> pathDrops;

    // The width picks the layout. The default of 1000 gives the wide layout, where rows drag and a
    // file tap does nothing; 600 gives the compact one, where a tap opens the file's actions.
    explicit PaneFixture(std::shared_ptr<FileSource> source = std::make_shared<LocalFileSource>(),
                         int width = 1000) {
        // Not the folder itself: the toolkit keeps caches in a home folder.
        home = root.filePath("home");
        QDir().mkpath(home);
        // Must happen before the pane exists, because the pane lists HOME first, as
        // OpensHomeSortedAndWalksFolders checks right after construction.
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_CACHE_HOME", root.filePath("cache").toUtf8());
        window.resize(width, 700);
        FilePaneActions actions;
        // Captures this, so the recorded drops go into the fixture's own vectors.
        actions.onEntryDrop = [this](FileDrag d, QString f) {
            entryDrops.emplace_back(std::move(d), std::move(f));
        };
        actions.onPathDrop = [this](QStringList p, QString f) {
            pathDrops.emplace_back(std::move(p), std::move(f));
        };
        // Owned by the window through the parent pointer; the fixture keeps only a plain pointer.
        pane = new FilePane(std::move(source), std::move(actions), &window);
        pane->setGeometry(0, 0, width, 700);
        window.show();
        // Waits for the first listing of home, so each test starts from a settled pane.
        settle();
    }
    void settle() const {
        // An EXPECT rather than an ASSERT: if loading never ends, the test is marked failed but
        // goes on to its own checks.
        EXPECT_TRUE(waitUntil([&] { return !pane->state().loading; }));
    }
    void reload() const {
        // Lists the current folder again; tests call it after changing files on disk, which the
        // pane does not notice by itself.
        pane->refresh();
        settle();
    }
    // Closed overlays hide at once and go later.
    HSheet* sheet() const { return shown<HSheet>(); }
    HConfirmDialog* confirm() const { return shown<HConfirmDialog>(); }
    // Returns the first visible child of type T, or null. Hidden children are skipped, so null
    // means no such overlay is open right now.
    template <typename T>
    T* shown() const {
        for (T* t : window.findChildren<T*>())
            if (t->isVisible()) return t;
        return nullptr;
    }
    // An empty name gives home itself; otherwise the name is joined under home with "/".
    QString path(const QString& name = {}) const { return name.isEmpty() ? home : home + "/" + name; }
    QString home;
};

// Sends a drag-enter at the target's centre and returns whether it was accepted. Only when drop is
// asked for and the enter was accepted does it also send a drop at the same point. The events go
// straight through sendEvent, so no real drag runs and no leave follows; tests call leave
// themselves.
bool sendDrag(QWidget* target, QMimeData* data, bool drop) {
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    const bool accepted = enter.isAccepted();
    if (drop && accepted) {
        QDropEvent dropped(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropped);
    }
    return accepted;
}

// Saves a screenshot of the widget into the "files" set under the given name.
void grab(QWidget* widget, const QString& name) {
    saveShot(widget, QStringLiteral("files"), name);
}

// Ends a drag begun by sendDrag without dropping, so the pane clears its drag highlight and hint.
void leave(QWidget* target) {
    QDragLeaveEvent left;
    QCoreApplication::sendEvent(target, &left);
}

}  // namespace

TEST(HumanSize, RoundsByTheUnit) {
    const std::pair<std::int64_t, const char*> cases[] = {{0, "0 B"},
                                                          {1023, "1023 B"},
                                                          {1024, "1.0 KB"},
                                                          {1536, "1.5 KB"},
                                                          {10239, "10.0 KB"},
                                                          {10240, "10 KB"},
                                                          {1048575, "1024 KB"},
                                                          {1048576, "1.0 MB"},
                                                          {5LL << 30, "5.0 GB"},
                                                          {2048LL << 40, "2048 TB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(humanSize(bytes), text) << bytes;
}

// ".." comes first, then folders, then files, each group by name with case ignored. "alpha" lands
// before "Zeta", and "_x" before "A.txt" fixes where punctuation falls among letters once case is
// ignored.
TEST(FileListing, SortsParentThenFoldersThenNamesIgnoringCase) {
    std::vector<FileEntry> entries = {{.name = "b.txt"},
                                      {.name = "Zeta", .isDir = true},
                                      {.name = "A.txt"},
                                      {.name = "..", .isDir = true},
                                      {.name = "alpha", .isDir = true},
                                      {.name = "_x"}};
    sortEntries(entries);
    QStringList names;
    for (const auto& e : entries) names << e.name;
    EXPECT_EQ(names, QStringList({"..", "alpha", "Zeta", "_x", "A.txt", "b.txt"}));
}

// A file gives its size, two spaces, a middle dot, two spaces, then the time in month-day-year
// with a 12-hour clock, so 15:07 reads "3:07 PM". A folder gives the time alone, and a parent row
// with no time gives an empty string.
TEST(FileListing, DescribesSizeAndTimeInUsStyle) {
    const QDateTime when(QDate(2024, 3, 5), QTime(15, 7));
    EXPECT_EQ(describeEntry({.name = "f", .size = 1536, .modified = when}), "1.5 KB  ·  Mar 5, 2024 3:07 PM");
    EXPECT_EQ(describeEntry({.name = "d", .isDir = true, .modified = when}), "Mar 5, 2024 3:07 PM");
    EXPECT_EQ(describeEntry({.name = "..", .isDir = true}), "");
}

// The two zero-byte cases bracket the scan window. A zero at index 7998 of 7999 bytes makes the
// file binary, while a zero only at index 8000 leaves it text, so the scan covers exactly the
// first 8000 bytes. Image detection goes by extension with case ignored, and an image file that
// fails to decode is undecodable rather than binary.
TEST(FilePreview, ChoosesImageBinaryOrTextAtTheBoundaries) {
    using Kind = PreviewContent::Kind;
    QByteArray zeroLast(7999, 'a');
    zeroLast[7998] = '\0';
    QByteArray zeroAt8000(8001, 'a');
    zeroAt8000[8000] = '\0';
    QByteArray png;
    {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // Five characters over the text limit, just enough to force the cut.
    const QByteArray longText(kPreviewTextLimit + 5, 'x');
    struct Case {
        const char* name;
        QString file;
        QByteArray bytes;
        Kind kind;
    } cases[] = {
        {"zero as last of 7999", "notes.txt", zeroLast, Kind::binary},
        {"only zero at 8000", "notes.txt", zeroAt8000, Kind::text},
        {"no extension, text", "README", "hello", Kind::text},
        {"no extension, binary", "blob", QByteArray("a\0b", 3), Kind::binary},
        {"upper-case image", "SHOT.PNG", png, Kind::image},
        {"broken image", "shot.jpg", "not an image", Kind::undecodable},
        {"empty", "empty.txt", "", Kind::empty},
        {"long text", "long.log", longText, Kind::text},
    };
    // SCOPED_TRACE tags each failure with the case name, since every case goes through the same
    // EXPECT.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PreviewContent p = previewContentOf(c.file, c.bytes);
        EXPECT_EQ(p.kind, c.kind);
    }
    const PreviewContent cut = previewContentOf("long.log", longText);
    // The cut keeps exactly kPreviewTextLimit characters and then adds a blank line and a note.
    EXPECT_EQ(cut.text, QString(kPreviewTextLimit, 'x') + "\n\n(Showing the first 100K characters.)");
    // A lone 0xFF byte is not valid UTF-8, and it decodes to the Unicode replacement character.
    EXPECT_EQ(previewContentOf("b", QByteArray("\xff", 1)).text, QString(QChar(0xFFFD)));
    EXPECT_EQ(previewContentOf("e", "").text, "This file is empty.");
}

// A file of exactly kPreviewLimit bytes is read whole. One more byte is refused with
// kPreviewTooLarge, whether the refusal comes from the listed size or, when no size is listed,
// from what was read.
TEST(FilePreview, ReadsUpToFiveMegabytesAndNoMore) {
    QTemporaryDir dir;
    put(dir.filePath("exact"), QByteArray(kPreviewLimit, 'a'));
    put(dir.filePath("over"), QByteArray(kPreviewLimit + 1, 'a'));
    LocalFileSource source;
    // entryOf returns an optional entry, dereferenced here because the file was just written.
    EXPECT_EQ(runTask(readForPreview(source, *LocalFileSource::entryOf(dir.filePath("exact")))).size(),
              kPreviewLimit);
    struct Case {
        const char* name;
        FileEntry entry;
    } refused[] = {
        {"listed size over", *LocalFileSource::entryOf(dir.filePath("over"))},
        {"no size listed", {.name = "over", .path = dir.filePath("over")}},
        // Refused before any reading: the path does not even exist.
        {"listed size over, nothing read",
         {.name = "gone", .path = dir.filePath("gone"), .size = kPreviewLimit + 1}},
    };
    // Each refused case must throw FileOpFailure. If the read returns instead, ADD_FAILURE records
    // it.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        try {
            runTask(readForPreview(source, c.entry));
            ADD_FAILURE() << "read";
        } catch (const FileOpFailure& f) {
            EXPECT_EQ(f.message(), kPreviewTooLarge);
        }
    }
}

// The pane starts at HOME and the path bar shows that folder. A tap on a folder row opens it, and
// a tap on ".." goes back up.
TEST(FilePane, OpensHomeSortedAndWalksFolders) {
    PaneFixture f;
    EXPECT_EQ(f.pane->state().currentFolder, f.path());
    EXPECT_EQ(f.pane->pathText(), f.path());
    const QString work = f.path("work");
    QDir(work).mkpath("Docs/inner");
    put(work + "/b.txt", "b");
    put(work + "/A.txt", "a");
    f.pane->load(work);
    f.settle();
    EXPECT_EQ(rowNames(*f.pane), QStringList({"..", "Docs", "A.txt", "b.txt"}));

    FileListView* list = f.pane->listView();
    list->press(*list->rowOf("Docs"), FileRowDelegate::Part::row);
    f.settle();
    EXPECT_EQ(f.pane->state().currentFolder, work + "/Docs");
    list->press(*list->rowOf(".."), FileRowDelegate::Part::row);
    f.settle();
    EXPECT_EQ(f.pane->state().currentFolder, work);

    // Tapping a file in the wide layout does nothing.
    list->press(*list->rowOf("A.txt"), FileRowDelegate::Part::row);
    // Gives a sheet time to appear if a tap had opened one, so the check that none is shown has
    // weight.
    QTest::qWait(50);
    EXPECT_FALSE(f.sheet());
    EXPECT_EQ(f.pane->state().currentFolder, work);
}

// Forty files are enough to need a vertical scroll bar. At each width the second model row, the
// first after "..", must be exactly as wide as the viewport, so the rows give up the scroll bar's
// room and never cause horizontal scrolling.
TEST(FilePane, RowsFitTheListWithoutAHorizontalScrollBar) {
    PaneFixture f;
    const QString many = f.path("many");
    QDir().mkpath(many);
    for (int i = 0; i < 40; ++i) put(many + QStringLiteral("/file-%1.txt").arg(i), "x");
    f.pane->load(many);
    f.settle();
    FileListView* list = f.pane->listView();
    // Narrower, wider, narrower again: the rows follow each width, and the vertical scroll
    // bar that forty rows need takes its room from them.
    for (int width : {420, 700, 360}) {
        f.pane->resize(width, 700);
        // Lets the resize and the relayout it causes run before anything is measured.
        QCoreApplication::processEvents();
        ASSERT_TRUE(list->verticalScrollBar()->isVisible()) << width;
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << width;
        EXPECT_EQ(list->visualRect(f.pane->listView()->model()->index(1, 0)).width(),
                  list->viewport()->width())
            << width;
    }
}

TEST(FilePane, TheListNeverScrollsSidewaysAndTheDragChipKeepsShortNames) {
    PaneFixture f;
    const QString work = f.path("wide");
    QDir().mkpath(work);
    put(work + "/" + QString(200, QLatin1Char('w')) + ".log", "x");
    put(work + "/a.txt", "a");
    f.pane->load(work);
    f.settle();
    FileListView* list = f.pane->listView();
    QCoreApplication::processEvents();
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // The chip is wide enough for the whole of a short name, measured to the fraction.
    const QFontMetricsF metrics(TextStyles::body.font());
    for (const QString& name :
         {QStringLiteral("a.txt"), QStringLiteral("iiii.ll"), QStringLiteral("WWW.md")}) {
        const QPixmap chip = FileListView::dragChip(name, list);
        // Dividing by the device pixel ratio turns the pixmap's pixel width into logical units,
        // the units the font metrics measure in.
        const double width = chip.width() / chip.devicePixelRatio();
        EXPECT_GE(width - (12 + 16 + 8 + 14), metrics.horizontalAdvance(name)) << name.toStdString();
    }
}

// The pane lists the sub folder, then the folder is removed behind its back and the pane reloads.
// The error names the folder, currentFolder stays on it, and the error panel shows. Loading home
// afterwards clears the error.
TEST(FilePane, AFailedListingKeepsTheFolderAndOffersARetry) {
    PaneFixture f;
    QDir(f.path()).mkdir("sub");
    f.reload();
    const QString sub = f.path("sub");
    f.pane->load(sub);
    f.settle();
    QDir(sub).removeRecursively();
    f.reload();
    ASSERT_TRUE(f.pane->state().error);
    EXPECT_EQ(*f.pane->state().error, "There is no folder at " + sub + ".");
    EXPECT_EQ(f.pane->state().currentFolder, sub);
    EXPECT_TRUE(f.window.findChild<QWidget*>("paneError")->isVisible());
    grab(&f.window, "pane-error");
    f.pane->load(f.path());
    f.settle();
    EXPECT_FALSE(f.pane->state().error);
}

// Home starts empty, so the empty note shows. Only a drag-enter is sent, and it turns the hint to
// the drop text through desktopDragOver; leave turns it back.
TEST(FilePane, EmptyFolderNoteFollowsDrags) {
    PaneFixture f;
    auto* hint = f.window.findChild<HText*>("emptyHint");
    EXPECT_TRUE(f.window.findChild<QWidget*>("emptyNote")->isVisible());
    EXPECT_EQ(hint->text(), "Drag files here to copy them");

    QMimeData desktop;
    desktop.setUrls({QUrl::fromLocalFile("/etc/hostname")});
    EXPECT_TRUE(sendDrag(f.pane, &desktop, false));
    EXPECT_TRUE(f.pane->state().desktopDragOver);
    EXPECT_EQ(hint->text(), "Drop to copy here");
    leave(f.pane);
    EXPECT_FALSE(f.pane->state().desktopDragOver);
    EXPECT_EQ(hint->text(), "Drag files here to copy them");
}

// The drag from this pane and the one built here both carry the same file from a LocalFileSource.
// Only the source object differs, so the pane refuses drags by which source instance they come
// from, not by the kind of source.
TEST(FilePane, TakesOtherPanesFilesAndDesktopFilesButNotItsOwn) {
    auto own = std::make_shared<LocalFileSource>();
    PaneFixture f(own);
    put(f.path("mine.txt"), "x");
    f.reload();
    const FileEntry mine = *LocalFileSource::entryOf(f.path("mine.txt"));
    FileListView* list = f.pane->listView();

    // Dragging from this pane: its own source is refused, no highlight.
    std::unique_ptr<QMimeData> fromHere(list->dragDataFor(*list->rowOf("mine.txt")));
    ASSERT_TRUE(fromHere);
    EXPECT_FALSE(sendDrag(f.pane, fromHere.get(), true));
    EXPECT_FALSE(f.pane->highlighted());
    // The parent entry and folders do not drag at all.
    QDir(f.path()).mkdir("folder");
    f.reload();
    EXPECT_FALSE(list->dragDataFor(*list->rowOf("..")));
    EXPECT_FALSE(list->dragDataFor(*list->rowOf("folder")));

    auto other = std::make_shared<LocalFileSource>();
    FileDragMime fromThere(FileDrag{other, mine});
    // Checked with drop=false so the highlight can be seen while the drag is over the pane; leave
    // clears it before the real drop.
    EXPECT_TRUE(sendDrag(f.pane, &fromThere, false));
    EXPECT_TRUE(f.pane->highlighted());
    leave(f.pane);
    EXPECT_TRUE(sendDrag(f.pane, &fromThere, true));
    ASSERT_EQ(f.entryDrops.size(), 1u);
    EXPECT_EQ(f.entryDrops[0].first.entry, mine);
    // The drop target is the pane's current folder, which is home here.
    EXPECT_EQ(f.entryDrops[0].second, f.path());
    FileDragMime parent(FileDrag{other, {.name = "..", .path = "/", .isDir = true}});
    EXPECT_FALSE(sendDrag(f.pane, &parent, true));

    QMimeData desktop;
    // The folder URL is passed on along with the file, in the given order. This pane hands both
    // paths to onPathDrop unfiltered.
    desktop.setUrls({QUrl::fromLocalFile("/etc/hostname"), QUrl::fromLocalFile("/etc")});
    EXPECT_TRUE(sendDrag(f.pane, &desktop, true));
    ASSERT_EQ(f.pathDrops.size(), 1u);
    EXPECT_EQ(f.pathDrops[0].first, QStringList({"/etc/hostname", "/etc"}));
    EXPECT_FALSE(f.pane->state().desktopDragOver);
    // A desktop drop reaches only onPathDrop, so the entry drop count stays at one.
    EXPECT_EQ(f.entryDrops.size(), 1u);
}

// At 600 wide rows give no drag data. A tap opens the file's action sheet, and its preview action
// replaces the sheet's content with the preview text.
TEST(FilePane, NothingDragsInTheCompactLayout) {
    PaneFixture f(std::make_shared<LocalFileSource>(), 600);
    put(f.path("a.txt"), "a");
    f.reload();
    FileListView* list = f.pane->listView();
    EXPECT_FALSE(list->dragDataFor(*list->rowOf("a.txt")));
    // A tap opens the file's actions instead.
    list->press(*list->rowOf("a.txt"), FileRowDelegate::Part::row);
    // The sheet opens asynchronously, so the test waits for a visible one.
    ASSERT_TRUE(waitUntil([&] { return f.sheet() != nullptr; }));
    EXPECT_EQ(f.sheet()->titleText()->text(), "a.txt");
    EXPECT_FALSE(f.sheet()->findChild<HButton*>("saveOrShare"));  // no save action given
    grab(&f.window, "pane-compact-file-actions");
    QTest::mouseClick(f.sheet()->findChild<HButton*>("previewAction"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] {
        auto* s = f.sheet();
        return s && s->findChild<QWidget*>("previewText");
    }));
    grab(&f.window, "pane-compact-preview");
}

// Blank names, spaces only, and the same name with or without padding all leave the file alone. A
// new name with padding is trimmed and used.
TEST(FilePane, RenamesOnlyToANewNonBlankName) {
    PaneFixture f;
    put(f.path("old.txt"), "x");
    f.reload();
    FileListView* list = f.pane->listView();
    const auto answer = [&](const QString& text) {
        // entries[1] is read again on each call, so it names the single file under whatever name
        // it has now.
        list->press(*list->rowOf(f.pane->state().entries[1].name), FileRowDelegate::Part::rename);
        EXPECT_TRUE(waitUntil([&] { return f.sheet() != nullptr; }));
        HSheet* sheet = f.sheet();
        EXPECT_EQ(sheet->titleText()->text(), "Rename " + f.pane->state().entries[1].name);
        auto* field = sheet->findChild<HTextField*>("nameField");
        EXPECT_EQ(field->text(), f.pane->state().entries[1].name);
        field->lineEdit()->setText(text);
        QTest::mouseClick(sheet->findChild<HButton*>("nameConfirm"), Qt::LeftButton);
        // Waits for the sheet to close, gives any rename a moment, then waits for the relisting,
        // so the disk and the rows are checked after the work is done.
        EXPECT_TRUE(waitUntil([&] { return f.sheet() == nullptr; }));
        QTest::qWait(50);
        f.settle();
    };
    for (const QString& unchanged : {QString(), QString("   "), QString("old.txt"), QString(" old.txt ")}) {
        answer(unchanged);
        EXPECT_EQ(QDir(f.path()).entryList(QDir::Files), QStringList({"old.txt"})) << unchanged.toStdString();
    }
    answer("  new.txt ");
    EXPECT_EQ(QDir(f.path()).entryList(QDir::Files), QStringList({"new.txt"}));
    EXPECT_EQ(rowNames(*f.pane), QStringList({"..", "new.txt"}));
}

// A refused name keeps the sheet open, shows the reason on the field, and keeps what was typed. An
// absolute path inside home is still refused for its "/". " .. " is trimmed to "..". Taken names
// are refused for files and folders alike.
TEST(FilePane, ANameThatIsAPathOrTakenKeepsTheFormOpenWithTheReason) {
    PaneFixture f;
    QDir(f.path()).mkpath("zeta");
    put(f.path("alpha.txt"), "eleven byte");
    put(f.path("big.bin"), QByteArray(64 * 1024, 'b'));
    f.reload();
    // Returns the field so the caller can read its error after the confirm click.
    const auto typeInto = [&](const QString& text) {
        EXPECT_TRUE(waitUntil([&] { return f.sheet() != nullptr; }));
        auto* field = f.sheet()->findChild<HTextField*>("nameField");
        field->lineEdit()->setText(text);
        QTest::mouseClick(f.sheet()->findChild<HButton*>("nameConfirm"), Qt::LeftButton);
        return field;
    };
    struct Case {
        QString typed;
        const char* reason;
    } cases[] = {
        {"zeta/alpha-moved", "A name cannot contain \"/\". Type the name alone, without a folder."},
        {f.path("zeta/out.txt"), "A name cannot contain \"/\". Type the name alone, without a folder."},
        {" .. ", "\".\" and \"..\" cannot be used as names."},
        {"big.bin", "There is already an item named big.bin here. Choose another name."},
        {"zeta", "There is already an item named zeta here. Choose another name."},
    };
    FileListView* list = f.pane->listView();
    for (const Case& c : cases) {
        list->press(*list->rowOf("alpha.txt"), FileRowDelegate::Part::rename);
        HTextField* field = typeInto(c.typed);
        QTest::qWait(50);
        ASSERT_NE(f.sheet(), nullptr) << c.typed.toStdString();
        EXPECT_EQ(field->error(), c.reason) << c.typed.toStdString();
        EXPECT_EQ(field->text(), c.typed);  // nothing typed is lost
        if (c.typed == "zeta/alpha-moved") grab(&f.window, "pane-rename-refused");
        QTest::mouseClick(f.sheet()->findChild<HButton*>("nameCancel"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return f.sheet() == nullptr; }));
    }
    // New folder runs the same name checks as rename; here only the presence of a reason is
    // checked.
    for (const QString& typed : {QString("zeta/made"), QString("."), QString("alpha.txt")}) {
        f.pane->newFolder();
        HTextField* field = typeInto(typed);
        QTest::qWait(50);
        ASSERT_NE(f.sheet(), nullptr) << typed.toStdString();
        EXPECT_FALSE(field->error().isEmpty()) << typed.toStdString();
        QTest::mouseClick(f.sheet()->findChild<HButton*>("nameCancel"), Qt::LeftButton);
        ASSERT_TRUE(waitUntil([&] { return f.sheet() == nullptr; }));
    }
    // After every refusal the tree is unchanged: the same three entries, zeta still empty, and
    // big.bin still 64 KiB.
    EXPECT_EQ(QDir(f.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({"alpha.txt", "big.bin", "zeta"}));
    EXPECT_TRUE(QDir(f.path("zeta")).isEmpty());
    EXPECT_EQ(QFileInfo(f.path("big.bin")).size(), 64 * 1024);
}

// late.bin is not in the listing, so the form cannot refuse it. The rename fails at the source,
// the reason arrives as a snack, and neither file changes.
TEST(FilePane, ARenameOntoANameThatAppearedSinceTheListingSaysWhy) {
    PaneFixture f;
    put(f.path("alpha.txt"), "eleven byte");
    f.reload();
    put(f.path("late.bin"), QByteArray(64 * 1024, 'b'));  // not listed yet
    FileListView* list = f.pane->listView();
    list->press(*list->rowOf("alpha.txt"), FileRowDelegate::Part::rename);
    ASSERT_TRUE(waitUntil([&] { return f.sheet() != nullptr; }));
    f.sheet()->findChild<HTextField*>("nameField")->lineEdit()->setText("late.bin");
    QTest::mouseClick(f.sheet()->findChild<HButton*>("nameConfirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !HSnackBar::showingIn(&f.window).isEmpty(); }));
    EXPECT_EQ(HSnackBar::showingIn(&f.window).first()->message(),
              "There is already an item named late.bin here. Choose another name.");
    EXPECT_EQ(QFileInfo(f.path("late.bin")).size(), 64 * 1024);
    EXPECT_TRUE(QFileInfo(f.path("alpha.txt")).isFile());
}

// Deleting asks first, with wording that depends on the kind of entry. Removing a folder that is
// not empty fails, the failure message shows as a snack, and the folder stays on disk.
TEST(FilePane, DeletesAfterConfirmingAndSaysWhyNot) {
    PaneFixture f;
    QDir(f.path()).mkpath("full/inside");
    put(f.path("gone.txt"), "x");
    f.reload();
    FileListView* list = f.pane->listView();
    list->press(*list->rowOf("gone.txt"), FileRowDelegate::Part::remove);
    ASSERT_TRUE(waitUntil([&] { return f.confirm() != nullptr; }));
    EXPECT_EQ(f.confirm()->titleText()->text(), "Delete gone.txt?");
    EXPECT_EQ(f.confirm()->messageText()->text(),
              "The file is removed from this device. This cannot be undone.");
    QTest::mouseClick(f.confirm()->confirmButton(), Qt::LeftButton);
    // Waits on the rows rather than on the dialog, because the delete and the relisting that
    // follows finish later.
    ASSERT_TRUE(waitUntil([&] { return rowNames(*f.pane) == QStringList({"..", "full"}); }));

    list->press(*list->rowOf("full"), FileRowDelegate::Part::remove);
    ASSERT_TRUE(waitUntil([&] { return f.confirm() != nullptr; }));
    EXPECT_EQ(
        f.confirm()->messageText()->text(),
        "The folder is removed from this device. This cannot be undone, and it only works when the folder "
        "is empty.");
    QTest::mouseClick(f.confirm()->confirmButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !HSnackBar::showingIn(&f.window).isEmpty(); }));
    EXPECT_EQ(HSnackBar::showingIn(&f.window).first()->message(), "Directory not empty");
    EXPECT_TRUE(QDir(f.path("full/inside")).exists());
}

// The sheet title names the source as "This device". The typed name is trimmed before the folder
// is made in the current one.
TEST(FilePane, MakesAFolderInTheCurrentOne) {
    PaneFixture f;
    f.pane->newFolder();
    ASSERT_TRUE(waitUntil([&] { return f.sheet() != nullptr; }));
    EXPECT_EQ(f.sheet()->titleText()->text(), "New folder on This device");
    f.sheet()->findChild<HTextField*>("nameField")->lineEdit()->setText(" made ");
    QTest::mouseClick(f.sheet()->findChild<HButton*>("nameConfirm"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return rowNames(*f.pane) == QStringList({"..", "made"}); }));
    EXPECT_TRUE(QDir(f.path("made")).exists());
}

// Builds the window by hand because the fixture creates home, while here HOME must not exist yet.
// The first listing fails and the path bar still says "Loading", since nothing has been listed.
// Once the folder exists, Try again lists HOME.
TEST(FilePane, TryAgainBeforeAnyListingLooksForTheFirstFolderAgain) {
    QTemporaryDir root;
    const QString home = root.filePath("not-yet");
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CACHE_HOME", root.filePath("cache").toUtf8());
    QWidget window;
    window.resize(1000, 700);
    // Passes empty actions, since this test makes no drops.
    auto* pane = new FilePane(std::make_shared<LocalFileSource>(), {}, &window);
    pane->setGeometry(0, 0, 1000, 700);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !pane->state().loading; }));
    EXPECT_EQ(pane->state().error.value_or(""), "There is no folder at " + home + ".");
    EXPECT_EQ(pane->pathText(), "Loading");
    QDir().mkpath(home);
    QTest::mouseClick(window.findChild<HButton*>("tryAgain"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !pane->state().loading && !pane->state().error; }));
    EXPECT_EQ(pane->state().currentFolder, home);
}
