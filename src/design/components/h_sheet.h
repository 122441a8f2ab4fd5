#pragma once
// A titled modal panel in the window around a form or list, closed with a value by its
// content or with none by its close button, Escape or the barrier.
#include "design/components/h_overlay.h"

#include <QFuture>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <any>
#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;

namespace halvo {

class HIconButton;
class HSurface;
class HText;

class HSheet;
// Builds the content; it keeps `sheet` to close it with a value.
using SheetBuilder = std::function<QWidget*(HSheet& sheet)>;

class HSheet : public HOverlay {
    Q_OBJECT
  public:
    static constexpr int kDefaultMaxWidth = 560;
    static constexpr double kMaxHeightFraction = 0.9;

    HSheet(QWidget* context, const QString& title, const SheetBuilder& builder, int maxWidth);

    // Closes the sheet with `value` as its result.
    void closeWith(std::any value);
    // The sheet that holds `inside`, if any.
    static HSheet* of(QWidget* inside);

    HText* titleText() const { return _title; }
    HIconButton* closeButton() const { return _close; }
    QScrollArea* scrollArea() const { return _scroll; }
    QWidget* content() const { return _content; }
    bool isCompactLayout() const { return _compact; }

  Q_SIGNALS:
    // Exactly once; an empty value when closed without one.
    void closed(std::any value);

  protected:
    void placePanel() override;
    // A field of the content that took focus for itself keeps it.
    QWidget* initialFocus() const override;
    // The panel follows the content's height when the content changes (a view replaced).
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    HSurface* _surface;
    QHBoxLayout* _header;
    HText* _title;
    HIconButton* _close;
    QScrollArea* _scroll;
    QWidget* _content = nullptr;
    int _maxWidth;
    bool _compact;
    bool _closed = false;
};

HSheet* openHSheet(QWidget* context, const QString& title, const SheetBuilder& builder,
                   std::function<void(std::any)> onClose, int maxWidth = HSheet::kDefaultMaxWidth);

namespace detail {
QFuture<std::any> sheetResult(QWidget* context, const QString& title, const SheetBuilder& builder,
                              int maxWidth);
}

// The value the content closed the sheet with, or nothing.
template <typename T>
QCoro::Task<std::optional<T>> showHSheet(QWidget* context, QString title, SheetBuilder builder,
                                         int maxWidth = HSheet::kDefaultMaxWidth) {
    QFuture<std::any> result = detail::sheetResult(context, title, builder, maxWidth);
    const std::any value = co_await result;
    if (const T* v = std::any_cast<T>(&value)) co_return *v;
    co_return std::nullopt;
}

}  // namespace halvo
