#include "features/sessions/centered_scroll.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvo {

CenteredScroll::CenteredScroll(QWidget* content, int maxWidth, int margin, QWidget* parent)
    : QScrollArea(parent), _content(content) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget(this);
    inner->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(margin, margin, margin, margin);
    column->addStretch(1);
    content->setParent(inner);
    content->setMaximumWidth(maxWidth);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout;
    row->addStretch(0);
    row->addWidget(content, 1);
    row->addStretch(0);
    column->addLayout(row);
    column->addStretch(1);
    setWidget(inner);
}

}  // namespace halvo
