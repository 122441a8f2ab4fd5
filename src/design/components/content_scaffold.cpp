/*
 * Lays out a destination page top to bottom: a header row with a title, an optional subtitle and
 * actions, an optional header widget, then the body. The body, or a stretch when there is none,
 * takes the leftover height. The side margins of the header parts follow the theme's compact
 * setting and are worked out again whenever the widget is resized or shown.
 */
#include "design/components/content_scaffold.h"

#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvo {

ContentScaffold::ContentScaffold(Parts parts, QWidget* parent) : QWidget(parent), _body(parts.body) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);

    _headerRow = new QHBoxLayout;
    _headerRow->setSpacing(16);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    _title = new HText(parts.title, TextStyles::headline, &HalvoColors::text, this);
    _title->setObjectName(QStringLiteral("title"));
    _title->setHeading(true);
    titles->addWidget(_title);
    if (!parts.subtitle.isEmpty()) {
        _subtitle = new HText(parts.subtitle, TextStyles::bodySmall, &HalvoColors::textMuted, this);
        _subtitle->setObjectName(QStringLiteral("subtitle"));
        _subtitle->setFlow(HText::Flow::wrap);
        titles->addWidget(_subtitle);
    }
    // Stretch factor 1 gives the titles all spare width, so the actions sit at the right.
    _headerRow->addLayout(titles, 1);
    if (!parts.actions.empty()) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(0);
        for (QWidget* action : parts.actions) actions->addWidget(action, 0, Qt::AlignTop);
        _headerRow->addLayout(actions);
        _headerRow->setAlignment(actions, Qt::AlignTop);
    }
    page->addLayout(_headerRow);

    if (parts.header) {
        _headerBox = new QVBoxLayout;
        _headerBox->addWidget(parts.header);
        page->addLayout(_headerBox);
    }
    // The body takes all leftover height; without one, a stretch keeps the header pinned to the
    // top.
    if (_body)
        page->addWidget(_body, 1);
    else
        page->addStretch(1);
    // Margins are set here as well, before the first resize or show event arrives.
    _updateSides();
}

bool ContentScaffold::event(QEvent* event) {
    // Compactness is checked again on resize and show, so the side margins follow the current
    // width.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) _updateSides();
    return QWidget::event(event);
}

void ContentScaffold::_updateSides() {
    const int side = Insets::pageSide(HalvoTheme::isCompact(this));
    const QMargins header(side, 24, side, 16);
    // Margins are only set when they differ, which avoids needless relayouts on every resize.
    if (_headerRow->contentsMargins() != header) _headerRow->setContentsMargins(header);
    if (_headerBox && _headerBox->contentsMargins() != QMargins(side, 0, side, 16))
        _headerBox->setContentsMargins(side, 0, side, 16);
}

}  // namespace halvo
