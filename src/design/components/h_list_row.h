#pragma once
// A list row: a leading view, a title with an optional subtitle, an optional trailing
// view; tappable (with hover and press layers) only when it has an action.
#include "design/components/color_transition.h"
#include "design/components/h_interactive.h"

#include <functional>

namespace halvo {

class HText;

class HListRow : public HInteractive {
    Q_OBJECT
  public:
    struct Parts {
        QString title;
        QString subtitle;
        QWidget* leading = nullptr;   // required; the row takes ownership
        QWidget* trailing = nullptr;  // optional
        std::function<void()> onTap;  // absent: not tappable
        bool dense = false;
        QString semanticLabel;  // announced instead of the title
    };

    explicit HListRow(Parts parts, QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const QString& subtitle);
    HText* titleText() const { return _title; }
    HText* subtitleText() const { return _subtitle; }
    QWidget* leading() const { return _leading; }
    QWidget* trailing() const { return _trailing; }
    bool isDense() const { return _dense; }

  protected:
    void paintFace(QPainter& painter, const QRect& face, const HStates& states) override;

  private:
    void _updateName();

    HText* _title;
    HText* _subtitle;
    QWidget* _leading;
    QWidget* _trailing;
    bool _dense;
    QString _semanticLabel;
    ColorTransition _fill;
};

}  // namespace halvo
