/*
 * Builds a list row on HInteractive: optional leading and trailing widgets around a column holding
 * a title and a subtitle that hides when empty, inside fixed margins. Tapping, keyboard activation
 * and the focus ring come from HInteractive. paintFace only adds a rounded state fill whose colour
 * passes through _fill. The accessible name is the given semantic label, or the current title when
 * that label is empty.
 */
#include "design/components/h_list_row.h"

#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace halvo {

HListRow::HListRow(Parts parts, QWidget* parent)
    : HInteractive(parent),
      _leading(parts.leading),
      _trailing(parts.trailing),
      _dense(parts.dense),
      _semanticLabel(parts.semanticLabel),
      _fill(this) {
    setBorderRadius(Radii::control);
    // Dense rows are at least 40 high with 8-pixel vertical margins; others are at least 48 high
    // with 12.
    setMinimumHeight(_dense ? 40 : 48);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    const int vertical = _dense ? 8 : 12;
    row->setContentsMargins(12, vertical, 12, vertical);
    row->setSpacing(12);
    if (_leading) row->addWidget(_leading, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    _title = new HText(parts.title, TextStyles::body, &HalvoColors::text, this);
    _title->setObjectName(QStringLiteral("title"));
    _subtitle = new HText(parts.subtitle, TextStyles::bodySmall, &HalvoColors::textMuted, this);
    _subtitle->setObjectName(QStringLiteral("subtitle"));
    _subtitle->setVisible(!parts.subtitle.isEmpty());
    column->addWidget(_title);
    column->addWidget(_subtitle);
    row->addLayout(column, 1);
    row->setAlignment(column, Qt::AlignVCenter);
    if (_trailing) row->addWidget(_trailing, 0, Qt::AlignVCenter);
    // A row built without onTap stays inactive: no Tab focus, the forbidden cursor, and no hover
    // or press fill.
    setOnTap(std::move(parts.onTap));
    _updateName();
}

void HListRow::setTitle(const QString& title) {
    _title->setText(title);
    _updateName();
}

void HListRow::setSubtitle(const QString& subtitle) {
    _subtitle->setText(subtitle);
    _subtitle->setVisible(!subtitle.isEmpty());
}

void HListRow::_updateName() {
    // Called again from setTitle, so a row without its own semantic label keeps its accessible
    // name in step with the visible title.
    setSemanticLabel(_semanticLabel.isEmpty() ? _title->text() : _semanticLabel);
}

void HListRow::paintFace(QPainter& p, const QRect& face, const HStates& states) {
    // The text colour layered over transparent gives that colour at 0.08 alpha when hovered and
    // 0.12 when pressed; an idle row asks for transparent.
    const QColor fill = _fill.follow(states.layer(Qt::transparent, HalvoTheme::colors(this).text));
    // Drawing is skipped whenever the followed colour is fully transparent.
    if (fill.alpha() == 0) return;
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(face, Radii::control, Radii::control);
}

}  // namespace halvo
