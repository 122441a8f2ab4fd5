/*
 * Drives the registration form through its steps: address, code and password. The form runs on the
 * fixture's repository against the shared fake server. check() gives it a human check that returns
 * a chosen token and records how often it ran and with which URL. settle waits for each
 * asynchronous action to clear busy. The server's capabilities and injected faults choose the
 * path: with both off the form goes from address straight to password, and with both on it runs
 * the check and posts the start request before it asks for a code.
 */
#include "features/auth/register_controller.h"

#include "auth_fixture.h"

using namespace halvo;
using namespace halvo::test;
using Step = RegisterController::Step;

namespace {

// The request that sends the code; the tests look for it to see whether a code was requested.
const QString kStart = QStringLiteral("/api/v1/auth/email/start");

class RegisterTest : public AuthTest {
  protected:
    // A human check that answers with `token` (nothing: the window was closed) and counts its runs.
    HumanCheck check(std::optional<QString> token) {
        // Captures the fixture, so the counters live as long as the test, and captures the token
        // by value.
        return [this, token](QString url) -> QCoro::Task<std::optional<QString>> {
            ++checks;
            checkedUrl = url;
            co_return token;
        };
    }
    static bool settle(RegisterController& form) {
        // Returns false if busy is still set after 30 seconds, and the tests assert on that result
        // so that a hang stops the test.
        return waitUntil([&] { return !form.state().busy; }, std::chrono::seconds(30));
    }
    int checks = 0;
    QString checkedUrl;
};

TEST_F(RegisterTest, WithoutVerificationGoesStraightToThePasswordAndBack) {
    RegisterController form(*repo, check(QStringLiteral("unused")));
    // Padded with spaces, yet it still leads to the password step; after back the field keeps the
    // padding as typed.
    form.setEmail(QStringLiteral(" %1 ").arg(QString::fromStdString(email)));
    form.sendCode();
    // Busy is set at once even when no request is made, because the step changes only when the
    // task finishes.
    EXPECT_TRUE(form.state().busy);
    ASSERT_TRUE(settle(form));
    EXPECT_EQ(form.state().step, Step::password);
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(sawRequest(kStart));
    EXPECT_EQ(form.title(), QStringLiteral("Choose a master password"));
    EXPECT_TRUE(form.back());
    EXPECT_EQ(form.state().step, Step::address);
    EXPECT_EQ(form.state().email, QStringLiteral(" %1 ").arg(QString::fromStdString(email)));
    // From the address step, back returns false and leaves leaving to the flow.
    EXPECT_FALSE(form.back());  // the flow's own back
}

TEST_F(RegisterTest, TheWholePathWithHumanCheckAndCode) {
    server->setCapabilities(true, true);
    RegisterController form(*repo, check(QStringLiteral("person-token")));
    form.setEmail(QStringLiteral("no-at-sign.example"));
    form.sendCode();
    // A malformed address is refused before any request, with no server call.
    EXPECT_EQ(form.state().emailError, QStringLiteral("Enter an email address like you@example.com."));
    EXPECT_TRUE(server->requests().isEmpty());

    form.setEmail(QString::fromStdString(email));
    form.sendCode();
    ASSERT_TRUE(settle(form));
    // The failure text is printed if the form stopped on another step.
    ASSERT_EQ(form.state().step, Step::code) << form.state().failure.value_or(QString()).toStdString();
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(checkedUrl, server->url());
    EXPECT_EQ(
        form.subtitle(),
        QStringLiteral("Sent to %1. It stops working in 10 minutes.").arg(QString::fromStdString(email)));
    // The start request's JSON body must carry the token that the check returned.
    const auto start = std::find_if(server->requests().begin(), server->requests().end(),
                                    [](const auto& r) { return r.path == kStart; });
    ASSERT_NE(start, server->requests().end());
    EXPECT_TRUE(start->body.contains("\"turnstile_token\":\"person-token\""));

    // Five digits are refused without a call; letters never get in.
    form.setCode(QStringLiteral("12a 34x5"));
    // "12a 34x5" keeps 1, 2, 3, 4 and 5, so only five digits are left and confirmCode refuses
    // them.
    EXPECT_EQ(form.state().code, QStringLiteral("12345"));
    // Cleared so that the empty check below covers only confirmCode.
    server->clearRequests();
    form.confirmCode();
    EXPECT_EQ(form.state().codeError, QStringLiteral("Enter the six digits from the email."));
    EXPECT_TRUE(server->requests().isEmpty());

    // A wrong code stays on the step with the server's sentence.
    const std::string code = *server->lastEmailCode(email);
    // Picks a code that cannot match the real one: 111111 if the real one is 000000, and 000000
    // otherwise.
    form.setCode(QString::fromStdString(code == "000000" ? "111111" : "000000"));
    form.confirmCode();
    ASSERT_TRUE(settle(form));
    EXPECT_EQ(form.state().step, Step::code);
    ASSERT_TRUE(form.state().failure.has_value());
    EXPECT_EQ(form.failureTitle(), QStringLiteral("That code was not accepted"));

    form.setCode(QString::fromStdString(code) + QStringLiteral("9"));
    // A seventh digit is dropped, so the real code is left intact.
    EXPECT_EQ(form.state().code, QString::fromStdString(code));
    form.confirmCode();
    ASSERT_TRUE(settle(form));
    ASSERT_EQ(form.state().step, Step::password);
    EXPECT_FALSE(form.state().verificationToken.empty());

    // Back with a token goes to the code, which is kept; another code takes the check again.
    EXPECT_TRUE(form.back());
    EXPECT_EQ(form.state().step, Step::code);
    EXPECT_EQ(form.state().code, QString::fromStdString(code));
    // A new send from the code step runs the human check again and mails a fresh code.
    form.sendCode();
    ASSERT_TRUE(settle(form));
    EXPECT_EQ(form.state().step, Step::code);
    EXPECT_EQ(checks, 2);
    form.setCode(QString::fromStdString(*server->lastEmailCode(email)));
    form.confirmCode();
    ASSERT_TRUE(settle(form));
    ASSERT_EQ(form.state().step, Step::password);

    form.setPassword(QStringLiteral("ninechars"));
    form.setConfirmation(QStringLiteral("ninechars"));
    form.createAccount();  // not acknowledged: nothing happens
    EXPECT_FALSE(form.state().passwordError.has_value());
    // Without the acknowledgement the form cannot create the account.
    EXPECT_FALSE(form.canCreate());
    form.setAcknowledged(true);
    form.createAccount();
    // The passwords match, but a weak password shows the hint from assessPassword.
    EXPECT_EQ(form.state().passwordError, assessPassword(QStringLiteral("ninechars")).hint);

    form.setPassword(QString::fromStdString(kMasterPassword));
    // The trailing space makes the confirmation differ; the mismatch is reported on the
    // confirmation, not on the password.
    form.setConfirmation(QString::fromStdString(kMasterPassword) + QStringLiteral(" "));
    form.createAccount();
    EXPECT_FALSE(form.state().passwordError.has_value());
    EXPECT_EQ(form.state().confirmationError,
              QStringLiteral("Type the same master password in both fields."));

    form.setConfirmation(QString::fromStdString(kMasterPassword));
    form.createAccount();
    EXPECT_TRUE(form.state().busy);
    // Creation cannot be started again while it is busy.
    EXPECT_FALSE(form.canCreate());
    ASSERT_TRUE(settle(form));
    // The message is built only when the expectation fails, that is, when failure holds a value.
    EXPECT_FALSE(form.state().failure.has_value()) << form.state().failure->toStdString();
    EXPECT_EQ(repo->state().status, VaultStatus::unlocked);
    EXPECT_TRUE(server->hasAccount(email));
}

TEST_F(RegisterTest, AClosedCheckRequestsNoCode) {
    server->setCapabilities(true, true);
    RegisterController form(*repo, check(std::nullopt));
    form.setEmail(QString::fromStdString(email));
    form.sendCode();
    ASSERT_TRUE(settle(form));
    // A check that answered nothing leaves the form on the address step and posts no start
    // request.
    EXPECT_EQ(form.state().step, Step::address);
    EXPECT_EQ(form.state().failure,
              QStringLiteral("The check was closed before it finished. Send the code again to retry it."));
    EXPECT_EQ(form.failureTitle(), QStringLiteral("The code was not sent"));
    EXPECT_FALSE(sawRequest(kStart));
}

// A check window that could not open is told apart from one the user closed.
TEST_F(RegisterTest, ACheckWindowThatCannotOpenIsNotReportedAsClosed) {
    server->setCapabilities(true, true);
    HumanCheck failing = [this](QString) -> QCoro::Task<std::optional<QString>> {
        ++checks;
        throw Failure(QStringLiteral("The check window could not be opened."),
                      QStringLiteral("the window's process crashed"));
        // Never reached, but it makes the lambda a coroutine, so the Failure travels in the task
        // as it would from a real check.
        co_return std::nullopt;
    };
    RegisterController form(*repo, failing);
    form.setEmail(QString::fromStdString(email));
    form.sendCode();
    ASSERT_TRUE(settle(form));
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(form.state().step, Step::address);
    // Differs from the closed-window sentence, so the user is not asked to retry a check that
    // could not run.
    EXPECT_EQ(form.state().failure,
              QStringLiteral("The check window could not be opened on this device, so no code was sent."));
    EXPECT_FALSE(sawRequest(kStart));
}

TEST_F(RegisterTest, CodeLifetimeInTheSubtitleAndCapabilitiesKeptForTheScreen) {
    server->setCapabilities(true, false);
    struct Case {
        int seconds;
        int minutes;
    };
    RegisterController form(*repo, check(std::nullopt));
    form.setEmail(QString::fromStdString(email));
    // The minutes are the seconds divided by 60 and truncated: 90 gives 1 and 59 gives 0.
    for (const Case c : {Case{90, 1}, Case{59, 0}}) {
        // The next start request answers 200 with only expires_in in its body.
        server->addFault({.method = "POST",
                          .path = kStart,
                          .status = 200,
                          .body = QByteArray("{\"expires_in\":") + QByteArray::number(c.seconds) + "}"});
        // On the first pass the form is already on the address step, and back just returns false.
        form.back();
        form.sendCode();
        ASSERT_TRUE(settle(form));
        ASSERT_EQ(form.state().step, Step::code);
        EXPECT_TRUE(
            form.subtitle().endsWith(QStringLiteral("It stops working in %1 minutes.").arg(c.minutes)));
    }
    // One health request across the sends: the capabilities are fetched once and kept.
    EXPECT_EQ(server->count(QStringLiteral("/health")), 1);
    // Pointing at a server that needs no code changes nothing for this screen.
    server->setCapabilities(false, false);
    form.back();
    form.sendCode();
    ASSERT_TRUE(settle(form));
    EXPECT_EQ(form.state().step, Step::code);
}

TEST_F(RegisterTest, DigitsOnlyKeepsSixDigits) {
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("123456"), QStringLiteral("123456")},
        {QStringLiteral(" 12 34 56 "), QStringLiteral("123456")},
        {QStringLiteral("1234567"), QStringLiteral("123456")},
        {QStringLiteral("abc"), QString()},
        {QStringLiteral("١٢٣"), QString()},  // other scripts' digits are not 0-9
    };
    for (const auto& [typed, kept] : cases) EXPECT_EQ(RegisterController::digitsOnly(typed), kept);
}

}  // namespace
