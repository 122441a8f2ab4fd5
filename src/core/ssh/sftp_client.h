#pragma once
// SFTP on a connection's worker thread. Transfers keep many 64 KiB requests in flight on an
// SFTP channel of their own (see SftpWorkerState); 64 KiB stays well under a server's
// per-read limit.
#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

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
