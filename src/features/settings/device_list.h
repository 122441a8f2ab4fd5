#pragma once
// The devices signed in to the account: a model of the server's sessions, a delegate that
// paints each as a row (the device's tile, its name and when it was last seen, then "This
// device" or a "Sign out" button) and a view that turns a click on that button, or Return
// on a row, into a request to sign the device out.
#include "core/api/api_client.h"
#include "features/settings/settings_controller.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <vector>

namespace halvo {

class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    // The badge a row shows instead of its sign-out button, as text; none for another device.
    enum Role { BadgeRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    void setSessions(std::vector<ServerSession> sessions);
    const ServerSession& sessionAt(int row) const { return _sessions[std::size_t(row)]; }
    const DeviceRow& rowAt(int row) const { return _rows[std::size_t(row)]; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<ServerSession> _sessions;
    std::vector<DeviceRow> _rows;
};

class DeviceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The sign-out button's face in the row at `rect`; empty for this device.
    QRect signOutFace(const QRect& rect, const QModelIndex& index) const;
    // The button's hit area, at least 44 by 44 around its face.
    QRect signOutBox(const QRect& rect, const QModelIndex& index) const;
    void setHovered(int row) { _hovered = row; }
    void setPressed(int row) { _pressed = row; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height of the row that shows `row`.
    static int heightOf(const DeviceRow& row);

  private:
    int _hovered = -1;  // the row whose button the pointer is over
    int _pressed = -1;
};

class DeviceListView : public QListView {
    Q_OBJECT
  public:
    explicit DeviceListView(QWidget* parent = nullptr);
    DeviceListModel* deviceModel() const { return _model; }
    // Shows `sessions`, as tall as its rows: the page around it scrolls, not the list.
    void setSessions(std::vector<ServerSession> sessions);
    // The centre of a row's sign-out button in viewport coordinates (for tests).
    QPoint signOutCenter(int row) const;
    QRect signOutBox(int row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    void signOutRequested(const ServerSession& session);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int _buttonAt(QPoint point) const;
    int _rowsHeight() const;

    DeviceListModel* _model;
    DeviceRowDelegate* _delegate;
    int _pressedRow = -1;
};

}  // namespace halvo
