#pragma once
// What the root shows before the vault has started, and when starting failed.
#include <QWidget>

#include <chrono>
#include <functional>

namespace halvo {

class HButton;
class HText;

class StartingScreen : public QWidget {
    Q_OBJECT
  public:
    // `waitingForKeyring` is asked once start-up has taken `noticeAfter`; while it holds,
    // the screen says what it waits for.
    explicit StartingScreen(QWidget* parent = nullptr, std::function<bool()> waitingForKeyring = {},
                            std::chrono::milliseconds noticeAfter = std::chrono::seconds(3));

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* _keyringNote = nullptr;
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
