/*
 * Checks that userMessageFor turns any exception pointer into one sentence fit to show the user.
 * Failure types written for forms give their own sentence, and unreachable-server and
 * unreadable-input errors give fixed sentences. Everything else, including a null pointer and a
 * thrown non-exception, falls back to one generic sentence. Each case also checks that the
 * failure's detail never reaches that sentence.
 */
#include "core/errors/user_message.h"

#include "core/api/api_client.h"
#include "core/channels/pty_process.h"
#include "core/channels/serial_channel.h"
#include "core/crypto/argon2id.h"
#include "core/crypto/crypto_failure.h"
#include "core/files/file_source.h"
#include "core/ssh/proxy_dialer.h"
#include "core/ssh/ssh_agent_client.h"
#include "core/ssh/ssh_certificate.h"
#include "core/ssh/ssh_failure.h"
#include "core/storage/kdf_params.h"
#include "core/storage/local_store.h"
#include "core/telnet/telnet_client.h"
#include "core/vault/vault_state.h"
#include "models/json.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace halvo;

namespace {

// Every failure built by made carries this pair, so a sentence equal to kOwn shows that the type's
// own message was used.
const QString kOwn = QStringLiteral("The failure's own sentence.");
// The detail reads like an internal error with a path, which must stay out of what users see.
const QString kDetail = QStringLiteral("errno 13 at /secret/path");

// Runs the given code and hands back what it threw, or a null pointer when it threw nothing.
std::exception_ptr caught(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

template <typename E>
std::exception_ptr made() {
    return std::make_exception_ptr(E(kOwn, kDetail));
}

struct Case {
    const char* name;
    std::exception_ptr error;
    QString sentence;
};

}  // namespace

TEST(UserMessageFor, EveryFailureClassGetsItsSentence) {
    // Each row names its case for the trace, holds the error or a null pointer, and gives the
    // sentence expected back. The null row must stay last.
    const Case cases[] = {
        // Failures whose message is written for forms.
        {"VaultError", made<VaultError>(), kOwn},
        {"SshFailure", made<SshFailure>(), kOwn},
        {"CryptoFailure", made<CryptoFailure>(), kOwn},
        {"FileOpFailure", made<FileOpFailure>(), kOwn},
        // Why a write failed (a full disk, a folder that refuses writes) is the user's to fix.
        {"StorageFailure", made<StorageFailure>(), kOwn},
        {"ApiException", made<ApiException>(), kOwn},
        {"key-derivation settings out of range",
         caught([] { checkKdfInput(KdfParams{.memoryKib = 1024}, Bytes(kKdfSaltBytes)); }),
         QStringLiteral("These key-derivation settings are outside the range Halvo accepts.")},
        // Unreachable server.
        {"OfflineException", made<OfflineException>(),
         QStringLiteral("Halvo could not reach the sync server. Your vault is still available offline.")},
        // Unreadable input.
        {"FormatError from a record reader",
         caught([] { KdfParams::fromJson(Json::parse(R"({"memory_kib": "lots"})")); }),
         QStringLiteral("That value is not in a format Halvo can read.")},
        {"JSON parse error with a position", caught([] { Json parsed = Json::parse("{\"a\": "); }),
         QStringLiteral("That value is not in a format Halvo can read.")},
        {"unreadable certificate", caught([] { parseCertificate(QStringLiteral("not a certificate")); }),
         QStringLiteral("That value is not in a format Halvo can read.")},
        // Everything else, connection failures included.
        {"TelnetFailure", made<TelnetFailure>(), QStringLiteral("Something went wrong. Try again.")},
        {"ProxyFailure", made<ProxyFailure>(), QStringLiteral("Something went wrong. Try again.")},
        {"AgentFailure", made<AgentFailure>(), QStringLiteral("Something went wrong. Try again.")},
        {"AgentUnavailable", made<AgentUnavailable>(), QStringLiteral("Something went wrong. Try again.")},
        {"SerialFailure", std::make_exception_ptr(SerialFailure(kOwn)),
         QStringLiteral("Something went wrong. Try again.")},
        {"PtyFailure", made<PtyFailure>(), QStringLiteral("Something went wrong. Try again.")},
        {"plain Failure", made<Failure>(), QStringLiteral("Something went wrong. Try again.")},
        {"std::runtime_error", std::make_exception_ptr(std::runtime_error("boom")),
         QStringLiteral("Something went wrong. Try again.")},
        {"not an exception", std::make_exception_ptr(42), QStringLiteral("Something went wrong. Try again.")},
        {"absent error", nullptr, QStringLiteral("Something went wrong. Try again.")},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags each failure with the row's name. The check after it fails if a caught
        // lambda stopped throwing, so no row can quietly test a null pointer.
        SCOPED_TRACE(c.name);
        // Only the last case raises nothing.
        EXPECT_EQ(c.error == nullptr, &c == std::end(cases) - 1);
        const QString sentence = userMessageFor(c.error);
        EXPECT_EQ(sentence, c.sentence);
        // Even when the sentence is the failure's own, the detail text must not be appended to it.
        EXPECT_FALSE(sentence.contains(kDetail));
    }
}

TEST(UserMessageFor, TakesTheExceptionItselfToo) {
    // This is the overload that takes the exception object. An OfflineException gives the fixed
    // offline sentence whatever its own text, and a std::logic_error gives the generic one.
    EXPECT_EQ(userMessageFor(SshFailure(kOwn, kDetail)), kOwn);
    EXPECT_EQ(userMessageFor(OfflineException(kOwn)), kOfflineSentence);
    EXPECT_EQ(userMessageFor(std::logic_error("x")), kGenericSentence);
}
