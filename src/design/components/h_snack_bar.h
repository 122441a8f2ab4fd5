#pragma once
// The short floating message at the bottom of the window. One at a time: a new one
// replaces whatever is showing.
#include "design/components/h_tone.h"

#include <QWidget>

class QTimer;

namespace halvo {

class HText;

class HSnackBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 420;
    static constexpr int kBottomMargin = 16;
    static constexpr int kDisplayMs = 4000;

    HSnackBar(QWidget* window, const QString& message, HTone tone);

    QString message() const;
    // The tone's fill and ink in the theme in force.
    QColor fill() const;
    QColor ink() const;
    HText* messageText() const { return _text; }

    // The snack bars showing in `window`.
    static QList<HSnackBar*> showingIn(const QWidget* window);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void _place();

    HTone _tone;
    HText* _text;
    QTimer* _timer;
};

// Shows `message` shortly after the call (once the current event is handled), unless
// `context` has left the screen by then. Colours come from `context` now.
void showHSnack(QWidget* context, const QString& message, HTone tone = HTone::info);

}  // namespace halvo
