#pragma once
// The device's only way to the account server: JSON over HTTP(S) with bearer tokens and refresh.
#include "core/async/async.h"
#include "core/crypto/vault_crypto.h"
#include "core/errors/failure.h"
#include "core/storage/account_info.h"
#include "core/storage/kdf_params.h"
#include "models/json.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace halvo {

// The server answered and refused; the message is the sentence to show.
class ApiException : public SentenceFailure {
  public:
    using SentenceFailure::SentenceFailure;
    ApiException(QString message, int status) : SentenceFailure(std::move(message)), _status(status) {}
    // The refusing answer's HTTP status; 0 when the failure was not a status (an unreadable answer).
    int status() const { return _status; }

  private:
    int _status = 0;
};

// The server could not be reached, or answered like an unreachable one. The message says why;
// forms show a fixed sentence for it.
class OfflineException : public SentenceFailure {
  public:
    using SentenceFailure::SentenceFailure;
    const char* what() const noexcept override { return "Halvo could not reach the sync server."; }
    QString userSentence() const override;
};

struct DeviceIdentity {
    std::string id;
    std::string name;
    std::string platform;
    Json toJson() const { return Json{{"id", id}, {"name", name}, {"platform", platform}}; }
};

struct AuthTokens {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresAt = 0;  // ms since the epoch

    // From a server answer; expiresAt = now + "expires_in" (default 900) seconds. Throws FormatError.
    static AuthTokens fromResponse(const Json& answer, std::int64_t nowMs);
    // The stored form; all three members are required. Throws FormatError.
    static AuthTokens fromJson(const Json& object);
    Json toJson() const;
    bool needsRefresh(std::int64_t nowMs) const { return nowMs > expiresAt - 60'000; }
};

struct RemoteItem {
    std::string id;
    std::string ciphertext;
    std::int64_t rev = 0;
    bool deleted = false;
    std::int64_t createdAt = 0;
    std::int64_t updatedAt = 0;
    static RemoteItem fromJson(const Json& object);
};

struct SyncPage {
    std::int64_t revision = 0;
    std::vector<RemoteItem> items;
};

struct ServerCapabilities {
    bool emailVerificationRequired = false;
    bool captchaRequired = false;
    static ServerCapabilities fromJson(const Json& object);
};

struct ServerSession {
    std::string id;
    std::string deviceName = "Unnamed device";
    std::string platform = "unknown";
    std::int64_t lastSeenAt = 0;
    bool current = false;
    static ServerSession fromJson(const Json& object);
};

// One item as sent by a push: an empty ciphertext for a deleted item.
struct PushRecord {
    std::string ciphertext;
    bool deleted = false;
    std::string id;
};

// The largest answer the client reads; a larger one fails with kReplyTooLargeMessage.
inline constexpr qint64 kMaxReplyBytes = 64 * 1024 * 1024;
// Error texts from the server are cut to this many characters before they are shown.
inline constexpr qsizetype kMaxServerMessageChars = 300;
// "expires_in" is clamped to this many seconds.
inline constexpr std::int64_t kMaxTokenLifetimeSeconds = 30 * 24 * 3600;

extern const QString kReplyTooLargeMessage;
// The sentence for a session the server no longer honours (or tokens this device no longer holds).
extern const QString kSessionExpiredMessage;
// The sentence for an answer that is not what the request asked for.
extern const QString kUnreadableReplyMessage;

// The highest revision an answer may carry: past 2^53 JSON numbers stop being exact, and one
// such revision would hold an item above every later honest one.
inline constexpr std::int64_t kMaxRevision = (std::int64_t(1) << 53) - 1;

// Deadlines, limits and the clock, replaceable in tests.
struct ApiOptions {
    std::chrono::milliseconds requestTimeout{30'000};
    std::chrono::milliseconds healthTimeout{15'000};
    qint64 maxReplyBytes = kMaxReplyBytes;
    std::function<std::int64_t()> now;  // ms since the epoch; the system clock when empty
};

class ApiClient {
  public:
    using TokenCallback = std::function<void(const std::optional<AuthTokens>&)>;

    using Options = ApiOptions;

    ApiClient(QString serverUrl, DeviceIdentity device, TokenCallback onTokens, Options options = {});
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const QString& serverUrl() const { return _serverUrl; }
    void setServerUrl(QString url) { _serverUrl = std::move(url); }
    const DeviceIdentity& device() const { return _device; }

    // POST /auth/register ("register" is a C++ keyword).
    QCoro::Task<AccountInfo> registerAccount(std::string email, NewAccountKeys keys,
                                             std::optional<std::string> verificationToken);
    QCoro::Task<KdfParams> prelogin(std::string email);
    // The account salt that the last prelogin returned.
    const std::string& kdfSalt() const { return _kdfSalt; }
    QCoro::Task<AccountInfo> login(std::string masterPasswordHash, std::string email);
    QCoro::Task<void> logout();
    QCoro::Task<int> startEmailCode(std::string email, std::string humanCheckToken);
    QCoro::Task<std::string> verifyEmailCode(std::string code, std::string email);
    // The revisions the answer gives to the records of this push (others are ignored).
    // Refused as unreadable: a revision below 0, above kMaxRevision or above the answer's own.
    QCoro::Task<std::map<std::string, std::int64_t>> pushItems(std::vector<PushRecord> records);
    // Refused as unreadable: an answer that is not a JSON object, a revision below 0 or above
    // kMaxRevision, an item revision below 0 or above the page's.
    QCoro::Task<SyncPage> sync(std::int64_t revision);
    QCoro::Task<void> rekey(std::string currentHash, NewAccountKeys keys);
    QCoro::Task<void> deleteAccount(std::string masterPasswordHash);
    QCoro::Task<std::vector<ServerSession>> listSessions();
    QCoro::Task<void> revokeSession(std::string id);
    QCoro::Task<ServerCapabilities> capabilities();

    const std::optional<AuthTokens>& tokens() const { return _tokens; }
    bool hasTokens() const { return _tokens.has_value(); }
    // Tokens belong to the address that issued them: the current address, or `issuedBy`.
    // They are never sent anywhere else.
    void setTokens(std::optional<AuthTokens> tokens, std::optional<QString> issuedBy = std::nullopt);
    // Changes with every sign-in, registration, sign-out and setTokens, not with a refresh:
    // an answer that arrives under another session belongs to nobody.
    std::uint64_t session() const { return _session; }
    void close();

  private:
    struct Response {
        int status = 0;
        QByteArray body;
        QByteArray contentType;
    };

    std::int64_t _now() const;
    QString _base() const;
    QNetworkRequest _request(const QString& path, bool authenticated) const;
    QCoro::Task<Response> _dispatch(QByteArray method, QString path, std::optional<Json> body,
                                    bool authenticated);
    // Whether a request refused with 401 is sent again once the tokens are refreshed. A 401 says
    // the server did nothing, but a change guarded by the master password (its hash in the body)
    // is never sent twice.
    enum class AfterRefresh { resend, fail };
    QCoro::Task<Response> _raw(QByteArray method, QString path, std::optional<Json> body, bool authenticated,
                               AfterRefresh afterRefresh = AfterRefresh::resend);
    static Json _decode(const Response& response);
    struct ParsedPage {
        SyncPage page;
        std::exception_ptr failure;
    };
    static std::shared_ptr<ParsedPage> _parsePage(Response response);
    QCoro::Task<Json> _send(QByteArray method, QString path, std::optional<Json> body, bool authenticated,
                            AfterRefresh afterRefresh = AfterRefresh::resend);
    QCoro::Task<Json> _sendList(QByteArray method, QString path, bool authenticated);
    QCoro::Task<void> _refresh();
    QCoro::Task<void> _doRefresh();
    void _keepTokens(const Json& answer);
    void _storeTokens(std::optional<AuthTokens> tokens);
    bool _tokensBelongHere() const;

    QString _serverUrl;
    DeviceIdentity _device;
    TokenCallback _onTokens;
    Options _options;
    std::unique_ptr<QNetworkAccessManager> _http;
    // Parent of the connections made for one request each; they go with the client.
    std::unique_ptr<QObject> _ownConnections;
    // Cleared when the client goes: a reply that ends as its connection is torn down then
    // resumes nothing.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
    std::optional<AuthTokens> _tokens;
    QString _tokensAddress;
    std::uint64_t _session = 0;
    SingleFlight<void> _refreshing;
    std::string _kdfSalt;
};

// Reads a reply to its end, aborting it after the time limit or once its body passes
// `maxBytes`. The deadline is a precise timer: a coarse one may fire 5% early.
struct ReplyReading {
    bool timedOut = false;
    bool tooLarge = false;
    QByteArray body;
};
QCoro::Task<ReplyReading> readReply(QNetworkReply* reply, std::chrono::milliseconds limit, qint64 maxBytes);

// A connection that broke before the answer was complete (closed mid-body, reset, TLS):
// what arrived is not an answer.
bool replyBroken(const QNetworkReply* reply);

}  // namespace halvo
