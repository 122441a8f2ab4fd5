#pragma once
// The hosts of an ssh_config file as one painted list of checkbox rows (the box, the alias and
// the line under it), so that a file of a thousand hosts builds and lays out at once. The list
// is as tall as its rows and scrolls with the page around it. One Tab stop: Up and Down move
// between rows, Space ticks or clears the current row, a click ticks or clears the row under it.
#include <QString>
#include <QWidget>

#include <vector>

namespace halvo {

class SshConfigHostList : public QWidget {
    Q_OBJECT
  public:
    struct Row {
        QString alias;
        QString description;
    };

    explicit SshConfigHostList(std::vector<Row> rows, QWidget* parent = nullptr);

    int rowCount() const { return int(_rows.size()); }
    // The row of `alias`, or -1.
    int rowOf(const QString& alias) const;
    const Row& row(int row) const { return _rows[std::size_t(row)]; }
    void setChecked(std::vector<bool> checked);
    bool isChecked(int row) const { return _checked[std::size_t(row)]; }
    int currentRow() const { return _current; }
    // Where `row` lies, in the list's coordinates.
    QRect rowRect(int row) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  Q_SIGNALS:
    // The user asks for `row` to be ticked (`on`) or cleared.
    void toggled(int row, bool on);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The top of every row and the end of the last, laid out for `width`.
    const std::vector<int>& _topsFor(int width) const;
    int _rowAt(QPoint point) const;
    void _setCurrent(int row);

    std::vector<Row> _rows;
    std::vector<bool> _checked;
    mutable std::vector<int> _tops;
    mutable int _topsWidth = -1;
    int _current = 0;
    int _hovered = -1;
    int _pressed = -1;
};

}  // namespace halvo
