#pragma once
// A square icon tile: an icon at half its size, or a view of the caller's in its middle.
#include "design/icons.h"

#include <QWidget>

namespace halvo {

class HAvatar : public QWidget {
    Q_OBJECT
  public:
    HAvatar(Icon icon, int size, QWidget* parent = nullptr);
    // `child` is drawn instead of an icon; the avatar takes ownership.
    HAvatar(QWidget* child, int size, QWidget* parent = nullptr);

    Icon icon() const { return _icon; }
    QWidget* child() const { return _child; }

    QSize sizeHint() const override { return {_size, _size}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    Icon _icon;
    QWidget* _child = nullptr;
    int _size;
};

}  // namespace halvo
