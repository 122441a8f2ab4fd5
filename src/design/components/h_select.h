#pragma once
// The drop-down: label above, a 48-pixel box showing the chosen item (or the hint),
// the list opening below it. It reports only a choice the user makes; the screen
// sets the new value.
#include "design/components/color_transition.h"
#include "design/components/h_interactive.h"

#include <QList>
#include <QPointer>
#include <QVariant>

class QMenu;

namespace halvo {

struct HSelectItem {
    QVariant value;
    QString label;
};

class HSelect : public HInteractive {
    Q_OBJECT
  public:
    explicit HSelect(const QString& label = {}, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setItems(QList<HSelectItem> items);
    QList<HSelectItem> items() const { return _items; }
    // Shown only when an item has an equal value; otherwise the hint shows.
    void setValue(const QVariant& value);
    QVariant value() const { return _value; }
    int selectedIndex() const;
    void setHint(const QString& hint);
    void setSupportingText(const QString& text);
    QString supportingText() const { return _supporting; }
    void setError(const QString& error);

    // The open list, while it is open.
    QMenu* popup() const;
    void openPopup();

    QString accessibleValue() const override;
    QRect faceRect() const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The help or error under the face wraps at the width it is given.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  Q_SIGNALS:
    void changed(const QVariant& value);

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;

  private:
    QString _label, _hint, _supporting, _error;
    QList<HSelectItem> _items;
    QVariant _value;
    QPointer<QMenu> _popup;
    ColorTransition _outline;
};

}  // namespace halvo
