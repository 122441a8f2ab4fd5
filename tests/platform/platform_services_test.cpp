/*
 * Tests the platform services reached through a ProviderContainer: file dialogs, the clipboard,
 * link filtering, putting another object in a provider's place, and the test clock. The dialog
 * tests start a coroutine task without blocking. They then run the event loop until a visible
 * QFileDialog shows among the top-level widgets, answer it through invokeMethod, and run the loop
 * again until the task's result has been captured. The clipboard test reads the system clipboard's
 * MIME data directly; the other tests compare plain values.
 */
#include "platform/platform_services.h"
#include "models/json.h"

#include "support/platform/fake_platform.h"
#include "support/run_task.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace halvo;
using namespace std::chrono_literals;
using halvo::test::waitUntil;

namespace {

// Returns the first visible file dialog among the top-level widgets, or null; a dialog that exists
// but is not yet shown does not count.
QFileDialog* openDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
    return nullptr;
}

// Drives a dialog opened by the service: no nested event loop, so the test's own loop
// sees it open and answers it.
std::optional<QString> answerDialog(QCoro::Task<std::optional<QString>> task,
                                    const std::function<void(QFileDialog*)>& answer) {
    // The outer optional stays empty until the task ends, while the inner one is the task's own
    // answer, empty on a cancel; keeping them apart lets the wait tell a cancel from a task still
    // running.
    std::optional<std::optional<QString>> result;
    auto capture = [](QCoro::Task<std::optional<QString>> t,
                      std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
        std::optional<QString> value = co_await t;
        *out = value;
    };
    // running holds the capturing coroutine, so it must stay in scope until the result has been
    // written through the pointer.
    auto running = capture(std::move(task), &result);
    EXPECT_TRUE(waitUntil([] { return openDialog() != nullptr; }));
    if (QFileDialog* d = openDialog()) answer(d);
    EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
    // If either wait timed out, the failed expectation is already recorded and an empty answer
    // comes back.
    return result.value_or(std::nullopt);
}

}  // namespace

TEST(FileDialogs, SaveDialogOpensWithoutAModalLoopAndReportsTheChoiceOrACancel) {
    ProviderContainer container;
    FileDialogs& dialogs = container.read(fileDialogsProvider);
    QTemporaryDir dir;
    // The canonical path is used so that the expected result matches even when the temporary
    // folder is reached through a symlink.
    const QString folder = QDir(dir.path()).canonicalPath();

    QString acceptText;
    const auto chosen =
        answerDialog(dialogs.chooseSavePath({nullptr, "hosts.json", folder, "Export"}), [&](QFileDialog* d) {
            // Read before accepting, while the dialog is still open, to show that the request's
            // last field became the accept button's label.
            acceptText = d->labelText(QFileDialog::Accept);
            QMetaObject::invokeMethod(d, "accept");
        });
    EXPECT_EQ(acceptText, "Export");
    EXPECT_EQ(chosen, folder + "/hosts.json");

    const auto cancelled = answerDialog(dialogs.chooseSavePath({nullptr, "x.json", folder, "Export"}),
                                        [](QFileDialog* d) { QMetaObject::invokeMethod(d, "reject"); });
    EXPECT_EQ(cancelled, std::nullopt);
}

TEST(Clipboard, SecretsCarryTheClipboardManagersHintAndPlainTextDoesNot) {
    ProviderContainer container;
    Clipboard& clipboard = container.read(clipboardProvider);
    clipboard.setText("hunter2", ClipboardContent::secret);
    EXPECT_EQ(clipboard.text(), "hunter2");
    // Secret content adds the x-kde-passwordManagerHint format to the clipboard's MIME data; the
    // next plain setText replaces the whole MIME data, so the hint is gone.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data("x-kde-passwordManagerHint"), "secret");
    clipboard.setText("ls -la");
    EXPECT_FALSE(QGuiApplication::clipboard()->mimeData()->hasFormat("x-kde-passwordManagerHint"));
}

TEST(LinkOpener, OnlyWebAndMailLinksAreOpened) {
    const std::vector<std::pair<const char*, bool>> rows = {
        {"https://example.com/help", true},
        {"http://127.0.0.1:8787/", true},
        {"mailto:a@b.example?subject=x", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ssh://host", false},
        {"", false},
    };
    // Only the http, https and mailto rows are allowed; file, javascript, ssh and an empty URL are
    // all refused.
    for (const auto& [url, allowed] : rows) EXPECT_EQ(LinkOpener::isAllowed(QUrl(url)), allowed) << url;
}

TEST(ProviderContainer, AStandInTakesThePlaceOfTheRealService) {
    ProviderContainer container;
    // set puts the given object in the provider's place and returns it, so a later read reaches
    // that same object and its recorded fields can be checked through the cast.
    auto& fake = container.set<Clipboard>(clipboardProvider, std::make_unique<test::FakeClipboard>());
    container.read(clipboardProvider).setText("x", ClipboardContent::secret);
    EXPECT_EQ(static_cast<test::FakeClipboard&>(fake).current, "x");
    EXPECT_EQ(static_cast<test::FakeClipboard&>(fake).lastContent, ClipboardContent::secret);
}

TEST(FakeClock, WaitsRunInTheirOrderOnlyWhenDueAndNotForADeadContext) {
    test::FakeClock clock;
    std::string order;
    auto dead = std::make_unique<QObject>();
    clock.after(12s, nullptr, [&] { order += "b"; });
    clock.after(5s, nullptr, [&] { order += "a"; });
    clock.after(6s, dead.get(), [&] { order += "x"; });
    // The context is destroyed before any time passes, so its 6s wait must never run; after 11s
    // only the 5s wait is due, and one more second reaches the 12s one.
    dead.reset();
    clock.advance(11s);
    EXPECT_EQ(order, "a");
    clock.advance(1s);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(clock.pending(), 0u);
}
