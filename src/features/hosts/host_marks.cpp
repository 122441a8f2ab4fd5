/*
 * Renders Material glyphs into cached icons and picks the glyph that stands for a host, checking
 * serial, then telnet, then a jump host, before the server fallback.
 */
#include "features/hosts/host_marks.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace halvo {

QIcon glyphIcon(Icon icon) {
    // Keyed by code point alone, so each glyph is painted once, black at 64 pixels, whatever the
    // caller later does with it.
    static QHash<char16_t, QIcon> cache;
    if (auto it = cache.find(icon.code); it != cache.end()) return *it;
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        Icons::paint(painter, QRectF(0, 0, 64, 64), icon, 64, Qt::black);
    }
    QIcon made(pixmap);
    cache.insert(icon.code, made);
    return made;
}

Icon fallbackIconOf(const HostPayload& host) {
    if (host.protocol == HostProtocol::serial) return Icons::cable;
    if (host.protocol == HostProtocol::telnet) return Icons::lan;
    // Checked after the protocol, so a telnet host behind a jump host still shows the network
    // icon.
    if (host.jumpHostId) return Icons::route;
    return Icons::dns;
}

}  // namespace halvo
