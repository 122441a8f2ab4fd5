#pragma once
// A child centred in a pane at most `maxWidth` wide, with a margin around it, scrolling
// vertically when the pane is too short. The phase views of a session all sit in one.
#include <QScrollArea>

class QVBoxLayout;

namespace halvo {

class CenteredScroll : public QScrollArea {
    Q_OBJECT
  public:
    CenteredScroll(QWidget* content, int maxWidth, int margin = 24, QWidget* parent = nullptr);
    QWidget* content() const { return _content; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* _content;
    QVBoxLayout* _column;
    int _margin;
};

}  // namespace halvo
