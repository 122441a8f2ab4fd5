/*
 * Builds a row of tone icon, a column holding an optional title and the wrapped message, an
 * optional action widget, and a close button hidden until a dismiss callback is set. Every change
 * to title or message rebuilds the accessible name and, while shown, raises an alert. Tone colours
 * are pushed into the children by _applyTone, both on setTone and from paintEvent when the theme's
 * colour no longer matches.
 */
#include "design/components/h_banner.h"

#include "design/components/accessible_role.h"
#include "design/components/h_button.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace halvo {

HBanner::HBanner(const QString& message, HTone tone, QWidget* parent) : QWidget(parent), _tone(tone) {
    // One container that assistive technology reads whenever it appears or changes.
    markAccessible(this, QAccessible::AlertMessage);
    _row = new QHBoxLayout(this);
    _row->setContentsMargins(12, 12, 12, 12);
    _row->setSpacing(8);
    _icon = new HIconView(toneIcon(tone), 18, &HalvoColors::text, this);
    _row->addWidget(_icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    _title = new HText({}, TextStyles::bodySmall.withWeight(600), &HalvoColors::text, this);
    _title->setObjectName(QStringLiteral("title"));
    _title->setFlow(HText::Flow::wrap);
    // Hidden while empty; setTitle shows it once it gets text.
    _title->hide();
    _message = new HText(message, TextStyles::bodySmall, &HalvoColors::text, this);
    _message->setObjectName(QStringLiteral("message"));
    _message->setFlow(HText::Flow::wrap);
    column->addWidget(_title);
    column->addWidget(_message);
    _row->addLayout(column, 1);

    _dismiss = new HIconButton(Icons::close, QStringLiteral("Dismiss this message"), this);
    _dismiss->setObjectName(QStringLiteral("dismiss"));
    _dismiss->setIconSize(16);
    _dismiss->hide();
    _row->addWidget(_dismiss, 0, Qt::AlignTop);
    _applyTone();
    // The banner is not yet visible here, so this sets the accessible name without raising an
    // alert.
    _announce();
}

void HBanner::setMessage(const QString& message) {
    _message->setText(message);
    _announce();
}

QString HBanner::message() const {
    return _message->text();
}

void HBanner::setTone(HTone tone) {
    _tone = tone;
    _applyTone();
    update();
}

void HBanner::setTitle(const QString& title) {
    _title->setText(title);
    _title->setVisible(!title.isEmpty());
    _announce();
}

void HBanner::setOnDismiss(std::function<void()> onDismiss) {
    _onDismiss = std::move(onDismiss);
    if (_onDismiss) {
        _dismiss->setOnPressed([this] {
            if (_onDismiss) _onDismiss();
        });
    } else {
        _dismiss->setOnPressed({});
    }
    // The close button shows exactly when a callback is set; an empty one also clears the button's
    // action.
    _dismiss->setVisible(bool(_onDismiss));
}

void HBanner::setAction(QWidget* action) {
    // The previous action is scheduled for deletion; because _action is a QPointer, one already
    // destroyed elsewhere reads as null and is skipped. A null argument only removes the old
    // action.
    if (_action) _action->deleteLater();
    _action = action;
    if (!action) return;
    // The action sits after the text, before the close button.
    _row->insertWidget(_row->indexOf(_dismiss), action, 0, Qt::AlignTop);
}

void HBanner::_applyTone() {
    const ToneColors tone = toneColors(_tone, HalvoTheme::colors(this));
    _icon->setIcon(toneIcon(_tone));
    _icon->setColor(tone.text);
    _title->setColor(tone.text);
    _message->setColor(tone.text);
    _dismiss->setColor(tone.text);
}

void HBanner::_announce() {
    const QString title = _title->text();
    // Title and message are joined for screen readers: "Saved" and "All done" give "Saved. All
    // done"; with no title, only the message.
    setAccessibleName(title.isEmpty() ? _message->text() : title + QStringLiteral(". ") + _message->text());
    if (isVisible()) {
        QAccessibleEvent event(this, QAccessible::Alert);
        QAccessible::updateAccessibility(&event);
    }
}

void HBanner::paintEvent(QPaintEvent*) {
    // Tone colours are read at paint time so a theme change needs no rebuild.
    const ToneColors tone = toneColors(_tone, HalvoTheme::colors(this));
    // Re-applies only when the children's colour differs from the theme's, as after a theme
    // change.
    if (_message->color() != tone.text) _applyTone();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(tone.fill);
    p.drawRoundedRect(rect(), Radii::control, Radii::control);
}

}  // namespace halvo
