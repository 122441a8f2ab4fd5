#pragma once
// The pop-up menu: rows (icon or check mark, label, key hint) and dividers, opened at a
// point and kept inside the window; Up, Down, Home and End move, Enter picks, Escape or
// a press outside closes it with nothing.
#include "design/components/h_overlay.h"
#include "design/icons.h"

#include <QFuture>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace halvo {

class HSurface;

// One entry; without a value it is a divider.
template <typename T>
struct HMenuItem {
    std::optional<T> value;
    QString label;
    Icon icon{};
    QString hint;
    bool destructive = false;
    bool enabled = true;
    std::optional<bool> checked;  // when given, a check mark (or nothing) instead of the icon

    static HMenuItem divider() { return {}; }
    bool isDivider() const { return !value.has_value(); }
};

// An entry without its value, as the menu draws it.
struct HMenuEntry {
    bool divider = false;
    QString label;
    Icon icon{};
    QString hint;
    bool destructive = false;
    bool enabled = true;
    std::optional<bool> checked;
};

class HMenuRow;

class HMenu : public HOverlay {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 44;
    static constexpr int kDividerHeight = 8;
    static constexpr int kMinWidth = 220;
    static constexpr int kMaxWidth = 320;
    static constexpr int kVerticalPadding = 8;
    static constexpr int kWindowMargin = 8;

    // `position` in global coordinates.
    HMenu(QWidget* context, QPoint position, std::vector<HMenuEntry> entries);

    // The menu's surface in window coordinates.
    QRect menuRect() const;
    // The row widgets, dividers included, in order.
    std::vector<QWidget*> rows() const;
    // The row keyboard moves go from; -1 before any.
    int currentIndex() const { return _current; }
    void choose(int index);

  Q_SIGNALS:
    // Exactly once: the chosen entry's index, or -1 when dismissed.
    void chosen(int index);

  protected:
    void placePanel() override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    friend class HMenuRow;
    void _setCurrent(int index);
    void _move(int step);

    QPoint _position;  // in the window
    std::vector<HMenuEntry> _entries;
    std::vector<HMenuRow*> _rows;
    HSurface* _surface;
    QWidget* _list;
    int _current = -1;
    bool _chosen = false;
};

// Opens the menu; `onChoice` hears the index of the chosen entry, or -1.
HMenu* openHMenu(QWidget* context, QPoint position, std::vector<HMenuEntry> entries,
                 std::function<void(int)> onChoice);

namespace detail {
QFuture<int> menuChoice(QWidget* context, QPoint position, std::vector<HMenuEntry> entries);
}

// The chosen entry's value, or nothing when the menu is dismissed.
template <typename T>
QCoro::Task<std::optional<T>> showHMenu(QWidget* context, QPoint position, std::vector<HMenuItem<T>> items) {
    std::vector<HMenuEntry> entries;
    entries.reserve(items.size());
    for (const HMenuItem<T>& item : items)
        entries.push_back({item.isDivider(), item.label, item.icon, item.hint, item.destructive, item.enabled,
                           item.checked});
    QFuture<int> choice = detail::menuChoice(context, position, std::move(entries));
    const int index = co_await choice;
    if (index < 0 || index >= int(items.size())) co_return std::nullopt;
    co_return items[std::size_t(index)].value;
}

// The global position of `view`'s bottom-left corner, where its menu opens; the
// window's top-left corner when the view has not been laid out (not shown yet).
QPoint menuAnchorOf(const QWidget* view);

}  // namespace halvo
