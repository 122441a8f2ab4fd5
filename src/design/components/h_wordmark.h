#pragma once
// The accent square with ">" and the program's name beside it: large above the sign-in
// forms, small at the head of the sidebar.
#include <QWidget>

namespace halvo {

enum class HWordmarkSize { large, small };

class HWordmark : public QWidget {
    Q_OBJECT

  public:
    explicit HWordmark(HWordmarkSize size, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    HWordmarkSize _size;
};

}  // namespace halvo
