#pragma once
// A connected files session: this device's files and the host's side by side (the host's
// only, with an upload button, on a compact window), and the transfers between them, which
// its controller runs.
#include "core/files/file_source.h"
#include "core/state/provider.h"
#include "features/files/transfer_controller.h"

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

class SftpView : public QWidget, private TransferPrompts {
    Q_OBJECT
  public:
    SftpView(ProviderContainer& container, std::shared_ptr<FileSource> local,
             std::shared_ptr<FileSource> remote, QWidget* parent = nullptr);
    ~SftpView() override;

    FilePane* localPane() const { return _localPane; }
    FilePane* remotePane() const { return _remotePane; }
    TransferController& transfers() const { return *_transfers; }
    const std::optional<TransferRecord>& transfer() const { return _transfers->transfer(); }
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
    QCoro::Task<bool> confirmReplace(QString title, QString message, QString confirmLabel) override;
    QCoro::Task<std::optional<QString>> chooseSavePath(QString suggestedName) override;
    bool share(const QString& path) override;
    TransferTell teller() override;

    void _showTransfer();
    void _applyLayout();
    FilePane* _paneOf(const std::shared_ptr<FileSource>& source) const;

    ProviderContainer& _container;
    std::shared_ptr<FileSource> _local, _remote;
    // A member, so that it goes before the prompts it asks (this view as TransferPrompts).
    std::unique_ptr<TransferController> _transfers;
    FilePane* _localPane = nullptr;
    FilePane* _remotePane = nullptr;
    QWidget* _transferBar;
    HButton* _uploadButton;
    HProgress* _progress;
    QWidget* _progressRow;
    std::optional<bool> _compact;
};

}  // namespace halvo
