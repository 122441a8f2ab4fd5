#pragma once
// The raised surface of dialogs, sheets and menus: `surfaceRaised` with a 1-pixel
// `border` outline, optionally lifted by a shadow drawn in the margin around it.
#include <QWidget>

namespace halvo {

class HSurface : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kShadowMargin = 8;

    HSurface(int radius, bool elevated, QWidget* parent = nullptr);

    // The surface itself, inside the shadow margin.
    QRect surfaceRect() const;
    int margin() const { return _elevated ? kShadowMargin : 0; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int _radius;
    bool _elevated;
};

}  // namespace halvo
