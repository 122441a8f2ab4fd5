/*
 * Two ready-made uses of startAction: a `then` that only reports a failure as a danger snack bar,
 * and a delete that asks first. The confirm question and the deletion run as two separate actions,
 * so the deletion is never started once the screen is gone.
 */
#include "features/common/action.h"

#include "design/components/confirm_action.h"
#include "design/components/h_snack_bar.h"

namespace halvo {

ActionThen<void> snackOnFailure(QWidget* screen) {
    return [screen](ActionOutcome<> end) {
        if (end.failure) showHSnack(screen, *end.failure, HTone::danger);
    };
}

void confirmThenDelete(QWidget* screen, DeleteQuestion question, std::function<QCoro::Task<void>()> remove,
                       ActionThen<void> then) {
    if (!then) then = snackOnFailure(screen);
    auto asking = confirmAction(screen, std::move(question.title), std::move(question.message),
                                std::move(question.confirmLabel), ConfirmOptions{.destructive = true});
    startAction(screen, std::move(asking),
                [screen, remove = std::move(remove), then = std::move(then)](ActionOutcome<bool> asked) {
                    // An empty value, as after a failed question, counts as a no, just as a cancel
                    // does.
                    if (!asked.value.value_or(false)) return;
                    startAction(screen, remove(), then);
                });
}

}  // namespace halvo
