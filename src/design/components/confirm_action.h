#pragma once
// The yes-or-no question: a modal dialog in the window with a cancel and a confirm button.
#include "design/components/h_overlay.h"

#include <QCoro/QCoroTask>

#include <functional>

namespace halvo {

class HButton;
class HSurface;
class HText;

struct ConfirmOptions {
    QString cancelLabel = QStringLiteral("Cancel");
    // The confirm button is drawn as a danger button and takes no focus by itself, so
    // Enter pressed at once does nothing.
    bool destructive = false;
};

class HConfirmDialog : public HOverlay {
    Q_OBJECT
  public:
    static constexpr int kMessageMaxWidth = 420;
    static constexpr int kMinWidth = 280;
    static constexpr int kWindowMargin = 16;

    HConfirmDialog(QWidget* context, const QString& title, const QString& message,
                   const QString& confirmLabel, const ConfirmOptions& options);

    HButton* confirmButton() const { return _confirm; }
    HButton* cancelButton() const { return _cancel; }
    HText* titleText() const { return _title; }
    HText* messageText() const { return _message; }
    bool isDestructive() const { return _destructive; }

  Q_SIGNALS:
    // Exactly once: true for the confirm button, false for every other way out.
    void answered(bool confirmed);

  protected:
    void placePanel() override;
    QWidget* initialFocus() const override;

  private:
    void _answer(bool confirmed);

    HSurface* _surface;
    HText* _title;
    HText* _message;
    HButton* _cancel;
    HButton* _confirm;
    bool _destructive;
    bool _answered = false;
};

// Opens the dialog over `context`'s window; `onAnswer` hears the result once. Returns the
// dialog (it deletes itself when it closes).
HConfirmDialog* openConfirmAction(QWidget* context, const QString& title, const QString& message,
                                  const QString& confirmLabel, const ConfirmOptions& options,
                                  std::function<void(bool)> onAnswer);

// True only when the user confirms; false for Cancel, Escape, the barrier, or a window
// that closes under the dialog.
QCoro::Task<bool> confirmAction(QWidget* context, QString title, QString message, QString confirmLabel,
                                ConfirmOptions options = {});

}  // namespace halvo
