#pragma once
// One icon glyph at a size, in a theme role or a colour of its own.
#include "design/components/h_text.h"
#include "design/icons.h"

#include <QWidget>

namespace halvo {

class HIconView : public QWidget {
    Q_OBJECT
  public:
    HIconView(Icon icon, int size, ColorRole color, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    Icon icon() const { return _icon; }
    void setColor(const QColor& color);
    QColor color() const;

    QSize sizeHint() const override { return {_size, _size}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Icon _icon;
    int _size;
    ColorRole _role;
    QColor _color;
};

}  // namespace halvo
