// SFTP transfers against a scripted server on a channel of our own: the client's framing, id
// matching, short reads, early replies, end of file and write acknowledgements. The input
// picks the scenario and the file, then scripts the server: correct answers in any order,
// short data, end of file or errors anywhere, replies to no request, repeated replies, raw
// bytes and short channel reads. When the script runs out the server answers correctly.
// Whatever the server does, a transfer either fails with one of the program's sentences or
// completes with the right bytes, and the early-reply store never holds more replies than
// there are requests in flight.
#include "core/ssh/sftp_client.cpp"

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t inboxBytes = halvo::receiveWindow + 2 * halvo::longestReply;

struct Request {
    uint32_t id = 0;
    uint8_t type = 0;
    std::string handle;
    std::uint64_t offset = 0;
    uint32_t length = 0;
    std::string data;
};

struct ScriptedServer {
    std::string_view script;
    std::string file;     // what every remote file holds for reading
    std::string written;  // what writes put into the remote file
    std::string toClient, fromClient, lastReply;
    std::size_t delivered = 0;  // of toClient, read by the client
    std::deque<Request> pending;
    std::size_t chunk = 0;  // the most one channel read gives; 0 for as much as asked
    // Raw bytes or a reply under a guessed id can pass for a sound answer with other bytes:
    // from then on the client cannot know, so only the content is no longer checked.
    bool forged = false;
    std::uint32_t handles = 0;

    std::uint8_t byte() {
        if (script.empty()) return 0;
        const auto b = static_cast<std::uint8_t>(script.front());
        script.remove_prefix(1);
        return b;
    }

    void reply(std::string packet) {
        lastReply = std::move(packet);
        toClient += lastReply;
    }
    static std::string packet(uint8_t type, uint32_t id, const std::string& rest) {
        std::string p;
        halvo::putU32(p, static_cast<uint32_t>(5 + rest.size()));
        p += static_cast<char>(type);
        halvo::putU32(p, id);
        return p + rest;
    }
    void status(uint32_t id, uint32_t code, std::string_view message = {}) {
        std::string rest;
        halvo::putU32(rest, code);
        halvo::putString(rest, message);
        halvo::putString(rest, "en");
        reply(packet(SSH_FXP_STATUS, id, rest));
    }
    void data(uint32_t id, std::string_view bytes) {
        std::string rest;
        halvo::putString(rest, bytes);
        reply(packet(SSH_FXP_DATA, id, rest));
    }

    // What a sound server answers.
    void answer(const Request& q) {
        switch (q.type) {
            case SSH_FXP_OPEN: {
                std::string rest;
                halvo::putString(rest, "h" + std::to_string(++handles));
                reply(packet(SSH_FXP_HANDLE, q.id, rest));
                return;
            }
            case SSH_FXP_READ:
                if (q.offset >= file.size()) return status(q.id, SSH_FX_EOF);
                return data(q.id, std::string_view(file).substr(q.offset, q.length));
            case SSH_FXP_WRITE:
                if (written.size() < q.offset + q.data.size()) written.resize(q.offset + q.data.size());
                written.replace(q.offset, q.data.size(), q.data);
                return status(q.id, SSH_FX_OK);
            default:
                return status(q.id, SSH_FX_OK);
        }
    }

    Request take(std::size_t at) {
        Request q = std::move(pending[at]);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
        return q;
    }

    // One step of the script; false once the server has nothing more to say.
    bool act() {
        if (script.empty()) {
            if (pending.empty()) return false;
            answer(take(0));
            return true;
        }
        const std::uint8_t op = byte() % 10;
        const std::size_t at = pending.empty() ? 0 : byte() % pending.size();
        switch (op) {
            case 0:
                if (!pending.empty()) answer(take(0));
                break;
            case 1:
                if (!pending.empty()) answer(take(at));
                break;
            case 2:  // a short read
                if (!pending.empty()) {
                    Request q = take(at);
                    if (q.type != SSH_FXP_READ || q.offset >= file.size()) {
                        answer(q);
                        break;
                    }
                    const std::size_t n = 1 + byte() % std::max<uint32_t>(1, q.length);
                    data(q.id, std::string_view(file).substr(q.offset, n));
                }
                break;
            case 3:
                if (!pending.empty()) status(take(at).id, SSH_FX_EOF);
                break;
            case 4:
                if (!pending.empty()) status(take(at).id, 2 + byte() % 8, "refused");
                break;
            case 5: {  // a reply to an id the client may never have used
                forged = true;
                uint32_t id = 0;
                for (int i = 0; i < 4; ++i) id = id << 8 | byte();
                data(id, std::string(byte(), 'x'));
                break;
            }
            case 6:
                toClient += lastReply;
                break;
            case 7: {
                forged = true;
                const std::size_t n = std::min<std::size_t>(byte(), script.size());
                toClient += script.substr(0, n);
                script.remove_prefix(n);
                break;
            }
            case 8:
                chunk = byte();
                break;
            case 9:
                if (!pending.empty()) {
                    std::string rest;
                    halvo::putString(rest, "h0");
                    reply(packet(SSH_FXP_HANDLE, take(at).id, rest));
                }
                break;
        }
        return true;
    }

    void receive(std::string_view bytes) {
        fromClient.append(bytes);
        for (;;) {
            halvo::WireReader head(fromClient);
            const auto length = head.u32();
            if (!length || fromClient.size() < 4 + *length) return;
            halvo::WireReader in(std::string_view(fromClient).substr(4, *length));
            Request q;
            q.type = in.byte().value_or(0);
            q.id = in.u32().value_or(0);
            if (q.type == SSH_FXP_READ || q.type == SSH_FXP_WRITE || q.type == SSH_FXP_CLOSE)
                q.handle = std::string(in.string().value_or(""));
            if (q.type == SSH_FXP_READ || q.type == SSH_FXP_WRITE) q.offset = in.u64().value_or(0);
            if (q.type == SSH_FXP_READ) q.length = in.u32().value_or(0);
            if (q.type == SSH_FXP_WRITE) q.data = std::string(in.string().value_or(""));
            // The client never reuses an id in flight, and never asks for more than it can take.
            for (const Request& p : pending)
                if (p.id == q.id) std::abort();
            if (q.type == SSH_FXP_READ && (q.length == 0 || q.length > halvo::blockSize)) std::abort();
            pending.push_back(std::move(q));
            fromClient.erase(0, 4 + *length);
        }
    }

    int read(void* dest, uint32_t count) {
        while (delivered == toClient.size()) {
            toClient.clear();
            delivered = 0;
            if (!act()) return 0;
        }
        std::size_t n = std::min<std::size_t>(count, toClient.size() - delivered);
        if (chunk) n = std::min(n, chunk);
        std::memcpy(dest, toClient.data() + delivered, n);
        delivered += n;
        return static_cast<int>(n);
    }
};

ScriptedServer* server = nullptr;
ssh_channel const kChannel = reinterpret_cast<ssh_channel>(&server);

void checkSentence(const halvo::SshFailure& f) {
    if (f.message() != QStringLiteral("The file operation failed.") &&
        f.message() != QStringLiteral("The connection is closed."))
        std::abort();
}

std::string pattern(std::size_t size) {
    std::string out(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return out;
}

void* recycled = nullptr;

}  // namespace

// The channel's receive buffer is megabytes, made for every input and freed with every broken
// channel; fresh pages for it cost more than the rest of a run. That one size is kept for the
// next run; everything else goes to the sanitizer's allocator as usual.
void* operator new(std::size_t size) {
    if (size == inboxBytes && recycled) return std::exchange(recycled, nullptr);
    if (void* p = std::malloc(size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    if (p && !recycled && malloc_usable_size(p) == inboxBytes) {
        recycled = p;
        return;
    }
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

// With new and delete replaced here, the runtime's own allocations may be freed through them.
extern "C" const char* __asan_default_options() {
    return "alloc_dealloc_mismatch=0";
}

// The channel is the scripted server; nothing else of libssh is reached.
int ssh_channel_write(ssh_channel, const void* data, uint32_t len) {
    server->receive(std::string_view(static_cast<const char*>(data), len));
    return static_cast<int>(len);
}
int ssh_channel_read(ssh_channel, void* dest, uint32_t count, int) {
    return server->read(dest, count);
}
int ssh_channel_send_eof(ssh_channel) {
    return SSH_OK;
}
void ssh_channel_free(ssh_channel) {}
ssh_session ssh_channel_get_session(ssh_channel) {
    return nullptr;
}
const char* ssh_get_error(void*) {
    return "scripted";
}
ssh_channel ssh_channel_new(ssh_session) {
    return nullptr;
}
int ssh_channel_open_session(ssh_channel) {
    return SSH_ERROR;
}
int ssh_channel_request_subsystem(ssh_channel, const char*) {
    return SSH_ERROR;
}
void ssh_string_free_char(char*) {}
int sftp_get_error(sftp_session) {
    return 0;
}
sftp_dir sftp_opendir(sftp_session, const char*) {
    return nullptr;
}
sftp_attributes sftp_readdir(sftp_session, sftp_dir) {
    return nullptr;
}
int sftp_dir_eof(sftp_dir) {
    return 1;
}
sftp_attributes sftp_stat(sftp_session, const char*) {
    return nullptr;
}
void sftp_attributes_free(sftp_attributes) {}
int sftp_closedir(sftp_dir) {
    return SSH_OK;
}
int sftp_unlink(sftp_session, const char*) {
    return SSH_ERROR;
}
int sftp_rmdir(sftp_session, const char*) {
    return SSH_ERROR;
}
int sftp_mkdir(sftp_session, const char*, mode_t) {
    return SSH_ERROR;
}
int sftp_rename(sftp_session, const char*, const char*) {
    return SSH_ERROR;
}
char* sftp_canonicalize_path(sftp_session, const char*) {
    return nullptr;
}

// The worker is never reached: the transfers' channel is open from the start.
namespace halvo {
void SshWorker::post(std::function<void(SshWorker*)>) {
    std::abort();
}
sftp_session_struct* SshWorker::sftp() {
    std::abort();
}
void SshWorker::closeSftp() {
    std::abort();
}
}  // namespace halvo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace halvo;
    if (size < 3) return 0;
    ScriptedServer scripted;
    server = &scripted;
    const int scenario = data[0] % 3;
    scripted.file = pattern((std::size_t(data[1]) << 8 | data[2]) * 4);  // up to 256 KiB
    scripted.script = std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3);

    SftpWorkerState state;
    state.channel = kChannel;
    state.openings = 1;
    alignas(SshWorker) static unsigned char unused[sizeof(SshWorker)];
    SshWorker& worker = *reinterpret_cast<SshWorker*>(unused);

    std::vector<std::unique_ptr<SftpDownload>> downloads;
    auto bounded = [&] {
        std::size_t inFlight = 0;
        for (const auto& d : downloads) inFlight += d->pending.size();
        if (state.early.size() > inFlight) std::abort();
    };
    if (scenario == 2) {
        // An upload of the pattern, handed over in uneven chunks as the writer gets them.
        SftpUpload u(QString(), QStringLiteral("remote"));
        u.fromMemory = true;
        const std::string input = scripted.file;
        try {
            u.openMemory(worker, state);
            for (std::size_t at = 0; at < input.size();) {
                const std::size_t n = std::min<std::size_t>(input.size() - at, 1 + (at * 7919) % 100000);
                u.add(QByteArray(input.data() + at, qsizetype(n)));
                u.sliceMemory(state);
                at += n;
            }
            u.ending = true;
            while (!u.complete) u.sliceMemory(state);
            if (!scripted.forged && (scripted.written != input || u.done != input.size())) std::abort();
        } catch (const SshFailure& f) {
            checkSentence(f);
            u.release(state);
        }
        return 0;
    }

    // One download, or two on the same channel whose replies arrive for each other.
    for (int i = 0; i <= scenario; ++i) {
        downloads.push_back(std::make_unique<SftpDownload>(QString(), QStringLiteral("remote")));
        downloads.back()->toMemory = true;
    }
    std::vector<std::string> received(downloads.size());
    std::vector<bool> failed(downloads.size());
    for (std::size_t i = 0; i < downloads.size(); ++i) {
        // A broken channel would be opened anew on the connection, which is not here.
        if (!state.channel) {
            failed[i] = true;
            continue;
        }
        try {
            downloads[i]->open(worker, state);
        } catch (const SshFailure& f) {
            checkSentence(f);
            failed[i] = true;
        }
    }
    // The second's reads are in flight while the first is read.
    if (downloads.size() == 2 && !failed[1]) {
        try {
            downloads[1]->ask(state);
        } catch (const SshFailure& f) {
            checkSentence(f);
            failed[1] = true;
        }
    }
    for (bool progress = true; progress;) {
        progress = false;
        for (std::size_t i = 0; i < downloads.size(); ++i) {
            SftpDownload& d = *downloads[i];
            if (failed[i] || d.complete) continue;
            try {
                d.slice(state);
                progress = true;
            } catch (const SshFailure& f) {
                checkSentence(f);
                failed[i] = true;
                d.release(state);
            }
            received[i].append(d.ready.constData(), std::size_t(d.ready.size()));
            d.ready.clear();
            bounded();
            // In order, and only what the file holds (a server may claim an early end).
            if (!scripted.forged &&
                std::string_view(scripted.file).substr(0, received[i].size()) != received[i])
                std::abort();
        }
    }
    for (std::size_t i = 0; i < downloads.size(); ++i)
        if (!failed[i] && !downloads[i]->complete) std::abort();
    return 0;
}
