#pragma once
// A small tag in one of the tones, as wide as its content.
#include "design/components/h_tone.h"

#include <QWidget>

namespace halvo {

class HBadge : public QWidget {
    Q_OBJECT
  public:
    HBadge(const QString& label, HTone tone = HTone::info, Icon icon = {}, QWidget* parent = nullptr);

    const QString& label() const { return _label; }
    HTone tone() const { return _tone; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString _label;
    HTone _tone;
    Icon _icon;
};

}  // namespace halvo
