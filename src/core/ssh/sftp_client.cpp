#include "core/ssh/sftp_client.h"

#include "core/ssh/ssh_wire.h"
#include "core/ssh/ssh_worker.h"

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <QScopeGuard>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace halvo {

namespace {

constexpr uint32_t blockSize = 65536;  // well under OpenSSH's per-read limit
constexpr size_t requestsInFlight = 32;
constexpr std::uint64_t sliceBytes = 4 * 1024 * 1024;  // then yield to the connection's other work
constexpr uint32_t longestReply = 256 * 1024;
constexpr size_t receiveWindow = 4 * 1024 * 1024;

QString failed() {
    return QStringLiteral("The file operation failed.");
}

[[noreturn]] void fail(sftp_session sf, const QString& what) {
    const int code = sftp_get_error(sf);
    const QString error = QString::fromUtf8(ssh_get_error(sf->session));
    QString detail = what + ": " + error;
    if (code <= 0) throw SshFailure(failed(), detail);
    detail += " (SFTP status " + QString::number(code) + ")";
    // libssh words a status as "SFTP server: " and the server's message.
    static const QString prefix = QStringLiteral("SFTP server: ");
    QString message = error.startsWith(prefix) ? error.mid(prefix.size()) : QString();
    throw SftpStatusFailure(failed(), detail, static_cast<std::uint32_t>(code), message);
}

// Reads errno first: building the detail may change it.
[[noreturn]] void failLocal(const char* doing, const std::string& path) {
    const QString error = QString::fromUtf8(std::strerror(errno));
    throw SshFailure(failed(), QString::fromUtf8(doing) + " " + QString::fromStdString(path) + ": " + error);
}

[[noreturn]] void failClosed() {
    throw SshFailure(QStringLiteral("The connection is closed."));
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

void putU64(std::string& out, std::uint64_t v) {
    putU32(out, static_cast<uint32_t>(v >> 32));
    putU32(out, static_cast<uint32_t>(v));
}

void setU32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// A request without its length and id, which sending fills in.
std::string request(uint8_t type) {
    std::string p(4, '\0');
    p += static_cast<char>(type);
    p.append(4, '\0');
    return p;
}

// One reply on the transfers' channel.
struct Reply {
    uint32_t id = 0;
    uint8_t type = 0;
    uint32_t status = 0;
    std::string text;  // the handle, the data or the server's message
};

void check(const Reply& r, uint8_t type, const std::string& doing) {
    if (r.type == type && (type != SSH_FXP_STATUS || r.status == SSH_FX_OK)) return;
    const QString what = QString::fromStdString(doing);
    if (r.type != SSH_FXP_STATUS) throw SshFailure(failed(), what + ": the server sent an unexpected reply");
    throw SftpStatusFailure(failed(),
                            what + ": SFTP server: " + QString::fromStdString(r.text) + " (SFTP status " +
                                QString::number(r.status) + ")",
                            r.status, QString::fromStdString(r.text));
}

}  // namespace

// What the client keeps on the worker. Transfers have an SFTP channel of their own, on which
// we read every reply ourselves and match it by id: libssh 0.10 has no asynchronous write,
// and its asynchronous read waits for one more packet even when the reply it wants came
// early (a server may answer out of order, and another transfer's reads take replies too),
// which hangs at the end of a file.
struct SftpWorkerState {
    bool closed = false;  // the client was closed: no SFTP session, no channel, for good
    ssh_channel channel = nullptr;
    std::uint64_t openings = 0;  // a handle from an earlier channel is never sent on a later one
    uint32_t lastId = 0;
    // Sent and not answered yet. Only replies to these are kept, so what waits in `early`
    // never outnumbers the requests in flight, whatever the server sends.
    std::set<uint32_t> outstanding;
    std::map<uint32_t, Reply> early;  // read while another transfer was waiting
    std::vector<char> inbox;          // [head, tail) is read from the channel and not parsed yet
    size_t head = 0, tail = 0, sinceWidened = receiveWindow;

    void open(SshWorker& w) {
        if (closed) failClosed();
        if (channel) return;
        ssh_session s = w.sftp()->session;
        channel = ssh_channel_new(s);
        if (!channel || ssh_channel_open_session(channel) != SSH_OK ||
            ssh_channel_request_subsystem(channel, "sftp") != SSH_OK) {
            broken("opening the transfer channel: " + QString::fromUtf8(ssh_get_error(s)));
        }
        ++openings;
        std::string init;
        putU32(init, 5);
        init += static_cast<char>(SSH_FXP_INIT);
        putU32(init, 3);
        write(init);
        if (readPacket()[0] != SSH_FXP_VERSION) broken(QStringLiteral("the server did not start SFTP"));
    }

    // Fills in the packet's length and a new id, and sends it.
    uint32_t send(std::string& packet) {
        if (!channel) failClosed();
        const uint32_t id = ++lastId;
        setU32(packet, 0, static_cast<uint32_t>(packet.size() - 4));
        setU32(packet, 5, id);
        write(packet);
        outstanding.insert(id);
        return id;
    }

    // The first reply, come early or arriving, whose id is wanted.
    template <typename Wanted>
    Reply take(Wanted wanted) {
        for (auto it = early.begin(); it != early.end(); ++it) {
            if (!wanted(it->first)) continue;
            Reply r = std::move(it->second);
            early.erase(it);
            return r;
        }
        for (;;) {
            Reply r = parse(readPacket());
            if (outstanding.erase(r.id) == 0)
                broken("the server answered request " + QString::number(r.id) + ", which was not waiting");
            if (wanted(r.id)) return r;
            early.emplace(r.id, std::move(r));
        }
    }

    Reply take(uint32_t id) {
        return take([id](uint32_t i) { return i == id; });
    }

    void closeChannel() {
        if (channel) {
            ssh_channel_send_eof(channel);
            ssh_channel_free(channel);
        }
        channel = nullptr;
        outstanding.clear();
        early.clear();
        inbox = {};
        head = tail = 0;
        sinceWidened = receiveWindow;
    }

  private:
    [[noreturn]] void broken(const QString& detail) {
        closeChannel();
        throw SshFailure(failed(), detail);
    }

    QString channelError() const {
        return QString::fromUtf8(ssh_get_error(ssh_channel_get_session(channel)));
    }

    void write(const std::string& packet) {
        if (ssh_channel_write(channel, packet.data(), static_cast<uint32_t>(packet.size())) !=
            static_cast<int>(packet.size())) {
            broken("sending: " + channelError());
        }
    }

    // Makes `n` bytes ready to parse. Asking libssh for more than its receive window holds
    // widens the window to that size; left alone it stays near 1 MB, which caps downloads on
    // a link with some latency. Each widening is a message to the server, so once per half
    // window.
    void need(size_t n) {
        if (!channel) failClosed();
        if (inbox.empty()) inbox.resize(receiveWindow + 2 * longestReply);
        while (tail - head < n) {
            // Once per packet at most: a server that sends a reply a byte at a time would
            // otherwise have the whole partial reply moved for every byte.
            if (head > 0) {
                std::memmove(inbox.data(), inbox.data() + head, tail - head);
                tail -= head;
                head = 0;
            }
            const bool widen = sinceWidened >= receiveWindow / 2;
            const size_t ask = widen ? receiveWindow : std::max<size_t>(n - tail, blockSize);
            const int r = ssh_channel_read(channel, inbox.data() + tail, static_cast<uint32_t>(ask), 0);
            if (r == 0) broken(QStringLiteral("the server closed the transfer channel"));
            if (r < 0) broken("reading a reply: " + channelError());
            tail += static_cast<size_t>(r);
            sinceWidened = widen ? static_cast<size_t>(r) : sinceWidened + static_cast<size_t>(r);
        }
    }

    // One packet without its length: the type, then the rest. Valid until the next read.
    std::string_view readPacket() {
        need(4);
        const uint32_t n = *WireReader(std::string_view(inbox.data() + head, 4)).u32();
        if (n == 0 || n > longestReply) broken("the server sent a reply of " + QString::number(n) + " bytes");
        need(4 + n);
        const std::string_view packet(inbox.data() + head + 4, n);
        head += 4 + n;
        return packet;
    }

    Reply parse(std::string_view packet) {
        WireReader in(packet);
        Reply r;
        r.type = *in.byte();
        const auto id = in.u32();
        std::optional<std::string_view> text;
        if (r.type == SSH_FXP_STATUS) {
            if (const auto status = in.u32()) {
                r.status = *status;
                text = in.string().value_or(std::string_view());  // version 3 servers may leave it out
            }
        } else if (r.type == SSH_FXP_HANDLE || r.type == SSH_FXP_DATA) {
            text = in.string();
        }
        if (!id || !text) broken("the server sent a reply of type " + QString::number(r.type));
        r.id = *id;
        r.text = std::string(*text);
        return r;
    }
};

// A transfer's state, touched on the worker only: one file open on the transfers' channel
// and its requests in flight.
struct Transfer {
    struct Request {
        std::uint64_t offset;
        uint32_t length;
    };
    std::string localPath, remotePath;
    int local = -1;
    std::string handle;
    std::uint64_t opening = 0;  // of the channel the handle belongs to
    std::map<uint32_t, Request> pending;
    std::uint64_t done = 0;
    bool complete = false;

    Transfer(const QString& local, const QString& remote)
        : localPath(local.toStdString()), remotePath(remote.toStdString()) {}
    ~Transfer() {
        if (local >= 0) ::close(local);
    }

    void openRemote(SshWorker& w, SftpWorkerState& s, uint32_t flags, const char* doing) {
        s.open(w);
        std::string p = request(SSH_FXP_OPEN);
        putString(p, remotePath);
        putU32(p, flags);
        putU32(p, SSH_FILEXFER_ATTR_PERMISSIONS);
        putU32(p, 0644);
        const Reply r = s.take(s.send(p));
        check(r, SSH_FXP_HANDLE, doing + (" " + remotePath));
        handle = r.text;
        opening = s.openings;
    }

    void checkChannel(const SftpWorkerState& s) const {
        if (s.closed || s.openings != opening || !s.channel) failClosed();
    }

    // The next reply to one of our requests, and the request it answers.
    std::pair<Reply, Request> next(SftpWorkerState& s) {
        Reply r = s.take([this](uint32_t id) { return pending.count(id) != 0; });
        const auto it = pending.find(r.id);
        const Request q = it->second;
        pending.erase(it);
        return {std::move(r), q};
    }

    // Waits for the close's status: a server may report only now that a file could not be written.
    void closeRemote(SftpWorkerState& s) {
        std::string p = request(SSH_FXP_CLOSE);
        putString(p, std::exchange(handle, {}));
        check(s.take(s.send(p)), SSH_FXP_STATUS, "closing " + remotePath);
    }

    void closeLocal(const char* doing) {
        if (::close(std::exchange(local, -1)) != 0) failLocal(doing, localPath);
    }

    // After a failure: the replies still due, then the remote file.
    void release(SftpWorkerState& s) {
        if (s.closed || s.openings != opening || !s.channel) return;  // gone with the channel
        try {
            while (!pending.empty()) next(s);
            if (!handle.empty()) closeRemote(s);
        } catch (const SshFailure&) {
            // The channel broke, or the server refused the close; the transfer has failed already.
        }
    }
};

// Every read's offset is ours, and what a short reply left out is asked for again: a server
// may answer any read with fewer bytes than asked.
struct SftpDownload : Transfer {
    using Transfer::Transfer;
    // Read into `ready` in order instead of into a local file.
    bool toMemory = false;
    std::map<std::uint64_t, std::string> parked;  // come before the bytes ahead of them
    std::uint64_t delivered = 0;                  // end of what went into `ready`
    QByteArray ready;

    void keep(std::uint64_t offset, const std::string& data) {
        if (offset != delivered) {
            parked.emplace(offset, data);
            return;
        }
        ready.append(data.data(), static_cast<qsizetype>(data.size()));
        delivered += data.size();
        for (auto it = parked.begin(); it != parked.end() && it->first == delivered; it = parked.erase(it)) {
            ready.append(it->second.data(), static_cast<qsizetype>(it->second.size()));
            delivered += it->second.size();
        }
    }

    std::deque<Request> gaps;
    std::uint64_t ahead = 0;                                        // where the next new read starts
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();  // the server said end of file here

    void open(SshWorker& w, SftpWorkerState& s) { openRemote(w, s, SSH_FXF_READ, "opening"); }

    // With the first bytes, so that a remote file that cannot be read truncates nothing here.
    void openLocal() {
        if (local >= 0) return;
        local = ::open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (local < 0) failLocal("writing", localPath);
    }

    void ask(SftpWorkerState& s) {
        while (pending.size() < requestsInFlight) {
            Request q{ahead, blockSize};
            if (!gaps.empty()) {
                q = gaps.front();
                gaps.pop_front();
                if (q.offset >= end) continue;
            } else if (ahead < end) {
                ahead += blockSize;
            } else {
                break;
            }
            std::string p = request(SSH_FXP_READ);
            putString(p, handle);
            putU64(p, q.offset);
            putU32(p, q.length);
            pending.emplace(s.send(p), q);
        }
    }

    void slice(SftpWorkerState& s) {
        checkChannel(s);
        for (std::uint64_t sliced = 0; sliced < sliceBytes;) {
            ask(s);
            if (pending.empty()) {
                finish(s);
                return;
            }
            const auto [r, q] = next(s);
            if (r.type == SSH_FXP_STATUS && r.status == SSH_FX_EOF) {
                end = std::min(end, q.offset);
                continue;
            }
            check(r, SSH_FXP_DATA, "reading " + remotePath);
            const std::string& data = r.text;
            if (data.empty() || data.size() > q.length) {
                throw SshFailure(failed(), "reading " + QString::fromStdString(remotePath) +
                                               ": the server sent " + QString::number(data.size()) +
                                               " bytes for " + QString::number(q.length));
            }
            if (toMemory) {
                keep(q.offset, data);
            } else {
                openLocal();
                for (size_t off = 0; off < data.size();) {
                    const ssize_t wrote = ::pwrite(local, data.data() + off, data.size() - off,
                                                   static_cast<off_t>(q.offset + off));
                    if (wrote < 0) failLocal("writing", localPath);
                    off += static_cast<size_t>(wrote);
                }
            }
            const auto n = static_cast<uint32_t>(data.size());
            if (n < q.length) gaps.push_back({q.offset + n, q.length - n});
            done += n;
            sliced += n;
        }
    }

    void finish(SftpWorkerState& s) {
        closeRemote(s);
        if (!toMemory) {
            openLocal();  // an empty file
            closeLocal("writing");
        }
        complete = true;
    }
};

struct SftpUpload : Transfer {
    using Transfer::Transfer;
    std::uint64_t offset = 0;  // of the next write
    bool eof = false;
    std::string packet;
    // Written from `input` instead of a local file; `ending` once no more comes.
    bool fromMemory = false;
    bool ending = false;
    QByteArray input;
    qsizetype inputAt = 0;

    void add(const QByteArray& chunk) {
        if (inputAt == input.size()) {
            input = chunk;  // shared, not copied
            inputAt = 0;
            return;
        }
        if (inputAt > 0) {
            input.remove(0, inputAt);
            inputAt = 0;
        }
        input.append(chunk);
    }

    // Whole blocks only until the input ends, so that every write but the last is full.
    bool available() const {
        const qsizetype left = input.size() - inputAt;
        return left >= qsizetype(blockSize) || (ending && left > 0);
    }

    void openMemory(SshWorker& w, SftpWorkerState& s) {
        openRemote(w, s, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC, "creating");
    }

    void sliceMemory(SftpWorkerState& s) {
        checkChannel(s);
        for (;;) {
            while (pending.size() < requestsInFlight && available()) {
                const uint32_t n = readChunk();
                pending.emplace(s.send(packet), Request{offset, n});
                offset += n;
            }
            if (!ending && !available()) break;  // more input first
            if (pending.empty()) break;
            const auto [r, q] = next(s);
            check(r, SSH_FXP_STATUS, "writing " + remotePath);
            done += q.length;
        }
        if (ending && pending.empty() && !available() && !complete) {
            closeRemote(s);
            complete = true;
        }
    }

    void open(SshWorker& w, SftpWorkerState& s) {
        local = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (local < 0) failLocal("reading", localPath);
        // One byte first: a folder or an unreadable file must fail before the remote file is truncated.
        char probe;
        if (::pread(local, &probe, 1, 0) < 0) failLocal("reading", localPath);
        openRemote(w, s, SSH_FXF_WRITE | SSH_FXF_CREAT | SSH_FXF_TRUNC, "creating");
    }

    // Reads the next chunk of the local file straight into a write request; 0 at its end.
    uint32_t readChunk() {
        packet = request(SSH_FXP_WRITE);
        putString(packet, handle);
        putU64(packet, offset);
        putU32(packet, 0);
        const size_t head = packet.size();
        if (fromMemory) {
            const auto n = static_cast<uint32_t>(std::min<qsizetype>(blockSize, input.size() - inputAt));
            packet.append(input.constData() + inputAt, n);
            inputAt += n;
            setU32(packet, head - 4, n);
            return n;
        }
        packet.resize(head + blockSize);
        ssize_t n;
        do {
            n = ::read(local, packet.data() + head, blockSize);
        } while (n < 0 && errno == EINTR);
        if (n < 0) failLocal("reading", localPath);
        packet.resize(head + static_cast<size_t>(n));
        setU32(packet, head - 4, static_cast<uint32_t>(n));
        return static_cast<uint32_t>(n);
    }

    void slice(SftpWorkerState& s) {
        checkChannel(s);
        for (std::uint64_t sliced = 0;;) {
            while (!eof && pending.size() < requestsInFlight) {
                const uint32_t n = readChunk();
                if (n == 0) {
                    eof = true;
                    break;
                }
                pending.emplace(s.send(packet), Request{offset, n});
                offset += n;
            }
            if (pending.empty() || sliced >= sliceBytes) break;
            const auto [r, q] = next(s);
            check(r, SSH_FXP_STATUS, "writing " + remotePath);
            done += q.length;
            sliced += q.length;
        }
        if (eof && pending.empty()) {
            closeRemote(s);
            closeLocal("reading");
            complete = true;
        }
    }
};

namespace {

template <typename T>
QCoro::Task<std::uint64_t> transfer(SshWorker* raw, std::shared_ptr<SftpWorkerState> s, std::shared_ptr<T> t,
                                    SftpProgress progress) {
    const std::shared_ptr<SshWorker> worker = raw->shared_from_this();
    // However this ends, what is still open is closed on the worker.
    const auto release = qScopeGuard([worker, s, t] {
        worker->post([s, t](SshWorker* w) {
            if (w) t->release(*s);
        });
    });
    auto open = [s, t](SshWorker& w) { t->open(w, *s); };
    co_await worker->call(open);
    while (!t->complete) {
        auto slice = [s, t](SshWorker&) { t->slice(*s); };
        co_await worker->call(slice);
        if (progress) progress(t->done);
    }
    co_return t->done;
}

}  // namespace

SftpClient::SftpClient(std::shared_ptr<SshWorker> worker)
    : _worker(std::move(worker)), _state(std::make_shared<SftpWorkerState>()) {}

SftpClient::~SftpClient() {
    close();
}

void SftpClient::close() {
    if (_closed) return;
    _closed = true;
    _worker->post([s = _state](SshWorker* w) {
        if (!w) return;
        s->closed = true;
        s->closeChannel();
        w->closeSftp();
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
        if (sftp_mkdir(w.sftp(), p->c_str(), 0755) == SSH_OK) return;
        // libssh reports a version 3 server's plain failure as "already exists" when the
        // path is there; that server said failure.
        if (sftp_get_error(w.sftp()) == SSH_FX_FILE_ALREADY_EXISTS && w.sftp()->version <= 3)
            throw SftpStatusFailure(failed(),
                                    "creating " + QString::fromStdString(*p) + ": it exists (SFTP status 4)",
                                    SSH_FX_FAILURE, QStringLiteral("Failure"));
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
    return transfer(_worker.get(), _state, std::make_shared<SftpDownload>(localPath, remotePath),
                    std::move(progress));
}

QCoro::Task<std::uint64_t> SftpClient::upload(QString localPath, QString remotePath, SftpProgress progress) {
    return transfer(_worker.get(), _state, std::make_shared<SftpUpload>(localPath, remotePath),
                    std::move(progress));
}

QCoro::Task<void> SftpClient::replace(QString from, QString to) {
    auto job8 = [s = _state, f = std::make_shared<std::string>(from.toStdString()),
                 t = std::make_shared<std::string>(to.toStdString())](SshWorker& w) {
        s->open(w);
        std::string p = request(SSH_FXP_EXTENDED);
        putString(p, "posix-rename@openssh.com");
        putString(p, *f);
        putString(p, *t);
        const Reply r = s->take(s->send(p));
        if (r.type == SSH_FXP_STATUS && r.status == SSH_FX_OP_UNSUPPORTED) {
            // Plain rename refuses an existing target; the new file is complete by now.
            if (sftp_unlink(w.sftp(), t->c_str()) != SSH_OK &&
                sftp_get_error(w.sftp()) != SSH_FX_NO_SUCH_FILE)
                fail(w.sftp(), "replacing " + QString::fromStdString(*t));
            if (sftp_rename(w.sftp(), f->c_str(), t->c_str()) != SSH_OK)
                fail(w.sftp(), "renaming " + QString::fromStdString(*f));
            return;
        }
        check(r, SSH_FXP_STATUS, "renaming " + *f);
    };
    co_await _worker->call(job8);
}

QCoro::Task<std::unique_ptr<SftpReader>> SftpClient::openRead(QString path) {
    auto d = std::make_shared<SftpDownload>(QString(), path);
    d->toMemory = true;
    auto open = [s = _state, d](SshWorker& w) { d->open(w, *s); };
    co_await _worker->call(open);
    co_return std::unique_ptr<SftpReader>(new SftpReader(_worker, _state, d));
}

QCoro::Task<std::unique_ptr<SftpWriter>> SftpClient::openWrite(QString path) {
    auto u = std::make_shared<SftpUpload>(QString(), path);
    u->fromMemory = true;
    auto open = [s = _state, u](SshWorker& w) { u->openMemory(w, *s); };
    co_await _worker->call(open);
    co_return std::unique_ptr<SftpWriter>(new SftpWriter(_worker, _state, u));
}

SftpReader::SftpReader(std::shared_ptr<SshWorker> worker, std::shared_ptr<SftpWorkerState> state,
                       std::shared_ptr<SftpDownload> download)
    : _worker(std::move(worker)), _state(std::move(state)), _download(std::move(download)) {}

SftpReader::~SftpReader() {
    _worker->post([s = _state, d = _download](SshWorker* w) {
        if (w && !d->complete) d->release(*s);
    });
}

std::uint64_t SftpReader::done() const {
    return _download->done;
}

QCoro::Task<QByteArray> SftpReader::next() {
    const auto d = _download;
    QByteArray out;
    while (out.isEmpty()) {
        if (!_ahead) {
            if (d->complete) co_return out;  // nothing runs on the worker now
            auto slice = [s = _state, d](SshWorker&) { d->slice(*s); };
            _ahead = _worker->call(slice);
        }
        QFuture<void> running = std::move(*_ahead);
        _ahead.reset();
        co_await running;
        out = std::exchange(d->ready, QByteArray());
        // The worker reads on while the caller writes this chunk away.
        if (!d->complete) {
            auto slice = [s = _state, d](SshWorker&) { d->slice(*s); };
            _ahead = _worker->call(slice);
        }
    }
    co_return out;
}

SftpWriter::SftpWriter(std::shared_ptr<SshWorker> worker, std::shared_ptr<SftpWorkerState> state,
                       std::shared_ptr<SftpUpload> upload)
    : _worker(std::move(worker)), _state(std::move(state)), _upload(std::move(upload)) {}

SftpWriter::~SftpWriter() {
    _worker->post([s = _state, u = _upload](SshWorker* w) {
        if (w && !u->complete) u->release(*s);
    });
}

std::uint64_t SftpWriter::done() const {
    return _upload->done;
}

QCoro::Task<void> SftpWriter::write(QByteArray chunk) {
    auto slice = [s = _state, u = _upload, chunk = std::move(chunk)](SshWorker&) {
        u->add(chunk);
        u->sliceMemory(*s);
    };
    co_await _worker->call(slice);
}

QCoro::Task<void> SftpWriter::finish() {
    const auto u = _upload;
    while (!u->complete) {
        auto slice = [s = _state, u](SshWorker&) {
            u->ending = true;
            u->sliceMemory(*s);
        };
        co_await _worker->call(slice);
    }
}

}  // namespace halvo
