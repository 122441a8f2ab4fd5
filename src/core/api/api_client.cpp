#include "core/api/api_client.h"

#include "core/errors/user_message.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <coroutine>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string_view>

namespace halvo {

QString OfflineException::userSentence() const {
    return kOfflineSentence;
}

namespace {

using jsonread::boolean;
using jsonread::integer;
using jsonread::text;

bool isGateway(int status) {
    return (status >= 502 && status <= 504) || (status >= 520 && status <= 530);
}

OfflineException gatewayFailure(int status) {
    return OfflineException(QString::fromUtf8("The sync server answered with status %1.").arg(status));
}

std::string requiredText(const Json& object, const char* key) {
    const Json* value = jsonread::member(object, key);
    if (!value || !value->is_string()) throw FormatError(std::string("missing text member ") + key);
    return value->get<std::string>();
}

// The body in the charset the content type names when Qt knows it; else UTF-8 for JSON, Latin-1 otherwise.
QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mime = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts[i].trimmed();
        if (!param.toLower().startsWith("charset=")) continue;
        QByteArray name = param.mid(8).trimmed();
        if (name.size() >= 2 && name.startsWith('"') && name.endsWith('"'))
            name = name.mid(1, name.size() - 2);
        QStringDecoder decoder(name.constData());
        if (decoder.isValid()) return decoder.decode(body);
    }
    if (mime == "application/json") return QString::fromUtf8(body);
    return QString::fromLatin1(body);
}

std::optional<Json> parseJson(const QString& text) {
    Json value = Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// UTF-8 bodies are parsed in place, without two more copies of a large answer.
std::optional<Json> parseBody(const QByteArray& body, const QByteArray& contentType) {
    const QByteArray type = contentType.toLower();
    const bool declaredUtf8 = type.contains("charset=utf-8") || type.contains("charset=\"utf-8\"");
    const bool plainJson =
        type.split(';').value(0).trimmed() == "application/json" && !type.contains("charset=");
    if (declaredUtf8 || plainJson) {
        Json value =
            Json::parse(std::string_view(body.constData(), std::size_t(body.size())), nullptr, false);
        if (!value.is_discarded()) return value;
    }
    return parseJson(decodeBody(body, contentType));
}

// A server's own sentence, cut so that it fits a status line.
QString capped(QString text) {
    if (text.size() <= kMaxServerMessageChars) return text;
    qsizetype cut = kMaxServerMessageChars;
    if (text.at(cut - 1).isHighSurrogate()) --cut;
    text.truncate(cut);
    return text + QChar(0x2026);
}

const QString& kSessionExpired = kSessionExpiredMessage;

QString withoutTrailingSlashes(QString address) {
    while (address.endsWith('/')) address.chop(1);
    return address;
}

constexpr qint64 kReadSlice = 1024 * 1024;

// Collects a reply's body as it arrives and cuts it off at the time and size limits.
class ReplyReader : public QObject {
  public:
    ReplyReader(QNetworkReply* reply, std::chrono::milliseconds limit, qint64 maxBytes)
        : _reply(reply), _maxBytes(maxBytes) {
        // The network is read a slice at a time, so no single step copies a large answer.
        reply->setReadBufferSize(kReadSlice);
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, [this] {
            result.timedOut = true;
            if (_reply) _reply->abort();
        });
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { take(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { take(); });
        _timer.start(limit);
        take();
    }

    void take() {
        if (!_reply || result.tooLarge || result.timedOut) return;
        const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > _maxBytes) return refuse();
        if (length.isValid() && result.body.capacity() < length.toLongLong())
            result.body.reserve(length.toLongLong());
        // Never more than is there: read(n) sets aside n bytes first.
        const qint64 room = _maxBytes - result.body.size();
        result.body += _reply->read(std::min(_reply->bytesAvailable(), room + 1));
        if (result.body.size() > _maxBytes) refuse();
    }

    // The reply has finished: no deadline any more, and what is left is read.
    void finish() {
        _timer.stop();
        take();
    }

    ReplyReading result;

  private:
    void refuse() {
        result.tooLarge = true;
        result.body.clear();
        _reply->abort();
    }

    // The reply may be destroyed before its deadline (its client went away): never touched then.
    QPointer<QNetworkReply> _reply;
    qint64 _maxBytes;
    QTimer _timer;
};

struct LaterDelete {
    void operator()(QObject* object) const { object->deleteLater(); }
};

struct LaterDeleted {
    QPointer<QObject> object;
    ~LaterDeleted() {
        if (object) object->deleteLater();
    }
};

// A request body that can be read only once. Qt's HTTP stack sends a request again when its
// connection closes before an answer; for a request that changes something on the server that
// second copy may act a second time (or, for a password change, be refused because the first
// one did act). With this body the stack cannot resend: the reply fails instead, and the
// caller finds out what the server holds.
class OnceOnlyBody : public QIODevice {
  public:
    explicit OnceOnlyBody(QByteArray data) : _data(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return _data.size() - _at + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return _at >= _data.size() && QIODevice::bytesAvailable() == 0; }

  protected:
    qint64 readData(char* out, qint64 max) override {
        const qint64 n = std::min<qint64>(max, _data.size() - _at);
        if (n <= 0) return _at >= _data.size() ? -1 : 0;
        std::memcpy(out, _data.constData() + _at, std::size_t(n));
        _at += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QByteArray _data;
    qint64 _at = 0;
};

// A server answer with members of the wrong shape is as unreadable as one that is not JSON.
template <typename F>
auto readAnswer(F&& read) {
    try {
        return read();
    } catch (const FormatError&) {
        throw ApiException(kUnreadableReplyMessage);
    } catch (const Json::exception&) {
        throw ApiException(kUnreadableReplyMessage);
    }
}

// A revision an answer may carry: 0 up to `ceiling`.
std::int64_t revisionWithin(std::int64_t revision, std::int64_t ceiling) {
    if (revision < 0 || revision > ceiling) throw FormatError("revision out of range");
    return revision;
}

}  // namespace

AuthTokens AuthTokens::fromResponse(const Json& answer, std::int64_t nowMs) {
    AuthTokens tokens;
    tokens.accessToken = requiredText(answer, "access_token");
    tokens.refreshToken = requiredText(answer, "refresh_token");
    // Clamped: a huge value would overflow, a negative one would mean "already expired" for ever.
    const std::int64_t seconds =
        std::clamp<std::int64_t>(integer(answer, "expires_in", 900), 0, kMaxTokenLifetimeSeconds);
    tokens.expiresAt = nowMs + seconds * 1000;
    return tokens;
}

AuthTokens AuthTokens::fromJson(const Json& object) {
    if (!object.is_object()) throw FormatError("tokens are not an object");
    AuthTokens tokens;
    tokens.accessToken = requiredText(object, "access_token");
    tokens.refreshToken = requiredText(object, "refresh_token");
    const Json* expires = jsonread::member(object, "expires_at");
    if (!expires) throw FormatError("missing expires_at");
    tokens.expiresAt = jsonread::truncate(*expires, "expires_at");
    return tokens;
}

Json AuthTokens::toJson() const {
    return Json{{"access_token", accessToken}, {"refresh_token", refreshToken}, {"expires_at", expiresAt}};
}

RemoteItem RemoteItem::fromJson(const Json& object) {
    if (!object.is_object()) throw FormatError("remote item is not an object");
    RemoteItem item;
    item.id = requiredText(object, "id");
    item.ciphertext = text(object, "ciphertext");
    item.rev = integer(object, "rev", 0);
    item.deleted = boolean(object, "deleted", false);
    item.createdAt = integer(object, "created_at", 0);
    item.updatedAt = integer(object, "updated_at", 0);
    return item;
}

ServerCapabilities ServerCapabilities::fromJson(const Json& object) {
    return {boolean(object, "email_verification_required", false),
            boolean(object, "captcha_required", false)};
}

ServerSession ServerSession::fromJson(const Json& object) {
    if (!object.is_object()) throw FormatError("session is not an object");
    ServerSession session;
    session.id = requiredText(object, "id");
    session.deviceName = text(object, "device_name", "Unnamed device");
    session.platform = text(object, "platform", "unknown");
    session.lastSeenAt = integer(object, "last_seen_at", 0);
    session.current = boolean(object, "current", false);
    return session;
}

const QString kUnreadableReplyMessage = QStringLiteral("The server sent a response Halvo could not read.");

const QString kSessionExpiredMessage =
    QString::fromUtf8("This session expired. Sign in again to resume syncing.");

const QString kReplyTooLargeMessage =
    QString::fromUtf8("The server sent a response larger than Halvo accepts.");

QCoro::Task<ReplyReading> readReply(QNetworkReply* reply, std::chrono::milliseconds limit, qint64 maxBytes) {
    // Deleted later: an abort inside its own handler may finish the reply there.
    std::unique_ptr<ReplyReader, LaterDelete> reader(new ReplyReader(reply, limit, maxBytes));
    if (!reply->isFinished()) co_await qCoro(reply, &QNetworkReply::finished);
    reader->finish();
    co_return std::move(reader->result);
}

bool replyBroken(const QNetworkReply* reply) {
    const int error = reply->error();
    if (error == QNetworkReply::NoError) return false;
    // The stack wanted to send the request again after its connection closed unanswered.
    if (error == QNetworkReply::ContentReSendError) return true;
    // These stand for an HTTP status: an answer, which the status code decides.
    const bool statusError =
        (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
        (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError) ||
        error == QNetworkReply::ProtocolInvalidOperationError;
    return !statusError;
}

ApiClient::ApiClient(QString serverUrl, DeviceIdentity device, TokenCallback onTokens, Options options)
    : _serverUrl(std::move(serverUrl)),
      _device(std::move(device)),
      _onTokens(std::move(onTokens)),
      _options(std::move(options)),
      _http(std::make_unique<QNetworkAccessManager>()),
      _ownConnections(std::make_unique<QObject>()) {
    // Redirects would resend bodies and tokens to another address.
    _http->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiClient::~ApiClient() {
    *_alive = false;
}

std::int64_t ApiClient::_now() const {
    return _options.now ? _options.now() : QDateTime::currentMSecsSinceEpoch();
}

QString ApiClient::_base() const {
    QString base = _serverUrl;
    while (base.endsWith('/')) base.chop(1);
    return base;
}

void ApiClient::setTokens(std::optional<AuthTokens> tokens, std::optional<QString> issuedBy) {
    _tokensAddress = issuedBy ? withoutTrailingSlashes(*issuedBy) : _base();
    ++_session;
    _storeTokens(std::move(tokens));
}

void ApiClient::_storeTokens(std::optional<AuthTokens> tokens) {
    _tokens = std::move(tokens);
    if (_onTokens) _onTokens(_tokens);
}

bool ApiClient::_tokensBelongHere() const {
    return _tokens && _tokensAddress == _base();
}

void ApiClient::close() {
    _http->clearConnectionCache();
}

QNetworkRequest ApiClient::_request(const QString& path, bool authenticated) const {
    QNetworkRequest request(QUrl(_base() + QString::fromUtf8("/api/v1") + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
    request.setRawHeader("Accept", "application/json");
    if (authenticated && _tokensBelongHere()) {
        request.setRawHeader("Authorization",
                             QByteArray("Bearer ") + QByteArray::fromStdString(_tokens->accessToken));
    }
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

QCoro::Task<ApiClient::Response> ApiClient::_dispatch(QByteArray method, QString path,
                                                      std::optional<Json> body, bool authenticated) {
    if (method != "GET" && method != "POST" && method != "DELETE")
        throw std::logic_error("unsupported method " + method.toStdString());
    QNetworkRequest request = _request(path, authenticated);
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : QByteArray();
    QNetworkReply* reply = nullptr;
    // Anything but a GET may change something on the server (a refresh turns the refresh token
    // over, a code is used up), so it is sent exactly once: on a connection of its own, where no
    // earlier keep-alive connection can have closed under it, with a body that cannot be read
    // twice. Without an answer its outcome is unknown, and the caller asks the server.
    QNetworkAccessManager* own = nullptr;
    if (method == "GET") {
        reply = _http->get(request);
    } else {
        own = new QNetworkAccessManager(_ownConnections.get());
        own->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        request.setHeader(QNetworkRequest::ContentLengthHeader, payload.size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* device = new OnceOnlyBody(payload);
        reply = own->sendCustomRequest(request, method, device);
        device->setParent(reply);
    }
    // The reply (or its own connection, which holds it) goes when this ends; unless the client
    // went first and took its connections with it.
    LaterDeleted owner{own ? static_cast<QObject*>(own) : static_cast<QObject*>(reply)};
    const std::shared_ptr<bool> alive = _alive;
    auto readingReply = readReply(reply, _options.requestTimeout, _options.maxReplyBytes);
    ReplyReading reading = co_await readingReply;
    if (!*alive) co_await std::suspend_always();
    if (reading.timedOut) throw OfflineException(QString::fromUtf8("The request timed out."));
    if (reading.tooLarge) throw ApiException(kReplyTooLargeMessage);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || replyBroken(reply)) throw OfflineException(reply->errorString());
    co_return Response{status.toInt(), std::move(reading.body),
                       reply->header(QNetworkRequest::ContentTypeHeader).toByteArray()};
}

QCoro::Task<ApiClient::Response> ApiClient::_raw(QByteArray method, QString path, std::optional<Json> body,
                                                 bool authenticated, AfterRefresh afterRefresh) {
    // Tokens issued by another address are never sent here.
    if (authenticated && _tokens && !_tokensBelongHere()) throw ApiException(kSessionExpired);
    const std::uint64_t session = _session;
    if (authenticated && _tokens && _tokens->needsRefresh(_now())) co_await _refresh();
    const std::string sentWith = _tokens ? _tokens->accessToken : std::string();
    auto dispatching = _dispatch(method, path, body, authenticated);
    Response response = co_await dispatching;
    if (response.status == 401 && authenticated && _tokensBelongHere() && _session == session) {
        // Another request may already have refreshed while this one was on the way.
        if (_tokens->accessToken == sentWith) co_await _refresh();
        // Resent only within the session it was made in, never with another account's token.
        if (afterRefresh == AfterRefresh::resend && _session == session && _tokensBelongHere())
            response = co_await _dispatch(method, path, body, authenticated);
    }
    if (isGateway(response.status)) throw gatewayFailure(response.status);
    co_return response;
}

Json ApiClient::_decode(const Response& response) {
    std::optional<Json> value =
        response.body.isEmpty() ? Json::object() : parseBody(response.body, response.contentType);
    if (!value) throw ApiException(kUnreadableReplyMessage);
    if (response.status >= 200 && response.status <= 299) return std::move(*value);
    if (value->is_object()) {
        const Json* error = jsonread::member(*value, "error");
        if (error && error->is_object()) {
            const Json* message = jsonread::member(*error, "message");
            const QString text =
                message ? QString::fromStdString(jsonread::textForm(*message)).trimmed() : QString();
            // An empty sentence tells nobody anything: the status does.
            if (!text.isEmpty()) throw ApiException(capped(text), response.status);
        }
    }
    throw ApiException(QString::fromUtf8("The request failed with status %1.").arg(response.status),
                       response.status);
}

QCoro::Task<Json> ApiClient::_send(QByteArray method, QString path, std::optional<Json> body,
                                   bool authenticated, AfterRefresh afterRefresh) {
    auto requesting = _raw(std::move(method), std::move(path), std::move(body), authenticated, afterRefresh);
    Json value = _decode(co_await requesting);
    if (value.is_object()) co_return value;
    co_return Json{{"value", std::move(value)}};
}

QCoro::Task<Json> ApiClient::_sendList(QByteArray method, QString path, bool authenticated) {
    auto requesting = _raw(std::move(method), std::move(path), std::nullopt, authenticated);
    Json value = _decode(co_await requesting);
    if (value.is_array()) co_return value;
    co_return Json::array();
}

// One refresh at a time: later callers wait for the one in flight and share its outcome.
QCoro::Task<void> ApiClient::_refresh() {
    return _refreshing.run([this] { return _doRefresh(); });
}

QCoro::Task<void> ApiClient::_doRefresh() {
    if (!_tokensBelongHere() || _tokens->refreshToken.empty()) co_return;
    const std::string refreshToken = _tokens->refreshToken;
    Json body = Json{{"refresh_token", refreshToken}};
    auto dispatching =
        _dispatch(QByteArray("POST"), QString::fromUtf8("/auth/refresh"), std::move(body), false);
    const Response response = co_await dispatching;
    // A sign-out or a new sign-in while the refresh was on the way wins over its answer.
    if (!_tokens || _tokens->refreshToken != refreshToken) co_return;
    if (response.status == 200) {
        _storeTokens(readAnswer([&] { return AuthTokens::fromResponse(_decode(response), _now()); }));
        co_return;
    }
    if (isGateway(response.status)) throw gatewayFailure(response.status);
    setTokens(std::nullopt);
    throw ApiException(kSessionExpired);
}

void ApiClient::_keepTokens(const Json& answer) {
    setTokens(readAnswer([&] { return AuthTokens::fromResponse(answer, _now()); }));
}

QCoro::Task<AccountInfo> ApiClient::registerAccount(std::string email, NewAccountKeys keys,
                                                    std::optional<std::string> verificationToken) {
    Json body{{"email", email},
              {"verification_token", verificationToken ? Json(*verificationToken) : Json(nullptr)},
              {"master_password_hash", keys.masterPasswordHash},
              {"kdf", KdfParams().toJson()},
              {"kdf_salt", keys.kdfSalt},
              {"protected_vault_key", keys.protectedVaultKey},
              {"protected_private_key", keys.protectedPrivateKey},
              {"public_key", keys.publicKey},
              {"device", _device.toJson()}};
    auto sending = _send(QByteArray("POST"), QString::fromUtf8("/auth/register"), std::move(body), false);
    const Json answer = co_await sending;
    _keepTokens(answer);
    co_return readAnswer([&] { return AccountInfo::fromJson(answer.value("account", Json::object())); });
}

QCoro::Task<KdfParams> ApiClient::prelogin(std::string email) {
    Json body = Json{{"email", email}};
    auto sending = _send(QByteArray("POST"), QString::fromUtf8("/auth/prelogin"), std::move(body), false);
    const Json answer = co_await sending;
    co_return readAnswer([&] {
        KdfParams kdf = KdfParams::fromJson(answer.value("kdf", Json::object()));
        _kdfSalt = requiredText(answer, "kdf_salt");
        return kdf;
    });
}

QCoro::Task<AccountInfo> ApiClient::login(std::string hash, std::string email) {
    Json body{{"email", email}, {"master_password_hash", hash}, {"device", _device.toJson()}};
    auto sending = _send(QByteArray("POST"), QString::fromUtf8("/auth/login"), std::move(body), false);
    const Json answer = co_await sending;
    _keepTokens(answer);
    co_return readAnswer([&] { return AccountInfo::fromJson(answer.value("account", Json::object())); });
}

QCoro::Task<void> ApiClient::logout() {
    const std::string refreshToken = _tokensBelongHere() ? _tokens->refreshToken : std::string();
    setTokens(std::nullopt);
    if (refreshToken.empty()) co_return;
    try {
        Json body = Json{{"refresh_token", refreshToken}};
        auto dispatching =
            _dispatch(QByteArray("POST"), QString::fromUtf8("/auth/logout"), std::move(body), false);
        co_await dispatching;
    } catch (...) {
        // The device forgets its tokens whether or not the server heard about it.
    }
}

QCoro::Task<int> ApiClient::startEmailCode(std::string email, std::string humanCheckToken) {
    Json body{{"email", email}, {"purpose", "register"}, {"turnstile_token", humanCheckToken}};
    auto sending = _send(QByteArray("POST"), QString::fromUtf8("/auth/email/start"), std::move(body), false);
    const Json answer = co_await sending;
    co_return readAnswer([&] { return jsonread::integer32(answer, "expires_in", 600); });
}

QCoro::Task<std::string> ApiClient::verifyEmailCode(std::string code, std::string email) {
    Json body{{"email", email}, {"purpose", "register"}, {"code", code}};
    auto sending = _send(QByteArray("POST"), QString::fromUtf8("/auth/email/verify"), std::move(body), false);
    const Json answer = co_await sending;
    co_return readAnswer([&] { return text(answer, "verification_token"); });
}

QCoro::Task<std::map<std::string, std::int64_t>> ApiClient::pushItems(std::vector<PushRecord> records) {
    std::set<std::string> pushed;
    Json items = Json::array();
    for (PushRecord& record : records) {
        pushed.insert(record.id);
        items.push_back(Json{{"id", std::move(record.id)},
                             {"ciphertext", std::move(record.ciphertext)},
                             {"deleted", record.deleted}});
    }
    Json body = Json{{"items", std::move(items)}};
    auto sending = _send(QByteArray("POST"), QString::fromUtf8("/items"), std::move(body), true);
    const Json answer = co_await sending;
    co_return readAnswer([&] {
        std::map<std::string, std::int64_t> revisions;
        const Json* results = jsonread::member(answer, "results");
        if (!results) return revisions;
        if (!results->is_array()) throw FormatError("results is not a list");
        const std::int64_t ceiling = revisionWithin(
            jsonread::optionalInteger(answer, "revision").value_or(kMaxRevision), kMaxRevision);
        for (const Json& result : *results) {
            std::string id = requiredText(result, "id");
            const std::int64_t rev = revisionWithin(integer(result, "rev", 0), ceiling);
            // An answer speaks only for what was sent in it.
            if (pushed.count(id)) revisions[std::move(id)] = rev;
        }
        return revisions;
    });
}

std::shared_ptr<ApiClient::ParsedPage> ApiClient::_parsePage(Response response) {
    auto parsed = std::make_shared<ParsedPage>();
    try {
        // An empty 200 is no page: read as one it would send the device back to revision 0.
        if (response.status >= 200 && response.status <= 299 && response.body.isEmpty())
            throw ApiException(kUnreadableReplyMessage);
        const Json answer = _decode(response);
        if (!answer.is_object()) throw ApiException(kUnreadableReplyMessage);
        parsed->page = readAnswer([&] {
            SyncPage page;
            page.revision = revisionWithin(integer(answer, "revision", 0), kMaxRevision);
            const Json* items = jsonread::member(answer, "items");
            if (items) {
                if (!items->is_array()) throw FormatError("items is not a list");
                page.items.reserve(items->size());
                for (const Json& item : *items) {
                    page.items.push_back(RemoteItem::fromJson(item));
                    revisionWithin(page.items.back().rev, page.revision);
                }
            }
            return page;
        });
    } catch (...) {
        parsed->failure = std::current_exception();
    }
    return parsed;
}

QCoro::Task<SyncPage> ApiClient::sync(std::int64_t revision) {
    auto requesting =
        _raw(QByteArray("GET"), QString::fromUtf8("/sync?since=%1").arg(revision), std::nullopt, true);
    Response response = co_await requesting;
    // A whole vault can come in one page: it is parsed off the event loop.
    QFuture<std::shared_ptr<ParsedPage>> parsing =
        QtConcurrent::run(&ApiClient::_parsePage, std::move(response));
    std::shared_ptr<ParsedPage> parsed = co_await parsing;
    if (parsed->failure) std::rethrow_exception(parsed->failure);
    co_return std::move(parsed->page);
}

QCoro::Task<void> ApiClient::rekey(std::string currentHash, NewAccountKeys keys) {
    Json body{{"current_master_password_hash", currentHash},
              {"new_master_password_hash", keys.masterPasswordHash},
              {"new_kdf_salt", keys.kdfSalt},
              {"new_kdf", KdfParams().toJson()},
              {"new_protected_vault_key", keys.protectedVaultKey},
              {"new_protected_private_key", keys.protectedPrivateKey}};
    auto sending = _send(QByteArray("POST"), QString::fromUtf8("/account/rekey"), std::move(body), true,
                         AfterRefresh::fail);
    co_await sending;
}

QCoro::Task<void> ApiClient::deleteAccount(std::string hash) {
    Json body = Json{{"master_password_hash", hash}};
    auto sending =
        _send(QByteArray("DELETE"), QString::fromUtf8("/account"), std::move(body), true, AfterRefresh::fail);
    co_await sending;
}

QCoro::Task<std::vector<ServerSession>> ApiClient::listSessions() {
    auto listing = _sendList(QByteArray("GET"), QString::fromUtf8("/auth/sessions"), true);
    const Json list = co_await listing;
    co_return readAnswer([&] {
        std::vector<ServerSession> sessions;
        for (const Json& entry : list) sessions.push_back(ServerSession::fromJson(entry));
        return sessions;
    });
}

QCoro::Task<void> ApiClient::revokeSession(std::string id) {
    // The id is percent-encoded so that it can only ever name one path segment.
    const QString segment = QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(id)));
    auto sending =
        _send(QByteArray("DELETE"), QString::fromUtf8("/auth/sessions/") + segment, std::nullopt, true);
    co_await sending;
}

QCoro::Task<ServerCapabilities> ApiClient::capabilities() {
    // Its own connection: the health check must not queue behind the client's requests.
    QNetworkAccessManager http;
    http.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    QNetworkRequest request(QUrl(_base() + QString::fromUtf8("/health")));
    request.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = http.get(request);
    std::unique_ptr<QNetworkReply> owner(reply);
    const ReplyReading reading = co_await readReply(reply, _options.healthTimeout, _options.maxReplyBytes);
    if (reading.timedOut) throw OfflineException(QString::fromUtf8("The health check timed out."));
    const QString unreadable = QString::fromUtf8("The server answered with something unreadable.");
    if (reading.tooLarge) throw OfflineException(unreadable);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || replyBroken(reply)) throw OfflineException(reply->errorString());
    if (status.toInt() != 200)
        throw OfflineException(QString::fromUtf8("The server did not answer a health check."));
    std::optional<Json> value =
        parseBody(reading.body, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray());
    if (!value || !value->is_object()) {
        throw OfflineException(unreadable);
    }
    std::optional<ServerCapabilities> capabilities;
    try {
        capabilities = ServerCapabilities::fromJson(*value);
    } catch (const FormatError&) {
    }
    if (!capabilities) throw OfflineException(unreadable);
    co_return std::move(*capabilities);
}

}  // namespace halvo
