/*
 * Provides two full-window screens for the start. StartingScreen shows a spinner and "Opening
 * Halvo", adding a keyring note while a given check reports the keyring is awaited.
 * StartFailedScreen shows a failure sentence and a "Try again" button whose handler render
 * withdraws and restores. Both fill their background with the theme's colour.
 */
#include "app/starting_screen.h"

#include "design/components/h_button.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "features/common/busy_spinner.h"

#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

StartingScreen::StartingScreen(QWidget* parent, std::function<bool()> waitingForKeyring,
                               std::chrono::milliseconds noticeAfter)
    : QWidget(parent) {
    setObjectName(QStringLiteral("startingScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* spinner = new BusySpinner(24, &HalvoColors::accent, this);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto* text =
        new HText(QStringLiteral("Opening Halvo"), TextStyles::bodySmall, &HalvoColors::textMuted, this);
    text->setObjectName(QStringLiteral("startingText"));
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    // A keyring that hangs or waits to be unlocked would otherwise leave only the spinner.
    auto* note = new HText(QStringLiteral("Waiting for the system keyring. If it asks to be unlocked, "
                                          "unlock it to continue."),
                           TextStyles::bodySmall, &HalvoColors::textMuted, this);
    note->setObjectName(QStringLiteral("keyringNote"));
    note->setAlignment(Qt::AlignHCenter);
    note->setVisible(false);
    layout->addSpacing(8);
    layout->addWidget(note, 0, Qt::AlignHCenter);
    _keyringNote = note;
    layout->addStretch();
    // Without a check, the note stays hidden and no timer is made.
    if (!waitingForKeyring) return;
    auto* check = new QTimer(this);
    // The first timeout comes after noticeAfter; the handler then sets the interval to 500 ms, so
    // the note is re-checked twice a second and hides again once the wait ends.
    connect(check, &QTimer::timeout, this, [this, check, waitingForKeyring] {
        _keyringNote->setVisible(waitingForKeyring());
        check->setInterval(500);
    });
    check->start(noticeAfter);
}

void StartingScreen::paintEvent(QPaintEvent*) {
    // The colour is read at paint time, so a theme change shows on the next repaint.
    QPainter(this).fillRect(rect(), HalvoTheme::colors(this).background);
}

StartFailedScreen::StartFailedScreen(std::function<void()> retry, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("startFailedScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 48, 32, 48);
    layout->addStretch();
    auto* title =
        new HText(QStringLiteral("Halvo could not start"), TextStyles::title, &HalvoColors::text, this);
    title->setObjectName(QStringLiteral("startFailedTitle"));
    title->setHeading(true);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    // Wrapped over as many lines as the sentence needs, at most 420 pixels wide.
    _message = new HText(QString(), TextStyles::body, &HalvoColors::textSecondary, this);
    _message->setObjectName(QStringLiteral("startFailedMessage"));
    _message->setFlow(HText::Flow::wrap);
    _message->setAlignment(Qt::AlignHCenter);
    _message->setMaximumWidth(420);
    layout->addWidget(_message, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    _button = new HButton(QStringLiteral("Try again"), HButtonVariant::primary, this);
    _button->setObjectName(QStringLiteral("tryAgainButton"));
    // Kept so that render can withdraw and restore the handler.
    _retry = std::move(retry);
    layout->addWidget(_button, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void StartFailedScreen::render(const QString& message, bool retrying) {
    _message->setText(message);
    _button->setLoading(retrying);
    // While retrying, the button shows loading and gets an empty handler, so there is no retry for
    // a press to call. The next render with retrying false puts _retry back.
    _button->setOnPressed(retrying ? std::function<void()>() : _retry);
}

void StartFailedScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), HalvoTheme::colors(this).background);
}

}  // namespace halvo
