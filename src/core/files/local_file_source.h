#pragma once
// This device's file system.
#include "core/files/file_source.h"

namespace halvo {

class LocalFileSource : public FileSource {
  public:
    QCoro::Task<std::vector<FileEntry>> list(QString folder) override;
    QCoro::Task<std::unique_ptr<FileChunks>> read(QString path) override;
    QCoro::Task<void> write(QString path, FileChunks& chunks, FileProgress progress) override;
    QCoro::Task<void> rename(QString from, QString to) override;
    QCoro::Task<void> remove(FileEntry entry) override;
    QCoro::Task<void> makeDirectory(QString path) override;
    QCoro::Task<QString> home() override;
    QCoro::Task<bool> exists(QString path) override;

    QString parentOf(const QString& path) const override;
    QString join(const QString& folder, const QString& name) const override;
    QString canonical(const QString& path) const override;
    QString label() const override { return QStringLiteral("This device"); }
    QString labelInSentence() const override { return QStringLiteral("this device"); }
    bool isRemote() const override { return false; }

    // The entry for a file on this device, as a listing would give it; none when nothing is there.
    static std::optional<FileEntry> entryOf(const QString& path);
};

}  // namespace halvo
