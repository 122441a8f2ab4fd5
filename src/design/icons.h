#pragma once
// The glyphs of the bundled Material Icons font (Apache 2.0) that the code draws.
// Add a glyph here before using it: a test checks that the font has every one.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <span>

class QPainter;

namespace halvo {

struct Icon {
    char16_t code = 0;
    const char* name = "";

    bool isNull() const { return code == 0; }
    QString text() const { return QString(QChar(code)); }
    friend bool operator==(const Icon& a, const Icon& b) { return a.code == b.code; }
};

namespace Icons {
inline constexpr Icon add{0xe145, "add"};
inline constexpr Icon arrowBack{0xe5c4, "arrow_back"};
inline constexpr Icon check{0xe5ca, "check"};
inline constexpr Icon checkCircleOutline{0xe92d, "check_circle_outline"};
inline constexpr Icon chevronLeft{0xe5cb, "chevron_left"};
inline constexpr Icon chevronRight{0xe5cc, "chevron_right"};
inline constexpr Icon close{0xe5cd, "close"};
inline constexpr Icon cloudOff{0xe2c1, "cloud_off"};
inline constexpr Icon computer{0xe30a, "computer"};
inline constexpr Icon contentCopy{0xe14d, "content_copy"};
inline constexpr Icon deleteOutline{0xe92e, "delete_outline"};
inline constexpr Icon description{0xe873, "description"};
inline constexpr Icon dns{0xe875, "dns"};
inline constexpr Icon edit{0xe3c9, "edit"};
inline constexpr Icon error{0xe000, "error"};
inline constexpr Icon errorOutline{0xe001, "error_outline"};
inline constexpr Icon expandMore{0xe5cf, "expand_more"};
inline constexpr Icon folder{0xe2c7, "folder"};
inline constexpr Icon history{0xe889, "history"};
inline constexpr Icon info{0xe88e, "info"};
inline constexpr Icon infoOutline{0xe88f, "info_outline"};
inline constexpr Icon key{0xe73c, "key"};
inline constexpr Icon link{0xe157, "link"};
inline constexpr Icon lock{0xe897, "lock"};
inline constexpr Icon moreHoriz{0xe5d3, "more_horiz"};
inline constexpr Icon moreVert{0xe5d4, "more_vert"};
inline constexpr Icon person{0xe7fd, "person"};
inline constexpr Icon refresh{0xe5d5, "refresh"};
inline constexpr Icon search{0xe8b6, "search"};
inline constexpr Icon settings{0xe8b8, "settings"};
inline constexpr Icon sync{0xe627, "sync"};
inline constexpr Icon terminal{0xeb8e, "terminal"};
inline constexpr Icon visibility{0xe8f4, "visibility"};
inline constexpr Icon visibilityOff{0xe8f5, "visibility_off"};
inline constexpr Icon warningAmber{0xf083, "warning_amber"};

// Every glyph above, for the font check.
std::span<const Icon> all();

// The resource path of the font file, and its family (registered on first use).
QString fontPath();
QString family();
QFont font(int pixelSize);

// Draws `icon` `size` pixels large, centred in `rect`.
void paint(QPainter& painter, const QRectF& rect, Icon icon, int size, const QColor& color);
}  // namespace Icons

}  // namespace halvo
