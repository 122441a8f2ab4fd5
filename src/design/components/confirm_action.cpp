/*
 * Builds a modal yes-or-no dialog as an HOverlay with a dimmed barrier: a card holding a title, a
 * wrapped message and a row with cancel and confirm buttons. Both buttons and the overlay's
 * dismissal lead to `_answer`, which emits `answered` once and closes the overlay.
 * `openConfirmAction` connects a callback to that signal. `confirmAction` goes through
 * `makeAnswer`, so its awaiting coroutine still gets false if the dialog goes away without an
 * answer.
 */
#include "design/components/confirm_action.h"

#include "design/components/accessible_role.h"
#include "design/components/answer.h"
#include "design/components/h_button.h"
#include "design/components/h_surface.h"
#include "design/components/h_text.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <QCoro/QCoroFuture>

namespace halvo {

HConfirmDialog::HConfirmDialog(QWidget* context, const QString& title, const QString& message,
                               const QString& confirmLabel, const ConfirmOptions& options)
    : HOverlay(context, Barrier::dim), _destructive(options.destructive) {
    _surface = new HSurface(Radii::card, false);
    _surface->setObjectName(QStringLiteral("dialog"));
    // Assistive technology announces the card as a dialog named by its title.
    markAccessible(_surface, QAccessible::Dialog);
    _surface->setAccessibleName(title);
    auto* column = new QVBoxLayout(_surface);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _title = new HText(title, TextStyles::title, &HalvoColors::text, _surface);
    _title->setObjectName(QStringLiteral("title"));
    _title->setHeading(true);
    _title->setFlow(HText::Flow::wrap);
    auto* titleBox = new QVBoxLayout;
    titleBox->setContentsMargins(24, 24, 24, 8);
    titleBox->addWidget(_title);
    column->addLayout(titleBox);

    _message = new HText(message, TextStyles::body, &HalvoColors::textSecondary, _surface);
    _message->setObjectName(QStringLiteral("message"));
    _message->setFlow(HText::Flow::wrap);
    // Caps the message at 420 pixels so long text wraps instead of widening the card.
    _message->setMaximumWidth(kMessageMaxWidth);
    auto* messageBox = new QVBoxLayout;
    messageBox->setContentsMargins(24, 0, 24, 24);
    messageBox->addWidget(_message);
    column->addLayout(messageBox);

    _cancel = new HButton(options.cancelLabel, HButtonVariant::ghost, _surface);
    _cancel->setObjectName(QStringLiteral("cancel"));
    _cancel->setOnPressed([this] { _answer(false); });
    _confirm = new HButton(confirmLabel,
                           options.destructive ? HButtonVariant::danger : HButtonVariant::primary, _surface);
    _confirm->setObjectName(QStringLiteral("confirm"));
    _confirm->setOnPressed([this] { _answer(true); });
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(24, 0, 24, 24);
    actions->setSpacing(8);
    // The stretch pushes both buttons to the right edge.
    actions->addStretch(1);
    actions->addWidget(_cancel);
    actions->addWidget(_confirm);
    column->addLayout(actions);

    setPanel(_surface);
    // Escape, the barrier and any other dismissal count as "no".
    connect(this, &HOverlay::dismissed, this, [this] { _answer(false); });
}

QWidget* HConfirmDialog::initialFocus() const {
    // A destructive question starts with nothing focused that Enter could press.
    return _destructive ? panel() : static_cast<QWidget*>(_confirm);
}

void HConfirmDialog::_answer(bool confirmed) {
    // Guards the once-only promise of `answered`: a dismissal that follows a button press is
    // ignored.
    if (_answered) return;
    _answered = true;
    Q_EMIT answered(confirmed);
    finish();
}

void HConfirmDialog::placePanel() {
    // The card may use the window minus 16 pixels on every side.
    const QRect area = rect().adjusted(kWindowMargin, kWindowMargin, -kWindowMargin, -kWindowMargin);
    QLayout* layout = _surface->layout();
    // Widest of the title, the message capped at 420, and both buttons with 8 between them, plus
    // 48 for the 24-pixel margins. For example, a 200 title, a 600 message and buttons 90 and 110
    // give max(200, 420, 208) + 48 = 468.
    const int natural =
        std::max({_title->naturalWidth(), std::min(_message->naturalWidth(), kMessageMaxWidth),
                  _cancel->sizeHint().width() + 8 + _confirm->sizeHint().width()}) +
        48;
    // At least 280 wide, yet never wider than the area and never below 1 pixel, even in a tiny
    // window.
    const int width = std::max(1, std::min(std::max(natural, kMinWidth), area.width()));
    // The height follows from the width the text wraps to, capped by the area's height.
    const int height = std::min(layout->totalHeightForWidth(width), std::max(1, area.height()));
    _surface->setGeometry(
        QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height));
}

HConfirmDialog* openConfirmAction(QWidget* context, const QString& title, const QString& message,
                                  const QString& confirmLabel, const ConfirmOptions& options,
                                  std::function<void(bool)> onAnswer) {
    auto* dialog = new HConfirmDialog(context, title, message, confirmLabel, options);
    // The dialog is the connection's context, so the callback goes with the dialog. An empty
    // `onAnswer` is allowed.
    QObject::connect(dialog, &HConfirmDialog::answered, dialog, [onAnswer](bool confirmed) {
        if (onAnswer) onAnswer(confirmed);
    });
    dialog->open();
    return dialog;
}

namespace {
QFuture<bool> askForAnswer(QWidget* context, const QString& title, const QString& message,
                           const QString& confirmLabel, const ConfirmOptions& options) {
    // False is the fallback: if the dialog is deleted without calling `give`, the shared state's
    // destructor finishes the future with false.
    Answer<bool> answer = makeAnswer(false);
    openConfirmAction(context, title, message, confirmLabel, options, answer.give);
    return answer.future;
}
}  // namespace

QCoro::Task<bool> confirmAction(QWidget* context, QString title, QString message, QString confirmLabel,
                                ConfirmOptions options) {
    QFuture<bool> answered = askForAnswer(context, title, message, confirmLabel, options);
    const bool confirmed = co_await answered;
    co_return confirmed;
}

}  // namespace halvo
