#pragma once
// A colour that eases to each new target over the control-state duration (at once when
// animations are off, and when the theme changed: a new theme shows whole in its first frame).
// Call `follow` while painting.
#include <QColor>

class QVariantAnimation;
class QWidget;

namespace halvo {

struct HalvoColors;

class ColorTransition {
  public:
    explicit ColorTransition(QWidget* owner);

    // The colour to paint now on the way to `target`.
    QColor follow(const QColor& target);

  private:
    QWidget* _owner;
    QVariantAnimation* _animation;
    QColor _current, _target;
    const HalvoColors* _theme = nullptr;
    bool _started = false;
};

}  // namespace halvo
