#pragma once
// Puts a small, freshly painted image straight onto a window's native surface, ahead of
// the toolkit's own repaint. The toolkit's backing store waits for the display server
// to finish reading the last frame before it paints the same place again; for a typed
// character's echo that wait is most of the time between the key and the pixels. The
// caller still repaints the area the usual way afterwards, with the same pixels.
//
// Only on X11, for windows of 24-bit true colour; elsewhere present() declines and the
// caller paints the usual way alone.
#include <QImage>
#include <QPoint>
#include <QRegion>

#include <cstdint>

class QWidget;
class QWindow;

namespace halvo {

// The part of a widget's rectangle (its own coordinates) that no other widget of its
// window may paint over: what a direct draw may touch without knowing the toolkit's
// stacking. A widget with a mask covers only its mask. Empty where an ancestor draws its
// children through an effect (a fade), which a direct draw would skip.
QRegion uncoveredRegion(const QWidget* widget);

class WindowPresenter {
  public:
    // The largest image present() takes: more is no echo, and is left to the toolkit.
    static constexpr qsizetype kMaxBytes = 512 * 1024;

    WindowPresenter() = default;
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // Whether this window can be drawn on directly at all; asked once per window.
    bool supports(QWindow* window);
    // Draws `image` (device pixels, RGB32) with its top-left at `at` in the window's
    // device pixels, only inside `clip` (the same coordinates). False where it cannot.
    bool present(QWindow* window, const QImage& image, QPoint at, const QRegion& clip);

  private:
    void release();

    uintptr_t _window = 0;  // the native window the context below belongs to
    uint32_t _context = 0;  // its graphics context, 0: none
    bool _usable = false;
};

}  // namespace halvo
