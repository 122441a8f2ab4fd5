#pragma once
// What the root shows before the vault has started, and when starting failed.
#include <QWidget>

#include <functional>

namespace halvo {

class HButton;
class HText;

class StartingScreen : public QWidget {
    Q_OBJECT
  public:
    explicit StartingScreen(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class StartFailedScreen : public QWidget {
    Q_OBJECT
  public:
    explicit StartFailedScreen(std::function<void()> retry, QWidget* parent = nullptr);
    void render(const QString& message, bool retrying);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    HText* _message;
    HButton* _button;
    std::function<void()> _retry;
};

}  // namespace halvo
