/*
 * Turns a file's bytes into an on-screen preview. readForPreview streams chunks from a FileSource
 * into memory and throws kPreviewTooLarge once the size limit is passed. previewContentOf sorts
 * the bytes into image, undecodable, binary, empty or text, and gives a notice for every kind but
 * image and text. FilePreview shows a progress widget, starts the read, and on completion replaces
 * that widget through _show with one built from the outcome.
 */
#include "features/files/file_preview.h"

#include "design/components/h_banner.h"
#include "design/components/h_progress.h"
#include "design/components/h_text.h"
#include "design/halvo_colors.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/common/action.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace halvo {

const QString kPreviewTooLarge =
    QStringLiteral("Preview is limited to files under 5 MB. Save the file to open it in another app.");

// The extension is taken from the last dot and compared in lower case, so "Photo.JPG" matches
// through ".jpg", while "notes" (no dot) and "a.png.txt" (".txt") do not.
bool isImageName(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return false;
    static const QStringList images = {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"};
    return images.contains(name.mid(dot).toLower());
}

PreviewContent previewContentOf(const QString& name, const QByteArray& bytes) {
    PreviewContent out;
    using Kind = PreviewContent::Kind;
    // The kind is chosen by name before the bytes are inspected, so a ".png" file holding text or
    // binary data ends as undecodable rather than binary or text.
    if (isImageName(name)) {
        out.image = QImage::fromData(bytes);
        if (out.image.isNull()) {
            out.kind = Kind::undecodable;
            out.text = QStringLiteral("This image could not be decoded.");
        } else {
            out.kind = Kind::image;
        }
        return out;
    }
    // Only the first kBinarySniff (8000) bytes are searched for a NUL, so a file whose first NUL
    // comes later is decoded and shown as text.
    if (bytes.left(kBinarySniff).contains('\0')) {
        out.kind = Kind::binary;
        out.text =
            QStringLiteral("There is no preview for this kind of file. Save it to open it in another app.");
        return out;
    }
    QString text = QString::fromUtf8(bytes);  // malformed sequences become U+FFFD
    // Empty bytes contain no NUL, so they pass the binary check and are caught here, after
    // decoding.
    if (text.isEmpty()) {
        out.kind = Kind::empty;
        out.text = QStringLiteral("This file is empty.");
        return out;
    }
    // The limit counts QString (UTF-16) units, not bytes: a 150000-unit text keeps its first
    // 100000 units, and the note is appended after them.
    if (text.size() > kPreviewTextLimit) {
        text.truncate(kPreviewTextLimit);
        text += QStringLiteral("\n\n(Showing the first 100K characters.)");
    }
    out.kind = Kind::text;
    out.text = std::move(text);
    return out;
}

QCoro::Task<QByteArray> readForPreview(FileSource& source, FileEntry entry) {
    // A listed size over the limit fails before anything is read. With no listed size, only the
    // running check in the loop applies.
    if (entry.size && *entry.size > kPreviewLimit) throw FileOpFailure(kPreviewTooLarge);
    auto opening = source.read(entry.path);
    std::unique_ptr<FileChunks> chunks = co_await opening;
    QByteArray bytes;
    for (;;) {
        auto next = chunks->next();
        const QByteArray chunk = co_await next;
        // An empty chunk marks the end of the stream.
        if (chunk.isEmpty()) break;
        bytes += chunk;
        // The check runs after appending, so up to one chunk past kPreviewLimit is held in memory
        // before the throw.
        if (bytes.size() > kPreviewLimit) throw FileOpFailure(kPreviewTooLarge);
    }
    co_return bytes;
}

FilePreview::FilePreview(std::shared_ptr<FileSource> source, FileEntry entry, QWidget* parent)
    : QWidget(parent), _source(std::move(source)), _entry(std::move(entry)) {
    setObjectName(QStringLiteral("filePreview"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The progress widget is shown at once and is given no value.
    _show(new HProgress("Downloading " + _entry.name, std::nullopt, this));
    startAction(this, readForPreview(*_source, _entry), [this](ActionOutcome<QByteArray> read) {
        // When the outcome has a failure, _showRead shows it and ignores the bytes; a missing
        // value stands in as empty bytes.
        _showRead(read.failure, read.value.value_or(QByteArray()));
    });
}

// The old content is only scheduled for deletion, so it stays alive until control returns to the
// event loop, and the new widget is appended to the layout after it.
void FilePreview::_show(QWidget* content) {
    if (_current) _current->deleteLater();
    _current = content;
    layout()->addWidget(content);
}

void FilePreview::_showRead(const std::optional<QString>& failure, const QByteArray& bytes) {
    if (failure) {
        auto* banner = new HBanner(*failure, HTone::danger, this);
        banner->setObjectName(QStringLiteral("previewFailure"));
        banner->setTitle(QStringLiteral("Could not load a preview"));
        _show(banner);
        return;
    }
    // The name decides whether the bytes are treated as an image, so _entry.name must be the entry
    // that was read.
    const PreviewContent content = previewContentOf(_entry.name, bytes);
    using Kind = PreviewContent::Kind;
    if (content.kind == Kind::image) {
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("previewImage"));
        QPixmap pixmap = QPixmap::fromImage(content.image);
        // Only images wider than 520 px are scaled, keeping their aspect ratio: 1040×600 becomes
        // 520×300, while 400×900 is shown unscaled.
        if (pixmap.width() > 520) pixmap = pixmap.scaledToWidth(520, Qt::SmoothTransformation);
        label->setPixmap(pixmap);
        label->setAlignment(Qt::AlignCenter);
        _show(label);
    } else if (content.kind == Kind::text) {
        auto* text = new QPlainTextEdit(this);
        text->setObjectName(QStringLiteral("previewText"));
        text->setReadOnly(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setFont(TextStyles::monoSmall.font());
        text->setFrameShape(QFrame::NoFrame);
        // The palette is set inside the callback given to followTheme, which reads the colors from
        // HalvoTheme for this widget instead of fixing them here.
        followTheme(text, [text] {
            const HalvoColors& colors = HalvoTheme::colors(text);
            QPalette palette = text->palette();
            palette.setColor(QPalette::Base, colors.surfaceSunken);
            palette.setColor(QPalette::Text, colors.text);
            text->setPalette(palette);
        });
        text->setPlainText(content.text);
        text->setMinimumHeight(320);
        _show(text);
    } else {
        auto* note = new HText(content.text, TextStyles::body, &HalvoColors::textMuted, this);
        note->setObjectName(QStringLiteral("previewNote"));
        note->setFlow(HText::Flow::wrap);
        _show(note);
    }
}

}  // namespace halvo
