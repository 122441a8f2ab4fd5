#pragma once
// The behaviour every tappable control shares: pointer, keyboard and focus handling,
// the state the face is drawn from, the keyboard focus ring, the cursor, the tooltip
// and the accessible description. Subclasses (or a builder) draw the face.
#include <QAccessible>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace halvo {

struct HStates {
    bool hovered = false;
    bool focused = false;
    bool pressed = false;
    bool enabled = false;

    // The fill for this state: `ink` at 0.12 over `base` pressed, at 0.08 hovered.
    QColor layer(const QColor& base, const QColor& ink) const;
    friend bool operator==(const HStates&, const HStates&) = default;
};

namespace StateLayer {
// `ink` at `opacity`, composited source-over onto `base`.
QColor over(const QColor& base, const QColor& ink, double opacity);
}  // namespace StateLayer

class HInteractive : public QWidget {
    Q_OBJECT
  public:
    using Builder = std::function<void(QPainter& painter, const QRect& face, const HStates& states)>;

    explicit HInteractive(QWidget* parent = nullptr);
    ~HInteractive() override;

    // Draws the face when no subclass does.
    void setBuilder(Builder builder);
    // The action; without one the control cannot be activated. The enabled flag is
    // QWidget's own: the control is enabled only with the flag and an action.
    void setOnTap(std::function<void()> onTap);
    bool hasOnTap() const { return bool(_onTap); }
    // Enabled flag, action, and no disabled ancestor.
    bool isActive() const;

    void setBorderRadius(int radius);
    int borderRadius() const { return _borderRadius; }
    void setSemanticLabel(const QString& label) { setAccessibleName(label); }
    void setTooltip(const QString& tooltip) { setToolTip(tooltip); }
    void setAutofocus(bool autofocus) { _autofocus = autofocus; }
    // Nothing inside can take keyboard focus; the control itself still can.
    void setDescendantsUnfocusable(bool unfocusable);

    // How assistive technology sees the control: a button unless told otherwise.
    void setAccessibleRole(QAccessible::Role role) { _role = role; }
    QAccessible::Role accessibleRole() const { return _role; }
    void setAccessibleCheckable(bool checkable) { _checkable = checkable; }
    bool accessibleCheckable() const { return _checkable; }
    void setAccessibleChecked(bool checked);
    bool accessibleChecked() const { return _checked; }
    virtual QString accessibleValue() const { return {}; }

    HStates states() const;
    // The face inside the widget (the rest is hit area); the focus ring surrounds it.
    virtual QRect faceRect() const { return rect(); }
    // The page-coloured gap between the face and its focus ring: a face filled in the focus
    // colour needs one, or the ring would merge into it.
    virtual int ringGap() const { return 0; }

    // Runs the action when the control is active.
    void activate();

  Q_SIGNALS:
    void tapped();

  protected:
    virtual void paintFace(QPainter& painter, const QRect& face, const HStates& states);
    // Called whenever the control's look may change (states, enabled, action).
    virtual void refresh();

    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void updateBehaviour();
    void updateRing();
    void placeRing();
    QWidget* ringHost() const;
    void watchRingPath(QWidget* host);
    void makeDescendantsUnfocusable();

    Builder _builder;
    std::function<void()> _onTap;
    int _borderRadius = 8;
    bool _autofocus = false;
    bool _autofocused = false;
    bool _descendantsUnfocusable = false;
    QAccessible::Role _role = QAccessible::Button;
    bool _checkable = false;
    bool _checked = false;
    bool _hovered = false;
    bool _pressed = false;
    QPointer<QWidget> _ring;
    bool _placingRing = false;
    bool _ringAgain = false;
    std::vector<QPointer<QWidget>> _ringPath;  // the widgets between the control and the ring's host
};

}  // namespace halvo
