#pragma once
// Paints a small part of a widget straight into its window's backing store and sends just
// that part to the screen, ahead of the toolkit's own repaint pass. The toolkit's pass
// first waits for the display server to finish reading the last frame wherever the new
// one touches it (a round trip); for a typed character's echo, which always touches the
// cell the last echo drew, that wait is most of the time between the key and the pixels.
// Here the pixels land in the backing store, which stays right for later exposes, and
// leave through its own channel: shared memory where the X server offers it, else an
// image the size of the part.
//
// Only on X11, for raster windows of 24-bit true colour at a device pixel ratio of 1;
// elsewhere paintNow() declines and the caller repaints the usual way.
#include <QRegion>

#include <cstdint>
#include <functional>

class QPainter;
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
    WindowPresenter() = default;
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // Whether this window's backing store can be painted and sent this way; asked of the
    // display server once per window.
    bool supports(QWindow* window);
    // Paints `region` of `widget` (its own coordinates; the caller keeps it inside
    // uncoveredRegion) with `paint`, which draws in the widget's coordinates under a clip
    // to the region, and sends those pixels to the screen. An opaque widget must paint
    // every pixel of the region. False, with nothing painted, where it cannot.
    bool paintNow(QWidget* widget, const QRegion& region, const std::function<void(QPainter&)>& paint);

  private:
    uintptr_t _window = 0;  // the native window asked about last
    bool _usable = false;
};

}  // namespace halvo
