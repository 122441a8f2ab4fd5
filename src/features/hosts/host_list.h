#pragma once
// The hosts list: a model of the shown host items, a painted row delegate and a view that
// turns clicks on a row's parts into the row's actions.
#include "models/vault_payload.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace halvo {

class HostListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { ItemRole = Qt::UserRole + 1, ProbingRole };
    using QAbstractListModel::QAbstractListModel;

    using Hosts = std::shared_ptr<const std::vector<VaultItem>>;
    // The rows are `shown`, indices into `all`; the same hosts and rows again change nothing.
    void setRows(Hosts all, std::vector<int> shown);
    void setProbing(std::set<std::string> probing);
    std::vector<VaultItem> items() const;
    const VaultItem& itemAt(int row) const { return (*_all)[std::size_t(_shown[std::size_t(row)])]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    Hosts _all = std::make_shared<const std::vector<VaultItem>>();
    std::vector<int> _shown;
    std::set<std::string> _probing;
};

// One row's clickable parts.
enum class HostRowPart { none, row, files, connect, more };

class HostRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 64;
    using QStyledItemDelegate::QStyledItemDelegate;

    void setCompact(bool compact) { _compact = compact; }
    bool compact() const { return _compact; }
    void setSpinnerAngle(int angle) { _angle = angle; }

    // Where a part of the row at `rect` lies (an empty rect when the row has no such part).
    QRect partRect(const QRect& rect, const HostPayload& host, HostRowPart part) const;
    HostRowPart partAt(const QRect& rect, const HostPayload& host, QPoint point) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  private:
    bool _compact = false;
    int _angle = 0;
};

class HostListView : public QListView {
    Q_OBJECT
  public:
    explicit HostListView(QWidget* parent = nullptr);
    HostListModel* hostModel() const { return _model; }
    HostRowDelegate* rowDelegate() const { return _delegate; }
    // The centre of a row's part, in viewport coordinates (for tests and the menu anchor).
    QPoint partCenter(int row, HostRowPart part) const;
    QRect partRectOf(int row, HostRowPart part) const;

  Q_SIGNALS:
    void activatedPart(int row, HostRowPart part);
    void contextMenuAt(int row, QPoint globalPosition);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    HostListModel* _model;
    HostRowDelegate* _delegate;
    int _pressedRow = -1;
    HostRowPart _pressedPart = HostRowPart::none;
};

// The row's second line: the target, "Mosh" and the detected system.
QString hostSubtitle(const HostPayload& host);
// What assistive technology announces for a row.
QString hostAnnouncement(const HostPayload& host);
// What the search looks in: name, hostname, user and tags in lower case, one per line.
QString searchTextOf(const HostPayload& host);
// Whether the host matches a trimmed, lower-case query (name, hostname, user or a tag).
bool hostMatches(const HostPayload& host, const QString& query);

}  // namespace halvo
