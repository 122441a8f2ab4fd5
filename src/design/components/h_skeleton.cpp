/*
 * Draws loading placeholders. HSkeleton is a rounded block in the sunken surface colour whose
 * opacity pulses from the time it is shown until it is hidden. HSkeletonList stacks count rows,
 * each a square placeholder beside two text-like lines of varying width, inside a borderless
 * scroll area. The pulse does not start when the motion duration is zero, which leaves a steady
 * opacity.
 */
#include "design/components/h_skeleton.h"

#include "design/components/accessible_role.h"
#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace halvo {

HSkeleton::HSkeleton(std::optional<int> width, int height, int radius, QWidget* parent)
    : QWidget(parent), _width(width), _height(height), _radius(radius) {
    // Each block is decorative; the list as a whole is what carries the "Loading" name.
    hideFromAccessibility(this, true);
    if (_width)
        setFixedSize(*_width, _height);
    else {
        setFixedHeight(_height);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Each cycle runs from 0 to 1 and back to 0, looping indefinitely. Every step triggers a
    // repaint.
    _pulse = new QVariantAnimation(this);
    _pulse->setStartValue(0.0);
    _pulse->setKeyValueAt(0.5, 1.0);
    _pulse->setEndValue(0.0);
    _pulse->setLoopCount(-1);
    connect(_pulse, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

bool HSkeleton::isPulsing() const {
    return _pulse->state() == QAbstractAnimation::Running;
}

double HSkeleton::opacity() const {
    // A stopped pulse gives a steady 0.6. A running one maps 0..1 onto 0.4..0.7.
    if (!isPulsing()) return 0.6;
    return 0.4 + 0.3 * _pulse->currentValue().toDouble();
}

QSize HSkeleton::sizeHint() const {
    return {_width.value_or(120), _height};
}

void HSkeleton::showEvent(QShowEvent*) {
    // The duration is read on every show, so a change in the motion setting applies on the next
    // appearance. A zero half cycle means no pulse.
    const auto half = Motion::of(this, Motion::skeletonHalfCycle);
    if (half.count() == 0) return;
    _pulse->setDuration(int(2 * half.count()));
    _pulse->start();
}

void HSkeleton::hideEvent(QHideEvent*) {
    _pulse->stop();
}

void HSkeleton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity());
    p.setPen(Qt::NoPen);
    p.setBrush(HalvoTheme::colors(this).surfaceSunken);
    // The radius is capped at half the shorter side. For example, a radius of 8 on a 12-pixel-high
    // block becomes 6, a pill shape.
    const double r = std::min<double>({double(_radius), width() / 2.0, height() / 2.0});
    p.drawRoundedRect(rect(), r, r);
}

HSkeletonList::HSkeletonList(int count, QWidget* parent) : QWidget(parent), _count(count) {
    markAccessible(this, QAccessible::StatusBar);
    setAccessibleName(QStringLiteral("Loading"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* rows = new QWidget;
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    // Row i's widths cycle with the index. For example, row 4 gives 160-24 = 136 and 220-0 = 220.
    for (int i = 0; i < count; ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(new HSkeleton(32, 32, 8));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(8);
        auto* first = new HSkeleton(firstLineWidth(i), 14, 4);
        auto* second = new HSkeleton(secondLineWidth(i), 12, 4);
        first->setObjectName(QStringLiteral("line%1a").arg(i));
        second->setObjectName(QStringLiteral("line%1b").arg(i));
        lines->addWidget(first);
        lines->addWidget(second);
        row->addLayout(lines);
        row->addStretch(1);
        column->addLayout(row);
    }
    // The trailing stretch keeps the rows at the top when the area is taller than they are.
    column->addStretch(1);
    scroll->setWidget(rows);
    rows->setAutoFillBackground(false);  // setWidget turns it on
}

}  // namespace halvo
