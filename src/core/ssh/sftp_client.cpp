#include "core/ssh/sftp_client.h"

#include "core/ssh/ssh_worker.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace halvo {

namespace {

constexpr uint32_t blockSize = 65536;  // well under OpenSSH's per-read limit
constexpr size_t inFlight = 32;
constexpr std::uint64_t sliceBytes = 4 * 1024 * 1024;  // then yield to the connection's other work

[[noreturn]] void fail(sftp_session sf, const QString& what) {
    const int code = sftp_get_error(sf);
    QString detail = what + ": " + QString::fromUtf8(ssh_get_error(sf->session));
    if (code != 0) detail += " (SFTP status " + QString::number(code) + ")";
    throw SshFailure(QStringLiteral("The file operation failed."), detail);
}

SftpEntry entryOf(sftp_attributes a) {
    SftpEntry e;
    e.name = QString::fromUtf8(a->name ? a->name : "");
    e.size = a->size;
    e.permissions = a->permissions;
    e.modifiedAt = static_cast<std::int64_t>(a->mtime);
    e.isDirectory = a->type == SSH_FILEXFER_TYPE_DIRECTORY;
    e.isSymlink = a->type == SSH_FILEXFER_TYPE_SYMLINK;
    return e;
}

struct Transfer {
    sftp_file remote = nullptr;
    int local = -1;
    std::deque<uint32_t> requests;
    std::uint64_t done = 0;
    bool eof = false;
    ~Transfer() {
        if (remote) sftp_close(remote);
        if (local >= 0) ::close(local);
    }
};

}  // namespace

SftpClient::~SftpClient() {
    close();
}

void SftpClient::close() {
    if (_closed) return;
    _closed = true;
    _worker->post([](SshWorker* w) {
        if (w) w->closeSftp();
    });
}

QCoro::Task<QString> SftpClient::realPath(QString path) {
    auto job1 = [p = std::make_shared<std::string>(path.toStdString())](SshWorker& w) {
        sftp_session sf = w.sftp();
        char* out = sftp_canonicalize_path(sf, p->c_str());
        if (!out) fail(sf, "resolving " + QString::fromStdString(*p));
        const QString result = QString::fromUtf8(out);
        ssh_string_free_char(out);
        return result;
    };
    co_return co_await _worker->call(job1);
}

QCoro::Task<SftpEntry> SftpClient::stat(QString path) {
    auto job2 = [p = std::make_shared<std::string>(path.toStdString())](SshWorker& w) {
        sftp_session sf = w.sftp();
        sftp_attributes a = sftp_stat(sf, p->c_str());
        if (!a) fail(sf, "reading " + QString::fromStdString(*p));
        SftpEntry e = entryOf(a);
        sftp_attributes_free(a);
        return e;
    };
    co_return co_await _worker->call(job2);
}

QCoro::Task<std::vector<SftpEntry>> SftpClient::list(QString path) {
    auto job3 = [p = std::make_shared<std::string>(path.toStdString())](SshWorker& w) {
        sftp_session sf = w.sftp();
        sftp_dir dir = sftp_opendir(sf, p->c_str());
        if (!dir) fail(sf, "opening " + QString::fromStdString(*p));
        std::vector<SftpEntry> out;
        while (sftp_attributes a = sftp_readdir(sf, dir)) {
            if (std::strcmp(a->name, ".") != 0 && std::strcmp(a->name, "..") != 0) out.push_back(entryOf(a));
            sftp_attributes_free(a);
        }
        const bool complete = sftp_dir_eof(dir);
        sftp_closedir(dir);
        if (!complete) fail(sf, "listing " + QString::fromStdString(*p));
        return out;
    };
    co_return co_await _worker->call(job3);
}

QCoro::Task<void> SftpClient::makeDirectory(QString path) {
    auto job4 = [p = std::make_shared<std::string>(path.toStdString())](SshWorker& w) {
        if (sftp_mkdir(w.sftp(), p->c_str(), 0755) != SSH_OK)
            fail(w.sftp(), "creating " + QString::fromStdString(*p));
    };
    co_await _worker->call(job4);
}

QCoro::Task<void> SftpClient::remove(QString path) {
    auto job5 = [p = std::make_shared<std::string>(path.toStdString())](SshWorker& w) {
        if (sftp_unlink(w.sftp(), p->c_str()) != SSH_OK)
            fail(w.sftp(), "deleting " + QString::fromStdString(*p));
    };
    co_await _worker->call(job5);
}

QCoro::Task<void> SftpClient::removeDirectory(QString path) {
    auto job6 = [p = std::make_shared<std::string>(path.toStdString())](SshWorker& w) {
        if (sftp_rmdir(w.sftp(), p->c_str()) != SSH_OK)
            fail(w.sftp(), "deleting " + QString::fromStdString(*p));
    };
    co_await _worker->call(job6);
}

QCoro::Task<void> SftpClient::rename(QString from, QString to) {
    auto job7 = [f = std::make_shared<std::string>(from.toStdString()),
                 t = std::make_shared<std::string>(to.toStdString())](SshWorker& w) {
        if (sftp_rename(w.sftp(), f->c_str(), t->c_str()) != SSH_OK)
            fail(w.sftp(), "renaming " + QString::fromStdString(*f));
    };
    co_await _worker->call(job7);
}

QCoro::Task<std::uint64_t> SftpClient::download(QString remotePath, QString localPath,
                                                SftpProgress progress) {
    auto t = std::make_shared<Transfer>();  // touched on the worker only
    auto job8 = [t, r = std::make_shared<std::string>(remotePath.toStdString()),
                 l = std::make_shared<std::string>(localPath.toStdString())](SshWorker& w) {
        sftp_session sf = w.sftp();
        t->remote = sftp_open(sf, r->c_str(), O_RDONLY, 0);
        if (!t->remote) fail(sf, "opening " + QString::fromStdString(*r));
        t->local = ::open(l->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (t->local < 0) {
            throw SshFailure(
                QStringLiteral("The file operation failed."),
                "writing " + QString::fromStdString(*l) + ": " + QString::fromUtf8(std::strerror(errno)));
        }
    };
    co_await _worker->call(job8);
    while (!t->eof) {
        // Many 64 KiB reads in flight, taken back in order.
        auto job9 = [t](SshWorker& w) {
            sftp_session sf = w.sftp();
            std::uint64_t slice = 0;
            std::vector<char> buf(blockSize);
            while (!t->eof && slice < sliceBytes) {
                while (t->requests.size() < inFlight) {
                    const int id = sftp_async_read_begin(t->remote, blockSize);
                    if (id < 0) fail(sf, QStringLiteral("reading"));
                    t->requests.push_back(static_cast<uint32_t>(id));
                }
                const int n = sftp_async_read(t->remote, buf.data(), blockSize, t->requests.front());
                t->requests.pop_front();
                if (n < 0) fail(sf, QStringLiteral("reading"));
                if (n == 0) {
                    t->eof = true;
                    break;
                }
                for (int off = 0; off < n;) {
                    const ssize_t wrote = ::write(t->local, buf.data() + off, static_cast<size_t>(n - off));
                    if (wrote < 0) {
                        throw SshFailure(QStringLiteral("The file operation failed."),
                                         QString::fromUtf8(std::strerror(errno)));
                    }
                    off += static_cast<int>(wrote);
                }
                t->done += static_cast<std::uint64_t>(n);
                slice += static_cast<std::uint64_t>(n);
            }
            if (t->eof) {
                // Replies to the reads still in flight past the end.
                while (!t->requests.empty()) {
                    sftp_async_read(t->remote, buf.data(), blockSize, t->requests.front());
                    t->requests.pop_front();
                }
            }
        };
        co_await _worker->call(job9);
        if (progress) progress(t->done);
    }
    const std::uint64_t total = t->done;
    _worker->post([t](SshWorker*) mutable { t.reset(); });  // closes the handles on the worker
    co_return total;
}

QCoro::Task<std::uint64_t> SftpClient::upload(QString localPath, QString remotePath, SftpProgress progress) {
    auto t = std::make_shared<Transfer>();
    auto job10 = [t, r = std::make_shared<std::string>(remotePath.toStdString()),
                  l = std::make_shared<std::string>(localPath.toStdString())](SshWorker& w) {
        sftp_session sf = w.sftp();
        t->local = ::open(l->c_str(), O_RDONLY | O_CLOEXEC);
        if (t->local < 0) {
            throw SshFailure(
                QStringLiteral("The file operation failed."),
                "reading " + QString::fromStdString(*l) + ": " + QString::fromUtf8(std::strerror(errno)));
        }
        t->remote = sftp_open(sf, r->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!t->remote) fail(sf, "creating " + QString::fromStdString(*r));
    };
    co_await _worker->call(job10);
    while (!t->eof) {
        auto job11 = [t](SshWorker& w) {
            std::vector<char> buf(blockSize);
            std::uint64_t slice = 0;
            while (slice < sliceBytes) {
                const ssize_t n = ::read(t->local, buf.data(), buf.size());
                if (n < 0)
                    throw SshFailure(QStringLiteral("The file operation failed."),
                                     QString::fromUtf8(std::strerror(errno)));
                if (n == 0) {
                    t->eof = true;
                    break;
                }
                if (sftp_write(t->remote, buf.data(), static_cast<size_t>(n)) != n)
                    fail(w.sftp(), QStringLiteral("writing"));
                t->done += static_cast<std::uint64_t>(n);
                slice += static_cast<std::uint64_t>(n);
            }
        };
        co_await _worker->call(job11);
        if (progress) progress(t->done);
    }
    const std::uint64_t total = t->done;
    _worker->post([t](SshWorker*) mutable { t.reset(); });
    co_return total;
}

}  // namespace halvo
