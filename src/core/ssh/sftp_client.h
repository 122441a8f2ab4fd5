#pragma once
// SFTP on a connection's worker thread. Transfers keep many 64 KiB requests in flight on an
// SFTP channel of their own (see SftpWorkerState); 64 KiB stays well under a server's
// per-read limit.
#include <QByteArray>
#include <QFuture>
#include <QString>

#include <QCoro/QCoroTask>

#include "core/ssh/ssh_failure.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace halvo {

class SshWorker;
struct SftpWorkerState;

struct SftpEntry {
    QString name;
    std::uint64_t size = 0;
    std::uint32_t permissions = 0;
    std::int64_t modifiedAt = 0;  // seconds since the epoch
    bool isDirectory = false;
    bool isSymlink = false;
};

// Called on the event loop with bytes done so far.
using SftpProgress = std::function<void(std::uint64_t done)>;

// The server answered a request with an SFTP status other than OK: its code (2 no such
// file, 3 permission denied, 4 failure, ...) and its own message, if it sent one.
class SftpStatusFailure : public SshFailure {
  public:
    SftpStatusFailure(QString message, QString detail, std::uint32_t status, QString serverMessage)
        : SshFailure(std::move(message), std::move(detail)),
          _status(status),
          _serverMessage(std::move(serverMessage)) {}
    std::uint32_t status() const { return _status; }
    const QString& serverMessage() const { return _serverMessage; }

  private:
    std::uint32_t _status;
    QString _serverMessage;
};

struct SftpDownload;
struct SftpUpload;

// A remote file read in order, many requests in flight. Dropping it closes the file.
class SftpReader {
  public:
    ~SftpReader();
    // The next bytes of the file; empty at its end.
    QCoro::Task<QByteArray> next();
    std::uint64_t done() const;

  private:
    friend class SftpClient;
    SftpReader(std::shared_ptr<SshWorker> worker, std::shared_ptr<SftpWorkerState> state,
               std::shared_ptr<SftpDownload> download);
    std::shared_ptr<SshWorker> _worker;
    std::shared_ptr<SftpWorkerState> _state;
    std::shared_ptr<SftpDownload> _download;
    std::optional<QFuture<void>> _ahead;  // the next slice, read while the caller uses this one
};

// A remote file written in order from chunks, many requests in flight. Dropping it before
// `finish` closes the file as far as it was written.
class SftpWriter {
  public:
    ~SftpWriter();
    // Returns once the chunk is on its way; a server's refusal of earlier bytes shows here.
    QCoro::Task<void> write(QByteArray chunk);
    // Waits for every write to be answered and closes the file.
    QCoro::Task<void> finish();
    // Bytes the server has acknowledged.
    std::uint64_t done() const;

  private:
    friend class SftpClient;
    SftpWriter(std::shared_ptr<SshWorker> worker, std::shared_ptr<SftpWorkerState> state,
               std::shared_ptr<SftpUpload> upload);
    std::shared_ptr<SshWorker> _worker;
    std::shared_ptr<SftpWorkerState> _state;
    std::shared_ptr<SftpUpload> _upload;
};

class SftpClient {
  public:
    ~SftpClient();

    // Each throws SshFailure with the server's error as detail.
    QCoro::Task<QString> realPath(QString path);
    QCoro::Task<SftpEntry> stat(QString path);
    QCoro::Task<std::vector<SftpEntry>> list(QString path);
    QCoro::Task<void> makeDirectory(QString path);
    QCoro::Task<void> remove(QString path);
    QCoro::Task<void> removeDirectory(QString path);
    QCoro::Task<void> rename(QString from, QString to);
    // Renames over an existing `to` in one step where the server can (OpenSSH's
    // posix-rename); elsewhere `to` is removed first.
    QCoro::Task<void> replace(QString from, QString to);
    // Opened at once, so that a file that cannot be opened fails here.
    QCoro::Task<std::unique_ptr<SftpReader>> openRead(QString path);
    // Creates or truncates the file.
    QCoro::Task<std::unique_ptr<SftpWriter>> openWrite(QString path);
    QCoro::Task<std::uint64_t> download(QString remotePath, QString localPath, SftpProgress progress = {});
    QCoro::Task<std::uint64_t> upload(QString localPath, QString remotePath, SftpProgress progress = {});

    void close();

  private:
    friend class SshConnection;
    explicit SftpClient(std::shared_ptr<SshWorker> worker);
    std::shared_ptr<SshWorker> _worker;
    std::shared_ptr<SftpWorkerState> _state;  // touched on the worker only
    bool _closed = false;
};

}  // namespace halvo
