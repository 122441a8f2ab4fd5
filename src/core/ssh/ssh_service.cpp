#include "core/ssh/ssh_service.h"

#include "core/async/async.h"

#include "core/ssh/agent_bridge.h"
#include "core/ssh/in_app_agent.h"
#include "core/ssh/openssh_key_writer.h"
#include "core/ssh/private_key_import.h"
#include "core/ssh/proxy_dialer.h"
#include "core/ssh/ssh_agent_client.h"
#include "core/ssh/ssh_certificate.h"
#include "core/ssh/ssh_fingerprint.h"
#include "core/ssh/ssh_signing_key.h"
#include "core/ssh/ssh_wire.h"
#include "core/ssh/ssh_worker.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <QDateTime>
#include <QFuture>
#include <QPromise>
#include <QRegularExpression>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace halvo {

namespace {

using Role = SshWorker::Role;
using AuthResult = SshWorker::AuthResult;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

bool present(const std::optional<std::string>& text) {
    return text && std::any_of(text->begin(), text->end(), [](unsigned char c) { return !std::isspace(c); });
}

// Whether a private-key text is encrypted: a PEM encryption header, PKCS #8 encryption,
// or an openssh-key-v1 container whose cipher is not "none".
bool isEncryptedKeyText(const std::string& text) {
    if (text.find("ENCRYPTED") != std::string::npos) return true;
    const std::string begin = "-----BEGIN OPENSSH PRIVATE KEY-----";
    const size_t at = text.find(begin);
    if (at == std::string::npos) return false;
    const size_t end = text.find("-----END", at + begin.size());
    std::string body;
    for (char c : text.substr(at + begin.size(),
                              end == std::string::npos ? std::string::npos : end - at - begin.size())) {
        if (!std::isspace(static_cast<unsigned char>(c))) body += c;
    }
    const QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(body));
    const std::string_view magic("openssh-key-v1\0", 15);
    if (!raw.startsWith(QByteArray(magic.data(), 15))) return false;
    WireReader r(std::string_view(raw.constData() + 15, static_cast<size_t>(raw.size() - 15)));
    const auto cipher = r.string();
    return cipher && *cipher != "none";
}

struct KeyPlan {
    std::string privateKey;
    std::optional<std::string> passphrase;
    std::optional<std::string> certificate;
    bool plainRsa = false;
};

// Reads the private key once here so that a bad text or a mismatched certificate fails
// with its own sentence before anything is sent.
std::vector<KeyPlan> planKeys(const SshCredentials& c) {
    std::vector<KeyPlan> plans;
    if (!present(c.privateKey)) return plans;
    std::optional<std::string> passphrase = c.passphrase;
    if (passphrase && passphrase->empty()) passphrase.reset();
    if (const auto refusal = SshService::keyRefusal(*c.privateKey, passphrase)) throw SshFailure(*refusal);
    ssh_key key = nullptr;
    std::string warning;
    if (importPrivateKeyText(*c.privateKey, passphrase, &key, &warning) != SSH_OK) {
        const QString detail = warning.empty() ? QStringLiteral("libssh could not import the private key")
                                               : QString::fromStdString(warning);
        if (isEncryptedKeyText(*c.privateKey)) {
            throw SshFailure(QStringLiteral("This key needs its passphrase. Add it to the key in the vault."),
                             detail);
        }
        throw SshFailure(QStringLiteral("This key could not be read. Check that the whole file was pasted."),
                         detail);
    }
    const QByteArray keyBlob = sshKeyBlob(key);
    const bool rsa = ssh_key_type(key) == SSH_KEYTYPE_RSA;
    ssh_key_free(key);
    if (present(c.certificate)) {
        try {
            certificateForKey(keyBlob, qs(*c.certificate));
        } catch (const std::exception& e) {
            throw SshFailure(
                QStringLiteral(
                    "The certificate for this key could not be used. Check that it was issued for this key."),
                QString::fromUtf8(e.what()));
        }
        plans.push_back({*c.privateKey, passphrase, c.certificate, false});
    }
    plans.push_back({*c.privateKey, passphrase, std::nullopt, rsa});
    return plans;
}

// The in-app agent's keys: the sign-in key list, read again with our own reader because the
// agent signs outside libssh. A key only libssh can read is left out.
std::vector<InAppAgentKey> inAppAgentKeys(const std::vector<KeyPlan>& plans) {
    std::vector<InAppAgentKey> keys;
    for (const KeyPlan& plan : plans) {
        auto key = SshSigningKey::read(plan.privateKey, plan.passphrase.value_or(""));
        if (!key) continue;
        std::string blob =
            plan.certificate ? readCertificate(*plan.certificate).certificateBlob : key->publicBlob();
        keys.push_back({std::move(blob), std::move(*key)});
    }
    return keys;
}

// A failure before the host key arrived, already in the user's words.
struct TransportFailed {
    QString message;
    QString detail;
};

// Our sentence for what libssh reports before a host key is seen; its own words are the
// detail. `banner` tells a server that never spoke SSH from one that stopped later.
QString transportSentence(const QString& error, bool banner) {
    if (error.contains(QLatin1String("no match for method")))
        return QStringLiteral("The server and Halvo have no encryption method in common.");
    if (error.contains(QLatin1String("Protocol mismatch")) || error.contains(QLatin1String("banner")) ||
        error.contains(QLatin1String("protocol version")))
        return QStringLiteral("The server on that port does not speak SSH.");
    if (error.contains(QLatin1String("signature")) || error.contains(QLatin1String("verify")))
        return QStringLiteral("The server could not prove that it holds its host key.");
    if (error.startsWith(QLatin1String("Socket error")) ||
        error.contains(QLatin1String("SSH_MSG_DISCONNECT")))
        return banner ? QStringLiteral("The server closed the connection before sign in.")
                      : QStringLiteral("The server closed the connection before SSH started.");
    return QStringLiteral("The connection failed.");
}

struct HostKeyRefused {};
struct AuthDenied {
    QString detail;
};
struct SignInError {
    QString detail;
    bool closed = false;
};

// Coroutines below take it by raw pointer and hold a local reference: GCC 12 releases a
// shared_ptr parameter twice when the coroutine ends in an exception.
struct SignInContext : std::enable_shared_from_this<SignInContext> {
    std::shared_ptr<SshWorker> worker;
    Role role;
    std::string host;
    int port;
    SshCredentials credentials;
    std::vector<KeyPlan> keys;
    const SshConnectRequest* request;
    SshAgentClient* agent;
    std::vector<std::unique_ptr<AgentBridge>>* bridges;
    bool hostKeyAccepted = false;
    bool hostKeySeen = false;
    // A question (host key, sign-in prompt) is with the user.
    bool waitingForUser = false;
    // What the server was offered, for the sentence when it refuses them all.
    bool triedKey = false;
    bool triedAgent = false;
    bool triedPassword = false;
    bool cancelled = false;
};

// The sentence for a sign-in the server refused: what was offered, and only that.
QString refusalSentence(const SignInContext& ctx) {
    const bool password = ctx.triedPassword;
    if (ctx.triedAgent)
        return password ? QStringLiteral("The server refused every key in the SSH agent and that password.")
                        : QStringLiteral("The server refused every key in the SSH agent.");
    if (ctx.triedKey)
        return password ? QStringLiteral("The server refused that key and password.")
                        : QStringLiteral("The server refused that key.");
    if (password) return QStringLiteral("The server refused that password.");
    return QStringLiteral("The server accepts none of the ways of signing in that this host has.");
}

QCoro::Task<SignInError> errorOf(SshWorker* raw, Role role) {
    const std::shared_ptr<SshWorker> worker = raw->shared_from_this();
    SignInError error{QStringLiteral("the connection is closed"), true};
    try {
        auto job1 = [role](SshWorker& w) {
            return SignInError{QString::fromUtf8(w.lastError(role)), !w.isConnected(role)};
        };
        auto asking = worker->call(job1);
        error = co_await asking;
    } catch (const SshFailure&) {
    }
    co_return error;
}

// One sign-in attempt on the worker: true when it let the user in, false when it was
// refused; any other end throws the session's account of it. The caller awaits it at once,
// so `job` outlives it and is not copied into the coroutine.
template <typename Job>
QCoro::Task<bool> attemptSignIn(SignInContext* raw, const Job& job) {
    const std::shared_ptr<SignInContext> ctx = raw->shared_from_this();
    auto calling = ctx->worker->call(job);
    const AuthResult r = co_await calling;
    if (ctx->cancelled) throw DeadlinePassed{};
    if (r == AuthResult::error) {
        auto error = errorOf(ctx->worker.get(), ctx->role);
        const SignInError e = co_await std::move(error);
        throw e;
    }
    co_return r == AuthResult::success;
}

// The steps of one sign-in; returns the accepted host-key fingerprint.
QCoro::Task<std::string> signInSteps(SignInContext* raw) {
    const std::shared_ptr<SignInContext> ctx = raw->shared_from_this();
    auto worker = ctx->worker;
    const Role role = ctx->role;
    auto check = [ctx] {
        if (ctx->cancelled) throw DeadlinePassed{};
    };

    SshWorker::HostKeyInfo key;
    std::optional<QString> transportError;
    try {
        auto job2 = [role](SshWorker& w) { return w.connectSession(role); };
        key = co_await worker->call(job2);
    } catch (const SshFailure& f) {
        transportError = f.detail();
    }
    check();
    if (transportError) {
        auto bannerJob = [role](SshWorker& w) { return w.bannerReceived(role); };
        const bool banner = co_await worker->call(bannerJob);
        throw TransportFailed{transportSentence(*transportError, banner), *transportError};
    }
    ctx->hostKeySeen = true;
    const std::string pinKey = KnownHostPayload::keyFor(ctx->host, ctx->port);
    const auto pinned = ctx->request->knownHosts.find(pinKey);
    HostKeyVerdict verdict = HostKeyVerdict::unknown;
    if (pinned != ctx->request->knownHosts.end()) {
        verdict =
            pinned->second.fingerprint == key.fingerprint ? HostKeyVerdict::trusted : HostKeyVerdict::changed;
    }
    if (verdict != HostKeyVerdict::trusted) {
        HostKeyPrompt prompt{ctx->host, ctx->port, key.keyType, key.fingerprint, verdict, std::nullopt};
        if (pinned != ctx->request->knownHosts.end()) prompt.existing = pinned->second;
        ctx->waitingForUser = true;
        const bool ok = ctx->request->onHostKey ? co_await ctx->request->onHostKey(prompt) : false;
        ctx->waitingForUser = false;
        check();
        if (!ok) throw HostKeyRefused{};
        ctx->hostKeyAccepted = true;
        KnownHostPayload pin;
        pin.hostname = ctx->host;
        pin.port = ctx->port;
        pin.keyType = key.keyType;
        pin.fingerprint = key.fingerprint;
        pin.firstSeenAt = QDateTime::currentMSecsSinceEpoch();
        if (ctx->request->onTrust) co_await ctx->request->onTrust(pin);
        check();
    }
    ctx->hostKeyAccepted = true;

    // No co_return from inside a block here: GCC 12 then destroys that block's locals twice.
    bool done = false;
    for (const KeyPlan& plan : ctx->keys) {
        if (done) break;
        // Lambdas made inside coroutines capture only shared pointers: GCC 12 corrupts
        // strings captured by value there.
        auto p = std::make_shared<KeyPlan>(plan);
        auto job3 = [role, p](SshWorker& w) {
            return w.authPublicKey(role, p->privateKey, p->passphrase, p->certificate, p->plainRsa);
        };
        ctx->triedKey = true;
        auto trying = attemptSignIn(ctx.get(), job3);
        done = co_await trying;
    }
    if (!done && ctx->credentials.useAgent && ctx->agent) {
        auto bridge = std::make_unique<AgentBridge>(ctx->agent);
        AgentBridge* agentBridge = bridge.get();
        int fd = bridge->takeLibsshEnd();
        ctx->bridges->push_back(std::move(bridge));
        // A key whose signature the agent refused is skipped: libssh's agent sign-in then
        // starts again with the keys after it.
        bool again = true;
        while (again) {
            auto job4 = [role, fd](SshWorker& w) { return w.authAgent(role, fd); };
            fd = -1;
            ctx->triedAgent = true;
            const AuthResult r = co_await worker->call(job4);
            check();
            done = r == AuthResult::success;
            again = false;
            if (r == AuthResult::error) {
                auto error = errorOf(worker.get(), role);
                const SignInError e = co_await std::move(error);
                if (e.closed || !agentBridge->takeRefusal()) throw e;
                again = true;
            }
        }
    }
    if (!done && ctx->credentials.password) {
        auto jobPassword = [role, ctx](SshWorker& w) {
            return w.authPassword(role, *ctx->credentials.password);
        };
        ctx->triedPassword = true;
        auto trying = attemptSignIn(ctx.get(), jobPassword);
        done = co_await trying;
    }

    if (!done) {
        struct Step {
            AuthResult result;
            std::optional<SshWorker::KbdIntRequest> request;
        };
        bool storedPasswordUsed = false;
        auto job5 = [role](SshWorker& w) {
            Step s;
            s.result = w.authKbdInt(role, s.request);
            return s;
        };
        Step step = co_await worker->call(job5);
        check();
        bool askedAgain = false;
        while (step.result == AuthResult::partial && step.request) {
            const auto& prompts = step.request->prompts;
            std::optional<std::vector<std::string>> answers;
            const std::string& stored = ctx->credentials.password.value_or("");
            auto mentionsPassword = [](std::string text) {
                std::transform(text.begin(), text.end(), text.begin(),
                               [](unsigned char c) { return std::tolower(c); });
                return text.find("password") != std::string::npos;
            };
            if (prompts.empty()) {
                answers = std::vector<std::string>{};
            } else if (!storedPasswordUsed && !stored.empty() && prompts.size() == 1 && !prompts[0].first &&
                       mentionsPassword(prompts[0].second)) {
                storedPasswordUsed = true;
                answers = std::vector<std::string>{stored};
            } else if (ctx->request->prompter) {
                AuthPrompt prompt{step.request->name, step.request->instruction, {}};
                for (const auto& [echo, text] : prompts) prompt.prompts.push_back({echo, text});
                ctx->waitingForUser = true;
                answers = co_await ctx->request->prompter(prompt);
                ctx->waitingForUser = false;
                check();
            }
            if (!answers) break;
            if (answers->size() != prompts.size()) {
                throw SignInError{QStringLiteral("the answers do not match the questions asked"), false};
            }
            // An answer to a question is a password as far as the user is concerned.
            if (!prompts.empty()) ctx->triedPassword = true;
            auto a = std::make_shared<std::vector<std::string>>(std::move(*answers));
            auto job6 = [role, a](SshWorker& w) {
                w.answerKbdInt(role, *a);
                Step s;
                s.result = w.authKbdInt(role, s.request);
                return s;
            };
            step = co_await worker->call(job6);
            check();
            // A refused stored password does not end the sign-in: the server's next request,
            // from a new round, goes to the user.
            if (step.result == AuthResult::denied && storedPasswordUsed && !askedAgain &&
                ctx->request->prompter) {
                askedAgain = true;
                step = co_await worker->call(job5);
                check();
            }
        }
        done = step.result == AuthResult::success;
        if (step.result == AuthResult::error) {
            auto error = errorOf(worker.get(), role);
            const SignInError e = co_await std::move(error);
            if (e.closed) throw e;
        }
        if (!done) {
            auto job7 = [role](SshWorker& w) { return w.authNone(role); };
            done = co_await worker->call(job7) == AuthResult::success;
            check();
        }
    }
    if (!done) {
        auto error = errorOf(worker.get(), role);
        const SignInError e = co_await std::move(error);
        if (e.closed) throw e;
        throw AuthDenied{e.detail};
    }
    co_return key.fingerprint;
}

// Signs in over an open transport (the descriptor is handed to libssh) within the deadline.
QCoro::Task<std::string> signIn(SignInContext* raw, int fd) {
    const std::shared_ptr<SignInContext> ctx = raw->shared_from_this();
    auto worker = ctx->worker;
    const SshCredentials& c = ctx->credentials;
    auto job8 = [ctx, fd](SshWorker& w) {
        w.createSession(ctx->role, fd, ctx->host, ctx->port, ctx->credentials.username);
    };
    co_await worker->call(job8);
    std::optional<SshFailure> failure;
    std::optional<std::string> accepted;
    bool timedOut = false;
    try {
        if (c.useAgent && ctx->agent) {
            const std::vector<AgentIdentity> ids = co_await ctx->agent->identities();
            if (ids.empty()) {
                throw SshFailure(
                    QStringLiteral("The SSH agent on this device holds no keys. Add one with ssh-add, or "
                                   "choose a key from the vault."));
            }
        }
        const std::function<void()> onTimeout = [ctx] {
            ctx->cancelled = true;
            ctx->worker->abortSession(ctx->role);
        };
        auto inner = signInSteps(ctx.get());
        auto steps = withDeadline(std::move(inner), ctx->request->deadlines.signIn, onTimeout);
        accepted = co_await std::move(steps);
    } catch (const DeadlinePassed&) {
        timedOut = true;
    } catch (const TransportFailed& e) {
        failure = SshFailure(e.message, e.detail);
    } catch (const AuthDenied& e) {
        failure = SshFailure(refusalSentence(*ctx), e.detail);
    } catch (const HostKeyRefused&) {
        failure = SshFailure(QStringLiteral("The connection stopped because the host key was not accepted."));
    } catch (const SignInError& e) {
        if (e.closed && ctx->hostKeyAccepted)
            failure = SshFailure(QStringLiteral("The connection closed during sign in."), e.detail);
        else
            failure = SshFailure(QStringLiteral("The connection failed."), e.detail);
    }
    if (accepted) co_return std::move(*accepted);
    if (timedOut) {
        // Say what the limit caught: a server that never spoke SSH, a question the user
        // left open, or a server that went quiet.
        bool banner = true;
        if (!ctx->hostKeySeen) {
            try {
                auto bannerJob = [role = ctx->role](SshWorker& w) { return w.bannerReceived(role); };
                banner = co_await worker->call(bannerJob);
            } catch (const SshFailure&) {
            }
        }
        if (!banner)
            failure = SshFailure(QStringLiteral("The server accepted the connection but never started SSH."));
        else if (ctx->waitingForUser)
            failure = SshFailure(
                QStringLiteral("The sign in stopped because the question was not answered in time."));
        else
            failure = SshFailure(QStringLiteral("The server stopped responding during sign in."));
    }
    // Thrown outside the handlers: GCC 12 destroys a coroutine's locals twice when it throws
    // from inside a catch block.
    throw *failure;
}

// The numeric address of a connected socket's peer.
std::optional<QString> peerAddressOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw =
        address.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&address)->sin_addr);
    if (!::inet_ntop(address.ss_family, raw, text, sizeof text)) return std::nullopt;
    return QString::fromLatin1(text);
}

// Dialling runs on the worker (it blocks); failures come back as SshFailure.
QFuture<int> dial(SshWorker& worker, const std::string& host, int port, const HostProxy& proxy,
                  const SshDeadlines& deadlines) {
    return worker.call([host, port, proxy, deadlines](SshWorker&) {
        if (!proxy.isSet()) {
            try {
                return dialTcp(host, port, deadlines.tcpConnect);
            } catch (const SocketError& e) {
                throw SshFailure("No route to " + qs(host) + " on port " + QString::number(port) + ".",
                                 QString::fromUtf8(e.what()));
            }
        }
        auto orNone = [](const std::string& s) {
            return s.empty() ? std::nullopt : std::optional<std::string>(s);
        };
        try {
            return connectThroughProxy(
                proxy.kind == HostProxyKind::http ? ProxyKind::http : ProxyKind::socks5,
                orNone(proxy.password), proxy.host, proxy.port, host, port, orNone(proxy.username),
                deadlines.tcpConnect, deadlines.proxyHandshake);
        } catch (const ProxyFailure& f) {
            throw SshFailure(f.message());
        }
    });
}

}  // namespace

QCoro::Task<std::unique_ptr<SshConnection>> SshService::connect(SshConnectRequest request) {
    const bool agentRequired =
        request.credentials.useAgent || (request.jump && request.jump->credentials.useAgent);
    std::unique_ptr<SshAgentClient> agent;
    std::optional<SshFailure> noAgent;
    if (agentRequired || request.options.forwardAgent) {
        try {
            agent = co_await SshAgentClient::connect();
        } catch (const AgentFailure& e) {
            if (agentRequired) {
                noAgent = SshFailure(
                    QStringLiteral(
                        "No SSH agent is running on this device. Start one, or choose a key from the vault."),
                    e.text());
            }
        }
    }
    if (noAgent) throw *noAgent;

    auto worker = SshWorker::start();
    std::vector<std::unique_ptr<AgentBridge>> bridges;
    std::optional<QString> peerAddress;
    std::exception_ptr error;
    std::unique_ptr<SshConnection> connection;
    try {
        // Reading a key derives it from its passphrase, which can take seconds: on the worker.
        auto targetCredentials = std::make_shared<SshCredentials>(request.credentials);
        auto planTarget = [targetCredentials](SshWorker&) { return planKeys(*targetCredentials); };
        std::vector<KeyPlan> targetKeys = co_await worker->call(planTarget);
        std::vector<KeyPlan> jumpKeys;
        if (request.jump) {
            auto jumpCredentials = std::make_shared<SshCredentials>(request.jump->credentials);
            auto planJump = [jumpCredentials](SshWorker&) { return planKeys(*jumpCredentials); };
            jumpKeys = co_await worker->call(planJump);
        }
        auto context = [&](Role role, const std::string& host, int port, const SshCredentials& credentials,
                           std::vector<KeyPlan>& keys) {
            auto ctx = std::make_shared<SignInContext>();
            ctx->worker = worker;
            ctx->role = role;
            ctx->host = host;
            ctx->port = port;
            ctx->credentials = credentials;
            ctx->keys = std::move(keys);
            ctx->request = &request;
            ctx->agent = agent.get();
            ctx->bridges = &bridges;
            return ctx;
        };
        auto target = context(Role::target, request.host, request.port, request.credentials, targetKeys);
        int fd;
        if (request.jump) {
            const SshJumpTarget& j = *request.jump;
            auto jump = context(Role::jump, j.hostname, j.port, j.credentials, jumpKeys);
            // Coroutine calls with by-value arguments stay out of co_await expressions: GCC 12
            // destroys such arguments twice there.
            const int jumpFd = co_await dial(*worker, j.hostname, j.port, j.options.proxy, request.deadlines);
            auto jumpSignIn = signIn(jump.get(), jumpFd);
            co_await std::move(jumpSignIn);
            // Under the sign-in deadline: a jump host that cannot reach the target would
            // otherwise hold the session for as long as libssh's own timeout.
            auto job9 = [target](SshWorker& w) { return w.openTunnel(target->host, target->port); };
            auto opening = [](QFuture<int> future) -> QCoro::Task<int> { co_return co_await future; };
            auto openingTask = opening(worker->call(job9));
            const std::function<void()> onTunnelTimeout = [worker] { worker->abortSession(Role::jump); };
            auto tunnel = withDeadline(std::move(openingTask), request.deadlines.signIn, onTunnelTimeout);
            bool tunnelTimedOut = false;
            try {
                fd = co_await std::move(tunnel);
            } catch (const DeadlinePassed&) {
                tunnelTimedOut = true;
            }
            if (tunnelTimedOut)
                throw SshFailure(QStringLiteral("The server stopped responding during sign in."));
        } else {
            fd = co_await dial(*worker, request.host, request.port, request.options.proxy, request.deadlines);
            if (!request.options.proxy.isSet()) peerAddress = peerAddressOf(fd);
        }
        auto targetSignIn = signIn(target.get(), fd);
        const std::string fingerprint = co_await std::move(targetSignIn);

        // Forwarding relays to the local agent; without one the in-app agent serves the vault
        // key; with neither no forwarding request is sent.
        std::function<QCoro::Task<QByteArray>(QByteArray)> handler;
        if (request.options.forwardAgent && agent) {
            SystemAgentForwarder forwarder(agent.get());
            handler = [forwarder](QByteArray body) mutable {
                return forwarder.handleRequest(std::move(body));
            };
        } else if (request.options.forwardAgent && !target->keys.empty()) {
            // On the worker: an encrypted key's passphrase stretching is slow.
            auto plans = std::make_shared<std::vector<KeyPlan>>(target->keys);
            auto job11 = [plans](SshWorker&) { return inAppAgentKeys(*plans); };
            std::vector<InAppAgentKey> keys = co_await worker->call(job11);
            if (!keys.empty()) handler = inAppAgent(std::move(keys));
        }
        const bool forward = bool(handler);
        worker->sinks()->agentHandler = std::move(handler);
        auto job10 = [forward](SshWorker& w) { w.startServing(forward); };
        co_await worker->call(job10);
        connection.reset(new SshConnection(worker, std::move(agent), request.jump.has_value(),
                                           request.options.keepAliveSeconds, fingerprint));
        connection->_bridges = std::move(bridges);
        connection->_peerAddress = peerAddress;
        connection->_forwardAgent = forward;
    } catch (...) {
        error = std::current_exception();
    }
    if (connection) co_return connection;
    worker->stop();
    bridges.clear();
    if (agent) agent->close();
    std::rethrow_exception(error);
}

std::optional<std::string> SshService::fingerprintOfPublicKey(std::string_view line) {
    const QStringList fields = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()))
                                   .trimmed()
                                   .split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (fields.size() < 2) return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(fields[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return sshFingerprint(*decoded).toStdString();
}

std::optional<QString> SshService::keyRefusal(const std::string& privateKey,
                                              const std::optional<std::string>& passphrase) {
    return privateKeyRefusal(privateKey, passphrase);
}

std::optional<std::string> SshService::derivePublicKey(const std::string& privateKey,
                                                       const std::string& comment,
                                                       const std::optional<std::string>& passphrase) {
    return publicKeyLineOf(privateKey, comment, passphrase);
}

}  // namespace halvo
