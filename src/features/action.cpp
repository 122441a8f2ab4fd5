/*
 * An action ending that shows any failure as a danger snack on the screen.
 */
#include "features/action.h"

#include "design/components/h_snack_bar.h"

namespace halvo {

ActionThen<void> snackOnFailure(QWidget* screen) {
    return [screen](ActionOutcome<> end) {
        if (end.failure) showHSnack(screen, *end.failure, HTone::danger);
    };
}

}  // namespace halvo
