/*
 * Drives SignInController and ServerFieldController against the fixture's repository and fake
 * server, and reads results only through each controller's state() and the repository's state().
 * The sign-in cases cover four things: local checks that send no request, the busy flag blocking a
 * second submit, failure sentences, and email trimming. The server-field case runs a table of
 * typed addresses through save(). Network outcomes are awaited by polling the busy flag with
 * waitUntil for up to 30 seconds.
 */
#include "features/auth/sign_in_controller.h"

#include "auth_fixture.h"
#include "features/auth/server_field_controller.h"

using namespace halvo;
using namespace halvo::test;

namespace {

// Registering during static initialisation puts the keyring environment in place before gtest runs
// any test. The bool exists only to give the call somewhere to run, and gtest takes ownership of
// the environment.
const bool keyringRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);
    return true;
}();

class SignInTest : public AuthTest {
  protected:
    // An account that exists on the server, and this device signed out of it.
    void accountElsewhere() {
        registerAccount();
        runTask(repo->signOut());
        ASSERT_EQ(repo->state().status, VaultStatus::signedOut);
        // Clearing the recorded requests after setup means later counts, such as the single
        // prelogin request, include only what the test itself caused.
        server->clearRequests();
    }
};

TEST_F(SignInTest, EmptyFieldsShowBothErrorsAndCallNothing) {
    SignInController form(*repo);
    // An empty email and an all-blank email must both count as missing, so the email is trimmed
    // before the emptiness check.
    for (const char* typed : {"", "   "}) {
        form.setEmail(QString::fromLatin1(typed));
        form.setPassword({});
        form.submit();
        EXPECT_EQ(form.state().emailError, QStringLiteral("Enter the email for your account."));
        EXPECT_EQ(form.state().passwordError, QStringLiteral("Enter your master password."));
        EXPECT_FALSE(form.state().busy);
    }
    // No request was recorded after either submit, so local validation stops submit before it
    // reaches the repository.
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(SignInTest, WrongPasswordKeepsItAndShowsTheSentenceUntilDismissed) {
    accountElsewhere();
    SignInController form(*repo);
    form.setEmail(QString::fromStdString(email));
    form.setPassword(QStringLiteral(" not the password "));
    form.submit();
    // busy is set synchronously inside submit, before any server reply.
    EXPECT_TRUE(form.state().busy);
    form.submit();  // ignored while busy
    ASSERT_TRUE(waitUntil([&] { return !form.state().busy; }, std::chrono::seconds(30)));
    ASSERT_TRUE(form.state().failure.has_value());
    EXPECT_FALSE(form.state().failure->isEmpty());
    // The password comes back with its spaces intact, so unlike the email it is never trimmed.
    EXPECT_EQ(form.state().password, QStringLiteral(" not the password "));
    // Exactly one prelogin request was sent, which is what shows that the submit made while busy
    // did nothing.
    EXPECT_EQ(server->count(QStringLiteral("/api/v1/auth/prelogin")), 1);
    form.dismissFailure();
    EXPECT_FALSE(form.state().failure.has_value());
    EXPECT_EQ(repo->state().status, VaultStatus::signedOut);
}

TEST_F(SignInTest, TrimsTheAddressAndSignsIn) {
    accountElsewhere();
    SignInController form(*repo);
    // The email is padded with two spaces on each side; the unlocked status checked below shows
    // that the trimmed address was used.
    form.setEmail(QStringLiteral("  %1  ").arg(QString::fromStdString(email)));
    form.setPassword(QString::fromStdString(kMasterPassword));
    form.submit();
    ASSERT_TRUE(waitUntil([&] { return !form.state().busy; }, std::chrono::seconds(30)));
    // The streamed message is evaluated only when the expectation fails, and failure then holds a
    // value.
    EXPECT_FALSE(form.state().failure.has_value()) << form.state().failure->toStdString();
    EXPECT_EQ(repo->state().status, VaultStatus::unlocked);
}

TEST_F(SignInTest, UnreachableServerGivesTheOfflineSentence) {
    SignInController form(*repo);
    // setServerUrl is awaited to completion before submit, so the sign-in goes to the new address.
    runTask(repo->setServerUrl(QStringLiteral("http://127.0.0.1:1")));
    form.setEmail(QStringLiteral("someone@example.com"));
    form.setPassword(QStringLiteral("whatever it is"));
    form.submit();
    ASSERT_TRUE(waitUntil([&] { return !form.state().busy; }, std::chrono::seconds(30)));
    EXPECT_EQ(
        form.state().failure,
        QStringLiteral("Halvo could not reach the sync server. Your vault is still available offline."));
}

TEST_F(SignInTest, ServerAddressIsCleanedOrRefusedUnderTheField) {
    ServerFieldController field(*repo);
    field.open();
    EXPECT_TRUE(field.state().editing);
    EXPECT_EQ(field.state().text, server->url());
    struct Case {
        QString typed;
        std::optional<QString> stored;
        std::optional<QString> error;
    };
    const Case cases[] = {
        {QStringLiteral("  http://127.0.0.1:9/ "), QStringLiteral("http://127.0.0.1:9"), std::nullopt},
        {QStringLiteral("sync.example.com"), std::nullopt,
         QStringLiteral("Enter an address starting with https://.")},
        {QStringLiteral("   "), std::nullopt, QStringLiteral("Enter a server address.")},
    };
    for (const Case& c : cases) {
        // The stored address is captured before each save, so value_or(before) expresses that a
        // refused address leaves it unchanged.
        const QString before = repo->state().serverUrl;
        field.setText(c.typed);
        field.save();
        ASSERT_TRUE(waitUntil([&] { return !field.state().busy; }));
        EXPECT_EQ(field.state().error, c.error) << c.typed.toStdString();
        EXPECT_EQ(repo->state().serverUrl, c.stored.value_or(before));
        // A save shows either a notice or an error, never both.
        EXPECT_EQ(field.state().notice.has_value(), !c.error.has_value());
        if (!c.error) {
            EXPECT_EQ(field.state().notice, QStringLiteral("Server address updated."));
        }
        EXPECT_TRUE(field.state().editing);
    }
    // Cancel keeps the error; opening again refills the current address.
    field.cancel();
    EXPECT_FALSE(field.state().editing);
    field.open();
    EXPECT_EQ(field.state().text, QStringLiteral("http://127.0.0.1:9"));
    EXPECT_TRUE(field.state().error.has_value());
}

}  // namespace
