#pragma once
// A host's file system through the session's SFTP client. Paths are "/"-separated.
#include "core/files/file_source.h"

#include <memory>

namespace halvo {

class SftpClient;
class SshFailure;

// The sentence for an SFTP failure: by its status when the server answered with one.
FileOpFailure fileOpFailureOf(const SshFailure& failure);

class SftpFileSource : public FileSource {
  public:
    // `client` belongs to the session, which detaches this source before it goes.
    SftpFileSource(SftpClient* client, QString label);
    // A request still under way finds the source gone when it resumes, and fails as a
    // closed connection.
    ~SftpFileSource() override;

    QCoro::Task<std::vector<FileEntry>> list(QString folder) override;
    QCoro::Task<std::unique_ptr<FileChunks>> read(QString path) override;
    QCoro::Task<void> write(QString path, FileChunks& chunks, FileProgress progress) override;
    QCoro::Task<void> rename(QString from, QString to) override;
    QCoro::Task<void> remove(FileEntry entry) override;
    QCoro::Task<void> makeDirectory(QString path) override;
    QCoro::Task<QString> home() override;
    QCoro::Task<bool> exists(QString path) override;

    QString label() const override { return _shared->label; }
    bool isRemote() const override { return true; }
    // The session's client is going away: every later request fails as a closed connection.
    void detach() { _shared->client = nullptr; }

  private:
    // What a request reads after it resumes: held by the request, so that it outlives the
    // source.
    struct Shared {
        SftpClient* client;
        QString label;
    };
    static SftpClient& _live(const Shared& shared);
    std::shared_ptr<Shared> _shared;
};

}  // namespace halvo
