#pragma once
// The plain 44 by 44 icon button inside fields (reveal, clear): an 18-pixel icon in
// textMuted, no fill of its own, the focus ring in keyboard mode.
#include "design/components/h_interactive.h"
#include "design/icons.h"

namespace halvo {

class FieldIconButton : public HInteractive {
    Q_OBJECT
  public:
    FieldIconButton(Icon icon, const QString& tooltip, QWidget* parent = nullptr);

    void setIcon(Icon icon);
    Icon icon() const { return _icon; }

    QSize sizeHint() const override { return {44, 44}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;

  private:
    Icon _icon;
};

}  // namespace halvo
