#pragma once
// The pieces the account forms are made of: a labelled text field with its help and error
// lines, a banner with a title, a message and a dismiss control, and the buttons.
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace halvo {

enum class ButtonKind { primary, secondary, ghost };

// A push button in one of the form kinds; `large` ones are 48 pixels high, small ones 32.
QPushButton* makeButton(const QString& label, ButtonKind kind, bool large, const QString& name,
                        QWidget* parent);
// Shows the busy label while loading; the caller disables the button.
void setButtonLoading(QPushButton* button, bool loading, const QString& label, const QString& busyLabel);

class FormField : public QWidget {
    Q_OBJECT
  public:
    FormField(const QString& label, const QString& name, QWidget* parent = nullptr);

    QLineEdit* edit() const { return _edit; }
    void setHint(const QString& hint);
    void setHelp(const QString& help);
    void setError(const std::optional<QString>& error);
    void setSecret(bool secret);
    void setMonospace(bool mono);
    // Sets the text only when it differs, so the cursor stays where it is while typing.
    void setText(const QString& text);
    std::optional<QString> error() const;

  private:
    QLabel* _label;
    QLineEdit* _edit;
    QLabel* _help;
    QLabel* _error;
    QToolButton* _reveal = nullptr;
};

class FormBanner : public QWidget {
    Q_OBJECT
  public:
    enum class Tone { danger, success };
    // A banner with a dismiss control when `onDismiss` is given.
    FormBanner(Tone tone, const QString& name, std::function<void()> onDismiss, QWidget* parent = nullptr);

    void setContent(const QString& title, const QString& message);
    QString message() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Tone _tone;
    QLabel* _title;
    QLabel* _message;
};

}  // namespace halvo
