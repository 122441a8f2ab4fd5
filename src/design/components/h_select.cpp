/*
 * Implements a drop-down field. The widget paints an optional label, an outlined 48-pixel box
 * showing the chosen item's label or the hint, and a wrapped supporting or error line under the
 * box. A tap opens a QMenu of the items just below the box. Because that bottom line wraps, the
 * height depends on the width, and heightForWidth and paintFace measure it the same way through
 * captionLines. The menu is built fresh on each open and tracked through a QPointer. Each entry's
 * trigger emits changed with that item's value, while _value stays as it is until setValue is
 * called. A TypeAhead filter on the menu moves the highlight as the user types.
 */
#include "design/components/h_select.h"

#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>

namespace halvo {

namespace {
constexpr int kSelectGap = 4;
constexpr int kBoxHeight = 48;
constexpr int kSelectPadding = 12;
}  // namespace

// Tapping the control opens the list. openPopup ignores the tap when there are no items or when
// the list is already showing.
HSelect::HSelect(const QString& label, QWidget* parent)
    : HInteractive(parent), _label(label), _outline(this) {
    setBorderRadius(Radii::control);
    setAccessibleRole(QAccessible::ComboBox);
    setSemanticLabel(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setOnTap([this] { openPopup(); });
}

// The label moves the box down and adds to the height, so geometry is updated as well as the face
// repainted.
void HSelect::setLabel(const QString& label) {
    _label = label;
    setSemanticLabel(label);
    updateGeometry();
    refresh();
}

void HSelect::setItems(QList<HSelectItem> items) {
    _items = std::move(items);
    update();
}

// Nothing is checked against the items. A value that matches no item leaves selectedIndex at -1,
// and the hint is painted instead.
void HSelect::setValue(const QVariant& value) {
    _value = value;
    update();
}

// A linear search using QVariant equality that returns the first match, so when two items share a
// value the earlier one is selected. An invalid value never matches any item.
int HSelect::selectedIndex() const {
    if (!_value.isValid()) return -1;
    for (int i = 0; i < _items.size(); ++i)
        if (_items[i].value == _value) return i;
    return -1;
}

void HSelect::setHint(const QString& hint) {
    _hint = hint;
    update();
}

void HSelect::setSupportingText(const QString& text) {
    _supporting = text;
    updateGeometry();
    update();
}

void HSelect::setError(const QString& error) {
    _error = error;
    updateGeometry();
    update();
}

QString HSelect::accessibleValue() const {
    const int i = selectedIndex();
    return i >= 0 ? _items[i].label : QString();
}

// The box starts below the label line plus the 4-pixel gap. For example, a 20-pixel label line
// puts it at y 24; with an empty label it starts at y 0.
QRect HSelect::faceRect() const {
    const int top = _label.isEmpty() ? 0 : TextStyles::bodySmall.lineHeight + kSelectGap;
    return {0, top, width(), kBoxHeight};
}

namespace {

// Counts lines as the word-wrapped height divided by the line spacing, with a minimum of one. The
// width and spacing are clamped to at least 1 so the layout and division never get zero. For
// example, 45 pixels of wrapped text at 15-pixel spacing gives 3 lines.
int captionLines(const QString& text, int width) {
    const QFontMetrics fm(TextStyles::caption.font());
    return std::max(1,
                    fm.boundingRect(QRect(0, 0, std::max(1, width), 10000), Qt::TextWordWrap, text).height() /
                        std::max(1, fm.lineSpacing()));
}

}  // namespace

// The error replaces the supporting text, and either one adds the gap and its wrapped lines. For
// example, a 20-pixel label with nothing below gives 20+4+48 = 72; a two-line caption of 16-pixel
// lines makes it 72+4+32 = 108.
int HSelect::heightForWidth(int width) const {
    int h = (_label.isEmpty() ? 0 : TextStyles::bodySmall.lineHeight + kSelectGap) + kBoxHeight;
    const QString line = _error.isEmpty() ? _supporting : _error;
    if (!line.isEmpty()) h += kSelectGap + captionLines(line, width) * TextStyles::caption.lineHeight;
    return h;
}

QSize HSelect::sizeHint() const {
    // The height is measured at the current width, but never at less than 240, so a widget not yet
    // laid out is measured at the width it asks for.
    return {240, heightForWidth(std::max(width(), 240))};
}

QSize HSelect::minimumSizeHint() const {
    return {120, heightForWidth(std::max(width(), 120))};
}

namespace {

// A long list scrolls in one column instead of spreading into a window-filling grid.
class ScrollingMenuStyle : public QProxyStyle {
  public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* ret) const override {
        // A scrollable menu shows overflowing entries by scrolling instead of adding columns.
        if (hint == QStyle::SH_Menu_Scrollable) return 1;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

// One instance is created on first use and parented to the application. The QPointer becomes null
// if that instance is deleted, so a later call creates a new one.
QStyle* scrollingMenuStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new ScrollingMenuStyle;
        style->setParent(qApp);
    }
    return style;
}

// At most this many entries show at once; the rest scroll.
constexpr int kVisibleEntries = 8;
// The list keeps this far from the window's edges, and its entries' padding and frame.
constexpr int kWindowMargin = 8;
// Twice the stylesheet's per-side item padding (12), menu padding (4) and border (1), which is 34
// pixels subtracted before eliding each label.
constexpr int kEntryChrome = 2 * (12 + 4 + 1);
// Typing more within this time goes on with the same search.
constexpr int kTypeAheadPause = 1000;

// Typing in the open list moves to the first entry whose label starts with what was typed,
// else the first that holds it (ignoring case); the full labels are in the actions' data.
class TypeAhead : public QObject {
  public:
    explicit TypeAhead(QMenu* menu) : QObject(menu), _menu(menu) { menu->installEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A single printable character with no Control, Alt or Meta counts as typing. A space that
        // would begin a new search is left to the menu; a space within a search is part of it.
        if (watched != _menu || event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        const bool typed = text.size() == 1 && text.at(0).isPrint() &&
                           !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (!typed || (text == QStringLiteral(" ") && _typed.isEmpty())) return false;
        // The timer is invalid before the first key. For example, "b" then "r" within a second
        // searches "br", but "r" typed two seconds later searches "r" alone.
        if (!_clock.isValid() || _clock.elapsed() > kTypeAheadPause) _typed.clear();
        _clock.restart();
        _typed += text;
        QAction* starts = nullptr;
        QAction* holds = nullptr;
        // Matches the full label from the action's data, not the elided text. One pass keeps the
        // first prefix match and the first substring match, and the prefix match wins.
        for (QAction* action : _menu->actions()) {
            const QString label = action->data().toString();
            if (!starts && label.startsWith(_typed, Qt::CaseInsensitive)) starts = action;
            if (!holds && label.contains(_typed, Qt::CaseInsensitive)) holds = action;
        }
        if (QAction* found = starts ? starts : holds) _menu->setActiveAction(found);
        // Consumed even when nothing matches, so typed characters never reach the menu's own key
        // handling.
        return true;
    }

  private:
    QMenu* _menu;
    QString _typed;
    QElapsedTimer _clock;
};

}  // namespace

QMenu* HSelect::popup() const {
    return _popup;
}

void HSelect::openPopup() {
    // Does nothing when the list is empty or already open. Otherwise it first removes any earlier
    // menu, which the QPointer may still hold.
    if (_items.isEmpty() || (_popup && _popup->isVisible())) return;
    delete _popup.data();  // closed, waiting to be deleted
    const HalvoColors& c = HalvoTheme::colors(this);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("selectList"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAttribute(Qt::WA_TranslucentBackground);
    menu->setFont(TextStyles::body.font());
    // Colours are read from the theme at open time. The highlighted entry is the text colour laid
    // over the raised surface at 8%.
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; border: 1px solid %2; border-radius: 8px; padding: 4px; }"
                       "QMenu::item { color: %3; padding: 8px 12px; border-radius: 4px; }"
                       "QMenu::item:selected { background: %4; }")
            .arg(c.surfaceRaised.name(), c.border.name(), c.text.name(),
                 StateLayer::over(c.surfaceRaised, c.text, 0.08).name()));
    // The list opens under the box and stays inside the window: a label too long for it loses
    // its middle, so that both the start and the end that tell similar ones apart still show.
    const QPoint at = mapToGlobal(faceRect().bottomLeft() + QPoint(0, kSelectGap));
    const QWidget* frame = window();
    // The list may widen rightwards to 8 pixels inside the window, but never below the box width.
    // For example, a 240-wide box at global x 100 in a window ending at 900 gives right 892 and
    // widest 792.
    const int right = frame->mapToGlobal(QPoint(frame->width(), 0)).x() - kWindowMargin;
    const int widest = std::max(faceRect().width(), right - at.x());
    const QFontMetrics metrics(menu->font());
    const int selected = selectedIndex();
    for (int i = 0; i < _items.size(); ++i) {
        // Labels are elided to the widest width minus entry chrome (792-34 = 758 pixels in that
        // example). The full text is kept in the action's data for TypeAhead.
        QAction* action =
            menu->addAction(metrics.elidedText(_items[i].label, Qt::ElideMiddle, widest - kEntryChrome));
        action->setData(_items[i].label);
        const QVariant value = _items[i].value;
        // The value is captured by copy for each entry, so the signal carries the item as it was
        // when the list opened.
        connect(action, &QAction::triggered, this, [this, value] { Q_EMIT changed(value); });
        if (i == selected) menu->setActiveAction(action);
    }
    // TypeAhead is parented to the menu and goes away with it.
    new TypeAhead(menu);
    menu->setMinimumWidth(std::min(faceRect().width(), widest));
    menu->setMaximumWidth(widest);
    menu->setStyle(scrollingMenuStyle());
    // Past 8 items, the height is capped at 8 entries plus the menu's frame. For example, 12
    // entries of 36 pixels with a hint of 452 give a frame of 20 and a cap of 308. A negative
    // frame counts as 0.
    if (_items.size() > kVisibleEntries) {
        const QSize entry = menu->actionGeometry(menu->actions().first()).size();
        const int frame = menu->sizeHint().height() - entry.height() * int(_items.size());
        menu->setMaximumHeight(entry.height() * kVisibleEntries + std::max(0, frame));
    }
    _popup = menu;
    connect(menu, &QMenu::aboutToHide, this, [this] { refresh(); });
    menu->popup(at);
}

void HSelect::paintFace(QPainter& p, const QRect& face, const HStates&) {
    const HalvoColors& c = HalvoTheme::colors(this);
    const bool enabled = isEnabled();
    if (!_label.isEmpty()) {
        p.setFont(TextStyles::bodySmall.withWeight(500).font());
        p.setPen(enabled ? c.textSecondary : c.textDisabled);
        p.drawText(QRect(0, 0, width(), TextStyles::bodySmall.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   p.fontMetrics().elidedText(_label, Qt::ElideRight, width()));
    }

    const bool error = !_error.isEmpty();
    // The outline is drawn as a filled rounded rect with the fill inset over it. The inner radius
    // shrinks by the outline width so the ring keeps an even thickness, which is 2 pixels for an
    // error and 1 otherwise.
    const int ow = error ? 2 : 1;
    const QColor outline = _outline.follow(error     ? c.danger
                                           : enabled ? c.borderStrong
                                                     : withAlpha(c.borderStrong, 0.4));
    p.setPen(Qt::NoPen);
    p.setBrush(outline);
    p.drawRoundedRect(QRectF(face), Radii::control, Radii::control);
    p.setBrush(enabled ? c.surface : c.surfaceSunken);
    p.drawRoundedRect(QRectF(face).adjusted(ow, ow, -ow, -ow), Radii::control - ow, Radii::control - ow);

    const int i = selectedIndex();
    const QRect inner = face.adjusted(kSelectPadding, 0, -kSelectPadding, 0);
    // Text stops short of the 20-pixel chevron and its 8-pixel gap. Without a match, the hint is
    // painted in the muted colour.
    const QRect textRect = inner.adjusted(0, 0, -(20 + 8), 0);
    p.setFont(TextStyles::body.font());
    p.setPen(i >= 0 ? (enabled ? c.text : c.textDisabled) : c.textMuted);
    const QString shown = i >= 0 ? _items[i].label : _hint;
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(shown, Qt::ElideRight, textRect.width()));
    // x = right-19 makes the 20-pixel icon end exactly at the inner edge, since right() is the
    // last pixel. Subtracting 9.5 centres it vertically.
    Icons::paint(p, QRectF(inner.right() - 19, face.center().y() - 9.5, 20, 20), Icons::expandMore, 20,
                 enabled ? c.textMuted : withAlpha(c.textMuted, 0.38));

    const QString line = error ? _error : _supporting;
    if (!line.isEmpty()) {
        p.setFont(TextStyles::caption.font());
        p.setPen(error ? c.danger : c.textMuted);
        // face.bottom()+1 is the first row below the box. The height uses the same captionLines
        // count as heightForWidth, so the text fits the space reserved for it.
        p.drawText(QRect(0, face.bottom() + 1 + kSelectGap, width(),
                         captionLines(line, width()) * TextStyles::caption.lineHeight),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, line);
    }
}

}  // namespace halvo
