/*
 * Serves a small HTTP/1.1 account and vault API on localhost for tests, keeping accounts,
 * sessions, tokens, e-mail codes and items in memory. _onConnection wires each socket to _onData,
 * which parses complete requests out of a per-socket buffer and passes each to _handle. _handle
 * logs the request, applies the first matching fault, and then writes a canned answer, streams,
 * delays, holds, or calls _route, whose handlers read and change the shared maps. Test-side calls
 * such as putItem, expireAccessTokens and addFault change the same state between requests. A held
 * reply waits for releaseHeld and a delayed one for its timer; meanwhile later requests on that
 * socket stay buffered.
 */
#include "support/fake_account_server.h"
#include "models/json.h"

#include <QDateTime>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace halvo::test {

namespace {

// Socket property names: kBuffer keeps bytes not yet parsed between readyRead calls, and kBusy
// stops parsing while a reply on that socket is outstanding, so answers leave in request order.
constexpr const char* kBuffer = "halvoBuffer";
constexpr const char* kBusy = "halvoBusy";

std::int64_t nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// 24 random bytes as 48 hex characters, used for access, refresh, verification and human-check
// tokens.
std::string randomToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes.toHex().toStdString();
}

QByteArray dump(const Json& value) {
    return QByteArray::fromStdString(value.dump());
}

QByteArray errorBody(const std::string& message) {
    return dump(Json{{"error", {{"message", message}}}});
}

// Returns the string under key, or empty text when the key is missing or not a string, so handlers
// can compare without type checks.
std::string text(const Json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The reason phrase for the status line; codes not listed here, such as 400, 403 and 409, get
// "Status".
const char* reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 302:
            return "Found";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        default:
            return "Status";
    }
}

}  // namespace

FakeAccountServer::FakeAccountServer(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &FakeAccountServer::_onConnection);
}

FakeAccountServer::~FakeAccountServer() = default;

// Listens on localhost only and returns the port actually bound, which differs from the argument
// when that is 0; returns 0 on failure.
quint16 FakeAccountServer::start(quint16 port) {
    if (!_server.listen(QHostAddress::LocalHost, port)) return 0;
    return _server.serverPort();
}

QString FakeAccountServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(_server.serverPort());
}

void FakeAccountServer::addFault(Fault fault) {
    _faults.push_back(std::move(fault));
}
void FakeAccountServer::clearFaults() {
    _faults.clear();
}

// The held replies are moved out first because sending one resumes parsing on its socket, which
// can hold new requests; those wait for the next call instead of being sent in this one.
void FakeAccountServer::releaseHeld() {
    std::vector<std::function<void()>> held = std::move(_held);
    _held.clear();
    for (auto& send : held) send();
}

// times caps how many matching requests the fault takes; 0 keeps it in place for good.
FakeAccountServer::Fault FakeAccountServer::status(int code, QString path, int times) {
    Fault f;
    f.status = code;
    f.path = std::move(path);
    f.times = times;
    return f;
}

FakeAccountServer::Fault FakeAccountServer::errorMessage(int code, const std::string& message, QString path,
                                                         int times) {
    Fault f = status(code, std::move(path), times);
    f.body = errorBody(message);
    return f;
}

// Passes the request through to the real handler, but answers only after ms milliseconds.
FakeAccountServer::Fault FakeAccountServer::delayed(int ms, QString path) {
    Fault f;
    f.path = std::move(path);
    f.delayMs = ms;
    f.passThrough = true;
    return f;
}

// Passes the request through, but the answer waits until releaseHeld.
FakeAccountServer::Fault FakeAccountServer::held(QString path) {
    Fault f;
    f.path = std::move(path);
    f.hold = true;
    f.passThrough = true;
    return f;
}

// Passes the request through, then lets rewrite change the parsed answer, with the parsed request
// as the second argument.
FakeAccountServer::Fault FakeAccountServer::rewriting(
    QString path, std::function<void(Json& answer, const Json& request)> rewrite, int times) {
    Fault f;
    f.path = std::move(path);
    f.times = times;
    f.passThrough = true;
    f.rewrite = std::move(rewrite);
    return f;
}

// Carries out the request's action first, then answers with code instead of the real reply; a code
// of 0 closes the connection with no answer.
FakeAccountServer::Fault FakeAccountServer::afterActing(int code, QString path, int times) {
    Fault f = status(code, std::move(path), times);
    f.actFirst = true;
    return f;
}

// The account must exist, since it is looked up with at rather than find.
Json FakeAccountServer::accountRecord(const std::string& email) const {
    return _accountJson(_accounts.at(email));
}

void FakeAccountServer::setCapabilities(bool emailVerificationRequired, bool captchaRequired) {
    _emailVerificationRequired = emailVerificationRequired;
    _captchaRequired = captchaRequired;
}

void FakeAccountServer::setAccessTokenLifetime(int seconds) {
    _accessLifetime = seconds;
}

// Every access token fails on its next use and the client must refresh; refresh tokens are
// untouched.
void FakeAccountServer::expireAccessTokens() {
    for (auto& [token, access] : _access) access.expiresAt = 0;
}

std::optional<std::string> FakeAccountServer::lastEmailCode(const std::string& email) const {
    auto it = _codes.find(email);
    if (it == _codes.end()) return std::nullopt;
    return it->second;
}

bool FakeAccountServer::hasAccount(const std::string& email) const {
    return _accounts.count(email) > 0;
}

std::int64_t FakeAccountServer::vaultRevision(const std::string& email) const {
    auto it = _accounts.find(email);
    return it == _accounts.end() ? 0 : it->second.revision;
}

std::optional<FakeAccountServer::Item> FakeAccountServer::item(const std::string& email,
                                                               const std::string& id) const {
    auto it = _accounts.find(email);
    if (it == _accounts.end()) return std::nullopt;
    auto found = it->second.items.find(id);
    if (found == it->second.items.end()) return std::nullopt;
    return found->second;
}

// Writes an item as a client push would, creating it if needed: the creation time is kept once
// set, an updatedAt of 0 means now, and the account revision goes up by one and becomes the item's
// rev.
void FakeAccountServer::putItem(const std::string& email, const std::string& id,
                                const std::string& ciphertext, bool deleted, std::int64_t updatedAt) {
    Account& account = _accounts.at(email);
    Item& item = account.items[id];
    const std::int64_t now = nowMs();
    if (item.createdAt == 0) item.createdAt = now;
    item.ciphertext = ciphertext;
    item.deleted = deleted;
    item.updatedAt = updatedAt ? updatedAt : now;
    item.rev = ++account.revision;
}

int FakeAccountServer::sessionCount(const std::string& email) const {
    auto it = _accounts.find(email);
    return it == _accounts.end() ? 0 : int(it->second.sessions.size());
}

// Compares the path only, without the query.
int FakeAccountServer::count(const QString& path) const {
    return int(
        std::count_if(_requests.begin(), _requests.end(), [&](const Request& r) { return r.path == path; }));
}

// _open counts connections that have not yet disconnected; each socket deletes itself on
// disconnect.
void FakeAccountServer::_onConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        ++_open;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onData(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { --_open; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// Minimal HTTP/1.1: one request at a time per connection, bodies by Content-Length.
void FakeAccountServer::_onData(QTcpSocket* socket) {
    // Bytes left unparsed by earlier reads come first.
    QByteArray buffer = socket->property(kBuffer).toByteArray() + socket->readAll();
    while (!socket->property(kBusy).toBool()) {
        const int headerEnd = buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) break;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        // A request line with fewer than two words cannot be served, so the connection is dropped.
        if (requestLine.size() < 2) {
            socket->abort();
            return;
        }
        Request request;
        request.method = requestLine[0];
        const QUrl target(QString::fromLatin1(requestLine[1]));
        // Path and query are kept percent-encoded, so routes compare against the encoded text.
        request.path = target.path(QUrl::FullyEncoded);
        request.query = target.query(QUrl::FullyEncoded);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const int colon = line.indexOf(':');
            if (colon < 0) continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            // Only Content-Length and Authorization are used, and header names are compared in
            // lower case.
            if (name == "content-length") length = value.toLongLong();
            if (name == "authorization") request.authorization = value;
        }
        // The body starts 4 bytes after headerEnd: with headerEnd at 100 and a length of 20, 124
        // bytes must be buffered, otherwise parsing waits for more data.
        const qsizetype total = headerEnd + 4 + length;
        if (buffer.size() < total) break;
        request.body = buffer.mid(headerEnd + 4, length);
        buffer.remove(0, total);
        // The remainder is stored before handling, so a reply released later resumes parsing from
        // it.
        socket->setProperty(kBuffer, buffer);
        _handle(socket, std::move(request));
        buffer = socket->property(kBuffer).toByteArray();
    }
    socket->setProperty(kBuffer, buffer);
}

// Logs the request and takes the first fault whose method and path match, where an empty one
// matches anything; it then answers one way: act first, raw bytes, a stream, a canned reply or
// routing, possibly held or delayed.
void FakeAccountServer::_handle(QTcpSocket* socket, Request request) {
    _requests.append(request);
    std::optional<Fault> fault;
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!it->method.isEmpty() && it->method != request.method) continue;
        if (!it->path.isEmpty() && it->path != request.path) continue;
        fault = *it;
        // A fault with times 2 serves two matching requests and is then removed; times 0 never
        // runs out.
        if (it->times > 0 && --it->times == 0) _faults.erase(it);
        break;
    }
    // The action takes effect even when the client never sees its answer.
    if (fault && fault->actFirst) {
        _route(request);
        if (fault->status == 0) {
            socket->disconnectFromHost();
            return;
        }
        // From here on, the fault's own status and body are sent in place of the real reply.
        fault->passThrough = false;
    }
    if (fault && !fault->raw.isEmpty()) {
        socket->write(fault->raw);
        socket->disconnectFromHost();
        return;
    }
    if (fault && fault->streamBytes > 0) {
        _stream(socket, fault->streamBytes);
        return;
    }
    // The answer is worked out only when it is sent, so a held or delayed pass-through reply sees
    // any state changed in between; request and fault are copied in because the originals do not
    // outlive this call.
    auto answer = [this, request, fault]() -> Reply {
        if (fault && !fault->passThrough)
            return Reply{fault->status, fault->body, fault->contentType, fault->location};
        Reply reply = _route(request);
        if (fault && fault->rewrite) {
            // An answer that is not JSON becomes an empty object before rewriting, and a rewrite
            // that leaves null sends an empty body.
            Json answer = Json::parse(reply.body.toStdString(), nullptr, false);
            if (answer.is_discarded()) answer = Json::object();
            fault->rewrite(answer, Json::parse(request.body.toStdString(), nullptr, false));
            reply.body = answer.is_null() ? QByteArray() : dump(answer);
            // Raised to 200 because _write sends no body with 204.
            if (reply.status == 204) reply.status = 200;
        }
        return reply;
    };
    // While the reply is held, kBusy keeps further requests on this socket buffered; once the
    // reply is released and written, parsing resumes with whatever has arrived meanwhile.
    if (fault && fault->hold) {
        socket->setProperty(kBusy, true);
        QPointer<QTcpSocket> held(socket);
        _held.push_back([this, held, answer] {
            // A socket that has closed or been deleted in the meantime gets nothing.
            if (!held || held->state() != QAbstractSocket::ConnectedState) return;
            _write(held, answer());
            held->setProperty(kBusy, false);
            _onData(held);
        });
        return;
    }
    if (!fault || fault->delayMs == 0) {
        _write(socket, answer());
        return;
    }
    socket->setProperty(kBusy, true);
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(fault->delayMs, this, [this, guard, answer] {
        if (!guard || guard->state() != QAbstractSocket::ConnectedState) return;
        _write(guard, answer());
        guard->setProperty(kBusy, false);
        _onData(guard);
    });
}

// 204 replies carry neither Content-Length nor a body; every reply keeps the connection open.
void FakeAccountServer::_write(QTcpSocket* socket, const Reply& reply) {
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty()) out += "Content-Type: " + reply.contentType + "\r\n";
    if (!reply.location.isEmpty()) out += "Location: " + reply.location + "\r\n";
    if (reply.status != 204) out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n\r\n";
    if (reply.status != 204) out += reply.body;
    socket->write(out);
}

// An endless-looking answer: `{"items":[` then padding, in chunks written only as the
// client takes them, so a client that stops reading stops the server too.
void FakeAccountServer::_stream(QTcpSocket* socket, qint64 total) {
    // kBusy stays set, so no later request on this socket is parsed.
    socket->setProperty(kBusy, true);
    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
    _streamed = 0;
    // The count is shared because the lambda is copied into the signal connection and called again
    // on each bytesWritten.
    auto remaining = std::make_shared<qint64>(total);
    auto more = [this, socket, remaining] {
        // Keeps at most 256 KiB queued, topped up on each bytesWritten with chunks of up to 64
        // KiB, so a client that stops reading stalls the writes.
        while (*remaining > 0 && socket->bytesToWrite() < 256 * 1024) {
            const qint64 size = std::min<qint64>(*remaining, 64 * 1024);
            QByteArray chunk(size, ' ');
            *remaining -= size;
            _streamed += size;
            // Each chunk starts with its size in hex, e.g. 10000 for 65536 bytes, as chunked
            // encoding requires.
            socket->write(QByteArray::number(size, 16) + "\r\n" + chunk + "\r\n");
        }
        // The terminating zero chunk is sent once; -1 then makes later bytesWritten calls do
        // nothing.
        if (*remaining == 0) {
            socket->write("0\r\n\r\n");
            *remaining = -1;
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}

// Health and the human-check page need nothing; every other path must start with /api/v1/.
FakeAccountServer::Reply FakeAccountServer::_route(const Request& request) {
    const QString& path = request.path;
    if (request.method == "GET" && path == "/health") {
        return {200, dump(Json{{"status", "ok"},
                               {"email_verification_required", _emailVerificationRequired},
                               {"captcha_required", _captchaRequired}})};
    }
    if (request.method == "GET" && path == "/turnstile") return _humanCheckPage(request);
    if (!path.startsWith("/api/v1/")) return {404, errorBody("Not found.")};
    // mid(7) keeps the slash: "/api/v1/auth/login" gives "/auth/login".
    const QString route = path.mid(7);

    Json body = Json::object();
    // An empty body counts as an empty object; any other body that is not a JSON object is refused
    // with 400.
    if (!request.body.isEmpty()) {
        body = Json::parse(request.body.toStdString(), nullptr, false);
        if (!body.is_object()) return {400, errorBody("The request body is not a JSON object.")};
    }

    // Only these POST routes work without a token.
    if (request.method == "POST") {
        if (route == "/auth/register") return _register(body);
        if (route == "/auth/prelogin") return _prelogin(body);
        if (route == "/auth/login") return _login(body);
        if (route == "/auth/refresh") return _refresh(body);
        if (route == "/auth/logout") return _logout(body);
        if (route == "/auth/email/start") return _emailStart(body);
        if (route == "/auth/email/verify") return _emailVerify(body);
    }

    // Everything else needs a valid access token.
    const QByteArray bearer = "Bearer ";
    if (!request.authorization.startsWith(bearer)) return {401, errorBody("Sign in first.")};
    auto access = _access.find(request.authorization.mid(bearer.size()).toStdString());
    // Expiry is compared with the current time in milliseconds, so a token set to 0 by
    // expireAccessTokens always fails here.
    if (access == _access.end() || access->second.expiresAt <= nowMs()) {
        return {401, errorBody("The access token has expired.")};
    }
    auto account = _accounts.find(access->second.email);
    if (account == _accounts.end()) return {401, errorBody("The account no longer exists.")};
    auto session = account->second.sessions.find(access->second.sessionId);
    // This refuses access tokens whose session was logged out or revoked, even before they expire.
    if (session == account->second.sessions.end()) return {401, errorBody("This session was signed out.")};
    // Each accepted request marks the session as seen now.
    session->second.lastSeenAt = nowMs();

    if (request.method == "POST" && route == "/items") return _push(account->second, body);
    if (request.method == "GET" && route == "/sync") return _sync(account->second, request);
    if (request.method == "POST" && route == "/account/rekey") return _rekey(account->second, body);
    if (request.method == "DELETE" && route == "/account") return _deleteAccount(account->second, body);
    if (request.method == "GET" && route == "/auth/sessions")
        return _sessions(account->second, access->second);
    if (request.method == "DELETE" && route.startsWith("/auth/sessions/")) {
        // Removes "/auth/sessions/", 15 characters, and decodes the rest as the session id.
        const QString id = QUrl::fromPercentEncoding(route.mid(15).toUtf8());
        return _revoke(account->second, id.toStdString());
    }
    return {404, errorBody("Not found.")};
}

Json FakeAccountServer::_accountJson(const Account& account) const {
    return Json{{"id", account.id},
                {"email", account.email},
                {"kdf", account.kdf},
                {"kdf_salt", account.kdfSalt},
                {"protected_vault_key", account.protectedVaultKey},
                {"protected_private_key", account.protectedPrivateKey},
                {"public_key", account.publicKey},
                {"revision", account.revision}};
}

// Rotates the session's tokens: the old refresh token stops working, and the new access token
// expires after the configured lifetime in seconds; earlier access tokens of the session stay
// valid until they expire. The session must exist.
Json FakeAccountServer::_issueTokens(Account& account, const std::string& sessionId) {
    Session& session = account.sessions.at(sessionId);
    if (!session.refreshToken.empty()) _refreshTokens.erase(session.refreshToken);
    const std::string accessToken = randomToken();
    session.refreshToken = randomToken();
    _access[accessToken] = Access{account.email, sessionId, nowMs() + std::int64_t(_accessLifetime) * 1000};
    _refreshTokens[session.refreshToken] = {account.email, sessionId};
    return Json{{"access_token", accessToken},
                {"refresh_token", session.refreshToken},
                {"expires_in", _accessLifetime},
                {"account", _accountJson(account)}};
}

// Needs an e-mail that no account uses yet; when verification is on, it also needs a
// verification_token that _emailVerify issued for this same e-mail, and that token is then used
// up. The new account starts with one session for the given device and is signed in at once.
FakeAccountServer::Reply FakeAccountServer::_register(const Json& body) {
    const std::string email = text(body, "email");
    if (email.empty()) return {400, errorBody("Enter an e-mail address.")};
    if (_accounts.count(email)) return {409, errorBody("An account with this e-mail already exists.")};
    if (_emailVerificationRequired) {
        auto it = _verified.find(text(body, "verification_token"));
        if (it == _verified.end() || it->second != email) {
            return {400, errorBody("Confirm your e-mail address first.")};
        }
        _verified.erase(it);
    }
    Account account;
    account.id = newId();
    account.email = email;
    // A missing kdf is stored as an empty object.
    account.kdf = body.value("kdf", Json::object());
    account.kdfSalt = text(body, "kdf_salt");
    account.protectedVaultKey = text(body, "protected_vault_key");
    account.protectedPrivateKey = text(body, "protected_private_key");
    account.publicKey = text(body, "public_key");
    account.hash = text(body, "master_password_hash");
    const Json device = body.value("device", Json::object());
    Session session{newId(), text(device, "name"), text(device, "platform"), nowMs(), {}};
    account.sessions[session.id] = session;
    Account& stored = _accounts[email] = std::move(account);
    return {200, dump(_issueTokens(stored, session.id))};
}

FakeAccountServer::Reply FakeAccountServer::_prelogin(const Json& body) {
    auto it = _accounts.find(text(body, "email"));
    if (it == _accounts.end()) return {404, errorBody("No account uses that e-mail address.")};
    return {200, dump(Json{{"kdf", it->second.kdf}, {"kdf_salt", it->second.kdfSalt}})};
}

FakeAccountServer::Reply FakeAccountServer::_login(const Json& body) {
    auto it = _accounts.find(text(body, "email"));
    // The hash sent is compared as text with the stored one; each login adds another session.
    if (it == _accounts.end() || it->second.hash != text(body, "master_password_hash")) {
        return {401, errorBody("The e-mail address or master password is wrong.")};
    }
    const Json device = body.value("device", Json::object());
    Session session{newId(), text(device, "name"), text(device, "platform"), nowMs(), {}};
    it->second.sessions[session.id] = session;
    return {200, dump(_issueTokens(it->second, session.id))};
}

FakeAccountServer::Reply FakeAccountServer::_refresh(const Json& body) {
    auto it = _refreshTokens.find(text(body, "refresh_token"));
    if (it == _refreshTokens.end()) return {401, errorBody("The refresh token is not valid.")};
    const auto [email, sessionId] = it->second;
    Json tokens = _issueTokens(_accounts.at(email), sessionId);
    // The account record is left out of refresh replies.
    tokens.erase("account");
    return {200, dump(tokens)};
}

// Answers 204 even for an unknown refresh token; a known one ends its session, after which that
// session's access tokens fail in _route.
FakeAccountServer::Reply FakeAccountServer::_logout(const Json& body) {
    auto it = _refreshTokens.find(text(body, "refresh_token"));
    if (it != _refreshTokens.end()) {
        const auto [email, sessionId] = it->second;
        _refreshTokens.erase(it);
        _accounts.at(email).sessions.erase(sessionId);
    }
    return {204, {}, {}};
}

FakeAccountServer::Reply FakeAccountServer::_emailStart(const Json& body) {
    const std::string email = text(body, "email");
    if (email.empty()) return {400, errorBody("Enter an e-mail address.")};
    // Only a non-empty turnstile_token is required; its value is not checked.
    if (_captchaRequired && text(body, "turnstile_token").empty()) {
        return {400, errorBody("Complete the human check first.")};
    }
    // Six digits, 100000 to 999999; a new code replaces any earlier one for that e-mail and is
    // emitted so tests can read it.
    const auto code = QString::number(QRandomGenerator::global()->bounded(100000, 1000000)).toStdString();
    _codes[email] = code;
    Q_EMIT emailCodeSent(QString::fromStdString(email), QString::fromStdString(code));
    return {200, dump(Json{{"expires_in", 600}})};
}

FakeAccountServer::Reply FakeAccountServer::_emailVerify(const Json& body) {
    const std::string email = text(body, "email");
    auto it = _codes.find(email);
    if (it == _codes.end() || it->second != text(body, "code")) {
        return {400, errorBody("That code is not right.")};
    }
    // A right code is used up and traded for a one-time verification token that _register accepts
    // for this e-mail.
    _codes.erase(it);
    const std::string token = randomToken();
    _verified[token] = email;
    return {200, dump(Json{{"verification_token", token}})};
}

// Stores pushed items in list order, each with its own rev: at revision 5, pushing two items gives
// them revs 6 and 7 and reports revision 7. A body without items pushes nothing.
FakeAccountServer::Reply FakeAccountServer::_push(Account& account, const Json& body) {
    Json results = Json::array();
    const Json items = body.value("items", Json::array());
    if (!items.is_array()) return {400, errorBody("\"items\" must be a list.")};
    const std::int64_t now = nowMs();
    for (const Json& entry : items) {
        const std::string id = text(entry, "id");
        if (id.empty()) return {400, errorBody("Every item needs an id.")};
        Item& item = account.items[id];
        if (item.createdAt == 0) item.createdAt = now;
        item.ciphertext = text(entry, "ciphertext");
        item.deleted = entry.value("deleted", false);
        item.updatedAt = now;
        item.rev = ++account.revision;
        results.push_back(Json{{"id", id}, {"rev", item.rev}});
    }
    return {200, dump(Json{{"results", results}, {"revision", account.revision}})};
}

FakeAccountServer::Reply FakeAccountServer::_sync(Account& account, const Request& request) {
    // A since that is missing or not a number reads as 0, which returns every item; deleted items
    // are sent as well, oldest change first.
    const std::int64_t since = QUrlQuery(request.query).queryItemValue("since").toLongLong();
    std::vector<std::pair<std::string, const Item*>> changed;
    for (const auto& [id, item] : account.items) {
        if (item.rev > since) changed.emplace_back(id, &item);
    }
    std::sort(changed.begin(), changed.end(), [](auto& a, auto& b) { return a.second->rev < b.second->rev; });
    Json items = Json::array();
    for (const auto& [id, item] : changed) {
        items.push_back(Json{{"id", id},
                             {"ciphertext", item->ciphertext},
                             {"rev", item->rev},
                             {"deleted", item->deleted},
                             {"created_at", item->createdAt},
                             {"updated_at", item->updatedAt}});
    }
    return {200, dump(Json{{"revision", account.revision}, {"items", items}})};
}

// Checks the current hash, then replaces the hash, salt, KDF and both protected keys; items and
// sessions are kept.
FakeAccountServer::Reply FakeAccountServer::_rekey(Account& account, const Json& body) {
    if (text(body, "current_master_password_hash") != account.hash) {
        return {403, errorBody("The current master password is wrong.")};
    }
    account.hash = text(body, "new_master_password_hash");
    account.kdfSalt = text(body, "new_kdf_salt");
    account.kdf = body.value("new_kdf", Json::object());
    account.protectedVaultKey = text(body, "new_protected_vault_key");
    account.protectedPrivateKey = text(body, "new_protected_private_key");
    return {204, {}, {}};
}

FakeAccountServer::Reply FakeAccountServer::_deleteAccount(Account& account, const Json& body) {
    if (text(body, "master_password_hash") != account.hash) {
        return {403, errorBody("The master password is wrong.")};
    }
    // Copied first because erasing the account destroys the object that account refers to.
    const std::string email = account.email;
    for (auto it = _refreshTokens.begin(); it != _refreshTokens.end();) {
        it = it->second.first == email ? _refreshTokens.erase(it) : std::next(it);
    }
    for (auto it = _access.begin(); it != _access.end();) {
        it = it->second.email == email ? _access.erase(it) : std::next(it);
    }
    _accounts.erase(email);
    return {204, {}, {}};
}

// current marks the session that the calling token belongs to.
FakeAccountServer::Reply FakeAccountServer::_sessions(Account& account, const Access& access) {
    Json list = Json::array();
    for (const auto& [id, session] : account.sessions) {
        list.push_back(Json{{"id", id},
                            {"device_name", session.deviceName},
                            {"platform", session.platform},
                            {"last_seen_at", session.lastSeenAt},
                            {"current", id == access.sessionId}});
    }
    return {200, dump(list)};
}

// Drops the session's refresh token and every access token issued for it; callers may revoke their
// own session.
FakeAccountServer::Reply FakeAccountServer::_revoke(Account& account, const std::string& id) {
    auto it = account.sessions.find(id);
    if (it == account.sessions.end()) return {404, errorBody("No such session.")};
    _refreshTokens.erase(it->second.refreshToken);
    for (auto a = _access.begin(); a != _access.end();) {
        a = a->second.sessionId == id ? _access.erase(a) : std::next(a);
    }
    account.sessions.erase(it);
    return {204, {}, {}};
}

// The human check: one button that leads to /turnstile/done with a fresh token, as the
// real check's page does once it is satisfied.
FakeAccountServer::Reply FakeAccountServer::_humanCheckPage(const Request& request) {
    // theme=dark picks the dark colours, and each page load carries a fresh random token.
    const bool dark =
        QUrlQuery(request.query).queryItemValue(QStringLiteral("theme")) == QLatin1String("dark");
    const QByteArray token = QByteArray::fromStdString(randomToken());
    const QByteArray page =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Human check</title><style>"
        "html,body{height:100%;margin:0}body{display:flex;align-items:center;justify-content:center;"
        "font:16px sans-serif;background:" +
        QByteArray(dark ? "#15171c;color:#e8eaf0" : "#ffffff;color:#1b1d22") +
        "}button{font:600 16px sans-serif;padding:14px 28px;border-radius:8px;border:0;"
        "background:#3b6ef5;color:#fff;cursor:pointer}</style></head><body>"
        "<button id=\"confirm\" autofocus onclick=\"location.href='/turnstile/done?token=" +
        token + "'\">I am a person</button></body></html>";
    return {200, page, "text/html; charset=utf-8"};
}

}  // namespace halvo::test
