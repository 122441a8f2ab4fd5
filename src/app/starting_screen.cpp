#include "app/starting_screen.h"

#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "features/busy_spinner.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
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
    if (!waitingForKeyring) return;
    auto* check = new QTimer(this);
    connect(check, &QTimer::timeout, this, [this, check, waitingForKeyring] {
        _keyringNote->setVisible(waitingForKeyring());
        check->setInterval(500);
    });
    check->start(noticeAfter);
}

void StartingScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), HalvoTheme::colors(this).background);
}

StartFailedScreen::StartFailedScreen(std::function<void()> retry, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("startFailedScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
    auto* title =
        new HText(QStringLiteral("Halvo could not start"), TextStyles::title, &HalvoColors::text, this);
    title->setHeading(true);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("startFailedMessage"));
    _message->setWordWrap(true);
    _message->setAlignment(Qt::AlignHCenter);
    _message->setMaximumWidth(420);
    layout->addWidget(_message, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    auto* button = new QPushButton(QStringLiteral("Try again"), this);
    button->setObjectName(QStringLiteral("tryAgainButton"));
    connect(button, &QPushButton::clicked, this, [retry] { retry(); });
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch();
    _button = button;
}

void StartFailedScreen::render(const QString& message, bool retrying) {
    _message->setText(message);
    _button->setEnabled(!retrying);
}

void StartFailedScreen::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), HalvoTheme::colors(this).background);
}

}  // namespace halvo
