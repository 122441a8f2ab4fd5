#pragma once
// A setting row: title and description on the left, a switch on the right; the whole
// row is the target. It reports the wanted value; the screen sets it.
#include "design/components/color_transition.h"
#include "design/components/h_interactive.h"

class QVariantAnimation;

namespace halvo {

class HSwitchRow : public HInteractive {
    Q_OBJECT
  public:
    explicit HSwitchRow(const QString& title = {}, const QString& description = {},
                        QWidget* parent = nullptr);

    void setValue(bool value);
    bool value() const { return _value; }
    void setTitle(const QString& title);
    void setDescription(const QString& description);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    void changed(bool value);

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;

  private:
    QString _title, _description;
    bool _value = false;
    ColorTransition _layer, _track, _thumb;
    QVariantAnimation* _travel;
};

}  // namespace halvo
