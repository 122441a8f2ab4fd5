#pragma once
// An inline message in one of the tones: icon, optional title, the message wrapped over
// as many lines as it needs, an optional action and, when it can be dismissed, a close button.
#include "design/components/h_tone.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace halvo {

class HIconButton;
class HIconView;
class HText;

class HBanner : public QWidget {
    Q_OBJECT
  public:
    explicit HBanner(const QString& message, HTone tone = HTone::info, QWidget* parent = nullptr);

    void setMessage(const QString& message);
    QString message() const;
    void setTone(HTone tone);
    HTone tone() const { return _tone; }
    void setTitle(const QString& title);
    // With an action the banner gets a close button that calls it.
    void setOnDismiss(std::function<void()> onDismiss);
    // Usually an HButton; the banner takes ownership.
    void setAction(QWidget* action);

    HText* titleText() const { return _title; }
    HText* messageText() const { return _message; }
    HIconButton* dismissButton() const { return _dismiss; }
    QWidget* action() const { return _action; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void _applyTone();
    void _announce();

    HTone _tone;
    HIconView* _icon;
    HText* _title;
    HText* _message;
    QHBoxLayout* _row;
    QPointer<QWidget> _action;
    HIconButton* _dismiss;
    std::function<void()> _onDismiss;
};

}  // namespace halvo
