/*
 * Implements the behaviour shared by tappable controls. Pointer, focus and enable events update
 * private hovered and pressed flags and call refresh(), which repaints and repositions the focus
 * ring. states() masks those flags with keyboard-origin focus and isActive(), and the face is
 * painted only from that HStates. Clicks, activation keys and accessibility actions all end in
 * activate(). The focus ring is a separate widget placed in an ancestor chosen by ringHost(), and
 * event filters on the widgets in between keep it aligned. An accessibility factory installed once
 * describes each HInteractive to assistive technology.
 */
#include "design/components/h_interactive.h"

#include "design/components/focus_highlight.h"
#include "design/halvo_theme.h"

#include <QAbstractScrollArea>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace halvo {

// Source-over on non-premultiplied colours: output alpha is a + ba(1−a), each channel the
// alpha-weighted mix divided by it. White opaque base, black ink at 0.12: outA = 1, red = 0.88.
// Transparent base: outA = 0.12 and the channels are the ink's own.
QColor StateLayer::over(const QColor& base, const QColor& ink, double opacity) {
    const double a = std::clamp(opacity, 0.0, 1.0);
    const double ba = base.alphaF();
    const double outA = a + ba * (1 - a);
    // Only when both the opacity and the base alpha are zero; this returns transparent black
    // instead of dividing by zero.
    if (outA <= 0) return QColor(0, 0, 0, 0);
    auto channel = [&](double inkC, double baseC) { return (inkC * a + baseC * ba * (1 - a)) / outA; };
    QColor c;
    c.setRgbF(float(channel(ink.redF(), base.redF())), float(channel(ink.greenF(), base.greenF())),
              float(channel(ink.blueF(), base.blueF())), float(outA));
    return c;
}

// Pressed takes precedence over hovered; when not enabled the base is returned unchanged whatever
// the other flags say.
QColor HStates::layer(const QColor& base, const QColor& ink) const {
    if (!enabled) return base;
    if (pressed) return StateLayer::over(base, ink, 0.12);
    if (hovered) return StateLayer::over(base, ink, 0.08);
    return base;
}

namespace {

// The keyboard focus ring: a sibling above the control, so that it can reach past
// the control's edges, and transparent to the pointer.
class FocusRing : public QWidget {
  public:
    // Mouse-transparent so clicks reach whatever lies under the ring, and NoFocus so Tab never
    // lands on it.
    FocusRing(HInteractive* owner, QWidget* parent) : QWidget(parent), _owner(owner) {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // The owner is held by a guarded pointer, so once the owner is destroyed it reads null and
        // the ring paints nothing.
        if (!_owner) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const HalvoColors& c = HalvoTheme::colors(_owner);
        p.setBrush(Qt::NoBrush);
        // The ring's outer edge follows the face's corners, 2 pixels (and the gap) further out.
        const double r = _owner->borderRadius() + 1 + _owner->ringGap();
        p.setPen(QPen(c.focus, 2));
        // Inset by 1 because the 2-pixel pen is centred on the path; without the inset half the
        // stroke would fall outside the widget.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r, r);
    }

  private:
    QPointer<HInteractive> _owner;
};

class HInteractiveAccessible : public QAccessibleWidget {
  public:
    // The role passed to the base is the one at creation time; role() below rereads the control,
    // so a later setAccessibleRole is still reported.
    explicit HInteractiveAccessible(HInteractive* w) : QAccessibleWidget(w, w->accessibleRole()) {}

    HInteractive* control() const { return static_cast<HInteractive*>(widget()); }

    QAccessible::Role role() const override { return control()->accessibleRole(); }

    // Disabled and focusable follow isActive(), so a control with no action reads as disabled even
    // with its enabled flag set; checked is reported only when the control is checkable.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const bool active = control()->isActive();
        s.disabled = !active;
        s.focusable = active;
        s.checkable = control()->accessibleCheckable();
        s.checked = s.checkable && control()->accessibleChecked();
        return s;
    }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return control()->accessibleValue();
        return QAccessibleWidget::text(t);
    }

    // An inactive control offers no actions; a checkable one offers toggle, any other press, and
    // doAction accepts either name and calls activate().
    QStringList actionNames() const override {
        if (!control()->isActive()) return {};
        return {control()->accessibleCheckable() ? toggleAction() : pressAction()};
    }

    void doAction(const QString& name) override {
        if (name == pressAction() || name == toggleAction()) control()->activate();
    }
};

// Qt consults this factory for each object needing an accessible interface; returning null leaves
// other objects to other factories or the default.
QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    if (auto* control = qobject_cast<HInteractive*>(object)) return new HInteractiveAccessible(control);
    return nullptr;
}

// The keypad modifier is masked out so keypad Enter counts; any other modifier, such as Ctrl with
// Space, means the key is not an activation.
bool isActivationKey(const QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier) return false;
    return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
}

}  // namespace

HInteractive::HInteractive(QWidget* parent) : QWidget(parent) {
    // A function-local static runs its initializer once, so the first control constructed installs
    // the factory and later ones skip it.
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
    setAttribute(Qt::WA_Hover);
    // Whether focus came from the keyboard feeds states(), so a change in FocusHighlight must
    // repaint the face and re-place the ring.
    connect(&FocusHighlight::instance(), &FocusHighlight::changed, this, [this] { refresh(); });
    updateBehaviour();
}

HInteractive::~HInteractive() {
    // The ring's parent is an ancestor, not this control, so it would outlive the control unless
    // deleted here; filters on the path are removed for the same reason.
    delete _ring.data();
    for (const QPointer<QWidget>& w : _ringPath)
        if (w) w->removeEventFilter(this);
}

void HInteractive::setBuilder(Builder builder) {
    _builder = std::move(builder);
    update();
}

void HInteractive::setOnTap(std::function<void()> onTap) {
    _onTap = std::move(onTap);
    updateBehaviour();
}

bool HInteractive::isActive() const {
    return isEnabled() && bool(_onTap);
}

void HInteractive::setBorderRadius(int radius) {
    _borderRadius = radius;
    refresh();
}

void HInteractive::setDescendantsUnfocusable(bool unfocusable) {
    _descendantsUnfocusable = unfocusable;
    makeDescendantsUnfocusable();
}

// Only a real change notifies assistive technology, and the event marks checked as the state that
// changed.
void HInteractive::setAccessibleChecked(bool checked) {
    if (checked == _checked) return;
    _checked = checked;
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.checked = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// Each flag is masked by isActive(), so an inactive control always draws as idle; focused also
// needs keyboard-origin focus, so other focus shows no ring.
HStates HInteractive::states() const {
    const bool active = isActive();
    const bool focused = hasFocus() && FocusHighlight::instance().keyboard();
    return {_hovered && active, focused && active, _pressed && active, active};
}

void HInteractive::activate() {
    if (!isActive()) return;
    // The action may delete this control (a row removing itself).
    QPointer<HInteractive> self(this);
    // The local copy keeps the callable alive while it runs, even if the action replaces _onTap or
    // destroys this control.
    auto onTap = _onTap;
    onTap();
    if (self) Q_EMIT tapped();
}

void HInteractive::paintFace(QPainter& painter, const QRect& face, const HStates& states) {
    if (_builder) _builder(painter, face, states);
}

void HInteractive::refresh() {
    update();
    updateRing();
}

void HInteractive::updateBehaviour() {
    const bool active = isActive();
    // Reached with Tab, but a click does not take focus: clicking a field's reveal or
    // clear button leaves the caret in the field.
    setFocusPolicy(active ? Qt::TabFocus : Qt::NoFocus);
    setCursor(active ? Qt::PointingHandCursor : Qt::ForbiddenCursor);
    // Clearing pressed here means a control disabled or stripped of its action mid-press can never
    // complete that tap on release.
    if (!active) _pressed = false;
    refresh();
}

QWidget* HInteractive::ringHost() const {
    // The ring reaches 2 pixels past the face: it goes into the nearest ancestor with
    // room for it (a full-width button's parent has none at its sides), but never past a
    // scroll area's viewport or the window, which clip what they hold.
    const int out = 2 + ringGap();
    // The ring rect is the face grown by out on each side, in parent coordinates; each step up
    // adds the host's position. A face 100×40 at pos 10,10 with no gap gives 8,8 104×44, which a
    // 100-wide parent cannot hold, so the grandparent is tried.
    QRect ring = faceRect().adjusted(-out, -out, out, out).translated(pos());
    QWidget* host = parentWidget();
    while (host) {
        QWidget* up = host->parentWidget();
        const auto* area = up ? qobject_cast<const QAbstractScrollArea*>(up) : nullptr;
        // Stops at the first ancestor that holds the ring, or at a window, the top of the chain or
        // a scroll area's viewport, even if the ring is clipped there.
        if (host->rect().contains(ring) || host->isWindow() || !up || (area && area->viewport() == host))
            return host;
        ring.translate(host->pos());
        host = up;
    }
    // Reached only with no parent at all, and placeRing never asks for a host in that case.
    return nullptr;
}

void HInteractive::watchRingPath(QWidget* host) {
    // The ring sits in an ancestor: moving anything between it and the control moves it.
    for (const QPointer<QWidget>& w : _ringPath)
        if (w) w->removeEventFilter(this);
    _ringPath.clear();
    // Filters go on each widget from the parent up to, but not including, the host; with a null
    // host the walk goes all the way to the top.
    for (QWidget* w = parentWidget(); w && w != host; w = w->parentWidget()) {
        w->installEventFilter(this);
        _ringPath.push_back(w);
    }
}

bool HInteractive::eventFilter(QObject* watched, QEvent* event) {
    // The base result is returned, so the watched widgets still handle their own Move and Resize
    // events.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) updateRing();
    return QWidget::eventFilter(watched, event);
}

void HInteractive::updateRing() {
    // Showing the ring lays out its host, which can move this control and so ask for the
    // ring again, in another host: that request is taken once the ring in hand is shown,
    // never by deleting a ring the toolkit is still showing.
    if (_placingRing) {
        _ringAgain = true;
        return;
    }
    _placingRing = true;
    // Each pass re-places the ring only if the previous one was asked for again, and four passes
    // bound a layout that keeps moving the control.
    for (int pass = 0; pass < 4; ++pass) {
        _ringAgain = false;
        placeRing();
        if (!_ringAgain) break;
    }
    _placingRing = false;
}

void HInteractive::placeRing() {
    // The ring shows only for an active, keyboard-focused, visible control that has a parent; a
    // parentless control draws its own ring in paintEvent.
    const bool show = states().focused && isVisible() && parentWidget();
    if (!show) {
        if (_ring) _ring->hide();
        return;
    }
    QWidget* host = ringHost();
    // A ring in the wrong host is deleted and recreated rather than reparented, and the watched
    // path is rebuilt to match the new host.
    if (!_ring || _ring->parentWidget() != host) {
        delete _ring.data();
        _ring = new FocusRing(this, host);
        watchRingPath(host);
    }
    // mapTo gives the face's corner in host coordinates; raise keeps the ring above siblings the
    // host gained after it was created.
    const QRect face(mapTo(host, faceRect().topLeft()), faceRect().size());
    const int out = 2 + ringGap();
    _ring->setGeometry(face.adjusted(-out, -out, out, out));
    _ring->raise();
    _ring->show();
    _ring->update();
}

void HInteractive::makeDescendantsUnfocusable() {
    // Runs at setDescendantsUnfocusable and on each ChildPolished, so children added after the
    // flag is set are made unfocusable too.
    if (!_descendantsUnfocusable) return;
    for (QWidget* child : findChildren<QWidget*>()) child->setFocusPolicy(Qt::NoFocus);
}

bool HInteractive::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::ParentChange:
            // A new parent can mean a new host: the old ring and filters are dropped before the
            // ring is placed again.
            delete _ring.data();
            watchRingPath(nullptr);
            updateRing();
            break;
        case QEvent::ChildPolished:
            makeDescendantsUnfocusable();
            break;
        default:
            break;
    }
    return QWidget::event(event);
}

void HInteractive::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const HStates s = states();
    paintFace(painter, faceRect(), s);
    if (s.focused && !parentWidget()) {
        // A window of its own has no room around it: draw the ring just inside.
        painter.setPen(QPen(HalvoTheme::colors(this).focus, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(faceRect()).adjusted(1, 1, -1, -1), _borderRadius, _borderRadius);
    }
}

void HInteractive::enterEvent(QEnterEvent* event) {
    _hovered = true;
    refresh();
    QWidget::enterEvent(event);
}

void HInteractive::leaveEvent(QEvent* event) {
    _hovered = false;
    refresh();
    QWidget::leaveEvent(event);
}

void HInteractive::mousePressEvent(QMouseEvent* event) {
    // Ignored presses go on to the parent, so an inactive control or a non-left button does not
    // swallow them.
    if (!isActive() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _pressed = true;
    refresh();
}

void HInteractive::mouseMoveEvent(QMouseEvent* event) {
    if (_pressed && !rect().contains(event->position().toPoint())) {
        _pressed = false;  // dragged off: the tap is cancelled
        refresh();
    }
    if (!isActive()) event->ignore();
}

void HInteractive::mouseReleaseEvent(QMouseEvent* event) {
    if (!isActive() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // A tap needs the press to have started here and the release to land inside; dragging off and
    // back does not revive it, since the move handler already cleared pressed.
    const bool tap = _pressed && rect().contains(event->position().toPoint());
    _pressed = false;
    refresh();
    if (tap) activate();
}

void HInteractive::keyPressEvent(QKeyEvent* event) {
    if (isActive() && isActivationKey(event)) {
        // A held key must not repeat the action (deleting several items at once).
        if (!event->isAutoRepeat()) activate();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Releases of activation keys are accepted to match their presses, so the parent sees neither half
// of the key.
void HInteractive::keyReleaseEvent(QKeyEvent* event) {
    if (isActive() && isActivationKey(event)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void HInteractive::focusInEvent(QFocusEvent* event) {
    refresh();
    QWidget::focusInEvent(event);
}

void HInteractive::focusOutEvent(QFocusEvent* event) {
    refresh();
    QWidget::focusOutEvent(event);
}

void HInteractive::changeEvent(QEvent* event) {
    // EnabledChange also arrives when an ancestor is disabled, so focus policy, cursor and pressed
    // state follow the effective enabled state.
    if (event->type() == QEvent::EnabledChange) updateBehaviour();
    QWidget::changeEvent(event);
}

void HInteractive::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Autofocus fires only on the first show while active; later shows leave focus where it is.
    if (_autofocus && !_autofocused && isActive()) {
        _autofocused = true;
        setFocus(Qt::OtherFocusReason);
    }
    refresh();
}

void HInteractive::hideEvent(QHideEvent* event) {
    // A hidden control gets no leave or release to clear these flags, so they are reset here and
    // the ring is hidden.
    _hovered = _pressed = false;
    if (_ring) _ring->hide();
    QWidget::hideEvent(event);
}

void HInteractive::moveEvent(QMoveEvent* event) {
    // The ring lives in another widget, so every move and resize of the control must re-place it.
    updateRing();
    QWidget::moveEvent(event);
}

void HInteractive::resizeEvent(QResizeEvent* event) {
    updateRing();
    QWidget::resizeEvent(event);
}

}  // namespace halvo
