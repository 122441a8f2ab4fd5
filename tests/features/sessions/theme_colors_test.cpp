// The session panels that show selectable text follow a theme switch.
#include "features/sessions/host_key_panel.h"
#include "features/sessions/session_view.h"

#include "../theme_check.h"
#include "screen_support.h"
#include "session_world.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace halvo;
using namespace halvo::test;

namespace {

// The changed verdict plus a pinned key gives the panel two fingerprints, the new one and the
// pinned one, which the assert below counts by object name.
TEST(SessionThemeColors, TheHostKeyPanelAndTheFailureDetailFollowTheTheme) {
    ThemeScope theme;
    HostKeyPrompt p;
    p.host = "db.example.net";
    p.port = 22;
    p.keyType = "ssh-ed25519";
    p.fingerprint = "SHA256:uNiVztksCsDhcc0u9e8BujQXVUpKZIDTMczCvj3tD2s";
    p.verdict = HostKeyVerdict::changed;
    KnownHostPayload pinned;
    pinned.fingerprint = "SHA256:pinnedpinnedpinnedpinnedpinnedpinnedpinned";
    pinned.keyType = "ssh-ed25519";
    p.existing = pinned;
    // Both callbacks are empty because the test only checks colours and never accepts or rejects
    // the key.
    HostKeyPanel panel(
        fakeClipboard(), p, [] {}, [] {});
    panel.resize(700, 700);
    panel.show();
    // ASSERT stops the test early, so the theme check never runs over a panel that is missing
    // either selectable fingerprint.
    ASSERT_EQ(panel.findChildren<QWidget*>(QStringLiteral("fingerprint")).size(), 2);
    expectTextsFollowBothThemes(&panel, "host-key panel");

    SessionView view(*world().container, "theme-colours");
    SessionState s;
    s.id = "theme-colours";
    s.title = QStringLiteral("box");
    s.protocol = HostProtocol::ssh;
    s.phase = SessionPhase::failed;
    s.error = QStringLiteral("The host refused.");
    s.errorDetail = QStringLiteral("connect: Connection refused (127.0.0.1:1)");
    view.render(s, true, false);
    view.resize(700, 500);
    view.show();
    ASSERT_NE(view.findChild<QLabel*>(QStringLiteral("failureDetail")), nullptr);
    expectTextsFollowBothThemes(&view, "failed session");
}

}  // namespace
