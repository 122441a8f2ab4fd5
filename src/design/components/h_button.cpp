/*
 * Implements the text button and the icon-only button by overriding HInteractive's faceRect and
 * paintFace. Every HButton setter but setContentRole funnels into apply, which re-derives the tap
 * action, accessible name, size policy and spinner state. faceSize, labelRoom and paintFace each
 * add up the same padding, leading and trailing widths, so the three must change together. Colours
 * come from the theme at paint time and pass through the ColorTransition members before use.
 */
#include "design/components/h_button.h"

#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace halvo {

namespace {
constexpr int kButtonGap = 8;
constexpr int kSpinner = 16;
constexpr int kMinTextWidth = 24;

// Per-variant colour pair plus whether the face gets a border; only secondary is outlined.
struct VariantColors {
    QColor fill, content;
    bool outlined;
};

VariantColors colorsOf(HButtonVariant variant, const HalvoColors& c) {
    switch (variant) {
        case HButtonVariant::primary:
            return {c.accent, c.onAccent, false};
        case HButtonVariant::secondary:
            return {c.surface, c.text, true};
        case HButtonVariant::ghost:
            return {Qt::transparent, c.accent, false};
        case HButtonVariant::danger:
            return {c.danger, c.onAccent, false};
    }
    return {c.accent, c.onAccent, false};
}
}  // namespace

HButton::HButton(const QString& label, HButtonVariant variant, QWidget* parent)
    : HInteractive(parent),
      _label(label),
      _variant(variant),
      _fill(this),
      _content(this),
      _outline(this),
      _spin(new QVariantAnimation(this)) {
    setBorderRadius(Radii::control);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    // One full turn per second, repeated until stopped (loop count -1).
    _spin->setDuration(1000);
    _spin->setLoopCount(-1);
    // Each new angle repaints, which is what turns the spinner.
    connect(_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
    apply();
}

void HButton::setLabel(const QString& label) {
    _label = label;
    apply();
}

void HButton::setOnPressed(std::function<void()> onPressed) {
    _onPressed = std::move(onPressed);
    apply();
}

void HButton::setVariant(HButtonVariant variant) {
    _variant = variant;
    apply();
}

void HButton::setButtonSize(HButtonSize size) {
    _size = size;
    apply();
}

void HButton::setIcon(Icon icon) {
    _icon = icon;
    apply();
}

void HButton::setTrailingIcon(Icon icon) {
    _trailingIcon = icon;
    apply();
}

void HButton::setLoading(bool loading) {
    _loading = loading;
    apply();
}

void HButton::setLoadingLabel(const QString& label) {
    _loadingLabel = label;
    apply();
}

void HButton::setExpand(bool expand) {
    _expand = expand;
    apply();
}

void HButton::setWrapsLabel(bool wraps) {
    _wrapsLabel = wraps;
    apply();
}

void HButton::setContentRole(QColor HalvoColors::*role) {
    _contentRole = role;
    update();
}

int HButton::heightFor(HButtonSize size) {
    switch (size) {
        case HButtonSize::sm:
            return 32;
        case HButtonSize::md:
            return 40;
        case HButtonSize::lg:
            return 48;
    }
    return 40;
}

int HButton::horizontalPadding() const {
    // Small non-ghost buttons get 12 pixels each side; every other combination, a small ghost
    // included, gets 24.
    return _size == HButtonSize::sm && _variant != HButtonVariant::ghost ? 12 : 24;
}

QString HButton::shownLabel() const {
    return _loading && !_loadingLabel.isEmpty() ? _loadingLabel : _label;
}

QFont HButton::labelFont() const {
    return (_size == HButtonSize::sm ? TextStyles::bodySmall : TextStyles::body).withWeight(500).font();
}

// Brings every derived property in line with the fields. The vertical policy becomes Minimum with
// height-for-width only when the label wraps.
void HButton::apply() {
    // Pressable only with an action and not while loading.
    if (_onPressed && !_loading)
        setOnTap(_onPressed);
    else
        setOnTap({});
    setSemanticLabel(shownLabel());
    QSizePolicy policy(_expand ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                       wraps() ? QSizePolicy::Minimum : QSizePolicy::Fixed);
    policy.setHeightForWidth(wraps());
    setSizePolicy(policy);
    // The spinner runs only while loading and motion is allowed; otherwise paintFace draws its arc
    // at angle 0.
    if (_loading && !Motion::animationsDisabled())
        _spin->start();
    else
        _spin->stop();
    updateGeometry();
    refresh();
}

// Width: both paddings, the leading spinner or icon with its gap, the trailing icon unless
// loading, and the label. A medium button with no icons and a 57.3-pixel label is 48 + 58 = 106;
// the minimal size caps the label at 24, giving 72.
QSize HButton::faceSize(bool minimal) const {
    const QFontMetricsF fm(labelFont());
    int w = 2 * horizontalPadding();
    if (_loading)
        w += kSpinner + kButtonGap;
    else if (!_icon.isNull())
        w += iconSize() + kButtonGap;
    if (!_loading && !_trailingIcon.isNull()) w += kButtonGap + iconSize();
    // Rounded up, so that a label given exactly its width is not cut.
    const int text = int(std::ceil(fm.horizontalAdvance(shownLabel())));
    w += minimal ? std::min(text, kMinTextWidth) : text;
    return {w, heightFor(_size)};
}

QSize HButton::sizeHint() const {
    const QSize face = faceSize(false);
    // An expanding button reports its bare face; otherwise HTarget::boxFor derives the box from
    // it.
    return _expand ? face : HTarget::boxFor(face);
}

QSize HButton::minimumSizeHint() const {
    const QSize face = faceSize(true);
    return _expand ? face : HTarget::boxFor(face);
}

int HButton::labelRoom(int faceWidth) const {
    int used = 2 * horizontalPadding();
    if (_loading)
        used += kSpinner + kButtonGap;
    else if (!_icon.isNull())
        used += iconSize() + kButtonGap;
    if (!_loading && !_trailingIcon.isNull()) used += kButtonGap + iconSize();
    // Adds the same non-text parts as faceSize; a face narrower than them leaves 0.
    return std::max(0, faceWidth - used);
}

int HButton::heightForWidth(int width) const {
    const int one = heightFor(_size);
    // Without wrapping the height is the size's fixed one. With it, if a line is 20 pixels and the
    // label takes three (60), a medium button becomes 60 + 40 - 20 = 80.
    if (!wraps()) return one;
    const QFontMetricsF fm(labelFont());
    // Lays the label out at the room it would get, at least 1 pixel, in an effectively unbounded
    // height, to measure its wrapped lines.
    const QRectF text =
        fm.boundingRect(QRectF(0, 0, std::max(1, labelRoom(width)), 1e6), Qt::TextWordWrap, shownLabel());
    // More lines keep the padding one line has above and below.
    return std::max(one, int(std::ceil(text.height())) + one - int(std::ceil(fm.height())));
}

QRect HButton::faceRect() const {
    // A wrapping face is no taller than its text needs even when the widget is; others take the
    // size's fixed height.
    const int h = wraps() ? std::min(height(), heightForWidth(width())) : heightFor(_size);
    if (_expand) return {0, (height() - h) / 2, width(), h};
    // Non-expanding faces use their natural width, cut to the widget's, centred by HTarget.
    const QSize face = faceSize(false).boundedTo({width(), h});
    return HTarget::centred(rect(), face);
}

void HButton::paintFace(QPainter& p, const QRect& face, const HStates& states) {
    const HalvoColors& c = HalvoTheme::colors(this);
    VariantColors v = colorsOf(_variant, c);
    if (_contentRole) v.content = c.*_contentRole;
    // Disabled by having no action or by setEnabled(false): either looks disabled.
    const bool activeLook = (bool(_onPressed) && isEnabled()) || _loading;
    const bool filled = _variant == HButtonVariant::primary || _variant == HButtonVariant::danger;

    // Active faces take the variant fill through the state layer; disabled filled ones
    // StateLayer::over of background and fill at 0.12; disabled unfilled ones no fill.
    QColor fill;
    if (activeLook)
        fill = states.layer(v.fill, v.content);
    else if (filled)
        fill = StateLayer::over(c.background, v.fill, 0.12);
    else
        fill = Qt::transparent;
    // A filled button's own ink is light: on its faded fill the label would all but vanish.
    const QColor content = activeLook ? v.content : withAlpha(filled ? c.text : v.content, 0.38);
    const QColor outline = activeLook ? c.borderStrong : withAlpha(c.borderStrong, 0.12);

    // Painting uses what the transitions return for these targets, not the targets themselves.
    const QColor fillNow = _fill.follow(fill);
    const QColor contentNow = _content.follow(content);
    const QColor outlineNow = _outline.follow(outline);

    const QRectF box = QRectF(face);
    p.setPen(Qt::NoPen);
    p.setBrush(fillNow);
    // The 1-pixel border is inset by half a pixel with the radius reduced to match, so the stroke
    // stays inside the face.
    if (v.outlined) {
        p.setPen(QPen(outlineNow, 1));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), Radii::control - 0.5, Radii::control - 0.5);
    } else {
        p.drawRoundedRect(box, Radii::control, Radii::control);
    }

    // One centred row: spinner or icon, the label (elided), the trailing icon.
    const QFont font = labelFont();
    const QFontMetricsF fm(font);
    const int pad = horizontalPadding();
    int lead = 0, trail = 0;
    if (_loading)
        lead = kSpinner + kButtonGap;
    else if (!_icon.isNull())
        lead = iconSize() + kButtonGap;
    if (!_loading && !_trailingIcon.isNull()) trail = kButtonGap + iconSize();
    const int room = std::max(0, face.width() - 2 * pad - lead - trail);
    // Wrapping is used only when allowed and the label really overflows; otherwise it is elided to
    // the room.
    const bool wrapped = wraps() && fm.horizontalAdvance(shownLabel()) > room;
    const QString text = wrapped ? shownLabel() : fm.elidedText(shownLabel(), Qt::ElideRight, room);
    const int textWidth = wrapped ? room : std::min(room, int(std::ceil(fm.horizontalAdvance(text))));
    const int rowWidth = lead + textWidth + trail;
    // The row is centred as a whole, so a short label keeps the icons next to it.
    double x = box.center().x() - rowWidth / 2.0;
    const double cy = box.center().y();

    if (_loading) {
        QRectF arc(x + 1, cy - kSpinner / 2.0 + 1, kSpinner - 2, kSpinner - 2);
        p.setPen(QPen(contentNow, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        const double angle =
            _spin->state() == QAbstractAnimation::Running ? _spin->currentValue().toDouble() : 0;
        // Angles are in sixteenths of a degree: a three-quarter arc starting at 90 - angle and
        // sweeping clockwise, so at angle 0 it starts at twelve o'clock and at 90 at three.
        p.drawArc(arc, int((90 - angle) * 16), -270 * 16);
        x += lead;
    } else if (!_icon.isNull()) {
        Icons::paint(p, QRectF(x, cy - iconSize() / 2.0, iconSize(), iconSize()), _icon, iconSize(),
                     contentNow);
        x += lead;
    }
    p.setFont(font);
    p.setPen(contentNow);
    p.drawText(
        QRectF(x, box.top(), textWidth + 1, box.height()),
        wrapped ? Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap : Qt::AlignLeft | Qt::AlignVCenter,
        text);
    x += textWidth;
    // trail is non-zero only with a trailing icon and no loading, the same test faceSize uses.
    if (trail)
        Icons::paint(p, QRectF(x + kButtonGap, cy - iconSize() / 2.0, iconSize(), iconSize()), _trailingIcon,
                     iconSize(), contentNow);
}

HIconButton::HIconButton(Icon icon, const QString& label, QWidget* parent)
    : HInteractive(parent), _icon(icon), _fill(this), _content(this) {
    setBorderRadius(Radii::control);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(label);
}

void HIconButton::setIcon(Icon icon) {
    _icon = icon;
    update();
}

void HIconButton::setLabel(const QString& label) {
    _label = label;
    setSemanticLabel(label);
    setTooltip(label);
}

void HIconButton::setOnPressed(std::function<void()> onPressed) {
    setOnTap(std::move(onPressed));
}

void HIconButton::setIconSize(int size) {
    _iconSize = size;
    update();
}

void HIconButton::setColor(std::optional<QColor> color) {
    _color = color;
    update();
}

void HIconButton::setSelected(bool selected) {
    _selected = selected;
    update();
}

QColor HIconButton::iconColor() const {
    if (_color) return *_color;
    const HalvoColors& c = HalvoTheme::colors(this);
    return _selected ? c.accent : c.textSecondary;
}

QRect HIconButton::faceRect() const {
    return HTarget::centred(rect(), {kFaceSide, kFaceSide});
}

void HIconButton::paintFace(QPainter& p, const QRect& face, const HStates& states) {
    const HalvoColors& c = HalvoTheme::colors(this);
    const QColor ink = iconColor();
    const QColor fill = _fill.follow(states.layer(_selected ? c.accentSoft : QColor(Qt::transparent), ink));
    // Disabled icons keep their colour at 38% opacity.
    const QColor content = _content.follow(states.enabled ? ink : withAlpha(ink, 0.38));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(face), Radii::control, Radii::control);
    Icons::paint(p, QRectF(face), _icon, _iconSize, content);
}

}  // namespace halvo
