/*
 * Checks the host OS mark icon in two ways. Every known OS id must map to a glyph that the bundled
 * brand font file actually contains. Rendering each id must also leave visible ink. The rendered
 * marks are laid out on a 7 by 4 contact sheet and saved as a screenshot. An empty id must fall
 * back to the style's computer icon, with every opaque pixel recoloured to the requested colour.
 */
#include "design/components/host_os_icon.h"

#include "models/host_os.h"
#include "support/screenshots.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QStyle>

#include <gtest/gtest.h>

using namespace halvo;

namespace {
// The 26 ids here fill 26 of the 28 cells of the 7 by 4 sheet. Each must resolve through
// HostOs::markFor to a code point.
const char* kAllIds[] = {"ubuntu",
                         "debian",
                         "raspbian",
                         "fedora",
                         "centos",
                         "rhel",
                         "redhat",
                         "rocky",
                         "almalinux",
                         "ol",
                         "opensuse",
                         "opensuse-leap",
                         "opensuse-tumbleweed",
                         "arch",
                         "archarm",
                         "manjaro",
                         "endeavouros",
                         "sles",
                         "suse",
                         "freebsd",
                         "openbsd",
                         "netbsd",
                         "darwin",
                         "macos",
                         "windows",
                         "linux"};

// Counts only pixels more than half opaque (alpha above 128), so faint antialiased fringes are
// ignored. Both tests treat more than 20 such pixels as a drawn mark.
int inkPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) ++n;
    return n;
}
}  // namespace

TEST(HostOsIcon, BundledFontHasEveryMark) {
    ASSERT_FALSE(HostOsIcon::brandFontFamily().isEmpty());
    // The font file is loaded straight from the resource at 32 px, so coverage is checked against
    // the file itself rather than whatever family a QFont lookup would pick.
    QRawFont raw(QStringLiteral(":/fonts/fa-brands-400.ttf"), 32);
    ASSERT_TRUE(raw.isValid());
    for (const char* id : kAllIds) {
        auto mark = HostOs::markFor(id);
        ASSERT_TRUE(mark) << id;
        const char32_t cp = *mark;
        EXPECT_TRUE(raw.supportsCharacter(uint(cp))) << id << " U+" << std::hex << uint(cp);
    }
}

TEST(HostOsIcon, DrawsTheMarkOrTheTintedFallback) {
    const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);
    // Each id gets a 40 px cell with a 4 px margin at column i % 7, row i / 7. For example, i = 9
    // lands at (84, 44).
    QImage sheet(40 * 7, 40 * 4, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    int i = 0;
    for (const char* id : kAllIds) {
        HostOsIcon icon(QString::fromLatin1(id), 32, Qt::black, fallback);
        QImage one(32, 32, QImage::Format_ARGB32_Premultiplied);
        one.fill(Qt::transparent);
        icon.render(&one);
        EXPECT_GT(inkPixels(one), 20) << id;
        QPainter p(&sheet);
        p.drawImage(QPoint((i % 7) * 40 + 4, (i / 7) * 40 + 4), one);
        ++i;
    }
    // An unknown system gets no mark: the fallback icon, tinted to the requested colour.
    HostOsIcon none(QString(), 32, QColor(255, 0, 0), fallback);
    QImage one(32, 32, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::transparent);
    none.render(&one);
    ASSERT_GT(inkPixels(one), 20);
    // Only fully opaque pixels are compared, because antialiased edges blend with transparency and
    // carry a different premultiplied colour.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            QRgb px = one.pixel(x, y);
            if (qAlpha(px) == 255) {
                ASSERT_EQ(QColor(px), QColor(255, 0, 0));
            }
        }
    }
    EXPECT_TRUE(halvo::test::saveShot(sheet, QStringLiteral("design"), QStringLiteral("host-os-marks")));
}
