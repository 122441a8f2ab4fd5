#include "features/settings/device_list.h"

#include "design/components/focus_highlight.h"

#include "design/components/h_button.h"
#include "design/components/h_interactive.h"
#include "design/components/h_target.h"
#include "design/components/h_tone.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

// The row's parts, as a list row lays them out: 12 around, 12 between.
constexpr int kPad = 12;
constexpr int kAvatar = 28;
constexpr int kMinHeight = 48;
const TextStyle kBadgeStyle = TextStyles::caption.withWeight(500);
const TextStyle kButtonStyle = TextStyles::bodySmall.withWeight(500);
constexpr int kButtonPadding = 24;

const QString kThisDevice = QStringLiteral("This device");
const QString kSignOut = QStringLiteral("Sign out");

Icon deviceIcon(DeviceIconKind kind) {
    switch (kind) {
        case DeviceIconKind::phone:
            return Icons::smartphone;
        case DeviceIconKind::computer:
            return Icons::computer;
        default:
            return Icons::devices;
    }
}

int widthOf(const TextStyle& style, const QString& text) {
    return int(std::ceil(QFontMetricsF(style.font()).horizontalAdvance(text)));
}

QSize badgeSize() {
    return {widthOf(kBadgeStyle, kThisDevice) + 16, kBadgeStyle.lineHeight + 8};
}

QSize buttonFace() {
    return {2 * kButtonPadding + widthOf(kButtonStyle, kSignOut), HButton::heightFor(HButtonSize::sm)};
}

int textHeight(const DeviceRow& row) {
    return TextStyles::body.lineHeight + (row.subtitle.isEmpty() ? 0 : 2 + TextStyles::bodySmall.lineHeight);
}

}  // namespace

void DeviceListModel::setSessions(std::vector<ServerSession> sessions) {
    beginResetModel();
    _sessions = std::move(sessions);
    _rows.clear();
    for (const ServerSession& session : _sessions) _rows.push_back(deviceRow(session));
    endResetModel();
}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_sessions.size());
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const DeviceRow& row = rowAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return row.title;
        case Qt::AccessibleTextRole:
            return row.subtitle.isEmpty() ? row.title : row.title + QStringLiteral(", ") + row.subtitle;
        case BadgeRole:
            return row.current ? QVariant(kThisDevice) : QVariant();
        default:
            return {};
    }
}

QRect DeviceRowDelegate::signOutBox(const QRect& rect, const QModelIndex& index) const {
    if (index.data(DeviceListModel::BadgeRole).isValid()) return {};
    const QSize box = HTarget::boxFor(buttonFace());
    return {rect.right() - kPad - box.width() + 1, rect.top() + (rect.height() - box.height()) / 2,
            box.width(), box.height()};
}

QRect DeviceRowDelegate::signOutFace(const QRect& rect, const QModelIndex& index) const {
    const QRect box = signOutBox(rect, index);
    return box.isEmpty() ? QRect() : HTarget::centred(box, buttonFace());
}

int DeviceRowDelegate::heightOf(const DeviceRow& row) {
    const int trailing = row.current ? badgeSize().height() : HTarget::boxFor(buttonFace()).height();
    const int content = std::max({kAvatar, textHeight(row), trailing});
    return std::max(kMinHeight, content + 2 * kPad);
}

QSize DeviceRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* model = static_cast<const DeviceListModel*>(index.model());
    return {option.rect.width(), heightOf(model->rowAt(index.row()))};
}

void DeviceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const auto* model = static_cast<const DeviceListModel*>(index.model());
    const DeviceRow& row = model->rowAt(index.row());
    const HalvoColors& c = HalvoTheme::colors(option.widget);
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The device's tile.
    const QRectF avatar(r.left() + kPad, r.top() + (r.height() - kAvatar) / 2, kAvatar, kAvatar);
    painter->setPen(QPen(c.border, 1));
    painter->setBrush(c.surfaceSunken);
    painter->drawRoundedRect(avatar.adjusted(0.5, 0.5, -0.5, -0.5), Radii::control, Radii::control);
    Icons::paint(*painter, avatar, deviceIcon(row.icon), kAvatar / 2, c.textSecondary);

    // "This device", or the sign-out button.
    int right = r.right() - kPad + 1;
    if (row.current) {
        const ToneColors tone = toneColors(HTone::success, c);
        const QSize size = badgeSize();
        const QRect badge(right - size.width(), r.top() + (r.height() - size.height()) / 2, size.width(),
                          size.height());
        painter->setPen(Qt::NoPen);
        painter->setBrush(tone.fill);
        painter->drawRoundedRect(badge, Radii::small, Radii::small);
        painter->setPen(tone.text);
        painter->setFont(kBadgeStyle.font());
        painter->drawText(badge.adjusted(8, 4, -8, -4), Qt::AlignLeft | Qt::AlignVCenter, kThisDevice);
        right = badge.left();
    } else {
        const QRect face = signOutFace(r, index);
        HStates states;
        states.enabled = true;
        states.hovered = _hovered == index.row() || (option.state & QStyle::State_HasFocus);
        states.pressed = _pressed == index.row();
        painter->setPen(Qt::NoPen);
        painter->setBrush(states.layer(Qt::transparent, c.accent));
        painter->drawRoundedRect(face, Radii::control, Radii::control);
        if ((option.state & QStyle::State_HasFocus) && FocusHighlight::instance().keyboard()) {
            painter->setPen(QPen(c.focus, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(face).adjusted(-1, -1, 1, 1), Radii::control + 1,
                                     Radii::control + 1);
        }
        // Placed as a button places its label: from the centre, a whole-pixel width.
        const int textWidth = widthOf(kButtonStyle, kSignOut);
        const QRectF box(face);
        painter->setPen(c.accent);
        painter->setFont(kButtonStyle.font());
        painter->drawText(QRectF(box.center().x() - textWidth / 2.0, box.top(), textWidth + 1, box.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, kSignOut);
        right = signOutBox(r, index).left();
    }

    // The name and when it was last seen, centred as one block.
    const int left = int(avatar.right()) + kPad;
    const int width = std::max(0, right - kPad - left);
    int y = r.top() + (r.height() - textHeight(row)) / 2;
    const QFont titleFont = TextStyles::body.font();
    painter->setFont(titleFont);
    painter->setPen(c.text);
    painter->drawText(QRect(left, y, width, TextStyles::body.lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(row.title, Qt::ElideRight, width));
    if (!row.subtitle.isEmpty()) {
        y += TextStyles::body.lineHeight + 2;
        const QFont subFont = TextStyles::bodySmall.font();
        painter->setFont(subFont);
        painter->setPen(c.textMuted);
        painter->drawText(QRect(left, y, width, TextStyles::bodySmall.lineHeight),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(subFont).elidedText(row.subtitle, Qt::ElideRight, width));
    }
    painter->restore();
}

DeviceListView::DeviceListView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("devicesList"));
    _model = new DeviceListModel(this);
    _delegate = new DeviceRowDelegate(this);
    setModel(_model);
    setItemDelegate(_delegate);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Devices"));
}

void DeviceListView::setSessions(std::vector<ServerSession> sessions) {
    _model->setSessions(std::move(sessions));
    _pressedRow = -1;
    _delegate->setHovered(-1);
    _delegate->setPressed(-1);
    updateGeometry();
}

int DeviceListView::_rowsHeight() const {
    int height = 0;
    for (int row = 0; row < _model->rowCount(); ++row) height += sizeHintForRow(row);
    return height;
}

QSize DeviceListView::sizeHint() const {
    return {QListView::sizeHint().width(), _rowsHeight()};
}

QSize DeviceListView::minimumSizeHint() const {
    return {QListView::minimumSizeHint().width(), _rowsHeight()};
}

QRect DeviceListView::signOutBox(int row) const {
    const QModelIndex index = _model->index(row);
    return _delegate->signOutBox(visualRect(index), index);
}

QPoint DeviceListView::signOutCenter(int row) const {
    return signOutBox(row).center();
}

int DeviceListView::_buttonAt(QPoint point) const {
    const QModelIndex index = indexAt(point);
    return index.isValid() && signOutBox(index.row()).contains(point) ? index.row() : -1;
}

void DeviceListView::mousePressEvent(QMouseEvent* event) {
    _pressedRow = event->button() == Qt::LeftButton ? _buttonAt(event->position().toPoint()) : -1;
    _delegate->setPressed(_pressedRow);
    viewport()->update();
    QListView::mousePressEvent(event);
}

void DeviceListView::mouseMoveEvent(QMouseEvent* event) {
    _delegate->setHovered(_buttonAt(event->position().toPoint()));
    viewport()->update();
    QListView::mouseMoveEvent(event);
}

void DeviceListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    const int row = _buttonAt(event->position().toPoint());
    const bool clicked = event->button() == Qt::LeftButton && row >= 0 && row == _pressedRow;
    _pressedRow = -1;
    _delegate->setPressed(-1);
    viewport()->update();
    if (clicked) Q_EMIT signOutRequested(_model->sessionAt(row));
}

void DeviceListView::leaveEvent(QEvent* event) {
    _delegate->setHovered(-1);
    viewport()->update();
    QListView::leaveEvent(event);
}

void DeviceListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    const bool activation =
        event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space;
    if (activation && current.isValid()) {
        if (!_model->sessionAt(current.row()).current)
            Q_EMIT signOutRequested(_model->sessionAt(current.row()));
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace halvo
