/*
 * Drives ApiClient end to end against a FakeAccountServer that each test starts afresh, and judges
 * the client by what its calls return or throw and by the requests the server recorded. The
 * fixture gives every test a new address from a shared counter, and it builds clients whose token
 * callback appends each change to `callbacks`. `signedIn` registers an account and then clears the
 * request log, so later counts cover only what the test does next. `failureOf` runs a task and
 * sorts how it ended into a kind and a message. Faults queued on the server shape single answers:
 * status, body, headers, cut connections or held replies.
 */
#include "core/api/api_client.h"
#include "models/json.h"

#include "support/fake_account_server.h"
#include "support/run_task.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>

using namespace halvo;
using halvo::test::FakeAccountServer;
using halvo::test::runTask;
using halvo::test::waitUntil;

namespace {

// Registration sends these keys. Later tests log in with "hash-1" as the password hash and expect
// "pvk" and the salt back unchanged, so these values and the assertions must change together.
NewAccountKeys fakeKeys() {
    NewAccountKeys keys;
    keys.masterPasswordHash = "hash-1";
    keys.kdfSalt = "c2FsdHNhbHRzYWx0c2FsdA==";
    keys.protectedVaultKey = "pvk";
    keys.protectedPrivateKey = "ppk";
    keys.publicKey = "pub";
    return keys;
}

// Shared by every test in the run and bumped for each new address, so two accounts never share
// one: user1, user2, and so on.
std::atomic<int> accountCounter{0};

class ApiClientTest : public ::testing::Test {
  protected:
    // A zero from start() fails the test here, before any client reads the server's URL.
    void SetUp() override {
        server = std::make_unique<FakeAccountServer>();
        ASSERT_NE(server->start(), 0);
        email = "user" + std::to_string(++accountCounter) + "@example.com";
    }

    // An empty url means the fake server's own address. The callback records every token change, a
    // clear (nullopt) included, so tests can check the last thing the client reported.
    std::unique_ptr<ApiClient> makeClient(ApiOptions options = {}, QString url = {}) {
        return std::make_unique<ApiClient>(
            url.isEmpty() ? server->url() : url, DeviceIdentity{"dev-1", "test box", "linux"},
            [this](const std::optional<AuthTokens>& t) { callbacks.push_back(t); }, std::move(options));
    }

    // A client with an account and fresh tokens.
    std::unique_ptr<ApiClient> signedIn(ApiOptions options = {}, std::string address = {}) {
        auto client = makeClient(std::move(options));
        // Registers with no verification token. A non-empty address lets one test hold two
        // accounts on the same server.
        runTask(client->registerAccount(address.empty() ? email : address, fakeKeys(), std::nullopt));
        // Clearing here keeps registration's requests out of later counts and out of
        // `requests().back()`.
        server->clearRequests();
        return client;
    }

    template <typename T>
    static std::pair<std::string, QString> failureOf(QCoro::Task<T> task) {
        try {
            runTask(std::move(task));
        } catch (const OfflineException& e) {
            return {"offline", e.message()};
        } catch (const ApiException& e) {
            return {"api", e.message()};
        }
        return {"none", {}};
    }

    std::unique_ptr<FakeAccountServer> server;
    std::string email;
    std::vector<std::optional<AuthTokens>> callbacks;
};

TEST_F(ApiClientTest, RegisterSignInPushSyncAndSessionsEndToEnd) {
    // The first flag is read back as emailVerificationRequired and the second as captchaRequired
    // (see HealthCheckRules).
    server->setCapabilities(true, false);
    auto client = makeClient();
    EXPECT_TRUE(runTask(client->capabilities()).emailVerificationRequired);

    EXPECT_EQ(runTask(client->startEmailCode(email, "")), 600);
    const auto code = server->lastEmailCode(email);
    ASSERT_TRUE(code);
    // Picks a code that can't match the one the server drew, so this attempt fails with an api
    // error whatever that code is.
    EXPECT_EQ(failureOf(client->verifyEmailCode("000000" == *code ? "111111" : "000000", email)).first,
              "api");
    const std::string token = runTask(client->verifyEmailCode(*code, email));
    ASSERT_FALSE(token.empty());

    const AccountInfo account = runTask(client->registerAccount(email, fakeKeys(), token));
    EXPECT_EQ(account.email, email);
    EXPECT_EQ(account.protectedVaultKey, "pvk");
    ASSERT_TRUE(client->hasTokens());
    // Registration stored tokens once, so exactly one callback has fired so far.
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks.back()->accessToken, client->tokens()->accessToken);

    // The second record is a deletion with an empty payload. Revisions come out in push order: "a"
    // gets 1 and "b" gets 2.
    const auto revs = runTask(client->pushItems({{"sealed-a", false, "a"}, {"", true, "b"}}));
    EXPECT_EQ(revs, (std::map<std::string, std::int64_t>{{"a", 1}, {"b", 2}}));
    // Only changes after revision 1 come back, so "b" is the one item, and the query string shows
    // how `since` travels.
    SyncPage page = runTask(client->sync(1));
    EXPECT_EQ(page.revision, 2);
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].id, "b");
    EXPECT_TRUE(page.items[0].deleted);
    EXPECT_EQ(server->requests().back().query, "since=1");

    // A second device signs in with the same hash.
    auto other = makeClient();
    // Prelogin returns the default KDF parameters and keeps the stored salt, which the client then
    // exposes through kdfSalt().
    const KdfParams kdf = runTask(other->prelogin(email));
    EXPECT_EQ(kdf, KdfParams());
    EXPECT_EQ(other->kdfSalt(), "c2FsdHNhbHRzYWx0c2FsdA==");
    EXPECT_EQ(failureOf(other->login("wrong", email)),
              std::make_pair(std::string("api"), QString("The e-mail address or master password is wrong.")));
    runTask(other->login("hash-1", email));

    // The registering client and this one each hold a session. `current` marks the caller's own.
    auto sessions = runTask(other->listSessions());
    ASSERT_EQ(sessions.size(), 2u);
    const auto mine = std::find_if(sessions.begin(), sessions.end(), [](auto& s) { return s.current; });
    ASSERT_NE(mine, sessions.end());
    EXPECT_EQ(mine->deviceName, "test box");
    const auto theirs = std::find_if(sessions.begin(), sessions.end(), [](auto& s) { return !s.current; });
    // Revokes the first client's session, leaving only this device.
    runTask(other->revokeSession(theirs->id));
    EXPECT_EQ(server->sessionCount(email), 1);
    // The revoked device's refresh now fails and it forgets its tokens.
    server->expireAccessTokens();
    EXPECT_EQ(failureOf(client->sync(0)),
              std::make_pair(std::string("api"),
                             QString("This session expired. Sign in again to resume syncing.")));
    EXPECT_FALSE(client->hasTokens());
    EXPECT_FALSE(callbacks.back().has_value());
}

TEST_F(ApiClientTest, AddressIsJoinedWithOneSlashAndSessionIdsStayOneSegment) {
    // A base URL ending in "//" still joins to a single slash before "api".
    auto client = makeClient({}, server->url() + "//");
    runTask(client->registerAccount(email, fakeKeys(), std::nullopt));
    EXPECT_EQ(server->requests().back().path, "/api/v1/auth/register");

    // The traversal text is percent-encoded into one path segment, so it names a session that
    // doesn't exist rather than another route, and the account survives.
    EXPECT_EQ(failureOf(client->revokeSession("../../account?x=1#y")).second, "No such session.");
    EXPECT_EQ(server->requests().back().path, "/api/v1/auth/sessions/..%2F..%2Faccount%3Fx%3D1%23y");
    EXPECT_TRUE(server->hasAccount(email));
}

TEST_F(ApiClientTest, StatusAndDecodingRules) {
    struct Case {
        const char* what;
        FakeAccountServer::Fault fault;
        std::string kind;
        QString message;
    };
    // Builds a one-shot fault on the sync path with the given status, body and content type. An
    // empty type sends no Content-Type header.
    auto body = [](int status, QByteArray text, QByteArray type = "application/json") {
        FakeAccountServer::Fault f = FakeAccountServer::status(status, "/api/v1/sync");
        f.body = std::move(text);
        f.contentType = std::move(type);
        return f;
    };
    // A 302 pointing at the account route. The loop checks that this route is never requested,
    // which shows the redirect isn't followed.
    auto redirect = body(302, {});
    redirect.location = "/api/v1/account";
    // The rows fix where the edges fall: 502, 503, 504, 520 and 530 read as offline, while 500 and
    // 531 are api errors. A usable error message needs an object with a non-blank string. The
    // Latin-1 rows send byte 0xE9 alone, which decodes to é only under Latin-1, and the UTF-8 row
    // sends the same letter as two bytes.
    std::vector<Case> cases = {
        {"502", body(502, "<html>bad gateway</html>", "text/html"), "offline",
         "The sync server answered with status 502."},
        {"503", body(503, {}), "offline", "The sync server answered with status 503."},
        {"504", body(504, {}), "offline", "The sync server answered with status 504."},
        {"520", body(520, {}), "offline", "The sync server answered with status 520."},
        {"530", body(530, {}), "offline", "The sync server answered with status 530."},
        {"500 without message", body(500, "{}"), "api", "The request failed with status 500."},
        {"531 is not a gateway", body(531, {}), "api", "The request failed with status 531."},
        {"429 with message", body(429, R"({"error":{"message":"Slow down a little."}})"), "api",
         "Slow down a little."},
        {"null message", body(400, R"({"error":{"message":null}})"), "api",
         "The request failed with status 400."},
        {"empty message", body(400, R"({"error":{"message":""}})"), "api",
         "The request failed with status 400."},
        {"blank message", body(400, R"({"error":{"message":"  "}})"), "api",
         "The request failed with status 400."},
        {"error not an object", body(400, R"({"error":"nope"})"), "api",
         "The request failed with status 400."},
        {"not JSON on 200", body(200, "hello"), "api", "The server sent a response Halvo could not read."},
        {"not JSON on 500", body(500, "<html>"), "api", "The server sent a response Halvo could not read."},
        {"wrong shape", body(200, R"({"items":{"a":1}})"), "api",
         "The server sent a response Halvo could not read."},
        {"redirect not followed", redirect, "api", "The request failed with status 302."},
        {"latin-1 charset",
         body(409, "{\"error\":{\"message\":\"Caf\xe9.\"}}", "application/json; charset=ISO-8859-1"), "api",
         "Caf\u00e9."},
        {"no charset, not JSON type", body(409, "{\"error\":{\"message\":\"Caf\xe9.\"}}", "text/plain"),
         "api", "Caf\u00e9."},
        {"utf-8 by default for JSON", body(409, "{\"error\":{\"message\":\"Caf\xc3\xa9.\"}}"), "api",
         "Caf\u00e9."},
        {"no content type", body(409, "{\"error\":{\"message\":\"Caf\xe9.\"}}", {}), "api", "Caf\u00e9."},
    };
    // One signed-in client serves every row. Each row clears the earlier faults and requests
    // first.
    auto client = signedIn();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->clearFaults();
        server->clearRequests();
        server->addFault(c.fault);
        const auto [kind, message] = failureOf(client->sync(0));
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(message, c.message);
        // No failure, offline or api, may follow the redirect or cost the client its tokens.
        EXPECT_EQ(server->count("/api/v1/account"), 0);
        EXPECT_TRUE(client->hasTokens());
    }

    // An empty 204 reads as an empty object, where every member takes its default; but no
    // sync page: read as one it would take the device back to revision 0.
    server->addFault(FakeAccountServer::status(204, "/api/v1/sync"));
    // A nonzero `since` makes the point: an empty page would read as revision 0 and undo the
    // device's progress.
    EXPECT_EQ(failureOf(client->sync(5)).second, "The server sent a response Halvo could not read.");
    server->addFault(FakeAccountServer::status(204, "/api/v1/auth/email/start"));
    // The server sent no body here, so the 600 comes from the defaults of an empty object.
    EXPECT_EQ(runTask(client->startEmailCode(email, "")), 600);
}

TEST_F(ApiClientTest, UnreachableAndSlowServersAreOffline) {
    // Listening and then closing leaves a local port with nothing behind it, so connecting there
    // fails at once.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString deadUrl = QString("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    auto dead = makeClient({}, deadUrl);
    const auto [kind, message] = failureOf(dead->prelogin(email));
    EXPECT_EQ(kind, "offline");
    EXPECT_FALSE(message.isEmpty());
    // The health check sorts an unreachable server as offline too.
    EXPECT_EQ(failureOf(dead->capabilities()).first, "offline");

    ApiOptions quick;
    // Short limits so the held replies below time out quickly. The two timeouts have their own
    // messages.
    quick.requestTimeout = std::chrono::milliseconds(200);
    quick.healthTimeout = std::chrono::milliseconds(200);
    auto client = signedIn(quick);
    server->addFault(FakeAccountServer::held("/api/v1/sync"));
    EXPECT_EQ(failureOf(client->sync(0)),
              std::make_pair(std::string("offline"), QString("The request timed out.")));
    server->addFault(FakeAccountServer::held("/health"));
    EXPECT_EQ(failureOf(client->capabilities()).second, "The health check timed out.");
}

TEST_F(ApiClientTest, CutOffAndOversizedRepliesAreNeverAnswers) {
    // Every request is cut: Qt sends a request again when the connection closes mid-answer.
    auto raw = [](QByteArray bytes) {
        // A count of -1 applies the fault to every request, matching the comment above.
        FakeAccountServer::Fault f = FakeAccountServer::status(200, "/api/v1/sync", -1);
        f.raw = std::move(bytes);
        return f;
    };
    // Status line and headers only. Each row adds its own framing and a body that stops early.
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    auto sized = FakeAccountServer::status(200, "/api/v1/sync");
    // The body is 2025 bytes: over the 1000-byte limit of one row, but well under 1 MiB.
    sized.body = R"({"revision":7,"items":[)" + QByteArray(2000, ' ') + "]}";
    auto streamed = FakeAccountServer::status(200, "/api/v1/sync");
    // Streams 1 GiB of body. Only the client giving up at its limit keeps the test short, which
    // the check after the loop confirms.
    streamed.streamBytes = 1024LL * 1024 * 1024;
    const std::string offlineOrUnreadable = "offline or unreadable";
    struct Case {
        const char* what;
        FakeAccountServer::Fault fault;
        qint64 maxReplyBytes;
        std::string kind;
        QString message;  // empty: any text
    };
    const QString tooLarge = "The server sent a response larger than Halvo accepts.";
    const qint64 mib = 1024 * 1024;
    const std::vector<Case> cases = {
        {"whole object, shorter than its length",
         raw(head + "Content-Length: 100\r\n\r\n" + R"({"revision":99,"items":[]})"),
         mib,
         "offline",
         {}},
        {"object cut mid-body",
         raw(head + "Content-Length: 100\r\n\r\n" + R"({"revision":99,"ite)"),
         mib,
         "offline",
         {}},
        // Qt does not always report a close inside a chunked answer as an error, so what
        // arrived may reach the parser; it must still never be taken for an answer.
        {"chunked, cut inside a chunk",
         raw(head + "Transfer-Encoding: chunked\r\n\r\n40\r\n" + R"({"revision":99,"items":[)"),
         mib,
         offlineOrUnreadable,
         {}},
        {"length over the limit", sized, 1000, "api", tooLarge},
        {"chunked past the limit", streamed, mib, "api", tooLarge},
    };
    // The tokens outlive the temporary client that registered, and they are handed to each row's
    // own client.
    std::optional<AuthTokens> tokens = signedIn()->tokens();
    // Each row has a client of its own, gone with all its connections before the next row,
    // so that a request Qt sends again never takes the next row's answer.
    auto isolated = [&](qint64 maxReplyBytes) {
        // Wait until the previous row's connections have closed, so a request Qt sends again can't
        // meet this row's fault.
        EXPECT_TRUE(waitUntil([&] { return server->openConnections() == 0; }));
        ApiOptions options;
        options.maxReplyBytes = maxReplyBytes;
        auto client = makeClient(options);
        client->setTokens(tokens);
        return client;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto client = isolated(c.maxReplyBytes);
        server->clearFaults();
        server->addFault(c.fault);
        const auto [kind, message] = failureOf(client->sync(0));
        // The chunked row passes as offline or as the unreadable sentence. Any other outcome,
        // success included, fails.
        if (c.kind == offlineOrUnreadable) {
            EXPECT_TRUE(kind == "offline" || message == "The server sent a response Halvo could not read.")
                << kind << ": " << message.toStdString();
        } else {
            EXPECT_EQ(kind, c.kind);
        }
        if (!c.message.isEmpty()) {
            EXPECT_EQ(message, c.message);
        }
    }
    // The client stopped reading at its limit: the server never got far into the gigabyte.
    EXPECT_LT(server->streamedBytes(), 32LL * 1024 * 1024);

    // Within the limit the same answer reads normally.
    auto client = isolated(mib);
    server->clearFaults();
    server->addFault(sized);
    // The same 2025-byte answer under a 1 MiB limit is read in full, so the size check, not the
    // body, caused the earlier failure.
    EXPECT_EQ(runTask(client->sync(0)).revision, 7);
}

TEST_F(ApiClientTest, ServerSentencesAreCapped) {
    auto client = signedIn();
    const std::string longText(1'000'000, 'x');
    // A one-million-character message must come back cut to kMaxServerMessageChars characters plus
    // one ellipsis (U+2026).
    server->addFault(FakeAccountServer::errorMessage(409, longText, "/api/v1/sync"));
    const QString message = failureOf(client->sync(0)).second;
    EXPECT_EQ(message.size(), kMaxServerMessageChars + 1);
    EXPECT_EQ(message.left(kMaxServerMessageChars), QString(kMaxServerMessageChars, 'x'));
    EXPECT_EQ(message.back(), QChar(0x2026));
    // A character outside the BMP is never cut in half.
    const std::string astral = std::string(kMaxServerMessageChars - 1, 'y') + "\xF0\x9F\x94\x91" + "tail";
    server->addFault(FakeAccountServer::errorMessage(409, astral, "/api/v1/sync"));
    const QString cut = failureOf(client->sync(0)).second;
    EXPECT_EQ(cut, QString(kMaxServerMessageChars - 1, 'y') + QChar(0x2026));
    // A message under the limit passes unchanged, with no ellipsis.
    server->addFault(FakeAccountServer::errorMessage(409, "Short.", "/api/v1/sync"));
    EXPECT_EQ(failureOf(client->sync(0)).second, "Short.");
}

TEST_F(ApiClientTest, DeadlinesNeverFireEarly) {
    for (int ms : {290, 1130}) {  // lengths at which a coarse timer fires early
        SCOPED_TRACE(ms);
        ApiOptions options;
        options.requestTimeout = std::chrono::milliseconds(ms);
        options.healthTimeout = std::chrono::milliseconds(ms);
        auto client = makeClient(options);
        // A held prelogin never answers, so only the request timeout can end it. The clock must
        // show at least the full limit.
        server->addFault(FakeAccountServer::held("/api/v1/auth/prelogin"));
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(failureOf(client->prelogin(email)).second, "The request timed out.");
        EXPECT_GE(clock.elapsed(), ms);
        server->addFault(FakeAccountServer::held("/health"));
        // Restarted so the health timeout is measured on its own.
        clock.start();
        EXPECT_EQ(failureOf(client->capabilities()).second, "The health check timed out.");
        EXPECT_GE(clock.elapsed(), ms);
    }
}

TEST_F(ApiClientTest, TokensGoOnlyToTheAddressThatIssuedThem) {
    FakeAccountServer other;
    ASSERT_NE(other.start(), 0);
    auto client = signedIn();
    const AuthTokens tokens = *client->tokens();
    const QString home = client->serverUrl();
    const QString expired = "This session expired. Sign in again to resume syncing.";

    // At another address the client refuses authenticated calls with the expired sentence, sends
    // the other server nothing, and keeps its tokens.
    client->setServerUrl(other.url());
    EXPECT_EQ(failureOf(client->sync(0)), std::make_pair(std::string("api"), expired));
    EXPECT_EQ(failureOf(client->listSessions()).second, expired);
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_TRUE(client->hasTokens());
    // A trailing slash still counts as the issuing address, so syncing works again.
    client->setServerUrl(home + "/");
    EXPECT_EQ(runTask(client->sync(0)).revision, 0);

    // Tokens stored for an address the client no longer uses.
    auto fresh = makeClient({}, other.url());
    // Tokens tagged with the old address are never sent to the current one. Logout sends nothing
    // either, so the home session stays open.
    fresh->setTokens(tokens, home);
    EXPECT_EQ(failureOf(fresh->sync(0)).second, expired);
    runTask(fresh->logout());
    EXPECT_TRUE(other.requests().isEmpty());
    EXPECT_EQ(server->sessionCount(email), 1);
}

TEST_F(ApiClientTest, AnAnswerFromAnEarlierSessionIsNeverResentUnderTheNextOne) {
    auto client = signedIn();
    const std::uint64_t first = client->session();
    // A 401 that the server holds until released, so it arrives only after the client has moved on
    // to another session.
    auto late = FakeAccountServer::errorMessage(401, "Expired.", "/api/v1/sync");
    late.hold = true;
    server->addFault(late);
    auto syncing = client->sync(0);
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; })) << "the sync never reached the server";
    // Logging out and registering a new account changes session(), which the client uses to tell
    // the late answer apart.
    runTask(client->logout());
    runTask(client->registerAccount("next-" + email, fakeKeys(), std::nullopt));
    server->releaseHeld();
    EXPECT_NE(client->session(), first);
    const std::string next = client->tokens()->accessToken;
    // The late 401 comes back as its own error. It triggers no refresh and no resend, and the new
    // session's tokens stay as they were.
    const auto [kind, message] = failureOf(std::move(syncing));
    EXPECT_EQ(kind, "api");
    EXPECT_EQ(message, "Expired.");
    EXPECT_EQ(server->count("/api/v1/sync"), 1);
    EXPECT_EQ(server->count("/api/v1/auth/refresh"), 0);
    EXPECT_EQ(client->tokens()->accessToken, next);
}

TEST_F(ApiClientTest, HealthCheckRules) {
    auto client = makeClient();
    server->setCapabilities(false, true);
    const ServerCapabilities caps = runTask(client->capabilities());
    EXPECT_FALSE(caps.emailVerificationRequired);
    EXPECT_TRUE(caps.captchaRequired);
    // The health check goes out without an Authorization header.
    EXPECT_TRUE(server->requests().back().authorization.isEmpty());

    // Any failing status on the health route is reported as offline, unlike the same status on an
    // API route.
    server->addFault(FakeAccountServer::status(500, "/health"));
    EXPECT_EQ(failureOf(client->capabilities()),
              std::make_pair(std::string("offline"), QString("The server did not answer a health check.")));
    auto garbage = FakeAccountServer::status(200, "/health");
    garbage.body = "ok";
    server->addFault(garbage);
    EXPECT_EQ(failureOf(client->capabilities()).second, "The server answered with something unreadable.");
}

TEST_F(ApiClientTest, UnauthorizedAnswerRefreshesOnceAndResends) {
    auto client = signedIn();
    const std::string before = client->tokens()->accessToken;
    // The last argument is how many answers the fault covers: one 401 here, then a normal answer.
    server->addFault(FakeAccountServer::errorMessage(401, "Expired.", "/api/v1/sync", 1));
    // The client refreshes once, sends the sync again, and reports the new access token through
    // the callback.
    runTask(client->sync(0));
    EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1);
    EXPECT_EQ(server->count("/api/v1/sync"), 2);
    EXPECT_NE(client->tokens()->accessToken, before);
    EXPECT_EQ(callbacks.back()->accessToken, client->tokens()->accessToken);

    server->clearRequests();
    // With every answer a 401, the client refreshes once, resends once, and then reports the
    // server's sentence rather than looping.
    server->addFault(FakeAccountServer::errorMessage(401, "Still no.", "/api/v1/sync", -1));
    EXPECT_EQ(failureOf(client->sync(0)), std::make_pair(std::string("api"), QString("Still no.")));
    EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1);
    EXPECT_EQ(server->count("/api/v1/sync"), 2);
    server->clearFaults();
    // Two 401s with no message fall back to the status sentence.
    server->addFault(FakeAccountServer::status(401, "/api/v1/sync", 2));
    EXPECT_EQ(failureOf(client->sync(0)).second, "The request failed with status 401.");
}

TEST_F(ApiClientTest, RequestsNearExpiryShareOneRefresh) {
    // The fake issues 30-second tokens. Per the margin the AuthTokens test shows (refresh from 60
    // s before expiry), they need a refresh at once.
    server->setAccessTokenLifetime(30);  // inside the 60-second margin: every request wants a refresh
    auto client = signedIn();
    // Holding the refresh keeps it open while the second call starts, so both calls must wait on
    // that one refresh.
    server->addFault(FakeAccountServer::held("/api/v1/auth/refresh"));
    auto first = client->sync(0);
    auto second = client->listSessions();
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }))
        << "the refresh never reached the server";
    server->releaseHeld();
    runTask(std::move(first));
    EXPECT_EQ(runTask(std::move(second)).size(), 1u);
    EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1);
    EXPECT_EQ(server->count("/api/v1/sync"), 1);
    EXPECT_EQ(server->count("/api/v1/auth/sessions"), 1);
}

TEST_F(ApiClientTest, RefreshOutcomes) {
    server->setAccessTokenLifetime(30);
    auto client = signedIn();
    const AuthTokens held = *client->tokens();

    // An offline refresh keeps the tokens, since the session may still be valid, and the sync is
    // never sent.
    server->addFault(FakeAccountServer::status(503, "/api/v1/auth/refresh"));
    EXPECT_EQ(failureOf(client->sync(0)),
              std::make_pair(std::string("offline"), QString("The sync server answered with status 503.")));
    ASSERT_TRUE(client->hasTokens());
    EXPECT_EQ(client->tokens()->refreshToken, held.refreshToken);
    EXPECT_EQ(server->count("/api/v1/sync"), 0);

    // A refresh the server refuses ends the session: the tokens are cleared and nullopt is
    // reported.
    server->addFault(FakeAccountServer::status(500, "/api/v1/auth/refresh"));
    EXPECT_EQ(failureOf(client->sync(0)).second, "This session expired. Sign in again to resume syncing.");
    EXPECT_FALSE(client->hasTokens());
    EXPECT_FALSE(callbacks.back().has_value());
}

TEST_F(ApiClientTest, SessionListMustBeABareArray) {
    auto client = signedIn();
    auto wrapped = FakeAccountServer::status(200, "/api/v1/auth/sessions");
    // A list wrapped in an object reads as an empty list, not an error.
    wrapped.body = R"({"sessions":[{"id":"x"}]})";
    server->addFault(wrapped);
    EXPECT_TRUE(runTask(client->listSessions()).empty());

    auto defaults = FakeAccountServer::status(200, "/api/v1/auth/sessions");
    // Missing fields take defaults: "Unnamed device", "unknown", and not current.
    defaults.body = R"([{"id":"x"}])";
    server->addFault(defaults);
    const auto sessions = runTask(client->listSessions());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].deviceName, "Unnamed device");
    EXPECT_EQ(sessions[0].platform, "unknown");
    EXPECT_FALSE(sessions[0].current);
}

TEST_F(ApiClientTest, LogoutAlwaysForgetsTokens) {
    auto idle = makeClient();
    // Logout with no tokens contacts nothing.
    runTask(idle->logout());
    EXPECT_EQ(server->requests().size(), 0);

    auto client = signedIn();
    const std::string refresh = client->tokens()->refreshToken;
    runTask(client->logout());
    EXPECT_FALSE(client->hasTokens());
    ASSERT_EQ(server->count("/api/v1/auth/logout"), 1);
    // The body carries only the refresh token, and the server drops that session.
    EXPECT_EQ(Json::parse(server->requests().back().body.toStdString()), (Json{{"refresh_token", refresh}}));
    EXPECT_EQ(server->sessionCount(email), 0);

    auto unreachable = signedIn({}, "second-" + email);
    unreachable->setServerUrl("http://127.0.0.1:1");
    // Logout finishes without throwing even when the server can't be reached, and it still clears
    // the tokens and reports nullopt.
    runTask(unreachable->logout());
    EXPECT_FALSE(unreachable->hasTokens());
    EXPECT_FALSE(callbacks.back().has_value());
}

TEST(AuthTokensTest, StoredFormAndExpiry) {
    // Issued at 1000 ms with no expires_in: expiresAt is 901000, so the default lifetime is 900 s.
    const AuthTokens t = AuthTokens::fromResponse(Json{{"access_token", "a"}, {"refresh_token", "r"}}, 1'000);
    EXPECT_EQ(t.expiresAt, 901'000);
    // needsRefresh turns true once now passes expiresAt − 60000: 841000 is still fine and 841001
    // is not.
    EXPECT_FALSE(t.needsRefresh(841'000));
    EXPECT_TRUE(t.needsRefresh(841'001));
    EXPECT_EQ(AuthTokens::fromJson(t.toJson()).expiresAt, 901'000);
    // The stored form must carry its expiry, and a response must carry a refresh token; missing
    // either throws FormatError.
    EXPECT_THROW(AuthTokens::fromJson(Json{{"access_token", "a"}, {"refresh_token", "r"}}), FormatError);
    EXPECT_THROW(AuthTokens::fromResponse(Json{{"access_token", "a"}}, 0), FormatError);

    // "expires_in" is clamped: no overflow, and a negative one means refresh now.
    struct Row {
        Json expiresIn;
        std::int64_t expiresAt;
    };
    const Row rows[] = {
        {Json(1'000'000'000'000'000'000LL), 1'000 + kMaxTokenLifetimeSeconds * 1000},
        {Json(9.0e18), 1'000 + kMaxTokenLifetimeSeconds * 1000},
        {Json(-1'000'000'000'000'000'000LL), 1'000},
        {Json(-5), 1'000},
        {Json(0), 1'000},
        {Json(3600), 3'601'000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expiresIn.dump());
        const AuthTokens clamped = AuthTokens::fromResponse(
            Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", row.expiresIn}}, 1'000);
        EXPECT_EQ(clamped.expiresAt, row.expiresAt);
    }
    EXPECT_TRUE(AuthTokens::fromResponse(
                    Json{{"access_token", "a"}, {"refresh_token", "r"}, {"expires_in", -5}}, 1'000)
                    .needsRefresh(1'000));
}

}  // namespace

// A request that changes something goes out once: when its answer is lost after the server
// acted, neither the network stack nor the client sends it again.
TEST_F(ApiClientTest, ChangesAreSentOnceWhateverBecomesOfTheirAnswer) {
    // Each case names the route that gets the fault and the call that reaches it. For the refresh
    // route, listSessions has to refresh first.
    struct Case {
        const char* path;
        std::function<QCoro::Task<void>(ApiClient&)> call;
    };
    // Each lambda stores its task in a local before co_await.
    const std::vector<Case> cases = {
        {"/api/v1/items",
         [](ApiClient& c) -> QCoro::Task<void> {
             std::vector<PushRecord> records(1, PushRecord{"sealed-a", false, "a"});
             auto pushing = c.pushItems(std::move(records));
             co_await pushing;
         }},
        {"/api/v1/account/rekey",
         [](ApiClient& c) -> QCoro::Task<void> {
             auto rekeying = c.rekey("hash-1", fakeKeys());
             co_await rekeying;
         }},
        {"/api/v1/auth/refresh",
         [](ApiClient& c) -> QCoro::Task<void> {
             auto listing = c.listSessions();
             co_await listing;
         }},
        {"/api/v1/account",
         [](ApiClient& c) -> QCoro::Task<void> {
             auto deleting = c.deleteAccount("hash-1");
             co_await deleting;
         }},
    };
    // A cut of 0 closes the connection after the server acted, which the client must report as
    // offline. A cut of 500 answers with that status instead.
    for (int cut : {0, 500}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (cut ? " answered 500" : " cut"));
            // A fresh address for each row, so each signedIn registers a new account.
            email = "cut" + std::to_string(++accountCounter) + "@example.com";
            const bool refreshing = std::string(c.path) == "/api/v1/auth/refresh";
            // Short-lived tokens make the listSessions row refresh first. Restoring 900 right
            // after sign-in leaves the other rows' calls without a refresh.
            if (refreshing) server->setAccessTokenLifetime(30);
            auto client = signedIn();
            server->setAccessTokenLifetime(900);
            server->addFault(FakeAccountServer::afterActing(cut, QString::fromUtf8(c.path)));
            const auto [kind, message] = failureOf(c.call(*client));
            EXPECT_EQ(kind, cut ? "api" : "offline");
            // A refused refresh ends the session; any other refusal is the status sentence.
            if (cut) {
                EXPECT_EQ(message, refreshing ? kSessionExpiredMessage
                                              : QString("The request failed with status 500."));
            }
            // Whether cut or refused, the changing request reached the server exactly once.
            EXPECT_EQ(server->count(QString::fromUtf8(c.path)), 1);
            server->clearFaults();
        }
    }

    // A read whose connection closed unanswered may be sent again: it changes nothing.
    auto client = signedIn();
    // A read cut after the server acted may be sent again, and this sync succeeds.
    server->addFault(FakeAccountServer::afterActing(0, "/api/v1/sync"));
    EXPECT_NO_THROW(runTask(client->sync(0)));
}

TEST_F(ApiClientTest, AChangeGuardedByThePasswordIsNotResentAfterARefresh) {
    auto client = signedIn();
    // The next rekey meets an expired token, so the client must refresh.
    server->expireAccessTokens();
    // After the refresh the rekey isn't resent; the server's 401 sentence is reported instead.
    EXPECT_EQ(failureOf(client->rekey("hash-1", fakeKeys())),
              std::make_pair(std::string("api"), QString("The access token has expired.")));
    EXPECT_EQ(server->count("/api/v1/account/rekey"), 1);
    EXPECT_EQ(server->count("/api/v1/auth/refresh"), 1);
    // The refreshed tokens serve the next attempt.
    EXPECT_NO_THROW(runTask(client->rekey("hash-1", fakeKeys())));
}
