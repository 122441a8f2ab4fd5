#pragma once
// A checkbox row: the box, the label and an optional description; the whole row is
// the target. It reports the wanted value; the screen sets it.
#include "design/components/color_transition.h"
#include "design/components/h_interactive.h"

namespace halvo {

class HCheckbox : public HInteractive {
    Q_OBJECT
  public:
    explicit HCheckbox(const QString& label = {}, QWidget* parent = nullptr);

    void setValue(bool value);
    bool value() const { return _value; }
    void setLabel(const QString& label);
    void setDescription(const QString& description);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    void changed(bool value);

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QString _label, _description;
    bool _value = false;
    ColorTransition _layer, _boxFill, _boxOutline;
};

}  // namespace halvo
