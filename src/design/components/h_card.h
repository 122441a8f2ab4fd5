#pragma once
// A bordered box around one child, padded by the layout class unless told otherwise.
#include <QColor>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace halvo {

class HCard : public QWidget {
    Q_OBJECT
  public:
    explicit HCard(QWidget* child, std::optional<QMargins> padding = std::nullopt,
                   std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    QMargins padding() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void _updatePadding();

    QWidget* _child;
    std::optional<QMargins> _padding;
    std::optional<QColor> _color;
    QVBoxLayout* _layout;
};

}  // namespace halvo
