#pragma once
// A bar painted on the surface colour with a one-pixel border on one edge: the terminal
// pane's find bar above the terminal and its suggestions strip below it.
#include <QWidget>

namespace halvo {

class EdgedBar : public QWidget {
  public:
    EdgedBar(Qt::Edge edge, QWidget* parent) : QWidget(parent), _edge(edge) {}

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Qt::Edge _edge;
};

}  // namespace halvo
