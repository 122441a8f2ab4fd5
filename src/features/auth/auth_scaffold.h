#pragma once
// The page of the signed-out flow and the lock screen: a centred column at most 420 pixels
// wide with the back action, the wordmark, the title, the subtitle, the body and a footer.
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace halvo {

class AuthScaffold : public QWidget {
    Q_OBJECT
  public:
    explicit AuthScaffold(QWidget* parent = nullptr);

    void setTitle(const QString& title);
    void setSubtitle(const std::optional<QString>& subtitle);
    // No back button without an action.
    void setBack(std::function<void()> back);
    void setFooter(QWidget* footer);
    QVBoxLayout* body() const { return _body; }
    QPushButton* backButton() const { return _backButton; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QScrollArea* _scroll;
    QWidget* _column;
    QVBoxLayout* _outer;
    QPushButton* _backButton;
    QLabel* _title;
    QLabel* _subtitle;
    QVBoxLayout* _body;
    QVBoxLayout* _footer;
    std::function<void()> _back;
};

}  // namespace halvo
