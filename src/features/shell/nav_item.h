/*
 * Declares a navigation entry that keeps its destination and form, plus the current flag and count
 * text that only render changes; painting and the accessors read them back.
 */
#pragma once
// One navigation entry, in the sidebar's form or the bottom bar's.
#include "design/shell_destination.h"

#include "design/components/h_interactive.h"

namespace halvo {

class NavItem : public HInteractive {
    Q_OBJECT
  public:
    enum class Form { sidebar, bottomBar };

    NavItem(ShellDestination destination, Form form, QWidget* parent = nullptr);

    ShellDestination destination() const { return _destination; }
    void render(bool current, const QString& count);
    bool isCurrent() const { return _current; }
    const QString& count() const { return _count; }

    QSize sizeHint() const override;

  protected:
    void paintFace(QPainter& p, const QRect& face, const HStates& states) override;

  private:
    ShellDestination _destination;
    Form _form;
    bool _current = false;
    QString _count;
};

}  // namespace halvo
