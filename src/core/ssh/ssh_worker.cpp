/*
 * Runs one or two libssh sessions, a target and an optional jump host, on a detached worker thread
 * that polls one shared ssh_event together with an eventfd. Other threads hand work over through
 * post(), which queues a job and writes the eventfd to wake the poll; results go to the Qt main
 * thread through toMain() as queued calls on the sinks. Each pass of loop() polls, runs queued
 * jobs, pumps the jump tunnel's socket pair, checks a pending keep-alive and a lost connection,
 * then frees ended channels. Session channels hand output over with a shared flow counter that
 * pauses reading once too much waits, and agent channels relay length-framed requests to a
 * main-thread handler and post the answers back. stop() shuts both transports down and wakes the
 * loop, which drains jobs, frees everything and from then on gives jobs a null worker.
 */
#include "core/ssh/ssh_worker.h"

#include "core/async/async.h"

#include "core/ssh/private_key_import.h"
#include "core/ssh/ssh_connection.h"
#include "core/ssh/ssh_fingerprint.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <libssh/sftp.h>

#include <QMetaObject>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

namespace halvo {

namespace {

// Offered in this order of preference; libssh drops what it cannot do.
constexpr const char* keyExchanges =
    "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp521,ecdh-sha2-nistp384,ecdh-sha2-nistp256,"
    "diffie-hellman-group-exchange-sha256,diffie-hellman-group14-sha256,diffie-hellman-group14-sha1,"
    "diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1";
// rsa-sha2-512 stands before rsa-sha2-256 and ssh-rsa; connectSession relies on that order when
// the debug log gave no negotiated name.
constexpr const char* hostKeys =
    "ssh-ed25519,rsa-sha2-512,rsa-sha2-256,ssh-rsa,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-"
    "nistp256";
// The same list is set for both directions, client to server and server to client.
constexpr const char* ciphers = "aes128-ctr,aes128-cbc,aes256-ctr,aes256-cbc";
// Like the ciphers, one list serves both directions.
constexpr const char* macs =
    "hmac-sha2-256-96,hmac-sha2-512-96,hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com,hmac-sha1,"
    "hmac-sha2-256,hmac-sha2-512,hmac-md5";
// Accepted key types for public-key sign-in, with certificate types first; authPublicKey puts this
// list back after a plain-RSA attempt that narrowed it.
constexpr const char* signInTypes =
    "ssh-ed25519-cert-v01@openssh.com,ecdsa-sha2-nistp521-cert-v01@openssh.com,"
    "ecdsa-sha2-nistp384-cert-v01@openssh.com,ecdsa-sha2-nistp256-cert-v01@openssh.com,"
    "rsa-sha2-512-cert-v01@openssh.com,rsa-sha2-256-cert-v01@openssh.com,ssh-ed25519,ecdsa-sha2-nistp521,"
    "ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-512,rsa-sha2-256,ssh-rsa";
// A plain RSA key from a private-key text signs with SHA-256: leave rsa-sha2-512 out for that attempt.
constexpr const char* signInTypesRsa256 =
    "ssh-ed25519,ecdsa-sha2-nistp521,ecdsa-sha2-nistp384,ecdsa-sha2-nistp256,rsa-sha2-256,ssh-rsa";

// handOver pauses a channel once its unconsumed bytes pass 8 MiB (8,388,608): 8,000,000 pending
// plus a 500,000-byte packet gives 8,500,000 and sets paused.
constexpr qint64 pauseAbove = 8 * 1024 * 1024;
// Asked-for buffer size on both ends of the tunnel socket pair: the send buffer of our end and the
// receive buffer of the target's end.
constexpr size_t tunnelBuffer = 8 * 1024 * 1024;

// Any code not listed, such as SSH_AUTH_AGAIN or SSH_AUTH_ERROR, becomes error; authKbdInt deals
// with SSH_AUTH_INFO before it calls this.
SshWorker::AuthResult authResult(int rc) {
    switch (rc) {
        case SSH_AUTH_SUCCESS:
            return SshWorker::AuthResult::success;
        case SSH_AUTH_DENIED:
            return SshWorker::AuthResult::denied;
        case SSH_AUTH_PARTIAL:
            return SshWorker::AuthResult::partial;
        default:
            return SshWorker::AuthResult::error;
    }
}

// Adds O_NONBLOCK to the flags already set, so the descriptor's other status flags stay.
void setNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// libssh tells the negotiated host-key algorithm (rsa-sha2-256 or rsa-sha2-512 for one RSA
// key) only in its debug log, whose level and callback belong to the calling thread: while
// a connection's key exchange runs, its worker thread takes that line and drops the rest.
thread_local std::string* negotiatedLine = nullptr;

// Keeps what follows "Negotiated " (11 characters) in the latest matching line, for example
// "curve25519-sha256,rsa-sha2-256,aes128-ctr,..."; any other line is dropped, and so is every line
// while no output is set.
void takeNegotiatedLine(int, const char*, const char* buffer, void*) {
    if (!negotiatedLine || !buffer) return;
    const std::string_view line(buffer);
    const std::size_t at = line.find("Negotiated ");
    if (at != std::string_view::npos) *negotiatedLine = line.substr(at + 11);
}

// Captures the negotiation line for as long as it lives. The destructor restores the earlier log
// level and detaches the output but leaves the callback installed; with a null pointer that
// callback ignores everything.
class NegotiationCapture {
  public:
    // The level is read before it is raised, so the destructor can put back what the thread had.
    explicit NegotiationCapture(std::string* out) : _level(ssh_get_log_level()) {
        ssh_set_log_callback(&takeNegotiatedLine);
        ssh_set_log_level(SSH_LOG_DEBUG);
        negotiatedLine = out;
    }
    ~NegotiationCapture() {
        ssh_set_log_level(_level);
        negotiatedLine = nullptr;
    }
    // A copy would restore the level and clear the pointer a second time, so copying is forbidden.
    NegotiationCapture(const NegotiationCapture&) = delete;
    NegotiationCapture& operator=(const NegotiationCapture&) = delete;

  private:
    int _level;
};

// The host-key field of libssh's "Negotiated kex,hostkey,..." line.
std::string negotiatedHostKey(const std::string& line) {
    // Takes the second comma-separated field: "curve25519-sha256,rsa-sha2-256,aes128-ctr" has its
    // first comma at 17 and its next at 30, so substr(18, 12) gives "rsa-sha2-256". With no comma
    // the result is empty, and with a single comma it is everything after it.
    const std::size_t start = line.find(',');
    if (start == std::string::npos) return {};
    const std::size_t end = line.find(',', start + 1);
    return line.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

}  // namespace

// Turns libssh's base64 export back into the raw public-key wire blob that sshFingerprint hashes;
// empty when the export fails.
QByteArray sshKeyBlob(ssh_key_struct* key) {
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK || !b64) return {};
    const QByteArray blob = QByteArray::fromBase64(QByteArray(b64));
    ssh_string_free_char(b64);
    return blob;
}

// One per role. The callbacks struct lives here so its address stays fixed while libssh holds it;
// inEvent records whether the session joined the shared event, so freeSession removes only what
// was added.
struct SshWorker::Session {
    ssh_session s = nullptr;
    int fd = -1;  // our duplicate of the transport, for shutting it down from any thread
    ssh_callbacks_struct callbacks{};
    bool inEvent = false;
};

// One per session channel, owned by _channels under its id; libssh's callbacks receive a pointer
// to it, so it must stay where it is until those callbacks are removed. flow is shared with the
// consumer through Opened; exitStatus and exitSignal are gathered by the callbacks and reported by
// endChannel, and ended marks the channel for freeing in loop().
struct SshWorker::Channel {
    SshWorker* worker = nullptr;
    quint64 id = 0;
    ssh_channel ch = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    std::shared_ptr<SshChannelFlow> flow = std::make_shared<SshChannelFlow>();
    std::optional<int> exitStatus;
    std::string exitSignal;
    bool ended = false;
    // The consumer paused the channel: nothing is read from it until it resumes.
    bool held = false;
    // Bytes libssh keeps for this channel (output, standard error) because they were not
    // taken; its window stays shut meanwhile, so the server stops sending.
    uint32_t kept[2] = {0, 0};
    // The server closed the channel while output was kept: the end follows that output.
    bool closePending = false;
};

// One per agent channel the server opens; buffer gathers bytes until a whole length-prefixed frame
// is there, and dead (after a close or a bad frame) makes loop() free it.
struct SshWorker::AgentChannel {
    SshWorker* worker = nullptr;
    quint64 id = 0;
    ssh_channel ch = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    std::string buffer;
    bool dead = false;
};

// The single forwarded channel through the jump host: toSocket holds channel bytes not yet written
// to the socket pair, toChannel holds socket bytes not yet written to the channel, and eof records
// the server's end of data. busy keeps serviceTunnel from running inside itself when a callback it
// sets off calls it again.
struct SshWorker::Tunnel {
    SshWorker* worker = nullptr;
    ssh_channel ch = nullptr;
    ssh_channel_callbacks_struct callbacks{};
    int fd = -1;  // our end of the socket pair; the target session speaks over the other end
    std::string toSocket, toChannel;
    bool eof = false;
    bool busy = false;
};

// The eventfd exists only to wake ssh_event_dopoll; post() and stop() write to it, and the read
// callback drains it.
SshWorker::SshWorker() {
    _wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    _event = ssh_event_new();
    ssh_event_add_fd(
        _event, _wakeFd, POLLIN,
        [](socket_t fd, int, void*) {
            // One read of an eventfd returns its counter and resets it to zero, so a single read
            // clears any number of wake-ups.
            uint64_t v;
            (void)!::read(fd, &v, sizeof v);
            return 0;
        },
        nullptr);
}

// The wake descriptor is removed before the event is freed and closed only afterwards.
SshWorker::~SshWorker() {
    if (_event) {
        // libssh frees what it made for an added descriptor only when the descriptor is
        // removed, not when the event goes.
        if (_wakeFd >= 0) ssh_event_remove_fd(_event, _wakeFd);
        ssh_event_free(_event);
    }
    if (_wakeFd >= 0) ::close(_wakeFd);
}

// The thread holds its own shared_ptr, so the worker lives at least until loop() returns even when
// every caller lets go.
std::shared_ptr<SshWorker> SshWorker::start() {
    std::shared_ptr<SshWorker> w(new SshWorker());
    std::thread([w] { w->loop(); }).detach();
    return w;
}

// Under the lock a job is either queued for the worker thread or, once the loop has exited, run
// right here with a null worker so it can answer with a failure.
void SshWorker::post(std::function<void(SshWorker*)> job) {
    {
        std::lock_guard lock(_jobsMutex);
        if (!_exited) {
            _jobs.push_back(std::move(job));
            const uint64_t one = 1;
            (void)!::write(_wakeFd, &one, sizeof one);
            return;
        }
    }
    // Runs outside the lock and on the caller's thread.
    job(nullptr);
}

// Captures the sinks handle by value, so the queued call does not touch the worker when it runs on
// the application object's thread.
void SshWorker::toMain(std::function<void(SshWorkerSinks&)> f) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [sinks = _sinks, f = std::move(f)] { f(*sinks); },
        Qt::QueuedConnection);
}

// Reads the descriptor saved by createSession; shutting the socket down from any thread makes a
// libssh call blocked on it return instead of waiting on.
void SshWorker::abortSession(Role role) {
    const int fd = _shutdownFds[static_cast<int>(role)].load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// exchange makes every call after the first do nothing; the write wakes the poll so loop() sees
// _stopping.
void SshWorker::stop() {
    if (_stopping.exchange(true)) return;
    abortSession(Role::target);
    abortSession(Role::jump);
    const uint64_t one = 1;
    (void)!::write(_wakeFd, &one, sizeof one);
}

// Single-threaded owner of every libssh object here: all session, channel and SFTP calls run on
// this thread, through jobs or callbacks.
void SshWorker::loop() {
    while (!_stopping) {
        const bool busy =
            _pingPending || (_tunnel && (!_tunnel->toSocket.empty() || !_tunnel->toChannel.empty()));
        // Polls every 10 ms while a keep-alive waits for its answer or tunnel bytes wait in a
        // buffer, since those move without a descriptor necessarily turning ready; otherwise 500
        // ms.
        ssh_event_dopoll(_event, busy ? 10 : 500);
        drainJobs(true);
        serviceTunnel();
        checkPing();
        checkAlive();
        // Ended channels leave only here, after this pass's jobs and callbacks have run, so
        // nothing further reaches them through a stale iterator or pointer.
        for (auto it = _channels.begin(); it != _channels.end();) {
            if (it->second->ended) {
                // A channel closed from this side lives on in libssh until the server's close
                // comes, and what still arrives goes to its callbacks: not to this freed Channel.
                ssh_remove_channel_callbacks(it->second->ch, &it->second->callbacks);
                ssh_channel_free(it->second->ch);
                it = _channels.erase(it);
            } else {
                ++it;
            }
        }
        // Dead agent channels are freed and dropped in one pass.
        std::erase_if(_agentChannels, [](const auto& a) {
            if (a->dead) ssh_channel_free(a->ch);
            return a->dead;
        });
    }
    drainJobs(true);  // let queued closes and writes run before everything goes
    freeAll();
    {
        // Setting _exited under the same mutex post() takes means each job is either queued before
        // this point or run by post() itself.
        std::lock_guard lock(_jobsMutex);
        _exited = true;
    }
    // Jobs queued between the last live drain and _exited run with a null worker, since everything
    // is already freed.
    drainJobs(false);
}

// The lock is released before each job runs, so a job may post another, which this same loop then
// picks up.
void SshWorker::drainJobs(bool alive) {
    for (;;) {
        std::function<void(SshWorker*)> job;
        {
            std::lock_guard lock(_jobsMutex);
            if (_jobs.empty()) return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        job(alive ? this : nullptr);
    }
}

// The order matters: channels report a lost end before they are freed, SFTP goes before the target
// session it runs on, the target session goes before the tunnel that carries its transport, and
// the jump session goes last because the tunnel channel belongs to it.
void SshWorker::freeAll() {
    for (auto& [id, c] : _channels) {
        if (!c->ended) endChannel(*c, true);
        ssh_channel_free(c->ch);
    }
    _channels.clear();
    for (auto& a : _agentChannels) ssh_channel_free(a->ch);
    _agentChannels.clear();
    closeSftp();
    freeSession(Role::target);
    if (_tunnel) {
        ssh_event_remove_fd(_event, _tunnel->fd);
        ssh_channel_free(_tunnel->ch);
        ::close(_tunnel->fd);
        _tunnel.reset();
    }
    freeSession(Role::jump);
}

// Throws SshFailure when the role has no session or its session was freed, so jobs report a closed
// connection instead of using a null handle.
SshWorker::Session& SshWorker::session(Role role) {
    auto& s = _sessions[static_cast<int>(role)];
    if (!s || !s->s) throw SshFailure(QStringLiteral("The connection is closed."));
    return *s;
}

const SshWorker::Session& SshWorker::session(Role role) const {
    const auto& s = _sessions[static_cast<int>(role)];
    if (!s || !s->s) throw SshFailure(QStringLiteral("The connection is closed."));
    return *s;
}

// Prepares an unconnected session over an already-open transport descriptor; connectSession must
// follow. libssh reads the given fd, and the close-on-exec duplicate kept in Session is what
// abortSession and freeSession use.
void SshWorker::createSession(Role role, int fd, const std::string& host, int port, const std::string& user) {
    auto out = std::make_unique<Session>();
    out->s = ssh_new();
    // Close-on-exec like every descriptor of ours: a program started from here (a local
    // shell, mosh-client) must not hold the connection open.
    out->fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // Published to abortSession before the session itself is stored.
    _shutdownFds[static_cast<int>(role)] = out->fd;
    ssh_session s = out->s;
    bool no = false;
    // Stops libssh from reading ssh configuration files, so only the options set here count.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
    ssh_options_set(s, SSH_OPTIONS_KEY_EXCHANGE, keyExchanges);
    ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostKeys);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers);
    ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers);
    ssh_options_set(s, SSH_OPTIONS_HMAC_C_S, macs);
    ssh_options_set(s, SSH_OPTIONS_HMAC_S_C, macs);
    ssh_options_set(s, SSH_OPTIONS_COMPRESSION, "no");
    ssh_options_set(s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, signInTypes);
    // Our own deadlines govern; libssh's would cut a user's slow answer short.
    long timeout = 3600;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    socket_t sock = fd;
    ssh_options_set(s, SSH_OPTIONS_FD, &sock);
    _sessions[static_cast<int>(role)] = std::move(out);
}

// Runs the key exchange and returns the host key's algorithm name and fingerprint; deciding
// whether to trust it and signing in come after.
SshWorker::HostKeyInfo SshWorker::connectSession(Role role) {
    Session& ses = session(role);
    // The first step runs non-blocking so the socket exists and can join the shared poll
    // context; blocking waits then also pump the jump tunnel and the other session.
    std::string negotiated;
    // The capture covers only the key exchange, where the "Negotiated" line is logged.
    std::optional<NegotiationCapture> capture(&negotiated);
    ssh_set_blocking(ses.s, 0);
    int rc = ssh_connect(ses.s);
    // The socket libssh holds is ours, and close-on-exec already; this keeps it so should
    // libssh ever open one of its own.
    if (const socket_t held = ssh_get_fd(ses.s); held != SSH_INVALID_SOCKET)
        ::fcntl(held, F_SETFD, ::fcntl(held, F_GETFD) | FD_CLOEXEC);
    // The session joins the shared event once, and only when the connect did not fail outright.
    if (rc != SSH_ERROR && !ses.inEvent) {
        ses.inEvent = ssh_event_add_session(_event, ses.s) == SSH_OK;
    }
    ssh_set_blocking(ses.s, 1);
    while (rc == SSH_AGAIN) rc = ssh_connect(ses.s);
    // Ends the capture before the host-key work, restoring the thread's log level.
    capture.reset();
    if (rc != SSH_OK)
        throw SshFailure(QStringLiteral("The connection failed."), QString::fromUtf8(ssh_get_error(ses.s)));

    ssh_key key = nullptr;
    // The server key is freed as soon as its blob and type are read.
    if (ssh_get_server_publickey(ses.s, &key) != SSH_OK) {
        throw SshFailure(QStringLiteral("The connection failed."), QString::fromUtf8(ssh_get_error(ses.s)));
    }
    const QByteArray bytes = sshKeyBlob(key);
    const ssh_keytypes_e type = ssh_key_type(key);
    ssh_key_free(key);
    // libssh names an RSA host key "ssh-rsa" whatever was negotiated: take the negotiated
    // name, or else rsa-sha2-512, which we offer first.
    std::string keyType = ssh_key_type_to_char(type);
    // Example: a captured line "curve25519-sha256,rsa-sha2-256,..." gives "rsa-sha2-256"; an empty
    // line gives an empty name and so falls back to "rsa-sha2-512".
    if (type == SSH_KEYTYPE_RSA) {
        const std::string algorithm = negotiatedHostKey(negotiated);
        keyType = algorithm == "rsa-sha2-256" || algorithm == "ssh-rsa" ? algorithm : "rsa-sha2-512";
    }
    return {keyType, sshFingerprint(bytes).toStdString()};
}

// Safe to call on a closed role: it then gives a fixed text instead of throwing.
std::string SshWorker::lastError(Role role) const {
    const auto& s = _sessions[static_cast<int>(role)];
    return s && s->s ? ssh_get_error(s->s) : "the connection is closed";
}

// True once the server's identification line has been read, which tells a reached server from one
// that never answered.
bool SshWorker::bannerReceived(Role role) const {
    const auto& s = _sessions[static_cast<int>(role)];
    return s && s->s && ssh_get_serverbanner(s->s) != nullptr;
}

bool SshWorker::isConnected(Role role) const {
    const auto& s = _sessions[static_cast<int>(role)];
    return s && s->s && ssh_is_connected(s->s);
}

// Signs in with a private-key text and an optional certificate line. A key that does not import,
// or a certificate that does not parse or attach, gives denied rather than error. plainRsaSha256
// narrows the accepted types for this one attempt, so libssh does not pick rsa-sha2-512. The key
// is freed on every path.
SshWorker::AuthResult SshWorker::authPublicKey(Role role, const std::string& privateKey,
                                               const std::optional<std::string>& passphrase,
                                               const std::optional<std::string>& certificate,
                                               bool plainRsaSha256) {
    Session& ses = session(role);
    ssh_key key = nullptr;
    if (importPrivateKeyText(privateKey, passphrase, &key) != SSH_OK) return AuthResult::denied;
    if (certificate) {
        // "type base64 [comment]", already checked against this key.
        const QList<QByteArray> fields = QByteArray::fromStdString(*certificate).simplified().split(' ');
        ssh_key cert = nullptr;
        if (fields.size() < 2 ||
            ssh_pki_import_cert_base64(fields[1].constData(), ssh_key_type_from_name(fields[0].constData()),
                                       &cert) != SSH_OK) {
            ssh_key_free(key);
            return AuthResult::denied;
        }
        // Attaching the certificate makes libssh offer it in place of the bare key.
        const int rc = ssh_pki_copy_cert_to_privkey(cert, key);
        ssh_key_free(cert);
        if (rc != SSH_OK) {
            ssh_key_free(key);
            return AuthResult::denied;
        }
    }
    // The narrowed list is set just before the attempt and the full list right after, so later
    // attempts offer every type again.
    if (plainRsaSha256) ssh_options_set(ses.s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, signInTypesRsa256);
    const int rc = ssh_userauth_publickey(ses.s, nullptr, key);
    if (plainRsaSha256) ssh_options_set(ses.s, SSH_OPTIONS_PUBLICKEY_ACCEPTED_TYPES, signInTypes);
    ssh_key_free(key);
    return authResult(rc);
}

// agentFd below zero means reuse the socket set by an earlier attempt.
SshWorker::AuthResult SshWorker::authAgent(Role role, int agentFd) {
    Session& ses = session(role);
    // A later attempt over the same agent socket passes no new descriptor.
    if (agentFd >= 0 && ssh_set_agent_socket(ses.s, agentFd) != SSH_OK) {
        ::close(agentFd);
        return AuthResult::error;
    }
    return authResult(ssh_userauth_agent(ses.s, nullptr));
}

SshWorker::AuthResult SshWorker::authPassword(Role role, const std::string& password) {
    return authResult(ssh_userauth_password(session(role).s, nullptr, password.c_str()));
}

// Starts or continues keyboard-interactive sign-in. When the server sends prompts (SSH_AUTH_INFO)
// they fill `request` and partial is returned; after answerKbdInt, calling this again sends the
// answers and reads the next reply.
SshWorker::AuthResult SshWorker::authKbdInt(Role role, std::optional<KbdIntRequest>& request) {
    ssh_session s = session(role).s;
    const int rc = ssh_userauth_kbdint(s, nullptr, nullptr);
    if (rc != SSH_AUTH_INFO) return authResult(rc);
    KbdIntRequest r;
    // A null name or instruction from libssh becomes an empty string.
    r.name = ssh_userauth_kbdint_getname(s) ? ssh_userauth_kbdint_getname(s) : "";
    r.instruction = ssh_userauth_kbdint_getinstruction(s) ? ssh_userauth_kbdint_getinstruction(s) : "";
    const int n = ssh_userauth_kbdint_getnprompts(s);
    for (int i = 0; i < n; ++i) {
        char echo = 0;
        const char* text = ssh_userauth_kbdint_getprompt(s, static_cast<unsigned>(i), &echo);
        // The flag is true when the server allows the answer to be shown as it is typed.
        r.prompts.emplace_back(echo != 0, text ? text : "");
    }
    request = std::move(r);
    return AuthResult::partial;
}

// Answer i goes to prompt i; libssh sends the answers only on the next ssh_userauth_kbdint call,
// made through authKbdInt.
void SshWorker::answerKbdInt(Role role, const std::vector<std::string>& answers) {
    ssh_session s = session(role).s;
    for (size_t i = 0; i < answers.size(); ++i) {
        ssh_userauth_kbdint_setanswer(s, static_cast<unsigned>(i), answers[i].c_str());
    }
}

SshWorker::AuthResult SshWorker::authNone(Role role) {
    return authResult(ssh_userauth_none(session(role).s, nullptr));
}

// Safe on a role that was never created or is already freed.
void SshWorker::freeSession(Role role) {
    auto& ses = _sessions[static_cast<int>(role)];
    if (!ses) return;
    // Cleared first, so abortSession stops using the descriptor before it is closed.
    _shutdownFds[static_cast<int>(role)] = -1;
    if (ses->s) {
        if (ses->inEvent) ssh_event_remove_session(_event, ses->s);
        ssh_disconnect(ses->s);
        ssh_free(ses->s);
    }
    // Closes our duplicate of the transport.
    if (ses->fd >= 0) ::close(ses->fd);
    ses.reset();
}

// --- the jump tunnel -------------------------------------------------------------------

int SshWorker::onTunnelData(ssh_session_struct*, ssh_channel_struct*, void* data, uint32_t len, int,
                            void* user) {
    // Every byte is accepted and buffered, and serviceTunnel then tries to pass it straight to the
    // socket pair.
    auto* t = static_cast<Tunnel*>(user);
    t->toSocket.append(static_cast<const char*>(data), len);
    t->worker->serviceTunnel();
    return static_cast<int>(len);
}

// Opens a forwarded channel to host:port through the jump session and bridges it to a local socket
// pair; the returned descriptor, pair[1], goes to the caller.
int SshWorker::openTunnel(const std::string& host, int port) {
    ssh_session jump = session(Role::jump).s;
    auto t = std::make_unique<Tunnel>();
    t->worker = this;
    t->ch = ssh_channel_new(jump);
    // On failure the libssh error is read before the channel is freed, then thrown with the target
    // named.
    if (ssh_channel_open_forward(t->ch, host.c_str(), port, "localhost", 0) != SSH_OK) {
        const QString detail = QString::fromUtf8(ssh_get_error(jump));
        ssh_channel_free(t->ch);
        throw SshFailure(QStringLiteral("The jump host could not open a connection to %1 on port %2.")
                             .arg(QString::fromStdString(host))
                             .arg(port),
                         detail);
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        ssh_channel_free(t->ch);
        throw SshFailure(QStringLiteral("The connection failed."), QString::fromUtf8(std::strerror(errno)));
    }
    // Example: 8 * 1024 * 1024 gives 8,388,608 bytes, set as the send buffer of our end and the
    // receive buffer of the returned end.
    const int size = static_cast<int>(tunnelBuffer);
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Only our end is made non-blocking, so serviceTunnel's recv and send never wait.
    setNonBlocking(pair[0]);
    t->fd = pair[0];
    ssh_callbacks_init(&t->callbacks);
    t->callbacks.userdata = t.get();
    t->callbacks.channel_data_function = &SshWorker::onTunnelData;
    t->callbacks.channel_eof_function = [](ssh_session, ssh_channel, void* user) {
        auto* tun = static_cast<Tunnel*>(user);
        tun->eof = true;
        tun->worker->serviceTunnel();
    };
    t->callbacks.channel_write_wontblock_function = [](ssh_session, ssh_channel, uint32_t,
                                                       void* user) -> int {
        static_cast<Tunnel*>(user)->worker->serviceTunnel();
        return 0;
    };
    ssh_set_channel_callbacks(t->ch, &t->callbacks);
    // Only the tunnel carries data on the jump session: it never needs to wait.
    ssh_set_blocking(jump, 0);
    // Readable data on our end wakes the shared poll and pumps it into the channel.
    ssh_event_add_fd(
        _event, t->fd, POLLIN,
        [](socket_t, int, void* user) {
            static_cast<SshWorker*>(user)->serviceTunnel();
            return 0;
        },
        this);
    _tunnel = std::move(t);
    return pair[1];
}

// Pumps both directions until nothing moves. Socket data is read while toChannel holds under 1 MiB
// and written to the channel until a write returns nothing; channel data is sent to the socket
// until it is full. When the socket cannot take more, the rest waits for the next call, which
// loop()'s 10 ms poll brings while bytes stay buffered.
void SshWorker::serviceTunnel() {
    Tunnel* t = _tunnel.get();
    if (!t || t->busy) return;
    t->busy = true;
    // Socket pair -> forwarded channel.
    char buf[65536];
    for (;;) {
        // Example: with 1,048,576 bytes already waiting no more is read, so the socket buffer
        // fills and the target session's own writes back up.
        if (t->toChannel.size() < (1u << 20)) {
            const ssize_t n = ::recv(t->fd, buf, sizeof buf, 0);
            if (n > 0)
                t->toChannel.append(buf, static_cast<size_t>(n));
            else if (n == 0 && t->ch)
                ssh_channel_send_eof(t->ch);
        }
        if (t->toChannel.empty()) break;
        const int w =
            ssh_channel_write(t->ch, t->toChannel.data(), static_cast<uint32_t>(t->toChannel.size()));
        // A full channel window leaves the rest in toChannel; the write-wontblock callback calls
        // back once there is room.
        if (w <= 0) break;
        t->toChannel.erase(0, static_cast<size_t>(w));
    }
    // Forwarded channel -> socket pair.
    while (!t->toSocket.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(t->fd, t->toSocket.data(), t->toSocket.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        t->toSocket.erase(0, static_cast<size_t>(n));
    }
    // The server's EOF becomes a half-close of our end, but only after every byte it sent has
    // reached the socket.
    if (t->eof && t->toSocket.empty()) ::shutdown(t->fd, SHUT_WR);
    t->busy = false;
}

// --- serving channels -----------------------------------------------------------------

ssh_channel_struct* SshWorker::onAgentChannelOpen(ssh_session_struct* s, void* user) {
    // Called by libssh when the server opens an agent channel; the channel returned belongs to the
    // AgentChannel kept in _agentChannels.
    auto* w = static_cast<SshWorker*>(user);
    if (!w->_forwardAgent) return nullptr;  // libssh then refuses the channel
    auto a = std::make_unique<AgentChannel>();
    a->worker = w;
    // Ids come from the same counter as session channels, so the two kinds never share an id.
    a->id = w->_nextChannel++;
    a->ch = ssh_channel_new(s);
    ssh_callbacks_init(&a->callbacks);
    a->callbacks.userdata = a.get();
    a->callbacks.channel_data_function = &SshWorker::onAgentData;
    a->callbacks.channel_close_function = [](ssh_session, ssh_channel, void* u) {
        static_cast<AgentChannel*>(u)->dead = true;
    };
    ssh_set_channel_callbacks(a->ch, &a->callbacks);
    ssh_channel ch = a->ch;
    w->_agentChannels.push_back(std::move(a));
    return ch;
}

int SshWorker::onAgentData(ssh_session_struct*, ssh_channel_struct*, void* data, uint32_t len, int,
                           void* user) {
    // Requests are framed as a 4-byte big-endian length and a body: bytes 00 00 00 05 followed by
    // five bytes give a 5-byte body, and 9 bytes are erased. A length of 0 or over 262,144 closes
    // the channel. Each whole body goes to the main thread, and a partial frame waits in buffer.
    auto* a = static_cast<AgentChannel*>(user);
    a->buffer.append(static_cast<const char*>(data), len);
    while (a->buffer.size() >= 4 && !a->dead) {
        const auto* p = reinterpret_cast<const unsigned char*>(a->buffer.data());
        const uint32_t n = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        if (n == 0 || n > 262144) {
            ssh_channel_close(a->ch);
            a->dead = true;
            break;
        }
        if (a->buffer.size() < 4 + n) break;
        QByteArray body(a->buffer.data() + 4, static_cast<qsizetype>(n));
        a->buffer.erase(0, 4 + n);
        // Needs the worker to be owned by a shared_ptr, which start() ensures; the weak pointer
        // keeps a pending answer from holding the worker alive.
        std::weak_ptr<SshWorker> weak = a->worker->shared_from_this();
        const quint64 id = a->id;
        a->worker->toMain([weak, id, body](SshWorkerSinks& sinks) {
            // Answers go back in order: the agent client runs its requests one at a time.
            launch(nullptr, SshWorker::relayAgentAnswer(weak, id, body, sinks.agentHandler));
        });
    }
    return static_cast<int>(len);
}

// Must follow a successful sign-in on the target session: it installs the session callbacks for
// agent channel requests, and _serving lets checkAlive start watching for a lost connection.
void SshWorker::startServing(bool forwardAgent) {
    Session& ses = session(Role::target);
    _forwardAgent = forwardAgent;
    ssh_callbacks_init(&ses.callbacks);
    ses.callbacks.userdata = this;
    ses.callbacks.channel_open_request_auth_agent_function = &SshWorker::onAgentChannelOpen;
    ssh_set_callbacks(ses.s, &ses.callbacks);
    _serving = true;
}

// Returning 0 leaves the bytes inside libssh, which passes the whole amount it keeps on the next
// call, so kept holds that total; index 0 is output and 1 is standard error.
int SshWorker::onChannelData(ssh_session_struct*, ssh_channel_struct*, void* data, uint32_t len, int isStderr,
                             void* user) {
    auto* c = static_cast<Channel*>(user);
    // libssh passes all it keeps for the stream. While paused it keeps the data and stops
    // opening the window: the consumer is behind.
    if (c->flow->paused || c->held) {
        // Recording len, not adding to it, matches libssh passing everything it keeps each time.
        c->kept[isStderr != 0] = len;
        return 0;
    }
    c->kept[isStderr != 0] = 0;
    c->worker->handOver(*c, static_cast<const char*>(data), len, isStderr != 0);
    return static_cast<int>(len);
}

// The bytes are copied before crossing threads. A channel the main thread has not registered yet,
// with an id above newestChannel, gets its output kept in `early`; other unknown ids are dropped.
void SshWorker::handOver(Channel& c, const char* data, uint32_t len, bool isStderr) {
    QByteArray bytes(data, static_cast<qsizetype>(len));
    const quint64 id = c.id;
    if (c.flow->pending.fetch_add(len) + len > pauseAbove) c.flow->paused = true;
    toMain([id, bytes, isStderr](SshWorkerSinks& sinks) {
        if (auto it = sinks.channels.find(id); it != sinks.channels.end())
            it->second->deliver(bytes, isStderr);
        else if (id > sinks.newestChannel)
            sinks.early[id].output.emplace_back(bytes, isStderr);
    });
}

// Does nothing unless the channel exists and is paused; a resume then hands over what libssh kept
// meanwhile.
void SshWorker::resumeChannel(quint64 id) {
    auto it = _channels.find(id);
    if (it == _channels.end() || !it->second->flow->paused) return;
    it->second->flow->paused = false;
    takeKept(*it->second);
}

// A repeat of the current state is ignored; releasing a hold hands over the kept output.
void SshWorker::holdChannel(quint64 id, bool held) {
    auto it = _channels.find(id);
    if (it == _channels.end() || it->second->held == held) return;
    it->second->held = held;
    if (!held) takeKept(*it->second);
}

// Reads standard output, then standard error, until libssh has no more or a pause or hold comes
// back, then records what libssh still keeps. A close that waited for kept output ends the channel
// once both counts are zero.
void SshWorker::takeKept(Channel& c) {
    if (c.ended) return;
    // Hand over what libssh held back while we were paused (reading opens the window
    // again), unless a pause comes back meanwhile.
    char buf[65536];
    for (int err = 0; err < 2; ++err) {
        int n;
        while (!c.flow->paused && !c.held &&
               (n = ssh_channel_read_nonblocking(c.ch, buf, sizeof buf, err)) > 0)
            handOver(c, buf, static_cast<uint32_t>(n), err != 0);
        // A negative result from ssh_channel_poll counts as nothing kept.
        const int left = ssh_channel_poll(c.ch, err);
        c.kept[err] = left > 0 ? static_cast<uint32_t>(left) : 0;
    }
    if (c.closePending && !c.kept[0] && !c.kept[1]) endChannel(c, false);
}

// The end is reported only after kept output has been handed over; takeKept finishes it through
// closePending.
void SshWorker::onChannelClose(ssh_session_struct*, ssh_channel_struct*, void* user) {
    auto* c = static_cast<Channel*>(user);
    // libssh delays its own close while it keeps output; so does the end here.
    if (c->kept[0] || c->kept[1]) {
        c->closePending = true;
        return;
    }
    c->worker->endChannel(*c, false);
}

// EOF needs no action: the channel's end is reported on close.
void SshWorker::onChannelEof(ssh_session_struct*, ssh_channel_struct*, void*) {}

// Stored for endChannel, which reports it when the channel ends.
void SshWorker::onExitStatus(ssh_session_struct*, ssh_channel_struct*, int status, void* user) {
    static_cast<Channel*>(user)->exitStatus = status;
}

void SshWorker::onExitSignal(ssh_session_struct*, ssh_channel_struct*, const char* signal, int, const char*,
                             const char*, void* user) {
    // A null signal name becomes an empty string, which endChannel reads as no signal.
    static_cast<Channel*>(user)->exitSignal = signal ? signal : "";
}

// Reports a channel's end to the main thread once; `ended` makes later calls do nothing. A channel
// counts as unfinished only when it was lost with neither exit status nor signal, and only then is
// the error passed on: lost with exit status 0 is a normal end.
void SshWorker::endChannel(Channel& c, bool lost, const std::string& error) {
    if (c.ended) return;
    c.ended = true;
    const bool unfinished = lost && !c.exitStatus && c.exitSignal.empty();
    SshChannelEnd end{c.exitStatus, c.exitSignal, unfinished, unfinished ? error : std::string()};
    const quint64 id = c.id;
    toMain([id, end](SshWorkerSinks& sinks) {
        if (auto it = sinks.channels.find(id); it != sinks.channels.end())
            it->second->finish(end);
        else if (id > sinks.newestChannel)
            sinks.early[id].end = end;
    });
}

// Opens a session channel and then makes its requests in order: environment, agent forwarding,
// terminal, then command or shell. Refused environment variables and agent forwarding are listed
// in `rejected`, while a refused terminal, command or shell throws through `fail`, which frees the
// channel. The id is used up even when opening fails.
SshWorker::Opened SshWorker::openChannel(const ChannelOpen& request, std::vector<std::string>& rejected) {
    ssh_session s = session(Role::target).s;
    auto c = std::make_unique<Channel>();
    c->worker = this;
    c->id = _nextChannel++;
    c->ch = ssh_channel_new(s);
    auto fail = [&](const char* what) {
        const QString detail = QString::fromUtf8(what) + ": " + QString::fromUtf8(ssh_get_error(s));
        ssh_channel_free(c->ch);
        throw SshFailure(QStringLiteral("The connection failed."), detail);
    };
    if (!c->ch || ssh_channel_open_session(c->ch) != SSH_OK) fail("opening a session channel");
    ssh_callbacks_init(&c->callbacks);
    c->callbacks.userdata = c.get();
    c->callbacks.channel_data_function = &SshWorker::onChannelData;
    c->callbacks.channel_close_function = &SshWorker::onChannelClose;
    c->callbacks.channel_eof_function = &SshWorker::onChannelEof;
    c->callbacks.channel_exit_status_function = &SshWorker::onExitStatus;
    c->callbacks.channel_exit_signal_function = &SshWorker::onExitSignal;
    ssh_set_channel_callbacks(c->ch, &c->callbacks);
    for (const auto& [name, value] : request.environment) {
        if (ssh_channel_request_env(c->ch, name.c_str(), value.c_str()) != SSH_OK)
            rejected.push_back("env:" + name);
    }
    if (request.forwardAgent && ssh_channel_request_auth_agent(c->ch) != SSH_OK) rejected.push_back("agent");
    if (request.pty && ssh_channel_request_pty_size(c->ch, request.pty->term.c_str(), request.pty->cols,
                                                    request.pty->rows) != SSH_OK) {
        fail("the server refused the terminal");
    }
    if (request.command) {
        if (ssh_channel_request_exec(c->ch, request.command->c_str()) != SSH_OK)
            fail("the server refused the command");
    } else if (ssh_channel_request_shell(c->ch) != SSH_OK) {
        fail("the server refused the shell");
    }
    // The channel joins _channels only after every required request has succeeded.
    Opened out{c->id, c->flow};
    _channels[out.id] = std::move(c);
    return out;
}

// Unknown and ended channels are ignored.
void SshWorker::writeChannel(quint64 id, const QByteArray& bytes) {
    auto it = _channels.find(id);
    if (it == _channels.end() || it->second->ended) return;
    ssh_channel_write(it->second->ch, bytes.constData(), static_cast<uint32_t>(bytes.size()));
}

void SshWorker::resizeChannel(quint64 id, int cols, int rows) {
    auto it = _channels.find(id);
    if (it != _channels.end() && !it->second->ended) ssh_channel_change_pty_size(it->second->ch, cols, rows);
}

void SshWorker::eofChannel(quint64 id) {
    auto it = _channels.find(id);
    if (it != _channels.end() && !it->second->ended) ssh_channel_send_eof(it->second->ch);
}

// An ended channel stays in _channels until loop() removes it, so a repeat close only finds it
// already ended.
void SshWorker::closeChannel(quint64 id) {
    auto it = _channels.find(id);
    if (it == _channels.end()) return;
    if (!it->second->ended) {
        ssh_channel_close(it->second->ch);
        endChannel(*it->second, false);
    }
}

// --- keep-alive ---------------------------------------------------------------------------

void SshWorker::sendPing() {
    // Sent without blocking so the job does not wait for the socket; _pingPending then keeps the
    // loop polling every 10 ms and checkPing watching for the reply.
    ssh_session s = session(Role::target).s;
    ssh_set_blocking(s, 0);
    ssh_send_keepalive(s);
    ssh_set_blocking(s, 1);
    _pingPending = true;
}

// Reports to the connection sink once the keep-alive's reply has arrived, judged by whether
// libssh's pending global request is still in flight.
void SshWorker::checkPing() {
    if (!_pingPending || !isConnected(Role::target)) return;
    ssh_session s = _sessions[0]->s;
    // libssh keeps one global request in flight; asking about another while it is pending
    // only reports the pending one's state, so this tells whether the reply has come.
    ssh_set_blocking(s, 0);
    // Sent while the keep-alive is pending, this call only reports that request's state: SSH_AGAIN
    // means no reply yet.
    const int rc = ssh_channel_cancel_forward(s, "", 0);
    ssh_set_blocking(s, 1);
    if (rc == SSH_AGAIN) return;
    _pingPending = false;
    toMain([](SshWorkerSinks& sinks) {
        if (sinks.connection) sinks.connection->pingAnswered();
    });
}

// Once serving has started and the target session is no longer connected, reports the loss a
// single time: every channel ends as lost with libssh's error, then the connection sink is told.
void SshWorker::checkAlive() {
    const auto& t = _sessions[0];
    if (_lostReported || !t || !t->s || !_serving) return;
    if (ssh_is_connected(t->s)) return;
    _lostReported = true;
    const std::string error = ssh_get_error(t->s);
    for (auto& [id, c] : _channels) endChannel(*c, true, error);
    toMain([](SshWorkerSinks& sinks) {
        if (sinks.connection) sinks.connection->lost();
    });
}

// --- SFTP ---------------------------------------------------------------------------------

sftp_session_struct* SshWorker::sftp() {
    // Started on first use and reused until closeSftp; a failure throws and leaves _sftp null, so
    // the next call tries again.
    if (_sftp) return _sftp;
    ssh_session s = session(Role::target).s;
    sftp_session sf = sftp_new(s);
    if (!sf)
        throw SshFailure(QStringLiteral("The file browser could not start."),
                         QString::fromUtf8(ssh_get_error(s)));
    if (sftp_init(sf) != SSH_OK) {
        const QString detail = QString::fromUtf8(ssh_get_error(s));
        sftp_free(sf);
        throw SshFailure(QStringLiteral("The file browser could not start."), detail);
    }
    _sftp = sf;
    return _sftp;
}

// Leaves _sftp null, so sftp() can start a new one later.
void SshWorker::closeSftp() {
    if (_sftp) sftp_free(_sftp);
    _sftp = nullptr;
}

// Answers go back in order: the agent client runs its requests one at a time.
QCoro::Task<void> SshWorker::relayAgentAnswer(std::weak_ptr<SshWorker> weak, quint64 id, QByteArray body,
                                              std::function<QCoro::Task<QByteArray>(QByteArray)> handler) {
    // A one-byte answer of value 5 goes back when there is no handler or the handler throws.
    QByteArray answer(1, char(5));
    if (handler) {
        try {
            auto asking = handler(body);
            answer = co_await asking;
        } catch (...) {
            answer = QByteArray(1, char(5));
        }
    }
    // The answer is posted only while the worker still exists.
    if (auto w = weak.lock()) postAgentAnswer(*w, id, answer);
}

// Frames the answer with a 4-byte big-endian length, as onAgentData reads it: a one-byte answer
// becomes 00 00 00 01 followed by that byte. Nothing is written once the worker has exited or the
// channel is dead or gone.
void SshWorker::postAgentAnswer(SshWorker& worker, quint64 id, QByteArray answer) {
    worker.post([id, answer](SshWorker* w) {
        if (!w) return;
        for (auto& ac : w->_agentChannels) {
            if (ac->id != id || ac->dead) continue;
            std::string frame;
            const auto n = static_cast<uint32_t>(answer.size());
            frame += {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
            frame.append(answer.constData(), static_cast<size_t>(answer.size()));
            ssh_channel_write(ac->ch, frame.data(), static_cast<uint32_t>(frame.size()));
        }
    });
}

}  // namespace halvo
