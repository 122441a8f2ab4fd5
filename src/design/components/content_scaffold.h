#pragma once
// The page of a top-level destination: a header with title, subtitle and actions, an
// optional header view under it, and the body filling the rest.
#include <QWidget>

#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

namespace halvo {

class HText;

class ContentScaffold : public QWidget {
    Q_OBJECT
  public:
    struct Parts {
        QString title;
        QString subtitle;
        QWidget* body = nullptr;
        std::vector<QWidget*> actions;
        QWidget* header = nullptr;
    };

    explicit ContentScaffold(Parts parts, QWidget* parent = nullptr);

    HText* titleText() const { return _title; }
    HText* subtitleText() const { return _subtitle; }
    QWidget* body() const { return _body; }

  protected:
    bool event(QEvent* event) override;

  private:
    void _updateSides();

    HText* _title;
    HText* _subtitle = nullptr;
    QWidget* _body;
    QHBoxLayout* _headerRow;
    QVBoxLayout* _headerBox = nullptr;
};

}  // namespace halvo
