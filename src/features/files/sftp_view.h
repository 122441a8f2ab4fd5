#pragma once
// A connected files session: this device's files and the host's side by side (the host's
// only, with an upload button, on a compact window), and the transfers between them.
#include "core/files/file_source.h"
#include "core/state/provider.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace halvo {

class FilePane;
class HButton;
class HProgress;

// Hands a downloaded file to the desktop (the program that opens its kind).
class FileSharer {
  public:
    virtual ~FileSharer() = default;
    // False when nothing took the file.
    virtual bool share(const QString& path, QWidget* context) = 0;
};
extern const Provider<FileSharer> fileSharerProvider;

struct TransferRecord {
    std::int64_t done = 0;
    QString label;
    std::optional<std::int64_t> total;
};

class SftpView : public QWidget {
    Q_OBJECT
  public:
    SftpView(ProviderContainer& container, std::shared_ptr<FileSource> local,
             std::shared_ptr<FileSource> remote, QWidget* parent = nullptr);

    FilePane* localPane() const { return _localPane; }
    FilePane* remotePane() const { return _remotePane; }
    const std::optional<TransferRecord>& transfer() const { return _transfer; }
    HProgress* progressLine() const { return _progress; }

    // A transfer of one entry into `folder` of `target`; true when it was copied.
    QCoro::Task<bool> run(FileDrag drag, std::shared_ptr<FileSource> target, QString folder,
                          std::optional<QString> completion = std::nullopt);
    // Regular files only, one after another; anything else is skipped.
    QCoro::Task<void> copyLocalPaths(QStringList paths, std::shared_ptr<FileSource> target, QString folder);
    QCoro::Task<void> pickAndUpload();
    QCoro::Task<void> saveToDevice(FileEntry entry);

  Q_SIGNALS:
    void transferChanged();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    // `run` without its success snack and reload.
    QCoro::Task<bool> _run(FileDrag drag, std::shared_ptr<FileSource> target, QString folder);
    QCoro::Task<void> _saveWithDialog(QString downloaded, QString name);
    void _setTransfer(std::optional<TransferRecord> record);
    FileProgress _reporter(QString label, std::optional<std::int64_t> total);
    void _applyLayout();
    FilePane* _paneOf(const std::shared_ptr<FileSource>& source) const;

    ProviderContainer& _container;
    std::shared_ptr<FileSource> _local, _remote;
    std::optional<TransferRecord> _transfer;
    FilePane* _localPane = nullptr;
    FilePane* _remotePane = nullptr;
    QWidget* _transferBar;
    HButton* _uploadButton;
    HProgress* _progress;
    QWidget* _progressRow;
    std::optional<bool> _compact;
};

}  // namespace halvo
