// The vault's notice over the gate: a damaged account file found at start-up is told above
// the signed-out pages until the user closes it.
#include "app/auth_gate.h"
#include "app/halvo_root.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "support/run_task.h"
#include "support/screenshots.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace halvo;
using halvo::test::waitUntil;

namespace {

TEST(VaultNotice, ADamagedAccountFileIsToldAboveTheSignedOutPagesUntilClosed) {
    QTemporaryDir temp;
    QFile account(temp.filePath(QStringLiteral("account.json")));
    ASSERT_TRUE(account.open(QIODevice::WriteOnly));
    account.write("{\"account\":{\"id\":\"a\",\"email\":");
    account.close();
    // The account file is cut off inside its object, so reading it at start-up fails and the vault
    // should report it as damaged.
    vaultProviderOptions().dataFolder = temp.path();
    vaultProviderOptions().secureService = QStringLiteral("HalvoNoticeTest");
    {
        ProviderContainer container;
        HalvoRoot root(container);
        root.resize(1000, 700);
        root.show();
        // The root starts on another page; wait until it has built the gate and made it the
        // current page.
        ASSERT_TRUE(waitUntil([&] { return root.gate() && root.current() == root.gate(); }));
        EXPECT_EQ(root.gate()->view(), AuthGate::View::signedOut);
        HBanner* notice = root.gate()->notice();
        ASSERT_TRUE(waitUntil([&] { return notice->isVisible(); }));
        // The damaged file is kept beside the account under a new name matching
        // account.damaged-*.json, and exactly one copy must exist.
        const QStringList kept = QDir(temp.path()).entryList({QStringLiteral("account.damaged-*.json")});
        ASSERT_EQ(kept.size(), 1);
        // The notice must give the kept file's full path, written with the platform's native
        // separators.
        EXPECT_TRUE(notice->message().contains(QDir::toNativeSeparators(temp.filePath(kept.front()))))
            << notice->message().toStdString();
        test::saveShot(&root, QStringLiteral("app"), QStringLiteral("vault-notice"));

        auto* close = notice->dismissButton();
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(close, Qt::LeftButton, {}, close->faceRect().center());
        EXPECT_TRUE(waitUntil([&] { return !notice->isVisible(); }));
        // Closing the banner must also clear the notice in the vault's own state, not just hide
        // the widget.
        EXPECT_FALSE(container.read(vaultProvider).state().notice);
    }
    // The options are reset only after the block has destroyed the container and root.
    vaultProviderOptions() = VaultOptions();
}

}  // namespace
