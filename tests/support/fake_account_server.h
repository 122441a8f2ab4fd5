#pragma once
// A stand-in for the account server: the whole API over real HTTP/1.1 on loopback, with
// accounts, e-mail codes, expiring tokens, item revisions, sessions and scripted faults.
#include "models/json.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QTcpSocket;

namespace halvo::test {

class FakeAccountServer : public QObject {
    Q_OBJECT
  public:
    // A scripted answer that replaces the normal one for matching requests.
    struct Fault {
        QByteArray method;  // empty: any method
        QString path;       // full request path without the query ("/api/v1/sync"); empty: any
        int times = 1;      // how many requests it answers; -1 for every one
        int status = 500;
        QByteArray body;
        QByteArray contentType = "application/json";
        int delayMs = 0;           // answer only after this long
        QByteArray location;       // a Location header, for redirects
        bool passThrough = false;  // after the delay, answer normally instead
        QByteArray raw;          // bytes written as they are instead of an answer, then the connection closes
        qint64 streamBytes = 0;  // a chunked 200 answer of this many bytes of JSON text, written as it drains
        bool hold = false;       // answer only when releaseHeld() is called
        bool actFirst = false;   // handle it as usual first, then answer `status` (0: close unanswered)
        // Answers normally, then hands the JSON body of the answer to this to change (a hostile
        // server that bends one member of an honest answer).
        std::function<void(Json& answer, const Json& request)> rewrite;
    };

    // One request as received, for tests to inspect.
    struct Request {
        QByteArray method;
        QString path;
        QString query;
        QByteArray authorization;
        QByteArray body;
    };

    struct Item {
        std::string ciphertext;
        std::int64_t rev = 0;
        bool deleted = false;
        std::int64_t createdAt = 0;
        std::int64_t updatedAt = 0;
    };

    explicit FakeAccountServer(QObject* parent = nullptr);
    ~FakeAccountServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 start(quint16 port = 0);
    QString url() const;

    // Scripted faults, matched in the order they were added.
    void addFault(Fault fault);
    void clearFaults();
    static Fault status(int code, QString path = {}, int times = 1);
    static Fault errorMessage(int code, const std::string& message, QString path = {}, int times = 1);
    static Fault delayed(int ms, QString path = {});
    // Answered as usual, but only when releaseHeld() is called.
    static Fault held(QString path = {});
    static Fault rewriting(QString path, std::function<void(Json& answer, const Json& request)> rewrite,
                           int times = 1);
    // Handled as usual (its effect kept), then answered with `code` instead; 0 closes the
    // connection with no answer at all.
    static Fault afterActing(int code, QString path, int times = 1);

    void setCapabilities(bool emailVerificationRequired, bool captchaRequired);
    // Lifetime in seconds given to new access tokens.
    void setAccessTokenLifetime(int seconds);
    // Every access token issued so far stops working (refresh tokens stay valid).
    void expireAccessTokens();

    std::optional<std::string> lastEmailCode(const std::string& email) const;
    bool hasAccount(const std::string& email) const;
    std::int64_t vaultRevision(const std::string& email) const;
    std::optional<Item> item(const std::string& email, const std::string& id) const;
    // Stores an item as though another device had pushed it.
    void putItem(const std::string& email, const std::string& id, const std::string& ciphertext, bool deleted,
                 std::int64_t updatedAt = 0);
    int sessionCount(const std::string& email) const;
    // The account record as login answers carry it.
    Json accountRecord(const std::string& email) const;

    // Sends the answers that faults with `hold` kept back.
    void releaseHeld();
    int heldCount() const { return int(_held.size()); }
    // Bytes of the last streamed answer written before it ended or the client went away.
    qint64 streamedBytes() const { return _streamed; }
    // Connections a client has open to the server now.
    int openConnections() const { return _open; }

    const QList<Request>& requests() const { return _requests; }
    int count(const QString& path) const;
    void clearRequests() { _requests.clear(); }

  Q_SIGNALS:
    void emailCodeSent(const QString& email, const QString& code);

  private:
    struct Session {
        std::string id;
        std::string deviceName;
        std::string platform;
        std::int64_t lastSeenAt = 0;
        std::string refreshToken;
    };
    struct Account {
        std::string id;
        std::string email;
        Json kdf;
        std::string kdfSalt;
        std::string protectedVaultKey;
        std::string protectedPrivateKey;
        std::string publicKey;
        std::string hash;
        std::int64_t revision = 0;
        std::map<std::string, Item> items;
        std::map<std::string, Session> sessions;
    };
    struct Access {
        std::string email;
        std::string sessionId;
        std::int64_t expiresAt = 0;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        QByteArray location;
    };

    void _onConnection();
    void _onData(QTcpSocket* socket);
    void _handle(QTcpSocket* socket, Request request);
    Reply _route(const Request& request);
    static void _write(QTcpSocket* socket, const Reply& reply);
    void _stream(QTcpSocket* socket, qint64 total);

    Reply _register(const Json& body);
    Reply _prelogin(const Json& body);
    Reply _login(const Json& body);
    Reply _refresh(const Json& body);
    Reply _logout(const Json& body);
    Reply _emailStart(const Json& body);
    Reply _emailVerify(const Json& body);
    Reply _push(Account& account, const Json& body);
    Reply _sync(Account& account, const Request& request);
    Reply _rekey(Account& account, const Json& body);
    Reply _deleteAccount(Account& account, const Json& body);
    Reply _sessions(Account& account, const Access& access);
    Reply _revoke(Account& account, const std::string& id);
    Reply _humanCheckPage(const Request& request);

    Json _accountJson(const Account& account) const;
    Json _issueTokens(Account& account, const std::string& sessionId);

    QTcpServer _server;
    std::map<std::string, Account> _accounts;
    std::map<std::string, Access> _access;
    std::map<std::string, std::pair<std::string, std::string>> _refreshTokens;  // token -> (email, session)
    std::map<std::string, std::string> _codes;                                  // email -> code
    std::map<std::string, std::string> _verified;                               // token -> email
    std::vector<Fault> _faults;
    QList<Request> _requests;
    bool _emailVerificationRequired = false;
    bool _captchaRequired = false;
    int _accessLifetime = 900;
    qint64 _streamed = 0;
    int _open = 0;
    std::vector<std::function<void()>> _held;
};

}  // namespace halvo::test
