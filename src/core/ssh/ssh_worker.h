#pragma once
// The worker thread of one SSH connection. It owns every libssh object of that connection
// (target session, jump session, the tunnel between them, channels, SFTP) and runs them on
// one ssh_event poll loop. The event loop hands it jobs; results come back as futures and
// as calls queued to the application object.
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_failure.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

struct ssh_session_struct;
struct ssh_event_struct;
struct ssh_channel_struct;
struct sftp_session_struct;
struct ssh_key_struct;

namespace halvo {

class SshConnection;
class SshChannel;

// The SSH wire encoding of a libssh key's public part (empty when it has none).
QByteArray sshKeyBlob(ssh_key_struct* key);

// Output handed to the event loop but not yet taken; the worker stops reading above a limit.
struct SshChannelFlow {
    std::atomic<qint64> pending{0};
    std::atomic<bool> paused{false};
};

// Event-loop side of a worker: what the worker's posted calls find there.
struct SshWorkerSinks {
    std::map<quint64, SshChannel*> channels;
    // What came for a channel while it was being opened, before its SshChannel existed:
    // the channel takes it over. Ids grow, so one at or below the newest is a closed one.
    struct Early {
        std::vector<std::pair<QByteArray, bool>> output;
        std::optional<SshChannelEnd> end;
    };
    std::map<quint64, Early> early;
    quint64 newestChannel = 0;
    SshConnection* connection = nullptr;
    // Forwarded agent requests (frame bodies in, answers out); none when forwarding is off.
    std::function<QCoro::Task<QByteArray>(QByteArray)> agentHandler;
};

class SshWorker : public std::enable_shared_from_this<SshWorker> {
  public:
    enum class Role { target, jump };
    struct HostKeyInfo {
        std::string keyType;
        std::string fingerprint;
    };
    struct KbdIntRequest {
        std::string name, instruction;
        std::vector<std::pair<bool, std::string>> prompts;  // echo, text
    };
    enum class AuthResult { success, denied, partial, error };
    struct ChannelOpen {
        std::optional<std::string> command;
        std::optional<SshPtySettings> pty;
        std::map<std::string, std::string> environment;
        bool forwardAgent = false;
    };

    static std::shared_ptr<SshWorker> start();
    ~SshWorker();

    // Runs `f(worker)` on the worker thread; its value or exception comes back through the
    // future.
    // Takes the function by reference: GCC 12 copies lambda temporaries of a co_await
    // expression bitwise into by-value parameters.
    template <typename F>
    auto call(F&& fn) -> QFuture<std::invoke_result_t<std::decay_t<F>&, SshWorker&>> {
        using R = std::invoke_result_t<std::decay_t<F>&, SshWorker&>;
        std::decay_t<F> f(std::forward<F>(fn));
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        post([promise, f = std::move(f)](SshWorker* w) mutable {
            try {
                if (!w) throw SshFailure(QStringLiteral("The connection is closed."));
                if constexpr (std::is_void_v<R>) {
                    f(*w);
                } else {
                    promise->addResult(f(*w));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }
    // Jobs get the worker, or null once it has stopped (they must then only clean up).
    void post(std::function<void(SshWorker*)> job);
    // Posts `f` to the event loop, where it finds the sinks.
    void toMain(std::function<void(SshWorkerSinks&)> f);
    std::shared_ptr<SshWorkerSinks> sinks() const { return _sinks; }

    // Aborts a blocking step from any thread: shuts the session's socket down.
    void abortSession(Role role);
    // Frees everything and ends the thread (from the event loop). Idempotent.
    void stop();

    // --- worker thread only ---
    void createSession(Role role, int fd, const std::string& host, int port, const std::string& user);
    HostKeyInfo connectSession(Role role);
    std::string lastError(Role role) const;
    bool isConnected(Role role) const;
    // Whether the server's identification line has arrived (empty until then).
    bool bannerReceived(Role role) const;
    AuthResult authPublicKey(Role role, const std::string& privateKey,
                             const std::optional<std::string>& passphrase,
                             const std::optional<std::string>& certificate, bool plainRsaSha256);
    AuthResult authAgent(Role role, int agentFd);
    AuthResult authPassword(Role role, const std::string& password);
    // Starts or continues keyboard-interactive; a request comes back while the server asks.
    AuthResult authKbdInt(Role role, std::optional<KbdIntRequest>& request);
    void answerKbdInt(Role role, const std::vector<std::string>& answers);
    AuthResult authNone(Role role);
    // Opens direct-tcpip on the jump session and returns the descriptor the target speaks over.
    int openTunnel(const std::string& host, int port);
    void freeSession(Role role);
    // After sign-in: the session joins the event loop's polling and callbacks.
    void startServing(bool forwardAgent);

    struct Opened {
        quint64 id = 0;
        std::shared_ptr<SshChannelFlow> flow;
    };
    Opened openChannel(const ChannelOpen& request, std::vector<std::string>& rejected);
    void writeChannel(quint64 id, const QByteArray& bytes);
    void resizeChannel(quint64 id, int cols, int rows);
    void eofChannel(quint64 id);
    void closeChannel(quint64 id);
    void resumeChannel(quint64 id);
    // The consumer's pause: while held, the channel is not read (its window fills).
    void holdChannel(quint64 id, bool held);
    void sendPing();

    sftp_session_struct* sftp();
    void closeSftp();

  private:
    static QCoro::Task<void> relayAgentAnswer(std::weak_ptr<SshWorker> weak, quint64 id, QByteArray body,
                                              std::function<QCoro::Task<QByteArray>(QByteArray)> handler);
    static void postAgentAnswer(SshWorker& worker, quint64 id, QByteArray answer);
    SshWorker();
    struct Session;
    struct Channel;
    struct AgentChannel;
    struct Tunnel;
    void loop();
    void drainJobs(bool alive);
    void serviceTunnel();
    void checkPing();
    void checkAlive();
    Session& session(Role role);
    const Session& session(Role role) const;
    void endChannel(Channel& c, bool lost, const std::string& error = {});
    void handOver(Channel& c, const char* data, uint32_t len, bool isStderr);
    void takeKept(Channel& c);
    void freeAll();

    static int onChannelData(ssh_session_struct*, ssh_channel_struct*, void* data, uint32_t len, int isStderr,
                             void* user);
    static void onChannelClose(ssh_session_struct*, ssh_channel_struct*, void* user);
    static void onChannelEof(ssh_session_struct*, ssh_channel_struct*, void* user);
    static void onExitStatus(ssh_session_struct*, ssh_channel_struct*, int status, void* user);
    static void onExitSignal(ssh_session_struct*, ssh_channel_struct*, const char* signal, int core,
                             const char* errmsg, const char* lang, void* user);
    static ssh_channel_struct* onAgentChannelOpen(ssh_session_struct*, void* user);
    static int onAgentData(ssh_session_struct*, ssh_channel_struct*, void* data, uint32_t len, int isStderr,
                           void* user);
    static int onTunnelData(ssh_session_struct*, ssh_channel_struct*, void* data, uint32_t len, int isStderr,
                            void* user);

    std::shared_ptr<SshWorkerSinks> _sinks = std::make_shared<SshWorkerSinks>();
    std::mutex _jobsMutex;
    std::deque<std::function<void(SshWorker*)>> _jobs;
    int _wakeFd = -1;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _shutdownFds[2] = {-1, -1};
    bool _exited = false;

    ssh_event_struct* _event = nullptr;
    std::unique_ptr<Session> _sessions[2];
    std::unique_ptr<Tunnel> _tunnel;
    std::map<quint64, std::unique_ptr<Channel>> _channels;
    std::vector<std::unique_ptr<AgentChannel>> _agentChannels;
    sftp_session_struct* _sftp = nullptr;
    quint64 _nextChannel = 1;
    bool _forwardAgent = false;
    bool _pingPending = false;
    bool _lostReported = false;
    bool _serving = false;
};

}  // namespace halvo
