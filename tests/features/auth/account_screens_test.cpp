/*
 * Screen tests for sign-in, registration and the server address field, built on the ScreenTest
 * fixture, which supplies a test server that records requests and can hold them, the vault
 * repository, and helpers to find parts by object name, type, click, press Return and wait. Each
 * test drives widgets through keys and clicks, then checks error texts, focus, busy states, how
 * many requests reached the server, and pixels of grabbed images. RegisterScreenTest passes a
 * human check that only counts its calls; server capabilities set before the screen opens decide
 * whether the code step appears and whether that check runs.
 */
#include "features/auth/register_screen.h"
#include "features/auth/server_field.h"
#include "features/auth/sign_in_screen.h"
#include "features/auth/strength_meter.h"

#include "screen_fixture.h"

#include "design/components/h_wordmark.h"
#include "features/theme_check.h"
#include "support/screenshots.h"

#include <QDir>
#include <QScrollArea>

using namespace halvo;
using namespace halvo::test;

namespace {

// Shared expected errors for an empty or blank e-mail and an empty password.
const QString kEnterEmail = QStringLiteral("Enter the email for your account.");
const QString kEnterPassword = QStringLiteral("Enter your master password.");

TEST_F(ScreenTest, SignInChecksItsFieldsMovesOnWithReturnAndShowsTheFailure) {
    // A real account is registered and then signed out, so the final sign-in with kMasterPassword
    // can succeed against the test server.
    registerAccount();
    runTask(repo->signOut());
    bool wentBack = false;
    auto* screen = show(new SignInScreen(screens(), [&] { wentBack = true; }));
    HTextField* emailField = field("emailField");
    HTextField* password = field("passwordField");
    ASSERT_TRUE(hasFocus(emailField));
    // Clearing recorded requests lets the emptiness check after the loop see only what the refused
    // submissions sent, which must be nothing.
    server->clearRequests();

    // Return in the password field submits; empty and blank e-mails count as empty.
    struct Case {
        QString email, password, emailError, passwordError;
    };
    // Second case: a blank e-mail still fails while a one-character password passes; third: a
    // valid address with an empty password fails only the password.
    const Case cases[] = {
        {QString(), QString(), kEnterEmail, kEnterPassword},
        {QStringLiteral("   "), QStringLiteral("x"), kEnterEmail, QString()},
        {QStringLiteral("a@b.c"), QString(), QString(), kEnterPassword},
    };
    for (const Case& c : cases) {
        retype(emailField, c.email);
        retype(password, c.password);
        pressReturn(password);
        EXPECT_EQ(emailField->error(), c.emailError) << c.email.toStdString();
        EXPECT_EQ(password->error(), c.passwordError) << c.email.toStdString();
    }
    EXPECT_TRUE(server->requests().isEmpty());

    // Return in the e-mail field moves to the password; the address is sent trimmed.
    retype(emailField, QStringLiteral("  %1 ").arg(QString::fromStdString(email)));
    pressReturn(emailField);
    ASSERT_TRUE(hasFocus(password));
    EXPECT_TRUE(emailField->error().isEmpty());

    // While the server holds the answer: no back button, fields disabled, the busy label,
    // and the server field still usable.
    server->addFault({.path = QStringLiteral("/api/v1/auth/prelogin"), .passThrough = true, .hold = true});
    retype(password, QStringLiteral("not the password"));
    pressReturn(password);
    AuthScaffold* page = screen->findChild<AuthScaffold*>();
    ASSERT_NE(page, nullptr);
    EXPECT_FALSE(page->backButton()->isVisible());
    EXPECT_FALSE(emailField->isEnabled());
    EXPECT_FALSE(password->isEnabled());
    HButton* submit = button("signInButton");
    EXPECT_TRUE(submit->isLoading());
    EXPECT_EQ(submit->shownLabel(), QStringLiteral("Unlocking the vault"));
    EXPECT_TRUE(button("changeServerButton")->isActive());
    // A click during the busy state must send nothing; the single prelogin request counted
    // afterwards shows it did not.
    click(submit);
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }));
    server->releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !screen->controller().state().busy; }, std::chrono::seconds(30)));
    EXPECT_EQ(requestsTo("/api/v1/auth/prelogin"), 1);

    // The wrong password stays in its field, the banner names the failure, focus is back.
    auto* banner = part<HBanner>("signInBanner");
    EXPECT_TRUE(bannerShown(banner, QStringLiteral("Sign in did not complete"),
                            QStringLiteral("The e-mail address or master password is wrong.")));
    EXPECT_EQ(password->text(), QStringLiteral("not the password"));
    EXPECT_TRUE(page->backButton()->isVisible());
    EXPECT_TRUE(hasFocus(password));
    click(banner->dismissButton());
    EXPECT_FALSE(banner->isVisible());

    // The correct password succeeds only because the padded address typed earlier was trimmed
    // before being sent.
    retype(password, QString::fromStdString(kMasterPassword));
    pressReturn(password);
    ASSERT_TRUE(
        waitUntil([&] { return vault().state().status == VaultStatus::unlocked; }, std::chrono::seconds(30)));
    EXPECT_EQ(vault().state().account->email, email);
    // Success does not call the back callback.
    EXPECT_FALSE(wentBack);
}

// The leftmost column of rows `top` to `bottom` in `image` drawn in another colour than the
// page's.
int firstInked(const QImage& image, int top, int bottom) {
    // The reference colour is the first pixel of row `top`, and columns are scanned left to right
    // over the whole band, so the first column with any differing pixel wins; for example a glyph
    // pixel at column 23 on row top + 5, with columns 0 to 22 plain, gives 23. Returns -1 for a
    // band of one colour; top and bottom must lie inside the image.
    const QRgb page = image.pixel(0, top);
    for (int x = 0; x < image.width(); ++x)
        for (int y = top; y <= bottom; ++y)
            if (image.pixel(x, y) != page) return x;
    return -1;
}

TEST_F(ScreenTest, TheBackArrowLinesUpWithTheWordmarkInBothWidths) {
    auto* screen = show(new SignInScreen(screens(), [] {}), {1000, 700});
    AuthScaffold* page = screen->findChild<AuthScaffold*>();
    HButton* back = page->backButton();
    QWidget* wordmark = page->findChild<HWordmark*>();
    ASSERT_TRUE(back->isVisible() && wordmark);
    // 1000 takes the wide layout and 420 the narrow one, either side of the 840 threshold checked
    // below.
    for (int width : {1000, 420}) {
        window->resize(width, 700);
        QCoreApplication::processEvents();
        const QImage shot = page->grab().toImage();
        const int backTop = back->mapTo(page, QPoint(0, 0)).y();
        const int markTop = wordmark->mapTo(page, QPoint(0, 0)).y();
        // The band is inset by 4 from the button's top and bottom, so only rows around the glyph
        // are scanned.
        const int arrow = firstInked(shot, backTop + 4, backTop + back->height() - 4);
        const int mark = firstInked(shot, markTop, markTop + wordmark->height() - 1);
        // The arrow glyph's own side bearing is all that lies between them.
        EXPECT_NEAR(arrow, mark, 4) << "at " << width << " the arrow starts at " << arrow;
        // The content itself where it was: centred in a wide page, 16 from the edge in a narrow one.
        const int shown = page->findChild<QScrollArea*>()->viewport()->width();
        // Wide pages centre a 420-wide column: with a 1000-wide viewport the mark sits at (1000 -
        // 420) / 2 = 290; narrow pages start it 16 from the edge.
        EXPECT_NEAR(mark, width >= 840 ? (shown - 420) / 2 : 16, 1) << width;
    }
    // Still the button that goes back.
    bool wentBack = false;
    // The screen is rebuilt at the narrow width with a callback that records the click, to show
    // the aligned button still leads back.
    delete screen;
    screen = show(new SignInScreen(screens(), [&] { wentBack = true; }), {420, 700});
    click(screen->findChild<AuthScaffold*>()->backButton());
    EXPECT_TRUE(wentBack);
}

TEST_F(ScreenTest, SignInBackLeavesForTheWelcomePage) {
    bool wentBack = false;
    auto* screen = show(new SignInScreen(screens(), [&] { wentBack = true; }));
    click(screen->findChild<AuthScaffold*>()->backButton());
    EXPECT_TRUE(wentBack);
}

class RegisterScreenTest : public ScreenTest {
  protected:
    RegisterScreen* open() {
        // The check never shows anything: it counts its calls and always yields a token, so tests
        // can assert how often the flow asked for one.
        HumanCheck check = [this](QString) -> QCoro::Task<std::optional<QString>> {
            ++checks;
            co_return QStringLiteral("person-token");
        };
        return show(new RegisterScreen(
            screens(), [this] { ++leftFlow; }, check));
    }
    // Returns false if the controller is still busy when the thirty seconds run out.
    bool settled(RegisterScreen* screen) {
        return waitUntil([&] { return !screen->controller().state().busy; }, std::chrono::seconds(30));
    }
    QString title(RegisterScreen* screen) const {
        return screen->findChild<HText*>(QStringLiteral("pageTitle"))->text();
    }
    void back(RegisterScreen* screen) { click(screen->findChild<AuthScaffold*>()->backButton()); }
    int checks = 0;
    int leftFlow = 0;
};

TEST_F(RegisterScreenTest, WithoutVerificationTheAddressLeadsStraightToThePassword) {
    RegisterScreen* screen = open();
    HTextField* address = field("emailField");
    ASSERT_TRUE(hasFocus(address));
    // An address without an at sign is refused under the field before any request is made.
    retype(address, QStringLiteral("no-at-sign.example"));
    pressReturn(address);
    EXPECT_EQ(address->error(), QStringLiteral("Enter an email address like you@example.com."));
    EXPECT_TRUE(server->requests().isEmpty());

    retype(address, QString::fromStdString(email));
    pressReturn(address);
    ASSERT_TRUE(settled(screen));
    EXPECT_EQ(title(screen), QStringLiteral("Choose a master password"));
    EXPECT_TRUE(hasFocus(field("newPasswordField")));
    // Without server capabilities the human check never runs.
    EXPECT_EQ(checks, 0);
    back(screen);
    EXPECT_EQ(title(screen), QStringLiteral("Create an account"));
    EXPECT_EQ(address->text(), QString::fromStdString(email));
    // A second back, from the address step, leaves the flow entirely.
    back(screen);
    EXPECT_EQ(leftFlow, 1);
}

TEST_F(RegisterScreenTest, CodeFieldKeepsOnlySixDigitsTypedOrPasted) {
    // The code step is turned on and the human check left off.
    server->setCapabilities(true, false);
    RegisterScreen* screen = open();
    retype(field("emailField"), QString::fromStdString(email));
    pressReturn(field("emailField"));
    ASSERT_TRUE(settled(screen));
    ASSERT_EQ(title(screen), QStringLiteral("Enter the code"));
    HTextField* code = field("codeField");
    ASSERT_TRUE(hasFocus(code));

    struct Case {
        QString before, typed, pasted, after;
    };
    // Typed letters and spaces are dropped; pasted separators are stripped; a paste of eight
    // digits keeps the first six; typing past six digits stops at six; a paste with no digits
    // leaves the field as it was; digits are picked out of surrounding text.
    const Case cases[] = {
        {QString(), QStringLiteral("1a2 b3"), QString(), QStringLiteral("123")},
        {QString(), QString(), QStringLiteral("123 456"), QStringLiteral("123456")},
        {QString(), QString(), QStringLiteral(" 12-34-56-78 "), QStringLiteral("123456")},
        {QStringLiteral("12345"), QStringLiteral("67"), QString(), QStringLiteral("123456")},
        {QStringLiteral("12"), QString(), QStringLiteral("ab"), QStringLiteral("12")},
        {QString(), QString(), QStringLiteral("code: 987654."), QStringLiteral("987654")},
    };
    for (const Case& c : cases) {
        retype(code, c.before);
        if (!c.typed.isEmpty()) QTest::keyClicks(code->editor(), c.typed);
        if (!c.pasted.isEmpty()) paste(code, c.pasted);
        EXPECT_EQ(code->text(), c.after) << (c.typed + c.pasted).toStdString();
        // The controller's state follows the field exactly, so what is shown is what gets
        // submitted.
        EXPECT_EQ(screen->controller().state().code, c.after);
    }

    // Five digits are refused under the field without a call.
    server->clearRequests();
    retype(code, QStringLiteral("12345"));
    pressReturn(code);
    EXPECT_EQ(code->error(), QStringLiteral("Enter the six digits from the email."));
    EXPECT_TRUE(server->requests().isEmpty());
}

TEST_F(RegisterScreenTest, TheStepsTheirBackWayTheMeterAndTheBusyForm) {
    server->setCapabilities(true, true);
    RegisterScreen* screen = open();
    HTextField* address = field("emailField");
    retype(address, QString::fromStdString(email));
    click(button("sendCodeButton"));
    ASSERT_TRUE(settled(screen));
    ASSERT_EQ(title(screen), QStringLiteral("Enter the code"));
    EXPECT_EQ(checks, 1);

    // Back to the address keeps it; the code error goes.
    HTextField* code = field("codeField");
    // A one-digit code raises an error here, so its clearing when the step is entered again can be
    // checked.
    retype(code, QStringLiteral("1"));
    pressReturn(code);
    EXPECT_FALSE(code->error().isEmpty());
    back(screen);
    EXPECT_EQ(title(screen), QStringLiteral("Create an account"));
    EXPECT_EQ(address->text(), QString::fromStdString(email));
    pressReturn(address);
    ASSERT_TRUE(settled(screen));
    ASSERT_EQ(title(screen), QStringLiteral("Enter the code"));
    EXPECT_TRUE(code->error().isEmpty());
    // Sending the code again runs the human check again, bringing the count to two.
    EXPECT_EQ(checks, 2);

    // A wrong code stays on the step with the server's sentence, and the field back in hand.
    const std::string sent = *server->lastEmailCode(email);
    // Whichever of the two codes differs from the one sent is typed, so the code is always wrong.
    retype(code, QString::fromStdString(sent == "000000" ? "111111" : "000000"));
    pressReturn(code);
    ASSERT_TRUE(settled(screen));
    EXPECT_TRUE(bannerShown(part<HBanner>("registerBanner"), QStringLiteral("That code was not accepted"),
                            QStringLiteral("That code is not right.")));
    EXPECT_TRUE(hasFocus(code));

    retype(code, QString::fromStdString(sent));
    pressReturn(code);
    ASSERT_TRUE(settled(screen));
    ASSERT_EQ(title(screen), QStringLiteral("Choose a master password"));
    EXPECT_FALSE(part<HBanner>("registerBanner")->isVisible());
    HTextField* password = field("newPasswordField");
    HTextField* again = field("confirmPasswordField");
    ASSERT_TRUE(hasFocus(password));

    // The meter is there from the first character on.
    auto* meter = part<StrengthMeter>("strengthMeter");
    EXPECT_FALSE(meter->isVisible());
    // Its coming moves nothing below it: the confirmation stays under the pointer.
    const QPoint againAt = again->mapTo(again->window(), QPoint(0, 0));
    QTest::keyClicks(password->editor(), QStringLiteral("a"));
    EXPECT_TRUE(meter->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(again->mapTo(again->window(), QPoint(0, 0)), againAt);
    EXPECT_EQ(meter->label(), QStringLiteral("Too short"));
    retype(password, QString::fromStdString(kMasterPassword));
    EXPECT_NE(meter->label(), QStringLiteral("Too short"));
    retype(password, QString());
    EXPECT_FALSE(meter->isVisible());

    // Return moves to the confirmation; without the box ticked nothing is created.
    retype(password, QString::fromStdString(kMasterPassword));
    pressReturn(password);
    ASSERT_TRUE(hasFocus(again));
    QTest::keyClicks(again->editor(), QString::fromStdString(kMasterPassword));
    HButton* create = button("createAccountButton");
    // Without the acknowledgement box ticked the button stays inactive, and neither Return nor a
    // click sends a register request.
    EXPECT_FALSE(create->isActive());
    pressReturn(again);
    click(create);
    EXPECT_EQ(requestsTo("/api/v1/auth/register"), 0);

    // Back from the password goes to the code step (a token is held); another code brings
    // the person forward again.
    back(screen);
    EXPECT_EQ(title(screen), QStringLiteral("Enter the code"));
    // Going back from the password step keeps the accepted code in its field.
    EXPECT_EQ(code->text(), QString::fromStdString(sent));
    click(button("resendCodeButton"));
    ASSERT_TRUE(settled(screen));
    // The old digits are gone and the field has the keys: the new code is typed straight
    // away and Return confirms it.
    EXPECT_EQ(code->text(), QString());
    ASSERT_TRUE(hasFocus(code));
    // Typing into whatever widget has focus, instead of the code editor directly, proves the keys
    // really land in the code field.
    QTest::keyClicks(QApplication::focusWidget(), QString::fromStdString(*server->lastEmailCode(email)));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(settled(screen));
    ASSERT_EQ(title(screen), QStringLiteral("Choose a master password"));
    // The password typed before going back is still there after the round trip.
    EXPECT_EQ(password->text(), QString::fromStdString(kMasterPassword));

    // Ticked: creating holds the form busy until the server answers.
    click(part<HCheckbox>("acknowledgeBox"));
    ASSERT_TRUE(create->isActive());
    // Holding the register request keeps the form busy so each disabled control can be checked.
    server->addFault({.path = QStringLiteral("/api/v1/auth/register"), .passThrough = true, .hold = true});
    click(create);
    EXPECT_TRUE(create->isLoading());
    EXPECT_EQ(create->shownLabel(), QStringLiteral("Creating the vault"));
    EXPECT_FALSE(password->isEnabled());
    EXPECT_FALSE(again->isEnabled());
    EXPECT_FALSE(part<HCheckbox>("acknowledgeBox")->isEnabled());
    EXPECT_FALSE(screen->findChild<AuthScaffold*>()->backButton()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return server->heldCount() == 1; }, std::chrono::seconds(30)));
    server->releaseHeld();
    ASSERT_TRUE(
        waitUntil([&] { return vault().state().status == VaultStatus::unlocked; }, std::chrono::seconds(30)));
    EXPECT_EQ(requestsTo("/api/v1/auth/register"), 1);
}

TEST_F(ScreenTest, ServerFieldSavesOrExplainsUnderTheField) {
    show(new ServerField(screens()));
    click(button("changeServerButton"));
    HTextField* address = field("serverUrlField");
    ASSERT_TRUE(address->isVisible());
    EXPECT_EQ(address->text(), server->url());
    struct Case {
        QString typed, error, notice, stored;
    };
    const QString updated = QStringLiteral("Server address updated.");
    // Cases: a padded address with a trailing slash is saved as the plain URL with a notice; an
    // address without a scheme and a blank one are refused under the field and leave the stored
    // address unchanged; the last case is accepted and stored as typed.
    const Case cases[] = {
        {QStringLiteral("  %1/ ").arg(server->url()), QString(), updated, server->url()},
        {QStringLiteral("sync.example.com"), QStringLiteral("Enter an address starting with https://."),
         QString(), server->url()},
        {QStringLiteral("   "), QStringLiteral("Enter a server address."), QString(), server->url()},
        {QStringLiteral("http://127.0.0.1:1"), QString(), updated, QStringLiteral("http://127.0.0.1:1")},
    };
    auto* notice = part<HBanner>("serverNotice");
    for (const Case& c : cases) {
        retype(address, c.typed);
        click(button("serverSaveButton"));
        // Saving may be asynchronous, so each check waits for the save button to stop loading.
        ASSERT_TRUE(waitUntil([&] { return !button("serverSaveButton")->isLoading(); }));
        EXPECT_EQ(address->error(), c.error) << c.typed.toStdString();
        EXPECT_EQ(notice->isVisible(), !c.notice.isEmpty()) << c.typed.toStdString();
        if (!c.notice.isEmpty()) {
            EXPECT_EQ(notice->message(), c.notice);
        }
        EXPECT_EQ(vault().state().serverUrl, c.stored);
        EXPECT_TRUE(address->isVisible());
        // Saving disabled the field for a moment; the caret is back in it.
        EXPECT_TRUE(hasFocus(address)) << c.typed.toStdString();
    }

    // Cancel closes; opening again refills from the address in force.
    retype(address, QStringLiteral("https://typed.example"));
    click(button("serverCancelButton"));
    EXPECT_FALSE(address->isVisible());
    click(button("changeServerButton"));
    // Reopening fills the field from the stored address, not from the text typed before
    // cancelling.
    EXPECT_EQ(address->text(), QStringLiteral("http://127.0.0.1:1"));
}

// Whether `control` lies wholly inside the viewport of the page that scrolls it.
bool inView(QWidget* control) {
    // Walks up to the nearest QScrollArea ancestor and checks that the control's rectangle, mapped
    // into that area's viewport, lies wholly inside it; a control with no scrolling ancestor
    // counts as not in view.
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(w)) {
            const QRect at(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
            return scroll->viewport()->rect().contains(at);
        }
    return false;
}

TEST_F(ScreenTest, TheOpenedServerEditorScrollsToItsButtonsInALowWindow) {
    // 640 pixels high is low enough that the opened editor's buttons start below the visible part
    // of the page.
    show(new SignInScreen(screens(), [] {}), QSize(1000, 640));
    HButton* save = button("serverSaveButton");
    click(button("changeServerButton"));
    ASSERT_TRUE(field("serverUrlField")->isVisible());
    // Whole, not squeezed to fit, and in view.
    EXPECT_TRUE(waitUntil([&] { return save->height() == save->sizeHint().height() && inView(save); }))
        << "Save is below the window or squeezed";
    EXPECT_TRUE(inView(button("serverCancelButton")));
    // Nothing on the page is squeezed to make room.
    for (const char* name : {"emailField", "passwordField", "serverUrlField"})
        EXPECT_EQ(field(name)->height(), field(name)->sizeHint().height()) << name;
    EXPECT_EQ(save->height(), save->sizeHint().height());
    // Writes the screenshot under the "auth" group for visual inspection.
    saveShot(window.get(), QStringLiteral("auth"), QStringLiteral("sign-in-server-editor-low"));
}

// The page behind the form is painted in the colours its fields are painted in, whatever
// palette the application holds: before any theme is applied (the dark fallback over Qt's
// own palette), and after each switch with the page open.
TEST_F(ScreenTest, TheSignInPageAndItsFieldsShareOneThemeThroughEverySwitch) {
    show(new SignInScreen(screens(), [] {}), QSize(1000, 640));
    click(button("changeServerButton"));
    HTextField* address = field("serverUrlField");
    ASSERT_TRUE(waitUntil([&] { return address->isVisible() && inView(button("serverSaveButton")); }));
    // Screenshots go into artefacts/auth under the current directory, created if missing.
    const QString shots = QDir::current().filePath(QStringLiteral("artefacts/auth"));
    QDir().mkpath(shots);
    const auto expectOneTheme = [&](const char* when) {
        QApplication::processEvents();
        const HalvoColors& c = HalvoTheme::colors(address);
        const QImage shot = window->grab().toImage();
        shot.save(shots + QStringLiteral("/sign-in-server-editor-") + QLatin1String(when) +
                  QStringLiteral(".png"));
        const qreal dpr = shot.devicePixelRatio();
        // Grabs can be taken at a device pixel ratio above 1, so logical points are scaled first:
        // at ratio 2 the point (6, 6) reads pixel (12, 12).
        const auto at = [&](QPoint p) { return shot.pixelColor((QPointF(p) * dpr).toPoint()).rgb(); };
        EXPECT_EQ(at(QPoint(6, 6)), c.background.rgb()) << when << ": the page";
        const QRect box = address->boxRect();
        // Eight pixels inside the field box's right edge lies on the field's surface, clear of its
        // text; twelve pixels past that edge lies on the page beside it.
        const QPoint inside = address->mapTo(window.get(), QPoint(box.right() - 8, box.center().y()));
        EXPECT_EQ(at(inside), c.surface.rgb()) << when << ": the server field";
        const QPoint beside = address->mapTo(window.get(), QPoint(box.right() + 12, box.center().y()));
        EXPECT_EQ(at(beside), c.background.rgb()) << when << ": beside the server field";
    };
    // This check runs before any theme switch, when no theme has been applied yet.
    expectOneTheme("fallback");
    {
        ThemeScope light;
        expectOneTheme("light");
        HalvoTheme::apply(*qApp, Brightness::dark);
        expectOneTheme("dark");
        HalvoTheme::apply(*qApp, Brightness::light);
        expectOneTheme("light-again");
    }
}

TEST_F(RegisterScreenTest, BackFromTheCodeTheServerFieldIsCollapsedAgain) {
    server->setCapabilities(true, false);
    RegisterScreen* screen = open();
    click(button("changeServerButton"));
    HTextField* address = field("serverUrlField");
    // Saving the current address shows the notice, which must be gone when the editor is reopened
    // later.
    retype(address, server->url());
    click(button("serverSaveButton"));
    ASSERT_TRUE(waitUntil([&] { return part<HBanner>("serverNotice")->isVisible(); }));
    retype(field("emailField"), QString::fromStdString(email));
    pressReturn(field("emailField"));
    ASSERT_TRUE(settled(screen));
    ASSERT_EQ(title(screen), QStringLiteral("Enter the code"));
    back(screen);
    ASSERT_EQ(title(screen), QStringLiteral("Create an account"));
    EXPECT_TRUE(button("changeServerButton")->isVisible());
    // Going back from the code step collapses the editor, leaving only the button that opens it.
    EXPECT_FALSE(address->isVisible());
    click(button("changeServerButton"));
    EXPECT_FALSE(part<HBanner>("serverNotice")->isVisible()) << "the old notice is back";
}

}  // namespace
