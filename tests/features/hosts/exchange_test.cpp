// ssh_config import and export and known_hosts import against real files, the real vault,
// sshd, ssh -G and ssh-keyscan.
#include "hosts_world.h"

#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_key_value.h"
#include "design/components/h_overlay.h"
#include "design/components/h_progress.h"
#include "design/components/h_sheet.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/hosts/known_hosts_import.h"
#include "features/hosts/ssh_config_exchange.h"
#include "features/hosts/ssh_config_host_list.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace halvo::test {
namespace {

// Creates the parent folders first, so a path under a fresh temporary home works, and truncates
// any earlier contents. A failed open records a fatal failure that returns from this helper only;
// the calling test goes on.
void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// Gives an empty array when the file cannot be opened, so callers cannot tell a missing file from
// an empty one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Polls until some snack bar showing in the window carries exactly this message. A longer or
// shorter text never matches, so the tests spell out each message in full.
bool snackShows(const QString& message) {
    return waitUntil([&] {
        for (HSnackBar* snack : HSnackBar::showingIn(&window()))
            if (snack->message() == message) return true;
        return false;
    });
}

// Keeps the last match in the order HOverlay::openIn lists the overlays and skips any that are
// closing. That way a sheet still animating out after closeWith or dismiss is not mistaken for the
// open one. Returns null when nothing matches.
template <typename T>
T* openOverlay() {
    T* found = nullptr;
    for (HOverlay* o : HOverlay::openIn(&window()))
        if (auto* t = qobject_cast<T*>(o); t && !o->isClosing()) found = t;
    return found;
}

// Each test starts from an empty vault and a fresh temporary HOME. Only HOME and USER are set in
// the fake environment, and the fake dialogs' queued answers and recorded requests are emptied.
// Files a test writes under ssh() are therefore the only ones the code under test can find.
class ExchangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The vault is cleared before the new home is made, so nothing imported by an earlier test
        // is matched against this test's files.
        clearVault();
        home = std::make_unique<QTemporaryDir>();
        // Clearing first removes every other variable. Without that, a value left by an earlier
        // test could change where the code under test looks.
        world().environment->values.clear();
        world().environment->values[QStringLiteral("HOME")] = home->path();
        world().environment->values[QStringLiteral("USER")] = SshdServer::userName();
        world().dialogs->answers.clear();
        world().dialogs->openRequests.clear();
        world().dialogs->saveRequests.clear();
        // Kept as bytes so it can be spliced straight into the ssh_config text the tests write.
        port = QByteArray::number(world().sshd->port());
    }
    // The vault pins one key: the fixture sshd's Ed25519 key, under the address and port a
    // connection uses.
    void expectOnlyTheFixturesPin() {
        const auto pins = liveItems(VaultItemKind::knownHost);
        // Asserted before pins[0] is read, so an empty result fails here instead of indexing past
        // the end. Callers wrap this in ASSERT_NO_FATAL_FAILURE so that failure also stops the
        // test.
        ASSERT_EQ(pins.size(), 1u);
        const auto* pin = pins[0].as<KnownHostPayload>();
        EXPECT_EQ(pin->hostname, "127.0.0.1");
        EXPECT_EQ(pin->port, world().sshd->port());
        EXPECT_EQ(pin->keyType, "ssh-ed25519");
        EXPECT_EQ(QString::fromStdString(pin->fingerprint), world().sshd->hostKeyFingerprint());
    }
    void TearDown() override {
        // Overlays left open by a test are dismissed, and the wait of up to two seconds lets them
        // finish closing. This keeps openOverlay in the next test from finding a stale sheet.
        for (HOverlay* o : HOverlay::openIn(&window())) o->dismiss();
        waitUntil([] { return HOverlay::openIn(&window()).isEmpty(); }, std::chrono::seconds(2));
        closeSessions();
    }
    // For example, ssh("config") gives <temporary home>/.ssh/config.
    QString ssh(const QString& name) const { return QDir(home->path()).filePath(".ssh/" + name); }
    void writeKey() {
        // The fixture sshd's Ed25519 key pair is copied to id_test and id_test.pub, so
        // "IdentityFile ~/.ssh/id_test" in the written config names a key that sshd accepts.
        writeFile(ssh("id_test"), readFile(world().sshd->keys().ed25519Path));
        writeFile(ssh("id_test.pub"), QByteArray::fromStdString(world().sshd->keys().ed25519Public));
    }
    // Three hosts: a jump host and a host behind it sharing one key file, and one from an
    // included file that signs in with the agent.
    void writeConfig() {
        writeKey();
        // The Include comes before the first Host, so more.conf's "Host *" with "User halvotest"
        // also applies to inner, which names no User itself. The second IdentityFile names a file
        // that is never written.
        writeFile(ssh("config"),
                  "Include ~/.ssh/more.conf\nHost jump\n  HostName 127.0.0.1\n  Port " + port +
                      "\n  User halvotest\n  IdentityFile ~/.ssh/id_test\n"
                      "Host inner\n  HostName 127.0.0.1\n  Port " +
                      port +
                      "\n  ProxyJump jump\n  IdentityFile ~/.ssh/id_test\n  IdentityFile ~/.ssh/missing\n");
        // "1m30s" is read as 90 seconds and SetEnv keeps its written order, B before A. The import
        // test checks both. third names no IdentityFile.
        writeFile(ssh("more.conf"), "Host third\n  HostName 127.0.0.1\n  Port " + port +
                                        "\n  ServerAliveInterval 1m30s\n  SetEnv B=2 A=1\n"
                                        "Host *\n  User halvotest\n");
    }
    SshConfigImportSheet* openImport() {
        // launchImport is used rather than the task being awaited, because the task stays
        // suspended while the sheet is open.
        launchImport();
        SshConfigImportSheet* sheet = nullptr;
        // Waits until an open sheet holds the import sheet and that sheet has finished reading. If
        // the wait gives up, null is returned, so callers assert on the result.
        waitUntil([&] {
            HSheet* open = openOverlay<HSheet>();
            return open && (sheet = open->findChild<SshConfigImportSheet*>()) != nullptr && !sheet->reading();
        });
        return sheet;
    }
    void launchImport() {
        auto task = showSshConfigImport(&window(), container());
        // The task is kept in a shared_ptr in running so that the task object outlives this call.
        // The test never awaits it.
        running.push_back(std::make_shared<QCoro::Task<void>>(std::move(task)));
    }
    std::map<std::string, VaultItem> hostsByName() {
        std::map<std::string, VaultItem> out;
        // Keyed by item name, so two hosts with the same name would leave only the later one in
        // the map.
        for (const VaultItem& item : liveItems(VaultItemKind::host)) out[item.name()] = item;
        return out;
    }

    std::unique_ptr<QTemporaryDir> home;
    QByteArray port;
    std::vector<std::shared_ptr<QCoro::Task<void>>> running;
};

// A wheel turn over `widget` at `at`, handed on to the parents while no widget takes it, as
// the application does with a wheel turned by the user.
void wheelAt(QWidget* widget, QPoint at, int steps) {
    for (QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        // One notch is 120 units of angle delta. The minus sign makes positive steps scroll down;
        // the test passes -3 to scroll up.
        QWheelEvent wheel(QPointF(at), w->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -120 * steps),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // The event is marked ignored before it is sent, so isAccepted afterwards reports only
        // whether this widget took it.
        wheel.ignore();
        QApplication::sendEvent(w, &wheel);
        if (wheel.isAccepted()) return;
        // The point is moved into the parent's coordinates before the next widget up is tried. The
        // loop ends at the top-level window.
        at = w->mapToParent(at);
    }
}

TEST_F(ExchangeTest, ALongImportSheetScrollsUnderThePointerEndsAtItsButtonsAndShowsItsProgress) {
    QByteArray config;
    // Enough rows that the sheet must scroll. It also spans several import batches, as the
    // progress checks below show.
    constexpr int kHosts = 250;
    for (int i = 0; i < kHosts; ++i) {
        config += "Host box-" + QByteArray::number(i) + "\n  HostName 10.0.0." +
                  QByteArray::number(i % 250 + 1) + "\n  User deploy\n";
        // A long line under some rows, so that rows differ in height.
        if (i % 7 == 3) config += "  ProxyCommand ssh -W %h:%p bastion.example.com\n";
        // Every tenth host jumps through the first host of its group of ten. For example, box-9
        // jumps via box-0 and box-249 via box-240.
        if (i % 10 == 9) config += "  ProxyJump box-" + QByteArray::number(i - 9) + "\n";
    }
    writeFile(ssh("config"), config);
    SshConfigImportSheet* sheet = openImport();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->controller().hosts().size(), std::size_t(kHosts));
    HSheet* open = HSheet::of(sheet);
    QScrollArea* scroll = open->scrollArea();
    QScrollBar* bar = scroll->verticalScrollBar();
    // The scroll bar gets its range only after layout. Waiting here keeps the wheel checks from
    // running against a maximum of zero.
    ASSERT_TRUE(waitUntil([&] { return bar->maximum() > 0; }));

    // The wheel scrolls the sheet over the list, over a row's line and over the buttons alike.
    SshConfigHostList* list = sheet->list();
    auto* import = sheet->findChild<HButton*>(QStringLiteral("import"));
    bar->setValue(0);
    // Row 1 is near the top. Three steps down from value 0 must move the bar.
    wheelAt(list, list->rowRect(1).center(), 3);
    EXPECT_GT(bar->value(), 0) << "over the list";
    const int afterList = bar->value();
    wheelAt(sheet->findChild<HText*>(QStringLiteral("count")), QPoint(4, 4), 3);
    EXPECT_GT(bar->value(), afterList) << "over the count";
    // The bar starts at its end so that an upward turn over the Import button is sure to have room
    // to move.
    bar->setValue(bar->maximum());
    // Lets the scroll position and layout settle before the button's position is used.
    QCoreApplication::processEvents();
    wheelAt(import, import->rect().center(), -3);
    EXPECT_LT(bar->value(), bar->maximum()) << "over the buttons";

    // Scrolled to its end, the sheet ends at its buttons and the sheet's own padding.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    // The bottom edge of the Import button, in viewport coordinates, after scrolling to the end.
    const int buttonsBottom = import->mapTo(scroll->viewport(), QPoint(0, import->height())).y();
    // The space left under the buttons must be no more than the stated allowance, and never
    // negative.
    EXPECT_LE(scroll->viewport()->height() - buttonsBottom, 24 + 8) << "blank below the buttons";
    EXPECT_GE(scroll->viewport()->height() - buttonsBottom, 0);
    // Every row is as high as its text needs, the rows of a long line higher.
    EXPECT_GT(list->rowRect(3).height(), list->rowRect(0).height());
    // The list is given the full height its rows need, so all scrolling happens in the sheet's
    // scroll area.
    EXPECT_EQ(list->height(), list->heightForWidth(list->width()));
    grab(open, QStringLiteral("import-long-end"));

    // A click on a row clears it; Space on the current row ticks it again.
    const int row = list->rowOf(QStringLiteral("box-4"));
    // Scrolled back to the top so that box-4's row is on screen for the click.
    bar->setValue(0);
    QCoreApplication::processEvents();
    // The click also makes this row current, which is what the Space key below acts on.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->rowRect(row).center());
    EXPECT_FALSE(sheet->controller().selected().count("box-4"));
    EXPECT_FALSE(list->isChecked(row));
    // All 250 start ticked, so one cleared row gives "249 of 250 selected".
    EXPECT_EQ(sheet->findChild<HText*>(QStringLiteral("count"))->text(),
              QStringLiteral("%1 of %2 selected").arg(kHosts - 1).arg(kHosts));
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_TRUE(list->isChecked(row));

    // The import tells how far it is, batch by batch, and links hosts to jump hosts stored in
    // any batch.
    auto* progress = sheet->findChild<HProgress*>(QStringLiteral("progress"));
    ASSERT_TRUE(progress);
    EXPECT_FALSE(progress->isVisibleTo(sheet));
    std::vector<std::pair<QString, double>> seen;
    // Each change while the bar is visible records its label and value. A bar with no value is
    // recorded as -1.
    QObject::connect(&sheet->controller(), &SshConfigImportController::changed, progress, [&] {
        if (progress->isVisibleTo(sheet))
            seen.emplace_back(progress->label(), progress->value().value_or(-1));
    });
    // Allowed up to two minutes, since 250 hosts are written to the real vault.
    runTask(sheet->controller().importNow(), std::chrono::minutes(2));
    EXPECT_TRUE(snackShows(QStringLiteral("Imported %1 hosts.").arg(kHosts)));
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(QStringLiteral("Imported 0 of %1 hosts").arg(kHosts), 0.0));
    // The second record comes after the first hundred hosts: 100 / 250 = 0.4.
    EXPECT_EQ(seen[1], std::make_pair(QStringLiteral("Imported 100 of %1 hosts").arg(kHosts), 0.4));
    EXPECT_EQ(seen.back().first, QStringLiteral("Imported %1 of %1 hosts").arg(kHosts));
    auto hosts = hostsByName();
    ASSERT_EQ(hosts.size(), std::size_t(kHosts));
    // Checks every jumping host: box-9, box-19, and so on up to box-249. Each must point at the
    // stored id of the host nine before it, even when that host went in with an earlier batch.
    for (int i = 9; i < kHosts; i += 10) {
        // Among the jumping hosts, 59, 129 and 199 have i % 7 == 3.
        if (i % 7 == 3) continue;  // a ProxyCommand before the ProxyJump: no jump host
        const std::string name = "box-" + std::to_string(i);
        EXPECT_EQ(hosts[name].as<HostPayload>()->jumpHostId, hosts["box-" + std::to_string(i - 9)].id)
            << name;
    }
    // box-8 names no ProxyJump.
    EXPECT_EQ(hosts["box-8"].as<HostPayload>()->jumpHostId, std::nullopt);
}

// A config that takes its time to arrive (here a pipe the test writes once it has looked):
// the sheet shows "Reading …" and its bar the whole while, and the hosts once read.
TEST_F(ExchangeTest, WhileTheFileIsReadTheSheetShowsItsReadingLine) {
    QDir().mkpath(QFileInfo(ssh("config")).path());
    // The config is a named pipe, so reading it blocks until the writer thread sends text.
    ASSERT_EQ(::mkfifo(QFile::encodeName(ssh("config")).constData(), 0600), 0);
    // Shared with the writer thread. Setting it lets the writer send the config.
    std::atomic<bool> looked = false;
    // Opening a pipe waits for its reader; the writer waits for the test's look (or gives up
    // after a while, so that a read on the event loop fails this test instead of hanging it).
    std::thread writer([&] {
        QFile pipe(ssh("config"));
        // Opening for writing blocks until the import opens the pipe for reading. If the open
        // fails, the thread ends without writing.
        if (!pipe.open(QIODevice::WriteOnly)) return;
        // Waits at most 3000 × 10 ms = 30 seconds for the test to finish looking.
        for (int i = 0; i < 3000 && !looked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pipe.write("Host piped\n  HostName 127.0.0.1\n  User halvotest\n");
    });
    launchImport();
    SshConfigImportSheet* sheet = nullptr;
    HProgress* reading = nullptr;
    // Waits until the reading bar is visible and laid out with a height.
    const bool shown = waitUntil([&] {
        HSheet* open = openOverlay<HSheet>();
        sheet = open ? open->findChild<SshConfigImportSheet*>() : nullptr;
        reading = sheet ? sheet->findChild<HProgress*>(QStringLiteral("reading")) : nullptr;
        return reading && reading->isVisible() && reading->height() > 0;
    });
    // If the bar was never shown, these checks are skipped, but the writer is still released below
    // so the join cannot hang.
    if (shown) {
        EXPECT_EQ(reading->label(), QStringLiteral("Reading ") + ssh("config"));
        // One line fits: the sheet does not scroll.
        QScrollBar* bar = HSheet::of(sheet)->scrollArea()->verticalScrollBar();
        EXPECT_TRUE(waitUntil([&] { return bar->maximum() == 0; })) << "the reading sheet scrolls";
        EXPECT_TRUE(waitUntil([&] { return !bar->isVisible(); })) << "a scroll bar with nothing to scroll";
        const QImage shot = HSheet::of(sheet)->grab().toImage();
        grab(HSheet::of(sheet), QStringLiteral("import-sheet-reading"));
        const QImage line = reading->grab().toImage();
        const HalvoColors& c = HalvoTheme::colors(reading);
        // The top-right pixel of the line's picture is taken as the page colour that ink is
        // compared with.
        const QRgb page = line.pixel(line.width() - 1, 0);
        int ink = 0, track = 0;
        for (int y = 0; y < line.height(); ++y)
            for (int x = 0; x < line.width(); ++x) {
                const QRgb px = line.pixel(x, y);
                // Pixels in the sunken surface colour are counted as the bar's track.
                if (px == c.surfaceSunken.rgb()) ++track;
                // Only the first text line's height is searched for ink. A pixel counts when its
                // grey level differs from the page's by more than 60.
                if (y < TextStyles::bodySmall.lineHeight && std::abs(qGray(px) - qGray(page)) > 60) ++ink;
            }
        // More track pixels than one row is wide means the bar was drawn.
        EXPECT_GT(track, line.width()) << "no bar";
        EXPECT_GT(ink, 20) << "no words";
        EXPECT_FALSE(shot.isNull());
    }
    // Releases the writer, then joins the thread before the remaining checks, so the thread has
    // ended whatever they find.
    looked = true;
    writer.join();
    EXPECT_TRUE(shown) << "the sheet never showed its reading line";
    // Once the text arrives, the sheet must finish reading and show its list.
    ASSERT_TRUE(waitUntil([&] {
        HSheet* open = openOverlay<HSheet>();
        sheet = open ? open->findChild<SshConfigImportSheet*>() : nullptr;
        return sheet && !sheet->reading() && sheet->list() && sheet->list()->isVisible();
    }));
    // The pipe carried one host, "piped".
    EXPECT_EQ(sheet->controller().hosts().size(), 1u);
}

TEST_F(ExchangeTest, ImportedHostsWithIncludeKeysAndAJumpHostConnect) {
    writeConfig();
    SshConfigImportSheet* sheet = openImport();
    ASSERT_TRUE(sheet);
    auto& c = sheet->controller();
    // jump, inner and third. "Host *" is not counted as a host.
    ASSERT_EQ(c.hosts().size(), 3u);
    // With nothing in the vault, every host starts ticked.
    EXPECT_EQ(c.selected().size(), 3u);
    EXPECT_EQ(sheet->findChild<HText*>(QStringLiteral("count"))->text(), "3 of 3 selected");
    EXPECT_EQ(sheet->findChild<HButton*>(QStringLiteral("toggleAll"))->label(), "Select none");
    EXPECT_EQ(sheet->findChild<HButton*>(QStringLiteral("import"))->label(), "Import 3 hosts");
    EXPECT_EQ(sheet->findChild<HText*>(QStringLiteral("source"))->text(), "From " + ssh("config"));
    ASSERT_EQ(sheet->list()->rowCount(), 3);
    // The row names id_test only, not the second IdentityFile, whose file does not exist.
    EXPECT_EQ(sheet->list()->row(sheet->list()->rowOf(QStringLiteral("inner"))).description,
              "halvotest@127.0.0.1:" + QString::fromLatin1(port) + "  ·  via jump  ·  id_test");
    // The rows are shown once the event loop turns after the read, and the sheet grows to
    // hold them: its picture shows the list, not the reading line's empty body.
    ASSERT_TRUE(waitUntil([&] { return sheet->list()->isVisible(); }));
    // Requires at least half the list to be on screen, so the picture below shows rows and not the
    // empty body the sheet had while reading.
    EXPECT_TRUE(waitUntil([&] {
        return sheet->list()->visibleRegion().boundingRect().height() >= sheet->list()->height() / 2 &&
               sheet->list()->height() > 0;
    })) << "the sheet never showed its list";
    grab(HSheet::of(sheet), QStringLiteral("import-sheet"));
    runTask(c.importNow());
    // jump and inner share id_test, which is stored once: three hosts and one key.
    EXPECT_TRUE(snackShows(QStringLiteral("Imported 3 hosts and 1 key.")));

    auto hosts = hostsByName();
    ASSERT_EQ(hosts.size(), 3u);
    const auto keys = liveItems(VaultItemKind::sshKey);
    ASSERT_EQ(keys.size(), 1u);
    const auto* key = keys[0].as<SshKeyPayload>();
    EXPECT_EQ(key->name_, "id_test");
    EXPECT_EQ(key->keyType, "ssh-ed25519");
    EXPECT_EQ(key->notes, "Imported from " + ssh("id_test").toStdString());
    const auto* jump = hosts["jump"].as<HostPayload>();
    const auto* inner = hosts["inner"].as<HostPayload>();
    const auto* third = hosts["third"].as<HostPayload>();
    EXPECT_EQ(jump->keyId, keys[0].id);
    EXPECT_EQ(inner->keyId, keys[0].id);
    EXPECT_EQ(inner->jumpHostId, hosts["jump"].id);
    EXPECT_EQ(inner->username, "halvotest");
    // third names no key file, so it signs in with the agent.
    EXPECT_EQ(third->authMethod, SshAuthMethod::agent);
    EXPECT_EQ(third->keepAliveSeconds, 90);
    EXPECT_EQ(third->environment, (std::vector<std::pair<std::string, std::string>>{{"B", "2"}, {"A", "1"}}));
    EXPECT_EQ(third->notes, "Imported from " + ssh("config").toStdString());
    // Each host must sign in to the real sshd. inner goes through jump.
    for (const char* name : {"jump", "inner", "third"}) EXPECT_TRUE(connects(hosts[name])) << name;
}

TEST_F(ExchangeTest, KnownHostsStartUntickedAndKeysAlreadyInTheVaultAreReused) {
    writeConfig();
    // The fixture's private key is stored under another name before the import. The import then
    // links hosts to this item instead of storing the key again.
    auto stored = std::make_shared<SshKeyPayload>();
    stored->name_ = "mine";
    stored->privateKey = world().sshd->keys().ed25519;
    const std::string storedKey = saveItem(stored);
    HostPayload same = fixtureHost();
    same.hostname = "127.0.0.1";
    saveItem(std::make_shared<HostPayload>(same));

    SshConfigImportSheet* sheet = openImport();
    ASSERT_TRUE(sheet);
    auto& c = sheet->controller();
    EXPECT_TRUE(c.selected().empty()) << "every host matches the vault host";
    const int jumpRow = sheet->list()->rowOf(QStringLiteral("jump"));
    ASSERT_GE(jumpRow, 0);
    EXPECT_FALSE(sheet->list()->isChecked(jumpRow));
    EXPECT_NE(sheet->list()->row(jumpRow).description.indexOf("already in the vault"), -1);
    // With nothing selected, the button shows no count.
    EXPECT_EQ(sheet->findChild<HButton*>(QStringLiteral("import"))->label(), "Import");
    c.toggle("jump", true);
    c.toggle("inner", true);
    EXPECT_EQ(sheet->findChild<HButton*>(QStringLiteral("import"))->label(), "Import 2 hosts");
    runTask(c.importNow());
    EXPECT_TRUE(snackShows(QStringLiteral("Imported 2 hosts and 1 key.")));
    EXPECT_EQ(liveItems(VaultItemKind::sshKey).size(), 1u);
    EXPECT_EQ(hostsByName()["inner"].as<HostPayload>()->keyId, storedKey);
    // Three hosts: the stored one plus the two ticked hosts that were imported again.
    EXPECT_EQ(liveItems(VaultItemKind::host).size(), 3u) << "a ticked known host is imported again";

    // Without the key files every host signs in with the agent.
    clearVault();
    sheet = openImport();
    ASSERT_TRUE(sheet);
    // With key import off, no key is stored and every host is set to the agent.
    sheet->controller().setImportKeys(false);
    runTask(sheet->controller().importNow());
    EXPECT_TRUE(snackShows(QStringLiteral("Imported 3 hosts.")));
    for (const auto& [name, item] : hostsByName())
        EXPECT_EQ(item.as<HostPayload>()->authMethod, SshAuthMethod::agent) << name;
    EXPECT_TRUE(liveItems(VaultItemKind::sshKey).empty());
}

TEST_F(ExchangeTest, ARetryAfterAPartialImportStoresNoHostTwice) {
    writeConfig();
    SshConfigImportSheet* sheet = openImport();
    ASSERT_TRUE(sheet);
    // Locks the vault as soon as the first imported host appears. The lock is put off with a
    // zero-time timer so it runs after this change signal has been handled, mid-import.
    auto lock = QObject::connect(&vault(), &VaultRepository::changed, [] {
        if (vault().state().status == VaultStatus::unlocked && liveItems(VaultItemKind::host).size() == 1)
            QTimer::singleShot(0, [] { vault().lock(); });
    });
    runTask(sheet->controller().importNow());
    QObject::disconnect(lock);
    auto* banner = sheet->findChild<HBanner*>(QStringLiteral("importFailure"));
    // The lock may land only after the import has finished. Then there is no failure to test, so
    // the test is skipped.
    if (sheet->controller().failure().isEmpty()) GTEST_SKIP() << "the lock landed after the import";
    EXPECT_TRUE(banner->isVisibleTo(sheet));
    EXPECT_EQ(banner->titleText()->text(), "Import stopped");
    EXPECT_EQ(sheet->controller().selected().size(), 3u) << "the selection survives";
    runTask(vault().unlock("correct horse battery staple"));
    // Retrying with the selection kept must leave three hosts and one key. The host stored before
    // the lock must not be stored a second time, and inner's jump link must still point at jump.
    runTask(sheet->controller().importNow());
    EXPECT_EQ(liveItems(VaultItemKind::host).size(), 3u);
    EXPECT_EQ(liveItems(VaultItemKind::sshKey).size(), 1u);
    EXPECT_EQ(hostsByName()["inner"].as<HostPayload>()->jumpHostId, hostsByName()["jump"].id);
}

TEST_F(ExchangeTest, WhatTheImportReadsAndWhenItStops) {
    // Only defaults.
    writeFile(ssh("config"), "Host *\n  User someone\n");
    SshConfigImportSheet* sheet = openImport();
    ASSERT_TRUE(sheet);
    // A file whose only block is "Host *" gives the empty state, not a list.
    auto* empty = sheet->findChild<HEmptyState*>(QStringLiteral("noHostsInFile"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->titleText()->text(), "No hosts in this file");
    // Closed without a result. The wait lets the next openImport find only the new sheet.
    HSheet::of(sheet)->closeWith(false);
    waitUntil([] { return !openOverlay<HSheet>(); });

    // A configuration past the reader's limits says so.
    QByteArray big;
    // 4200 host blocks are past the reader's limit, which is reported with the shared
    // kSshConfigTooLarge message.
    for (int i = 0; i < 4200; ++i) big += "Host h" + QByteArray::number(i) + "\n  HostName 127.0.0.1\n";
    writeFile(ssh("config"), big);
    sheet = openImport();
    ASSERT_TRUE(sheet);
    auto* truncated = sheet->findChild<HBanner*>(QStringLiteral("truncatedBanner"));
    ASSERT_TRUE(truncated);
    EXPECT_EQ(truncated->message(), QString::fromUtf8(kSshConfigTooLarge));
    HSheet::of(sheet)->closeWith(false);
    waitUntil([] { return !openOverlay<HSheet>(); });

    // No config: the dialog opens in ~/.ssh; a cancelled dialog does nothing, a file that
    // cannot be read says so.
    QFile::remove(ssh("config"));
    // A nullopt answer stands for a cancelled dialog. Nothing follows it and no sheet opens.
    world().dialogs->answers.push_back(std::nullopt);
    launchImport();
    ASSERT_TRUE(waitUntil([] { return world().dialogs->openRequests.size() == 1; }));
    EXPECT_EQ(world().dialogs->openRequests[0].initialDirectory, QDir(home->path()).filePath(".ssh"));
    EXPECT_EQ(world().dialogs->openRequests[0].acceptLabel, "Import");
    // A path under a folder that does not exist, so reading it fails with the snack below.
    world().dialogs->answers.push_back(QDir(home->path()).filePath("nowhere/config"));
    launchImport();
    EXPECT_TRUE(snackShows(QStringLiteral("Halvo could not read that file.")));
    EXPECT_FALSE(openOverlay<HSheet>());

    // A picked file is labelled with its name.
    writeFile(QDir(home->path()).filePath("picked.conf"), "Host one\n  HostName 127.0.0.1\n");
    // A picked file's source line shows only its file name, while the default config shows its
    // full path.
    world().dialogs->answers.push_back(QDir(home->path()).filePath("picked.conf"));
    sheet = openImport();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<HText*>(QStringLiteral("source"))->text(), "From picked.conf");
}

TEST_F(ExchangeTest, TheExportedFileReadsBackThroughSshWithTheSameValues) {
    HostPayload jump = fixtureHost();
    jump.name_ = "jump box";
    // A keep-alive of 0 must come out as "serveraliveinterval 0" below.
    jump.keepAliveSeconds = 0;
    const std::string jumpId = saveItem(std::make_shared<HostPayload>(jump));
    HostPayload inner = fixtureHost();
    // The second host's name differs from the first only in case and a space for a hyphen. The
    // export spells the aliases jump-box and Jump-Box-2, as resolved below.
    inner.name_ = "Jump-Box";
    inner.port = 2222;
    inner.username = "deploy";
    inner.jumpHostId = jumpId;
    inner.forwardAgent = true;
    inner.keepAliveSeconds = 45;
    inner.environment = {{"LANG", "C.UTF-8"}, {"A", "1"}};
    // A mosh host is still exported. It counts among the two exported hosts.
    inner.protocol = HostProtocol::mosh;
    saveItem(std::make_shared<HostPayload>(inner));
    HostPayload broken = fixtureHost();
    broken.name_ = "broken";
    // An empty hostname cannot be written for ssh to read, so this host is left out and named in
    // the snack.
    broken.hostname = "";
    saveItem(std::make_shared<HostPayload>(broken));
    HostPayload telnet = fixtureHost();
    telnet.name_ = "console";
    // Telnet hosts are not SSH hosts and are left out without mention. The file must not contain
    // "console".
    telnet.protocol = HostProtocol::telnet;
    saveItem(std::make_shared<HostPayload>(telnet));

    const QString path = QDir(home->path()).filePath("out/halvo_config");
    QDir().mkpath(QFileInfo(path).path());
    // The save dialog's answer: the export writes to this path.
    world().dialogs->answers.push_back(path);
    runTask(exportSshConfigFile(&window(), container()));
    ASSERT_EQ(world().dialogs->saveRequests.size(), 1u);
    EXPECT_EQ(world().dialogs->saveRequests[0].suggestedName, "halvo_config");
    EXPECT_EQ(world().dialogs->saveRequests[0].initialDirectory, QDir(home->path()).filePath(".ssh"));
    EXPECT_TRUE(
        snackShows(QStringLiteral("Exported 2 hosts. Add \"Include halvo_config\" to ~/.ssh/config to use "
                                  "them. Left out because ssh could not read them as written: broken.")));
    const QString text = QString::fromUtf8(readFile(path));
    EXPECT_FALSE(text.contains("console"));

    // Runs "ssh -G" on the exported file and collects each "key value" line. Lines with no space,
    // or a space first, are skipped. A key seen twice has its values joined with a space.
    auto resolved = [&](const QString& alias) {
        std::map<QString, QString> values;
        const QString out = runProgram(QStringLiteral("ssh"), {"-G", "-F", path, alias});
        for (const QString& line : out.split('\n')) {
            const int space = line.indexOf(' ');
            if (space <= 0) continue;
            QString& value = values[line.left(space)];
            value += (value.isEmpty() ? "" : " ") + line.mid(space + 1);
        }
        return values;
    };
    auto first = resolved(QStringLiteral("jump-box"));
    EXPECT_EQ(first["hostname"], "127.0.0.1");
    EXPECT_EQ(first["port"], QString::number(world().sshd->port()));
    EXPECT_EQ(first["user"], SshdServer::userName());
    EXPECT_EQ(first["serveraliveinterval"], "0");
    // jump-box has no jump host, so ssh -G prints no proxyjump line for it.
    EXPECT_EQ(first.count("proxyjump"), 0u);
    auto second = resolved(QStringLiteral("Jump-Box-2"));
    EXPECT_EQ(second["port"], "2222");
    EXPECT_EQ(second["user"], "deploy");
    EXPECT_EQ(second["proxyjump"], "jump-box");
    EXPECT_EQ(second["forwardagent"], "yes");
    EXPECT_EQ(second["serveraliveinterval"], "45");
    // SetEnv keeps the stored order, LANG before A.
    EXPECT_EQ(second["setenv"], "LANG=C.UTF-8 A=1");

    // Only telnet and serial hosts: nothing to export and no dialog.
    clearVault();
    saveItem(std::make_shared<HostPayload>(telnet));
    runTask(exportSshConfigFile(&window(), container()));
    EXPECT_TRUE(snackShows(QStringLiteral("There are no SSH hosts to export.")));
    EXPECT_EQ(world().dialogs->saveRequests.size(), 1u);
}

TEST_F(ExchangeTest, KnownHostsFromSshKeyscanArePinnedAndThenNoQuestionIsAsked) {
    // Scans three key types, but only the Ed25519 key is pinned. That is the single pin checked
    // below.
    const QString scanned =
        runProgram(QStringLiteral("ssh-keyscan"),
                   {"-p", QString::number(world().sshd->port()), "-t", "rsa,ecdsa,ed25519", "127.0.0.1"});
    writeFile(ssh("known_hosts"), scanned.toUtf8());
    runTask(importKnownHosts(&window(), container()));
    EXPECT_TRUE(snackShows(QStringLiteral("Pinned 1 host.")));
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheFixturesPin());
    EXPECT_TRUE(liveItems(VaultItemKind::knownHost)[0].as<KnownHostPayload>()->firstSeenAt);

    // Starts true so that the check proves connects cleared it: no host key question was asked.
    bool asked = true;
    EXPECT_TRUE(connects(itemOf(saveItem(std::make_shared<HostPayload>(fixtureHost()))), &asked));
    EXPECT_FALSE(asked);

    // Importing the same file again pins nothing new.
    runTask(importKnownHosts(&window(), container()));
    EXPECT_TRUE(snackShows(QStringLiteral("Every host in that file is already pinned.")));
    EXPECT_EQ(liveItems(VaultItemKind::knownHost).size(), 1u);

    // What is left out is said, not passed over.
    const QByteArray ed25519 = scanned.split(QLatin1Char('\n'))
                                   .filter(QStringLiteral("ssh-ed25519"))
                                   .value(0)
                                   .section(' ', 2, 2)
                                   .toUtf8();
    ASSERT_FALSE(ed25519.isEmpty());
    // Adds an ssh-dss line, a key type that is skipped, and a bracketed name with no port, which
    // ssh never looks up. Both are counted in the snack and neither is pinned.
    writeFile(ssh("known_hosts"), scanned.toUtf8() +
                                      "legacy.test ssh-dss AAAAB3NzaC1kc3MAAAABAQAAAAECAAAAAQMAAAABBA==\n"
                                      "[bare.test] ssh-ed25519 " +
                                      ed25519 + "\n");
    runTask(importKnownHosts(&window(), container()));
    EXPECT_TRUE(
        snackShows(QStringLiteral("Skipped 1 host whose key type Halvo cannot check (ssh-dss). "
                                  "Skipped 1 name that ssh never looks up.")));
    EXPECT_EQ(liveItems(VaultItemKind::knownHost).size(), 1u);

    // Without a home folder the dialog opens without a starting folder.
    world().environment->values.clear();
    world().dialogs->answers.push_back(std::nullopt);
    runTask(importKnownHosts(&window(), container()));
    ASSERT_EQ(world().dialogs->openRequests.size(), 1u);
    EXPECT_TRUE(world().dialogs->openRequests[0].initialDirectory.isEmpty());
    EXPECT_EQ(world().dialogs->openRequests[0].acceptLabel, "Import");
}

// A file hashed with ssh-keygen -H, as HashKnownHosts writes them: the vault's hosts are found
// in it, and what stands for no host of the vault is said, never "already pinned".
TEST_F(ExchangeTest, AHashedKnownHostsPinsTheVaultsHostsItNames) {
    const QString scanned =
        runProgram(QStringLiteral("ssh-keyscan"),
                   {"-p", QString::number(world().sshd->port()), "-t", "rsa,ecdsa,ed25519", "127.0.0.1"});
    writeFile(ssh("known_hosts"), scanned.toUtf8());
    // ssh-keygen -H rewrites the file in place with hashed names. The assert checks that the plain
    // address is gone.
    runProgram(QStringLiteral("ssh-keygen"), {"-H", "-f", ssh("known_hosts")});
    ASSERT_FALSE(readFile(ssh("known_hosts")).contains("127.0.0.1"));

    runTask(importKnownHosts(&window(), container()));
    // The three hashed names are one per scanned key line. With no host in the vault, none of them
    // can be matched.
    EXPECT_TRUE(snackShows(QStringLiteral("Skipped 3 hashed names that match no host in the vault.")));
    EXPECT_TRUE(liveItems(VaultItemKind::knownHost).empty());

    // Once the fixture host is in the vault, its hashed name is found and its Ed25519 key is
    // pinned.
    const VaultItem host = itemOf(saveItem(std::make_shared<HostPayload>(fixtureHost())));
    runTask(importKnownHosts(&window(), container()));
    EXPECT_TRUE(snackShows(QStringLiteral("Pinned 1 host.")));
    ASSERT_NO_FATAL_FAILURE(expectOnlyTheFixturesPin());
    bool asked = true;
    EXPECT_TRUE(connects(host, &asked));
    EXPECT_FALSE(asked);

    runTask(importKnownHosts(&window(), container()));
    EXPECT_TRUE(snackShows(QStringLiteral("Every host in that file is already pinned.")));
    EXPECT_EQ(liveItems(VaultItemKind::knownHost).size(), 1u);
}

TEST_F(ExchangeTest, TheKnownHostDetailCopiesAndStopsTrusting) {
    auto pin = std::make_shared<KnownHostPayload>();
    pin->hostname = "127.0.0.1";
    pin->port = 2222;
    pin->keyType = "ssh-ed25519";
    pin->fingerprint = "SHA256:abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
    // The time 15:04 must show as 3:04 PM on the Pinned line below.
    pin->firstSeenAt = QDateTime(QDate(2026, 12, 14), QTime(15, 4)).toMSecsSinceEpoch();
    const VaultItem item = itemOf(saveItem(pin));
    int forgot = 0;
    bool closedFirst = false;
    // The callback counts calls and records whether the sheet had already closed when it ran.
    HSheet* sheet = showKnownHostDetail(&window(), container(), item, [&] {
        ++forgot;
        closedFirst = !openOverlay<HSheet>();
    });
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleText()->text(), "127.0.0.1:2222");
    QStringList lines;
    for (HKeyValue* kv : sheet->findChildren<HKeyValue*>())
        lines << kv->labelText()->text() + "=" + kv->value();
    EXPECT_TRUE(lines.contains("Pinned=Dec 14, 2026 3:04 PM")) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines.contains("Port=2222"));
    // The condition is never true, so this only waits 300 ms for the sheet to settle before the
    // picture is taken.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    grab(&window(), QStringLiteral("known-host-detail"));
    auto* copy = sheet->findChild<HButton*>(QStringLiteral("copyFingerprint"));
    // Space on the focused button activates it, as a click would.
    QTest::keyClick(copy, Qt::Key_Space);
    EXPECT_EQ(world().clipboard->current, QString::fromStdString(pin->fingerprint));
    EXPECT_TRUE(snackShows(QStringLiteral("Fingerprint copied")));
    QTest::keyClick(sheet->findChild<HButton*>(QStringLiteral("stopTrusting")), Qt::Key_Space);
    EXPECT_EQ(forgot, 1);
    // Stop trusting closes the sheet before calling back.
    EXPECT_TRUE(closedFirst);
}

}  // namespace
}  // namespace halvo::test
