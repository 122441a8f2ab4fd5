#include "platform/window_presenter.h"

#include <QBackingStore>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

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

// 24-bit colour stored as 32 bits per pixel, least significant byte first, red in the
// high byte: the layout of the toolkit's backing store image on a little-endian machine,
// which it then sends unchanged.
bool matchesRgb32(xcb_connection_t* c, uint8_t depth, xcb_visualid_t visual) {
    if (depth != 24 || Q_BYTE_ORDER != Q_LITTLE_ENDIAN) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return false;
    bool packed = false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
        if (it.data->depth == 24) packed = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    if (!packed) return false;
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem; xcb_screen_next(&screen))
        for (auto d = xcb_screen_allowed_depths_iterator(screen.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == visual)
                    return v.data->red_mask == 0xFF0000 && v.data->green_mask == 0xFF00 &&
                           v.data->blue_mask == 0xFF;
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

bool WindowPresenter::supports(QWindow* window) {
#ifdef HALVO_HAS_XCB
    if (!window || !window->handle() || window->surfaceType() != QSurface::RasterSurface) return false;
    const uintptr_t id = window->winId();
    if (id == _window) return _usable;
    _window = id;
    _usable = false;
    xcb_connection_t* c = x11Connection();
    if (!c) return false;
    // Two round trips, once per window.
    const auto geometryCookie = xcb_get_geometry(c, xcb_drawable_t(id));
    const auto attributesCookie = xcb_get_window_attributes(c, xcb_window_t(id));
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, geometryCookie, nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, attributesCookie, nullptr);
    if (geometry && attributes) _usable = matchesRgb32(c, geometry->depth, attributes->visual);
    free(geometry);
    free(attributes);
    return _usable;
#else
    Q_UNUSED(window);
    return false;
#endif
}

bool WindowPresenter::paintNow(QWidget* widget, const QRegion& region,
                               const std::function<void(QPainter&)>& paint) {
    if (!widget || region.isEmpty()) return false;
    QWidget* top = widget->window();
    QWindow* native = top->windowHandle();
    if (!native || !native->isExposed() || !supports(native) || top->devicePixelRatioF() != 1.0) return false;
    QBackingStore* store = top->backingStore();
    if (!store || !store->handle()) return false;
    QPaintDevice* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return false;
    const QPoint at = widget->mapTo(top, QPoint(0, 0));
    const QRegion inWindow = region.translated(at) & QRect(QPoint(0, 0), store->size());
    if (inWindow.isEmpty()) return false;
    {
        // Outside the store's own begin and end of a paint: those would first wait for the
        // server to have read the last frame here. If it still reads while this paints, it
        // shows some of these pixels early, and the flush below sends all of them again.
        QPainter p(device);
        p.setClipRegion(inWindow);
        p.translate(at);
        paint(p);
    }
    store->flush(inWindow, native);
    return true;
}

}  // namespace halvo
