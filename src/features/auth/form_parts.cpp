/*
 * Builds form parts styled by stylesheet from the theme colours of their parent: push buttons in
 * three kinds with a loading look, a labelled line edit with help and error text, and a toned
 * banner with an optional dismiss button. The stylesheet colours are fixed when a part is built,
 * while the banner's fill and outline are looked up at each paint. setButtonLoading switches a
 * button between its label and its busy label and sets a dynamic property that one stylesheet rule
 * matches.
 */
#include "features/auth/form_parts.h"

#include "design/halvo_theme.h"
#include "design/text_styles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace halvo {

namespace {

// Keeps the alpha, written as #AARRGGBB.
QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

void setStyleFont(QWidget* widget, const TextStyle& style) {
    widget->setFont(style.font());
}

}  // namespace

QPushButton* makeButton(const QString& label, ButtonKind kind, bool large, const QString& name,
                        QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(label);
    const HalvoColors& c = HalvoTheme::colors(parent);
    QString fill, text, border, hover;
    // Each kind sets the fill, text, border and hover colours; ghost has no fill or border of its
    // own.
    switch (kind) {
        case ButtonKind::primary:
            fill = css(c.accent), text = css(c.onAccent), border = css(c.accent), hover = css(c.accentStrong);
            break;
        case ButtonKind::secondary:
            fill = css(c.surface), text = css(c.text), border = css(c.borderStrong),
            hover = css(c.surfaceRaised);
            break;
        case ButtonKind::ghost:
            fill = QStringLiteral("transparent"), text = css(c.textSecondary),
            border = QStringLiteral("transparent"), hover = css(c.surfaceSunken);
            break;
    }
    // The widget's minimum is 48 or 32 pixels, and the sheet's min-height is two less: 46 or 30.
    const int height = large ? 48 : 32;
    button->setMinimumHeight(height);
    QFont font = TextStyles::bodySmall.withWeight(500).font();
    button->setFont(font);
    // Each arg call fills the lowest markers still left, so the calls must stay in this order: %1
    // to %4 take the colours above, %5 the side padding (20 or 12), %6 the min-height, %7 the
    // focus border, %8 the disabled text, and %9, used twice, the disabled fill and border, which
    // is transparent for ghost. A disabled button marked loading keeps its normal colours instead
    // of the disabled ones.
    button->setStyleSheet(
        QStringLiteral(
            "QPushButton { background: %1; color: %2; border: 1px solid %3;"
            " border-radius: 8px; padding: 0 %5px; min-height: %6px; }"
            "QPushButton:hover { background: %4; }"
            "QPushButton:focus { border: 2px solid %7; }"
            "QPushButton:disabled { color: %8; background: %9; border-color: %9; }"
            "QPushButton[loading=\"true\"]:disabled { color: %2; background: %1; border-color: %3; }")
            .arg(fill, text, border, hover)
            .arg(large ? 20 : 12)
            .arg(height - 2)
            .arg(css(c.focus), css(c.textDisabled),
                 css(kind == ButtonKind::ghost ? QColor(Qt::transparent) : c.surfaceSunken)));
    return button;
}

// The loading rule matches only a disabled button, and this function does not disable it.
void setButtonLoading(QPushButton* button, bool loading, const QString& label, const QString& busyLabel) {
    // An empty busy label keeps the normal label while loading.
    button->setText(loading && !busyLabel.isEmpty() ? busyLabel : label);
    // Repolishes only on a change, because the sheet's loading selector is matched when the style
    // polishes the button, not when the property changes.
    if (button->property("loading").toBool() == loading) return;
    button->setProperty("loading", loading);
    button->style()->unpolish(button);
    button->style()->polish(button);
}

// Stacks a label, the line edit, a help line and an error line; help and error start hidden, and
// the edit takes the label as its accessible name.
FormField::FormField(const QString& label, const QString& name, QWidget* parent) : QWidget(parent) {
    setObjectName(name);
    const HalvoColors& c = HalvoTheme::colors(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    _label = new QLabel(label, this);
    setStyleFont(_label, TextStyles::bodySmall.withWeight(500));
    _label->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.text)));
    layout->addWidget(_label);
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    _edit = new QLineEdit(this);
    _edit->setObjectName(name + QStringLiteral("Edit"));
    _edit->setAccessibleName(label);
    _edit->setMinimumHeight(44);
    setStyleFont(_edit, TextStyles::body);
    _edit->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                       " border-radius: 8px; padding: 0 12px; }"
                       "QLineEdit:focus { border: 2px solid %4; }"
                       "QLineEdit:disabled { color: %5; }")
            .arg(css(c.surface), css(c.text), css(c.borderStrong), css(c.focus), css(c.textDisabled)));
    row->addWidget(_edit);
    layout->addLayout(row);
    _help = new QLabel(this);
    _help->setWordWrap(true);
    setStyleFont(_help, TextStyles::caption);
    _help->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.textMuted)));
    _help->hide();
    layout->addWidget(_help);
    _error = new QLabel(this);
    _error->setObjectName(name + QStringLiteral("Error"));
    _error->setWordWrap(true);
    setStyleFont(_error, TextStyles::caption);
    _error->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.danger)));
    _error->hide();
    layout->addWidget(_error);
}

void FormField::setHint(const QString& hint) {
    _edit->setPlaceholderText(hint);
}

void FormField::setHelp(const QString& help) {
    _help->setText(help);
    _help->setVisible(!help.isEmpty());
}

// Any value, even an empty one, shows the error line and also becomes the edit's accessible
// description; nullopt hides the line and clears both.
void FormField::setError(const std::optional<QString>& error) {
    _error->setText(error.value_or(QString()));
    _error->setVisible(error.has_value());
    _edit->setAccessibleDescription(error.value_or(QString()));
}

std::optional<QString> FormField::error() const {
    // Uses isHidden, not isVisible, so the answer holds while the field or its window is not shown
    // yet.
    if (_error->isHidden()) return std::nullopt;
    return _error->text();
}

void FormField::setSecret(bool secret) {
    _edit->setEchoMode(secret ? QLineEdit::Password : QLineEdit::Normal);
    if (secret && !_reveal) {
        auto* reveal = _edit->addAction(QIcon(), QLineEdit::TrailingPosition);
        reveal->setText(QStringLiteral("Show"));
        reveal->setToolTip(QStringLiteral("Show the password"));
        // Each press reads the current echo mode and flips it, swapping the tooltip to match.
        connect(reveal, &QAction::triggered, this, [this, reveal] {
            const bool hidden = _edit->echoMode() == QLineEdit::Password;
            _edit->setEchoMode(hidden ? QLineEdit::Normal : QLineEdit::Password);
            reveal->setToolTip(hidden ? QStringLiteral("Hide the password")
                                      : QStringLiteral("Show the password"));
        });
    }
}

void FormField::setMonospace(bool mono) {
    // Switches only the edit's font between the mono and body styles; the label keeps its own
    // font.
    setStyleFont(_edit, mono ? TextStyles::mono : TextStyles::body);
}

void FormField::setText(const QString& text) {
    if (_edit->text() != text) _edit->setText(text);
}

FormBanner::FormBanner(Tone tone, const QString& name, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), _tone(tone) {
    setObjectName(name);
    const HalvoColors& c = HalvoTheme::colors(parent);
    // The danger tone picks the danger colours; any other tone picks the success ones.
    const QColor ink = tone == Tone::danger ? c.onDangerSoft : c.onSuccessSoft;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 8, 12);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    _title = new QLabel(this);
    _title->setFont(TextStyles::bodySmall.withWeight(600).font());
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(css(ink)));
    _title->setWordWrap(true);
    _message = new QLabel(this);
    _message->setObjectName(name + QStringLiteral("Message"));
    _message->setFont(TextStyles::bodySmall.font());
    _message->setStyleSheet(QStringLiteral("color: %1;").arg(css(ink)));
    _message->setWordWrap(true);
    column->addWidget(_title);
    column->addWidget(_message);
    layout->addLayout(column, 1);
    // The dismiss button exists only when a callback is given; it is aligned to the top so that it
    // stays by the title when the message wraps.
    if (onDismiss) {
        auto* dismiss = new QToolButton(this);
        dismiss->setObjectName(name + QStringLiteral("Dismiss"));
        dismiss->setText(QStringLiteral("✕"));
        dismiss->setToolTip(QStringLiteral("Dismiss"));
        dismiss->setAccessibleName(QStringLiteral("Dismiss"));
        dismiss->setAutoRaise(true);
        dismiss->setStyleSheet(QStringLiteral("color: %1; border: none; padding: 4px;").arg(css(ink)));
        dismiss->setCursor(Qt::PointingHandCursor);
        connect(dismiss, &QToolButton::clicked, this, [onDismiss] { onDismiss(); });
        layout->addWidget(dismiss, 0, Qt::AlignTop);
    }
    setAccessibleName(QStringLiteral("Alert"));
}

void FormBanner::setContent(const QString& title, const QString& message) {
    _title->setText(title);
    // An empty title hides the title line; the message line stays shown even when empty.
    _title->setVisible(!title.isEmpty());
    _message->setText(message);
    setAccessibleDescription(message);
}

QString FormBanner::message() const {
    return _message->text();
}

void FormBanner::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel so that the one-pixel antialiased outline lies on pixel centres inside
    // the widget, with corners of radius 8.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, _tone == Tone::danger ? c.dangerSoft : c.successSoft);
    p.setPen(QPen(_tone == Tone::danger ? c.danger : c.success, 1));
    p.drawPath(path);
}

}  // namespace halvo
