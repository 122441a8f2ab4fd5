/*
 * Tests startAction and confirmThenDelete. Gate turns a QPromise into a coroutine task so each
 * test decides when, and whether with a value or a failure, the work ends. startAction hands its
 * callback an ActionOutcome holding either the value or a sentence fit for the user, and stays
 * silent once its owner is destroyed. confirmThenDelete shows an HConfirmDialog, runs the deletion
 * only after confirmation, and reports a failure either in a snack bar in the window or to a
 * continuation the caller passes.
 */
#include "features/common/action.h"

#include "core/vault/vault_state.h"
#include "design/components/confirm_action.h"
#include "design/components/h_button.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "support/run_task.h"

#include <QPromise>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace halvo;
using halvo::test::waitUntil;

namespace {

// Work that ends when the test says so: with a value, or with a failure.
struct Gate {
    QPromise<int> promise;
    // Starting the promise at construction keeps its future running until open or fail; both call
    // finish after setting the outcome, so the awaited work only ends then.
    Gate() { promise.start(); }
    QCoro::Task<int> work() { return awaitFuture(promise.future()); }
    void open(int value) {
        promise.addResult(value);
        promise.finish();
    }
    void fail(std::exception_ptr error) {
        promise.setException(error);
        promise.finish();
    }
};

}  // namespace

TEST(StartAction, GivesTheValueOrTheFailuresSentence) {
    QObject owner;
    struct Case {
        std::exception_ptr error;  // none: the work gives 7
        std::optional<QString> sentence;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {std::make_exception_ptr(VaultError(QStringLiteral("That vault is locked."))),
         QStringLiteral("That vault is locked.")},
        // No library's own words reach the user.
        {std::make_exception_ptr(std::runtime_error("socket: EPIPE")), kGenericSentence},
    };
    for (const Case& c : cases) {
        Gate gate;
        // Only the callback sets this, so it stays empty until the action reports.
        std::optional<ActionOutcome<int>> seen;
        startAction(&owner, gate.work(), [&](ActionOutcome<int> end) { seen = std::move(end); });
        // The gate is still closed here, so a set value would mean the callback ran without
        // waiting for the work.
        EXPECT_FALSE(seen) << "the action ended before its work did";
        if (c.error)
            gate.fail(c.error);
        else
            gate.open(7);
        ASSERT_TRUE(waitUntil([&] { return seen.has_value(); })) << "the action never ended";
        EXPECT_EQ(seen->failure, c.sentence);
        // A value is present only when the work succeeded; any failure leaves it empty, with the
        // sentence in failure instead.
        EXPECT_EQ(seen->value, c.error ? std::nullopt : std::optional(7));
    }
}

TEST(StartAction, SaysNothingOnceTheOwnerIsGone) {
    Gate forGone, forKept;
    bool goneCalled = false;
    bool keptCalled = false;
    auto gone = std::make_unique<QObject>();
    QObject kept;
    startAction(gone.get(), forGone.work(), [&](ActionOutcome<int>) { goneCalled = true; });
    startAction(&kept, forKept.work(), [&](ActionOutcome<int>) { keptCalled = true; });
    // The owner is destroyed while its work is still pending, which is the case the callback must
    // not survive.
    gone.reset();
    forGone.fail(std::make_exception_ptr(std::runtime_error("late")));
    forKept.open(1);
    // Both works settle together: once the kept owner is told, the gone one would have been.
    ASSERT_TRUE(waitUntil([&] { return keptCalled; })) << "the live owner was never told";
    EXPECT_FALSE(goneCalled);
}

namespace {

// Being a coroutine, the throw is stored in the task instead of escaping the call, so the failure
// reaches confirmThenDelete when it awaits the task.
QCoro::Task<void> deletion(bool fails) {
    if (fails) throw VaultError(QStringLiteral("That item could not be deleted."));
    co_return;
}

}  // namespace

TEST(ConfirmThenDelete, DeletesOnlyOnceConfirmedAndTellsAFailure) {
    struct Case {
        const char* name;
        bool confirm;
        bool fails;
        bool ownThen;  // the caller hears the end instead of a snack bar
    } cases[] = {
        {"cancelled", false, false, false},
        {"confirmed", true, false, false},
        {"confirmed, failed", true, true, false},
        {"confirmed, failed, told to the caller", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for each case keeps dialogs and snack bars from earlier cases out of the
        // findChild and showingIn lookups.
        QWidget window;
        window.resize(800, 600);
        window.show();
        int removals = 0;
        std::optional<ActionOutcome<>> heard;
        ActionThen<void> then;
        // Left empty otherwise, which selects the snack bar for reporting a failure.
        if (c.ownThen) then = [&](ActionOutcome<> end) { heard = std::move(end); };
        confirmThenDelete(
            &window, {"Delete web-1?", "This host is removed.", "Delete host"},
            [&removals, fails = c.fails] {
                ++removals;
                return deletion(fails);
            },
            then);
        HConfirmDialog* dialog = window.findChild<HConfirmDialog*>();
        ASSERT_TRUE(dialog);
        EXPECT_EQ(removals, 0) << "deleted before the answer";
        EXPECT_EQ(dialog->titleText()->text(), "Delete web-1?");
        EXPECT_EQ(dialog->messageText()->text(), "This host is removed.");
        EXPECT_EQ(dialog->confirmButton()->label(), "Delete host");
        EXPECT_TRUE(dialog->isDestructive());
        // Space on the chosen button activates it, answering the dialog through the keyboard.
        QTest::keyClick(c.confirm ? dialog->confirmButton() : dialog->cancelButton(), Qt::Key_Space);
        if (c.ownThen) {
            ASSERT_TRUE(waitUntil([&] { return heard.has_value(); }));
            // value_or turns a missing failure into an empty string, so a case that wrongly
            // succeeds fails the comparison instead of reading an empty optional.
            EXPECT_EQ(heard->failure.value_or(""), "That item could not be deleted.");
            EXPECT_TRUE(HSnackBar::showingIn(&window).isEmpty());
        } else if (c.fails) {
            ASSERT_TRUE(waitUntil([&] { return !HSnackBar::showingIn(&window).isEmpty(); }));
            EXPECT_EQ(HSnackBar::showingIn(&window).last()->message(), "That item could not be deleted.");
        } else {
            // Nothing can be waited for when no snack bar should appear, so pending events are
            // processed once before checking that none did.
            QCoreApplication::processEvents();
            EXPECT_TRUE(HSnackBar::showingIn(&window).isEmpty());
        }
        EXPECT_EQ(removals, c.confirm ? 1 : 0);
    }
}
