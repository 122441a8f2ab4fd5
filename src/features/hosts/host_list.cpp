#include "features/hosts/host_list.h"

#include "design/components/focus_highlight.h"

#include "design/components/h_row_list.h"
#include "design/components/host_os_icon.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "features/hosts/host_marks.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace halvo {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int kButton = 40;
constexpr int kMore = 44;

}  // namespace

QString hostSubtitle(const HostPayload& host) {
    QStringList parts{qs(host.target())};
    if (host.protocol == HostProtocol::mosh) parts << QStringLiteral("Mosh");
    if (!host.osName.empty()) parts << qs(host.osName);
    return parts.join(QStringLiteral("  ·  "));
}

QString hostAnnouncement(const HostPayload& host) {
    QStringList parts{qs(host.name_), qs(host.target())};
    if (!host.osName.empty()) parts << qs(host.osName);
    return parts.join(QStringLiteral(", "));
}

QString searchTextOf(const HostPayload& host) {
    // A query is one line, so it never matches across the line breaks between fields.
    QString text =
        qs(host.name_) + QLatin1Char('\n') + qs(host.hostname) + QLatin1Char('\n') + qs(host.username);
    for (const std::string& tag : host.tags) text += QLatin1Char('\n') + qs(tag);
    return text.toLower();
}

bool hostMatches(const HostPayload& host, const QString& query) {
    return query.isEmpty() || searchTextOf(host).contains(query);
}

void HostListModel::setRows(Hosts all, std::vector<int> shown) {
    if (all == _all && shown == _shown) return;
    beginResetModel();
    _all = std::move(all);
    _shown = std::move(shown);
    endResetModel();
}

std::vector<VaultItem> HostListModel::items() const {
    std::vector<VaultItem> out;
    out.reserve(_shown.size());
    for (int i : _shown) out.push_back((*_all)[std::size_t(i)]);
    return out;
}

void HostListModel::setProbing(std::set<std::string> probing) {
    if (probing == _probing) return;
    _probing = std::move(probing);
    if (!_shown.empty()) Q_EMIT dataChanged(index(0), index(int(_shown.size()) - 1), {ProbingRole});
}

int HostListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(_shown.size());
}

QVariant HostListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(_shown.size())) return {};
    const VaultItem& item = itemAt(index.row());
    const auto* host = item.as<HostPayload>();
    switch (role) {
        case Qt::DisplayRole:
            return qs(host->name_);
        case Qt::AccessibleTextRole:
            return hostAnnouncement(*host);
        case ProbingRole:
            return _probing.count(item.id) > 0;
        default:
            return {};
    }
}

QRect HostRowDelegate::partRect(const QRect& rect, const HostPayload& host, HostRowPart part) const {
    const int cy = rect.center().y();
    QRect more(rect.right() - 8 - kMore + 1, cy - kMore / 2, kMore, kMore);
    if (part == HostRowPart::more) return more;
    QRect connect(more.left() - kButton, cy - kButton / 2, kButton, kButton);
    if (part == HostRowPart::connect) return connect;
    if (part == HostRowPart::files) {
        if (_compact || !speaksSsh(host.protocol)) return {};
        return QRect(connect.left() - kButton, cy - kButton / 2, kButton, kButton);
    }
    if (part == HostRowPart::row) return rect;
    return {};
}

HostRowPart HostRowDelegate::partAt(const QRect& rect, const HostPayload& host, QPoint point) const {
    for (HostRowPart part : {HostRowPart::more, HostRowPart::connect, HostRowPart::files})
        if (partRect(rect, host, part).contains(point)) return part;
    return rect.contains(point) ? HostRowPart::row : HostRowPart::none;
}

QSize HostRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}

void HostRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const auto* model = static_cast<const HostListModel*>(index.model());
    const VaultItem& item = model->itemAt(index.row());
    const HostPayload& host = *item.as<HostPayload>();
    const HalvoColors& c = HalvoTheme::colors(option.widget);
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
        QPainterPath bg;
        bg.addRoundedRect(QRectF(r).adjusted(0, 2, 0, -2), 8, 8);
        painter->fillPath(bg, c.surfaceSunken);
    }
    // The keys' row, while the user moves with the keyboard: the sunken fill alone hardly
    // differs from the page in the dark theme.
    if ((option.state & QStyle::State_HasFocus) && FocusHighlight::instance().keyboard()) {
        painter->setPen(QPen(c.focus, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(r).adjusted(1, 3, -1, -3), 8, 8);
    }

    // Leading: the system mark, or a spinner while the host is probed.
    const QRect avatar(r.left() + 12, r.center().y() - 16, 32, 32);
    painter->setPen(Qt::NoPen);
    painter->setBrush(c.surfaceSunken.darker(104));
    painter->drawEllipse(avatar);
    if (index.data(HostListModel::ProbingRole).toBool()) {
        const QRectF spin(avatar.center().x() - 7 + 0.5, avatar.center().y() - 7 + 0.5, 14, 14);
        painter->setPen(QPen(c.accent, 2, Qt::SolidLine, Qt::RoundCap));
        painter->setBrush(Qt::NoBrush);
        painter->drawArc(spin, -_angle * 16, 270 * 16);
    } else {
        const QRect mark(avatar.center().x() - 8 + 1, avatar.center().y() - 8 + 1, 16, 16);
        HostOsIcon::paintMark(*painter, mark, qs(host.osId), c.textSecondary,
                              glyphIcon(fallbackIconOf(host)));
    }

    // Trailing actions.
    auto drawIcon = [&](HostRowPart part, Icon icon, int size) {
        const QRect at = partRect(r, host, part);
        if (!at.isEmpty()) Icons::paint(*painter, at, icon, size, c.textSecondary);
        return at;
    };
    drawIcon(HostRowPart::more, Icons::moreVert, 20);
    const QRect connect = drawIcon(HostRowPart::connect, Icons::terminal, 20);
    const QRect files = drawIcon(HostRowPart::files, Icons::folder, 20);
    int right = (files.isEmpty() ? connect.left() : files.left()) - 8;

    // Up to two tags, outside the compact layout.
    if (!_compact) {
        QFont tagFont = TextStyles::caption.withWeight(500).font();
        const QFontMetrics fm(tagFont);
        painter->setFont(tagFont);
        const int count = std::min<int>(2, int(host.tags.size()));
        for (int i = count - 1; i >= 0; --i) {
            const QString tag = fm.elidedText(qs(host.tags[std::size_t(i)]), Qt::ElideRight, 120);
            const int w = fm.horizontalAdvance(tag) + 16;
            const QRect pill(right - w, r.center().y() - 11, w, 22);
            if (pill.left() < avatar.right() + 160) break;
            QPainterPath shape;
            shape.addRoundedRect(QRectF(pill), 11, 11);
            painter->fillPath(shape, c.surfaceSunken);
            painter->setPen(c.textSecondary);
            painter->drawText(pill, Qt::AlignCenter, tag);
            right = pill.left() - 6;
        }
    }

    const int textLeft = avatar.right() + 13;
    const int textWidth = std::max(0, right - textLeft);
    QFont titleFont = TextStyles::body.withWeight(500).font();
    painter->setFont(titleFont);
    painter->setPen(c.text);
    const QRect titleRect(textLeft, r.top() + 11, textWidth, 22);
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(qs(host.name_), Qt::ElideRight, textWidth));
    QFont subFont = TextStyles::bodySmall.font();
    painter->setFont(subFont);
    painter->setPen(c.textSecondary);
    const QRect subRect(textLeft, r.top() + 33, textWidth, 20);
    painter->drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(subFont).elidedText(hostSubtitle(host), Qt::ElideRight, textWidth));
    painter->restore();
}

bool HostRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!index.isValid() || event->type() != QEvent::ToolTip) return false;
    const auto* model = static_cast<const HostListModel*>(index.model());
    const HostPayload& host = *model->itemAt(index.row()).as<HostPayload>();
    const QString name = qs(host.name_);
    QString tip;
    switch (partAt(option.rect, host, event->pos())) {
        case HostRowPart::files:
            tip = QStringLiteral("Browse files on ") + name;
            break;
        case HostRowPart::connect:
            tip = QStringLiteral("Connect to ") + name;
            break;
        case HostRowPart::more:
            tip = QStringLiteral("More actions for ") + name;
            break;
        default:
            QToolTip::hideText();
            return true;
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

HostListView::HostListView(QWidget* parent) : QListView(parent) {
    setObjectName(QStringLiteral("hostList"));
    _model = new HostListModel(this);
    _delegate = new HostRowDelegate(this);
    setUpPaintedList(this, _model, _delegate);
    setAccessibleName(QStringLiteral("Hosts"));
}

QRect HostListView::partRectOf(int row, HostRowPart part) const {
    const QRect rect = visualRect(_model->index(row));
    return _delegate->partRect(rect, *_model->itemAt(row).as<HostPayload>(), part);
}

QPoint HostListView::partCenter(int row, HostRowPart part) const {
    if (part == HostRowPart::row) {
        const QRect rect = visualRect(_model->index(row));
        return QPoint(rect.left() + 80, rect.center().y());
    }
    return partRectOf(row, part).center();
}

void HostListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    _pressedRow = index.isValid() && event->button() == Qt::LeftButton ? index.row() : -1;
    _pressedPart = _pressedRow < 0
                       ? HostRowPart::none
                       : _delegate->partAt(visualRect(index), *_model->itemAt(_pressedRow).as<HostPayload>(),
                                           event->position().toPoint());
    QListView::mousePressEvent(event);
}

void HostListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.row() != _pressedRow || event->button() != Qt::LeftButton) return;
    const HostRowPart part = _delegate->partAt(
        visualRect(index), *_model->itemAt(index.row()).as<HostPayload>(), event->position().toPoint());
    const int row = _pressedRow;
    _pressedRow = -1;
    if (part == _pressedPart && part != HostRowPart::none) Q_EMIT activatedPart(row, part);
}

void HostListView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard (the menu key) the menu belongs to the current row.
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid()) return;
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                          ? viewport()->mapToGlobal(visualRect(index).center())
                          : event->globalPos();
    Q_EMIT contextMenuAt(index.row(), at);
}

void HostListView::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && currentIndex().isValid()) {
        Q_EMIT activatedPart(currentIndex().row(), HostRowPart::row);
        return;
    }
    QListView::keyPressEvent(event);
}

}  // namespace halvo
