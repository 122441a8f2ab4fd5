/*
 * Each drawable glyph is named once, in the HALVO_ICONS list, and that list is expanded twice:
 * here into one constant per glyph under Icons, and in icons.cpp into the table that all() returns
 * for the font check. An Icon is only a code point plus the glyph's name in the font. Drawing goes
 * through paint or paintOutline, which build the font from family() on each call. family()
 * registers the bundled font the first time any font or paint call needs it, so nothing has to be
 * loaded beforehand.
 */
#pragma once
// The glyphs of the bundled Material Icons font (Apache 2.0) that the code draws.
// Add a glyph to HALVO_ICONS before using it: a test checks that the font has every one.
#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>

#include <span>

// A declaration is enough here, since QPainter appears only as a reference parameter.
class QPainter;

namespace halvo {

// Cheap to copy and passed by value. An Icon with code 0, such as a default-constructed Icon{},
// draws nothing.
struct Icon {
    // One UTF-16 unit, so a code point must lie in the Basic Multilingual Plane; every entry of
    // HALVO_ICONS does.
    char16_t code = 0;
    // The glyph's name in the font, the third column of HALVO_ICONS (for example "arrow_back"),
    // not the constant's name. paint and paintOutline draw from code alone.
    const char* name = "";

    bool isNull() const { return code == 0; }
    // The single character that selects the glyph once the text is set in the icon font.
    QString text() const { return QString(QChar(code)); }
    // Compares code points only, so two Icons with one code and different names are equal.
    friend bool operator==(const Icon& a, const Icon& b) { return a.code == b.code; }
};

// One line per glyph: its name in code, its code point and its name in the font.
#define HALVO_ICONS(X)                                             \
    X(add, 0xe145, "add")                                          \
    X(arrowBack, 0xe5c4, "arrow_back")                             \
    X(arrowDownward, 0xe5db, "arrow_downward")                     \
    X(arrowForward, 0xe5c8, "arrow_forward")                       \
    X(arrowUpward, 0xe5d8, "arrow_upward")                         \
    X(cable, 0xefe6, "cable")                                      \
    X(cardMembership, 0xe8f7, "card_membership")                   \
    X(check, 0xe5ca, "check")                                      \
    X(checkCircle, 0xe86c, "check_circle")                         \
    X(checkCircleOutline, 0xe92d, "check_circle_outline")          \
    X(chevronLeft, 0xe5cb, "chevron_left")                         \
    X(chevronRight, 0xe5cc, "chevron_right")                       \
    X(clearAll, 0xe0b8, "clear_all")                               \
    X(close, 0xe5cd, "close")                                      \
    X(cloudOff, 0xe2c1, "cloud_off")                               \
    X(computer, 0xe30a, "computer")                                \
    X(contentCopy, 0xe14d, "content_copy")                         \
    X(contentPaste, 0xe14f, "content_paste")                       \
    X(createNewFolder, 0xe2cc, "create_new_folder")                \
    X(deleteOutline, 0xe92e, "delete_outline")                     \
    X(description, 0xe873, "description")                          \
    X(devices, 0xe1b1, "devices")                                  \
    X(dns, 0xe875, "dns")                                          \
    X(download, 0xf090, "download")                                \
    X(driveFileRenameOutline, 0xe9a2, "drive_file_rename_outline") \
    X(edit, 0xe3c9, "edit")                                        \
    X(error, 0xe000, "error")                                      \
    X(errorOutline, 0xe001, "error_outline")                       \
    X(expandLess, 0xe5ce, "expand_less")                           \
    X(expandMore, 0xe5cf, "expand_more")                           \
    X(fiberManualRecord, 0xe061, "fiber_manual_record")            \
    X(fileDownload, 0xe2c4, "file_download")                       \
    X(fileUpload, 0xe2c6, "file_upload")                           \
    X(fingerprint, 0xe90d, "fingerprint")                          \
    X(folder, 0xe2c7, "folder")                                    \
    X(gppMaybe, 0xf014, "gpp_maybe")                               \
    X(history, 0xe889, "history")                                  \
    X(horizontalSplit, 0xe947, "horizontal_split")                 \
    X(info, 0xe88e, "info")                                        \
    X(infoOutline, 0xe88f, "info_outline")                         \
    X(insertDriveFile, 0xe24d, "insert_drive_file")                \
    X(key, 0xe73c, "key")                                          \
    X(lan, 0xeb2f, "lan")                                          \
    X(link, 0xe157, "link")                                        \
    X(linkOff, 0xe16f, "link_off")                                 \
    X(lock, 0xe897, "lock")                                        \
    X(moreHoriz, 0xe5d3, "more_horiz")                             \
    X(moreVert, 0xe5d4, "more_vert")                               \
    X(openInNew, 0xe89e, "open_in_new")                            \
    X(pause, 0xe034, "pause")                                      \
    X(person, 0xe7fd, "person")                                    \
    X(playArrow, 0xe037, "play_arrow")                             \
    X(playCircleOutline, 0xe039, "play_circle_outline")            \
    X(podcasts, 0xf048, "podcasts")                                \
    X(refresh, 0xe5d5, "refresh")                                  \
    X(remove, 0xe15b, "remove")                                    \
    X(replay, 0xe042, "replay")                                    \
    X(route, 0xeacd, "route")                                      \
    X(search, 0xe8b6, "search")                                    \
    X(searchOff, 0xea76, "search_off")                             \
    X(selectAll, 0xe162, "select_all")                             \
    X(settings, 0xe8b8, "settings")                                \
    X(shield, 0xe9e0, "shield")                                    \
    X(smartphone, 0xe32c, "smartphone")                            \
    X(sync, 0xe627, "sync")                                        \
    X(terminal, 0xeb8e, "terminal")                                \
    X(textFields, 0xe262, "text_fields")                           \
    X(upload, 0xf09b, "upload")                                    \
    X(usb, 0xe1e0, "usb")                                          \
    X(verifiedUser, 0xe8e8, "verified_user")                       \
    X(verticalSplit, 0xe949, "vertical_split")                     \
    X(visibility, 0xe8f4, "visibility")                            \
    X(visibilityOff, 0xe8f5, "visibility_off")                     \
    X(vpnKey, 0xe0da, "vpn_key")                                   \
    X(warningAmber, 0xf083, "warning_amber")

namespace Icons {
// Each line becomes an inline constexpr constant, such as Icons::add with code 0xe145 and name
// "add", shared by every translation unit without a separate definition.
#define HALVO_ICON_CONSTANT(name, code, fontName) inline constexpr Icon name{code, fontName};
// The list has no separators between lines, so X must make a whole declaration from each line.
HALVO_ICONS(HALVO_ICON_CONSTANT)
#undef HALVO_ICON_CONSTANT

// Every glyph of HALVO_ICONS, for the font check.
std::span<const Icon> all();

// The resource path of the font file, and its family (registered on first use).
QString fontPath();
// Computed once, on the first call. When the font cannot be registered, it warns and falls back to
// the family name "Material Icons".
QString family();
// Sized in pixels, so the glyph matches `size` in paint exactly. Font merging is off, so a code
// point the font lacks is not drawn from another font.
QFont font(int pixelSize);

// Draws `icon` `size` pixels large, centred in `rect`.
void paint(QPainter& painter, const QRectF& rect, Icon icon, int size, const QColor& color);
// The glyph as an outline: its edge traced `stroke` pixels wide inside it, its inside left
// open. For the outlined form of a glyph the font has only filled.
void paintOutline(QPainter& painter, const QRectF& rect, Icon icon, int size, const QColor& color,
                  double stroke);
}  // namespace Icons

}  // namespace halvo
