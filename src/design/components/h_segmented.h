#pragma once
// A row of segments on a sunken track, one of them selected. A tap reports the
// segment's value (also the selected one's); the screen sets the new value.
#include "design/components/color_transition.h"
#include "design/components/h_interactive.h"
#include "design/icons.h"

#include <QList>
#include <QVariant>

class QHBoxLayout;

namespace halvo {

struct HSegmentOption {
    QVariant value;
    QString label;
    Icon icon = {};
};

class HSegment : public HInteractive {
    Q_OBJECT
  public:
    HSegment(HSegmentOption option, QWidget* parent = nullptr);

    const HSegmentOption& option() const { return _option; }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;

  private:
    QFont labelFont() const;

    HSegmentOption _option;
    bool _selected = false;
    ColorTransition _fill, _content;
};

class HSegmented : public QWidget {
    Q_OBJECT
  public:
    explicit HSegmented(QWidget* parent = nullptr);

    void setOptions(QList<HSegmentOption> options);
    void setValue(const QVariant& value);
    QVariant value() const { return _value; }
    QList<HSegment*> segments() const { return _segments; }

  Q_SIGNALS:
    void changed(const QVariant& value);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QHBoxLayout* _layout;
    QList<HSegment*> _segments;
    QVariant _value;
};

}  // namespace halvo
