/*
 * Makes a painted colour ease from its current value to each new target through one
 * QVariantAnimation owned by the widget. Each animation step stores the colour and repaints the
 * owner, whose next `follow` call returns the stored colour. The first call and any change of
 * theme object jump straight to the target.
 */
#include "design/components/color_transition.h"

#include "design/halvo_theme.h"
#include "design/tokens.h"

#include <QVariantAnimation>
#include <QWidget>

namespace halvo {

ColorTransition::ColorTransition(QWidget* owner) : _owner(owner), _animation(new QVariantAnimation(owner)) {
    // The connection's context is the owner, so it ends with the widget.
    QObject::connect(_animation, &QVariantAnimation::valueChanged, owner, [this](const QVariant& value) {
        _current = value.value<QColor>();
        _owner->update();
    });
}

QColor ColorTransition::follow(const QColor& target) {
    const HalvoColors* theme = &HalvoTheme::colors(_owner);
    if (!_started || theme != _theme) {
        _started = true;
        _theme = theme;
        _animation->stop();
        _current = _target = target;
        return target;
    }
    // Asking again for the same target returns the colour in flight without restarting the
    // animation.
    if (target == _target) return _current;
    _target = target;
    const auto duration = Motion::of(_owner, Motion::control);
    _animation->stop();
    // A zero duration means animations are off, so the target is shown at once.
    if (duration.count() == 0) {
        _current = target;
        return target;
    }
    _animation->setDuration(int(duration.count()));
    // Starting from `_current` means a change of target mid-way continues from the colour on
    // screen.
    _animation->setStartValue(_current);
    _animation->setEndValue(target);
    _animation->start();
    return _current;
}

}  // namespace halvo
