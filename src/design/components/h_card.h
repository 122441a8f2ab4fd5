#pragma once
// A bordered box around one child, padded by the layout class unless told otherwise.
#include "design/halvo_colors.h"
#include "design/tokens.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace halvo {

// How a card is drawn: its fill and border as theme roles, read when painting, and its
// corner radius.
struct HCardLook {
    QColor HalvoColors::*fill = &HalvoColors::surface;
    QColor HalvoColors::*border = &HalvoColors::border;
    int radius = Radii::card;
};

// Paints the whole of `widget` as a card: a one-pixel border inside its edge.
void paintHCard(QWidget* widget, const HCardLook& look);

class HCard : public QWidget {
    Q_OBJECT
  public:
    explicit HCard(QWidget* child, std::optional<QMargins> padding = std::nullopt, HCardLook look = {},
                   QWidget* parent = nullptr);

    QWidget* child() const { return _child; }
    QMargins padding() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void _updatePadding();

    QWidget* _child;
    std::optional<QMargins> _padding;
    HCardLook _look;
    QVBoxLayout* _layout;
};

}  // namespace halvo
