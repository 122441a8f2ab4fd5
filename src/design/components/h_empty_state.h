#pragma once
// The centred placeholder of an empty list or page: icon, title, message and up to two actions.
#include "design/icons.h"

#include <QWidget>

#include <functional>

namespace halvo {

class HButton;
class HText;

class HEmptyState : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kMaxWidth = 420;

    struct Action {
        QString label;
        std::function<void()> onPressed;
    };

    // An action shows only when it has both a label and a function.
    HEmptyState(Icon icon, const QString& title, const QString& message, Action action = {},
                Action secondary = {}, QWidget* parent = nullptr);

    HText* titleText() const { return _title; }
    HText* messageText() const { return _message; }
    HButton* actionButton() const { return _action; }
    HButton* secondaryButton() const { return _secondary; }

  private:
    HText* _title;
    HText* _message;
    HButton* _action = nullptr;
    HButton* _secondary = nullptr;
};

}  // namespace halvo
