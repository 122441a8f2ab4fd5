#pragma once
// The in-window layer under every dialog, sheet and menu: it covers the window (dimmed,
// or clear for menus), takes the pointer and the keyboard while it is open, closes on
// Escape or a press outside its panel, keeps Tab inside, and gives focus back when it
// goes. No nested event loop: whoever opened it hears about the end through `closed`.
#include <QPointer>
#include <QWidget>

namespace halvo {

class HOverlay : public QWidget {
    Q_OBJECT
  public:
    enum class Barrier { dim, clear };
    static constexpr double kBarrierAlpha = 0.4;

    HOverlay(QWidget* context, Barrier barrier);

    // The surface on the barrier; presses outside it dismiss the overlay.
    void setPanel(QWidget* panel);
    QWidget* panel() const { return _panel; }
    // Shows the overlay over everything in the window and moves focus into it.
    void open();
    // Closes without an answer (Escape, the barrier).
    void dismiss();
    bool isClosing() const { return _closing; }

    // The overlays open over `window`, topmost last.
    static QList<HOverlay*> openIn(const QWidget* window);

  Q_SIGNALS:
    void dismissed();

  protected:
    // Places the panel in the overlay's rect (called on open and on every resize).
    virtual void placePanel() = 0;
    // Where focus goes on open; the panel itself by default.
    virtual QWidget* initialFocus() const { return _panel; }
    // Ends the overlay: hides it at once and deletes it later.
    void finish();

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    Barrier _barrier;
    QPointer<QWidget> _panel;
    QPointer<QWidget> _focusBefore;
    bool _closing = false;
};

}  // namespace halvo
