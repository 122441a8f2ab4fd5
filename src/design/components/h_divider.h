#pragma once
// A one-pixel line in the theme's border colour, as wide as its layout gives it.
#include <QWidget>

namespace halvo {

class HDivider : public QWidget {
    Q_OBJECT
  public:
    explicit HDivider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace halvo
