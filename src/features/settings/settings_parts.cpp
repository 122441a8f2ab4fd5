/*
 * Builds the small widgets the settings page and its sheets share: a row with a title, subtitle
 * and optional trailing control; a one-pixel divider; a small button; a right-aligned button row;
 * and a vertical column. buttonRow and column reparent the widgets they are given into a new
 * container, which the caller then places.
 */
#include "features/settings/settings_parts.h"

#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace halvo {

// The text column takes all spare width (stretch 1), so the trailing control keeps its own size; a
// null trailing control leaves a row of text only.
SettingsRow::SettingsRow(const QString& title, const QString& subtitle, QWidget* trailing, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(16);
    // Created without a parent; addLayout below gives the row layout ownership of it.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _title = new HText(title, TextStyles::body, &HalvoColors::text, this);
    _title->setFlow(HText::Flow::wrap);
    _subtitle = new HText(subtitle, TextStyles::caption, &HalvoColors::textMuted, this);
    _subtitle->setFlow(HText::Flow::wrap);
    texts->addWidget(_title);
    texts->addWidget(_subtitle);
    row->addLayout(texts, 1);
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
}

SettingsDivider::SettingsDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The border colour is read from the theme on every paint, so a theme change shows at the next
    // repaint.
    p.fillRect(rect(), HalvoTheme::colors(this).border);
}

HButton* smallButton(const QString& label, HButtonVariant variant, const QString& name,
                     std::function<void()> onPressed, Icon icon, QWidget* parent) {
    auto* button = new HButton(label, variant, parent);
    button->setObjectName(name);
    button->setButtonSize(HButtonSize::sm);
    // A null icon leaves the button with its label alone.
    if (!icon.isNull()) button->setIcon(icon);
    button->setOnPressed(std::move(onPressed));
    return button;
}

QWidget* buttonRow(std::initializer_list<QWidget*> buttons, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The stretch comes before the buttons, pushing them to the right end in the given order.
    layout->addStretch(1);
    for (QWidget* button : buttons) {
        // Each button is moved into the new row, whatever parent it had before.
        button->setParent(row);
        layout->addWidget(button);
    }
    return row;
}

QWidget* column(std::initializer_list<QWidget*> children, int spacing, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* child : children) {
        child->setParent(box);
        layout->addWidget(child);
    }
    // Height left over goes below the last child, not between the children.
    layout->addStretch(1);
    return box;
}

}  // namespace halvo
