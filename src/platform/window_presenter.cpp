#include "platform/window_presenter.h"

#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <vector>

#ifdef HALVO_HAS_XCB
#include <xcb/xcb.h>
#endif

namespace halvo {

#ifdef HALVO_HAS_XCB
namespace {

xcb_connection_t* x11Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// 24-bit colour stored as 32 bits per pixel, least significant byte first: the layout
// of QImage::Format_RGB32 on a little-endian machine.
bool matchesRgb32(xcb_connection_t* c, uint8_t depth) {
    if (depth != 24 || Q_BYTE_ORDER != Q_LITTLE_ENDIAN) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == 24) return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    return false;
}

}  // namespace
#endif

namespace {

// What a widget may paint over, in its parent's coordinates.
QRegion coveredBy(const QWidget* w) {
    const QRegion mask = w->mask();
    return mask.isEmpty() ? QRegion(w->geometry()) : mask.translated(w->pos());
}

bool paintsOver(const QObject* o) {
    const auto* w = qobject_cast<const QWidget*>(o);
    return w && w->isVisible() && !w->isWindow();
}

}  // namespace

QRegion uncoveredRegion(const QWidget* widget) {
    QRegion region(widget->rect());
    for (const QObject* child : widget->children())
        if (paintsOver(child)) region -= coveredBy(static_cast<const QWidget*>(child));
    // Up to the window: each parent clips, and its children after this one lie above it.
    for (const QWidget* w = widget; !w->isWindow(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (!parent) break;
        if (parent->graphicsEffect() && parent->graphicsEffect()->isEnabled()) return {};
        const QPoint origin = widget->mapFrom(parent, QPoint(0, 0));
        region &= parent->rect().translated(origin);
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i)
            if (paintsOver(siblings[i]))
                region -= coveredBy(static_cast<const QWidget*>(siblings[i])).translated(origin);
    }
    if (widget->graphicsEffect() && widget->graphicsEffect()->isEnabled()) return {};
    return region;
}

WindowPresenter::~WindowPresenter() {
    release();
}

void WindowPresenter::release() {
#ifdef HALVO_HAS_XCB
    if (_context && qGuiApp)
        if (xcb_connection_t* c = x11Connection()) xcb_free_gc(c, _context);
#endif
    _context = 0;
    _window = 0;
    _usable = false;
}

bool WindowPresenter::supports(QWindow* window) {
#ifdef HALVO_HAS_XCB
    if (!window || !window->handle()) return false;
    const uintptr_t id = window->winId();
    if (id == _window) return _usable;
    release();
    _window = id;
    xcb_connection_t* c = x11Connection();
    if (!c) return false;
    // One round trip, once per window.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(c, xcb_get_geometry(c, xcb_drawable_t(id)), nullptr);
    if (!geometry) return false;
    const bool matches = matchesRgb32(c, geometry->depth);
    free(geometry);
    if (!matches) return false;
    _context = xcb_generate_id(c);
    xcb_create_gc(c, _context, xcb_drawable_t(id), 0, nullptr);
    _usable = true;
    return true;
#else
    Q_UNUSED(window);
    return false;
#endif
}

bool WindowPresenter::present(QWindow* window, const QImage& image, QPoint at, const QRegion& clip) {
#ifdef HALVO_HAS_XCB
    if (clip.isEmpty() || image.format() != QImage::Format_RGB32 || !supports(window)) return false;
    xcb_connection_t* c = x11Connection();
    if (!c) return false;
    // The request must fit in one.
    const size_t bytes = size_t(image.sizeInBytes());
    if (bytes > size_t(kMaxBytes) || bytes + 64 > size_t(xcb_get_maximum_request_length(c)) * 4) return false;
    std::vector<xcb_rectangle_t> rects;
    for (const QRect& r : clip)
        rects.push_back({int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height())});
    xcb_set_clip_rectangles(c, XCB_CLIP_ORDERING_UNSORTED, _context, 0, 0, uint32_t(rects.size()),
                            rects.data());
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_drawable_t(_window), _context, uint16_t(image.width()),
                  uint16_t(image.height()), int16_t(at.x()), int16_t(at.y()), 0, 24, uint32_t(bytes),
                  image.constBits());
    xcb_flush(c);
    return true;
#else
    Q_UNUSED(window);
    Q_UNUSED(image);
    Q_UNUSED(at);
    Q_UNUSED(clip);
    return false;
#endif
}

}  // namespace halvo
