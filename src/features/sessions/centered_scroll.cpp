#include "features/sessions/centered_scroll.h"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace halvo {

CenteredScroll::CenteredScroll(QWidget* content, int maxWidth, int margin, QWidget* parent)
    : QScrollArea(parent), _content(content) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    // Content that still cannot fit scrolls sideways rather than being cut off.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    auto* inner = new QWidget(this);
    auto* column = new QVBoxLayout(inner);
    _column = column;
    _margin = margin;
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
    inner->setAutoFillBackground(false);  // setWidget turns it on
}

void CenteredScroll::resizeEvent(QResizeEvent* event) {
    // A narrow pane (several side by side) gives its margin to the content.
    const int m = width() < 360 ? std::min(_margin, 8) : _margin;
    _column->setContentsMargins(m, m, m, m);
    QScrollArea::resizeEvent(event);
}

}  // namespace halvo
