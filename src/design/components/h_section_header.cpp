/*
 * Builds the section header as one row: on the left, a column with the title and an optional muted
 * subtitle under it, both wrapping; on the right, the action aligned to the top.
 */
#include "design/components/h_section_header.h"

#include "design/components/h_text.h"
#include "design/text_styles.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvo {

HSectionHeader::HSectionHeader(const QString& title, const QString& subtitle, QWidget* action,
                               QWidget* parent)
    : QWidget(parent), _action(action) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    _title = new HText(title, TextStyles::title, &HalvoColors::text, this);
    _title->setHeading(true);
    _title->setFlow(HText::Flow::wrap);
    column->addWidget(_title);
    // With an empty subtitle no text is made, so subtitleText() stays null.
    if (!subtitle.isEmpty()) {
        _subtitle = new HText(subtitle, TextStyles::bodySmall, &HalvoColors::textMuted, this);
        _subtitle->setFlow(HText::Flow::wrap);
        column->addWidget(_subtitle);
    }
    // A stretch of 1 gives the column all spare width, pinning the action to the right edge.
    row->addLayout(column, 1);
    if (_action) row->addWidget(_action, 0, Qt::AlignTop);
}

}  // namespace halvo
