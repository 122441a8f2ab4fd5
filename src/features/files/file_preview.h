#pragma once
// What a file's preview shows, and reading the bytes for it.
#include "core/files/file_source.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace halvo {

inline constexpr std::int64_t kPreviewLimit = 5 * 1024 * 1024;
inline constexpr qsizetype kBinarySniff = 8000;
inline constexpr qsizetype kPreviewTextLimit = 100000;

extern const QString kPreviewTooLarge;

struct PreviewContent {
    enum class Kind { image, undecodable, binary, empty, text } kind = Kind::empty;
    QString text;  // the text, or the notice for the other kinds
    QImage image;
};

bool isImageName(const QString& name);
PreviewContent previewContentOf(const QString& name, const QByteArray& bytes);

// Fails with kPreviewTooLarge before reading when the listed size is over the limit,
// or as soon as the bytes read pass it.
QCoro::Task<QByteArray> readForPreview(FileSource& source, FileEntry entry);

class HProgress;

// The preview sheet's body: progress while reading, then the content or the failure.
class FilePreview : public QWidget {
    Q_OBJECT
  public:
    FilePreview(std::shared_ptr<FileSource> source, FileEntry entry, QWidget* parent = nullptr);

  private:
    // The read's content, or its failure.
    void _showRead(const std::optional<QString>& failure, const QByteArray& bytes);
    void _show(QWidget* content);
    std::shared_ptr<FileSource> _source;
    FileEntry _entry;
    QWidget* _current = nullptr;
};

}  // namespace halvo
