// Every screen built under one theme and shown under another: each destination of the
// shell, the signed-out pages, the lock screen, the strength meter and the sync notice.
#include "design/shell_destination.h"
#include "features/auth/signed_out_flow.h"
#include "features/auth/strength_meter.h"
#include "features/auth/unlock_screen.h"
#include "features/shell/app_shell.h"
#include "features/shell/sync_status.h"
#include "features/vault/vault_parts.h"
#include "support/platform/fake_platform.h"

#include "../auth/screen_fixture.h"
#include "../theme_check.h"

using namespace halvo;
using namespace halvo::test;
using namespace std::chrono_literals;

namespace {

class ThemeColorsTest : public ScreenTest {
  protected:
    void TearDown() override {
        ScreenTest::TearDown();
        _theme.reset();
    }
    // Built under the light theme, so that the first dark check finds what was kept.
    std::optional<ThemeScope> _theme{std::in_place};
};

TEST_F(ThemeColorsTest, EveryDestinationOfTheShellFollowsTheTheme) {
    registerAccount();
    auto& destination = screens().read(shellDestinationProvider);
    AppShell* shell = show(new AppShell(screens()), {1100, 760});
    for (ShellDestination d : kShellDestinations) {
        HalvoTheme::apply(*qApp, Brightness::light);
        destination.set(d);
        QCoreApplication::processEvents();
        expectTextsFollowBothThemes(shell, labelOf(d).toStdString());
    }
}

TEST_F(ThemeColorsTest, TheSignedOutPagesFollowTheTheme) {
    registerAccount();
    runTask(repo->signOut());
    auto* flow = show(new SignedOutFlow(screens()));
    for (auto page :
         {SignedOutFlow::Page::welcome, SignedOutFlow::Page::signIn, SignedOutFlow::Page::registration}) {
        HalvoTheme::apply(*qApp, Brightness::light);
        flow->go(page);
        QCoreApplication::processEvents();
        expectTextsFollowBothThemes(flow, "signed-out page " + std::to_string(int(page)));
    }
}

TEST_F(ThemeColorsTest, TheLockScreenFollowsTheTheme) {
    registerAccount();
    repo->lock();
    auto* unlock = show(new UnlockScreen(screens()));
    ASSERT_EQ(part<HText>("pageTitle")->text(), QStringLiteral("Unlock"));
    expectTextsFollowBothThemes(unlock, "lock screen");
    // The title and the note in particular: the title's ink is the theme's text colour.
    HalvoTheme::apply(*qApp, Brightness::light);
    EXPECT_EQ(part<HText>("pageTitle")->color(), HalvoColors::light().text);
    EXPECT_EQ(part<HText>("unlockNote")->color(), HalvoColors::light().textMuted);
}

TEST_F(ThemeColorsTest, TheStrengthMeterKeepsItsRoleAcrossASwitch) {
    auto* meter = show(new StrengthMeter);
    meter->setAssessment(assessPassword(QStringLiteral("abc")));
    expectTextsFollowBothThemes(meter, "strength meter");
    HalvoTheme::apply(*qApp, Brightness::light);
    EXPECT_EQ(meter->findChild<HText*>(QStringLiteral("strengthLabel"))->color(),
              HalvoColors::light().danger);
}

TEST_F(ThemeColorsTest, TheKeyEditorsCertificateSummaryFollowsTheTheme) {
    // Valid and expired: text on the sunken box, then on the danger fill.
    for (int daysLeft : {30, -1}) {
        SshCertificateInfo info;
        info.type = QStringLiteral("ssh-ed25519-cert-v01@openssh.com");
        info.keyId = QStringLiteral("deploy");
        info.principals = {QStringLiteral("deploy")};
        info.validBefore = QDateTime::currentDateTimeUtc().addDays(daysLeft);
        info.caFingerprint = QStringLiteral("SHA256:cacacacacacacacacacacacacacacacacacacacacac");
        auto* summary = show(new CertificateSummary);
        summary->setInfo(info);
        ASSERT_EQ(summary->isExpiredShown(), daysLeft < 0);
        expectTextsFollowBothThemes(summary, "certificate summary");
        HalvoTheme::apply(*qApp, Brightness::light);
        for (HText* line : summary->findChildren<HText*>())
            EXPECT_EQ(line->color(),
                      daysLeft < 0 ? HalvoColors::light().onDangerSoft : HalvoColors::light().text);
    }
}

TEST_F(ThemeColorsTest, TheOfflineNoticeAndAPausedSyncShowTheirWholeText) {
    registerAccount();
    auto& c = screens();
    c.set<Clock>(clockProvider, std::make_unique<FakeClock>());
    auto* status = show(new SyncStatus(c), {280, 400});
    auto* line = part("syncLine");

    // The notice after a manual sync that ends offline.
    server->addFault({.times = -1, .status = 503});
    ASSERT_TRUE(waitUntil([&] { return !vault().state().syncing; }, 30s));
    click(line);
    ASSERT_TRUE(waitUntil([&] { return part("offlineNotice")->isVisible(); }, 30s))
        << "the offline notice never showed";
    ASSERT_EQ(part<HText>("offlineNoticeTitle")->text(), QStringLiteral("Sync servers are inactive"));
    expectTextsFollowBothThemes(status, "offline notice");

    // A refused sync pauses with a sentence: all of it is on the line and in its tooltip.
    server->clearFaults();
    server->addFault({.times = -1, .status = 400});
    runTask(vault().sync());
    ASSERT_TRUE(
        waitUntil([&] { return vault().state().syncMessage.has_value() && !vault().state().syncing; }, 30s))
        << "the sync never paused";
    QCoreApplication::processEvents();
    const QString reason = *vault().state().syncMessage;
    EXPECT_EQ(line->toolTip(), QStringLiteral("Sync paused. ") + reason + QStringLiteral("\nSync now"));
    const QFontMetrics fm(TextStyles::caption.font());
    const int textWidth = line->width() - (12 + 16 + 8) - 8;
    const int needed = fm.boundingRect(QRect(0, 0, textWidth, 100000), Qt::TextWordWrap, reason).height();
    EXPECT_GE(line->height(), TextStyles::caption.lineHeight + needed + 16)
        << "the reason is cut: " << reason.toStdString();
    server->clearFaults();
}

}  // namespace
