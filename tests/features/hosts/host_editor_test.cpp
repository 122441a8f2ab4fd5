// The host editor against the real vault, ssh-agent and sshd: what each protocol shows, the
// errors, saving typed secrets, a retry after a failed save, and hosts made in the form
// that then connect.
#include "hosts_world.h"

#include "core/vault/vault_providers.h"
#include "core/vault/vault_repository.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_list_row.h"
#include "design/components/h_select.h"
#include "design/components/h_sheet.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/text_styles.h"
#include "features/hosts/host_editor.h"
#include "support/refused_writes.h"

#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

class HostEditorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        clearVault();
        SshAgentProcess::setEnvironment(world().agent->socketPath());
    }
    void TearDown() override {
        editor.reset();
        closeSessions();
        SshAgentProcess::setEnvironment(world().agent->socketPath());
    }

    HostEditor& open(std::optional<VaultItem> existing = {}) {
        editor = std::make_unique<HostEditor>(container(), std::move(existing), &window());
        editor->setFixedWidth(520);
        editor->show();
        return *editor;
    }
    template <typename T>
    T* child(const char* name) {
        T* found = editor->findChild<T*>(QLatin1String(name));
        if (!found) ADD_FAILURE() << "no child " << name;
        return found;
    }
    bool shown(const char* name) { return child<QWidget>(name)->isVisibleTo(editor.get()); }
    // Fills the form as a user types.
    void type(const char* field, const QString& text) {
        auto* f = child<HTextField>(field);
        if (QLineEdit* line = f->lineEdit(); line && line->isVisible()) {
            line->selectAll();
            if (text.isEmpty())
                QTest::keyClick(line, Qt::Key_Backspace);
            else
                QTest::keyClicks(line, text);
        } else if (QPlainTextEdit* multi = f->textEdit()) {
            multi->selectAll();
            QTest::keyClicks(multi, text);
        } else {
            ADD_FAILURE() << "no editor in " << field;
        }
    }
    std::string save() {
        std::string id;
        auto c = QObject::connect(&editor->controller(), &HostEditorController::saved,
                                  [&id](const std::string& saved) { id = saved; });
        runTask(editor->controller().saveNow());
        QObject::disconnect(c);
        return id;
    }
    // The form at the height it asks for, once its transitions have settled.
    void snap(const QString& name) {
        // A child widget's adjustSize takes its size hint, which does not wrap at its width.
        editor->resize(editor->width(), editor->hasHeightForWidth() ? editor->heightForWidth(editor->width())
                                                                    : editor->sizeHint().height());
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        grab(editor.get(), name);
    }
    void fillFixture() {
        type("name", QStringLiteral("fixture"));
        type("hostname", QString::fromStdString(world().sshd->host()));
        type("port", QString::number(world().sshd->port()));
        type("username", SshdServer::userName());
    }

    std::unique_ptr<HostEditor> editor;
};

TEST_F(HostEditorTest, ConnectThroughAThousandHostsTypesAheadAndStaysInsideANarrowWindow) {
    std::vector<VaultRepository::ItemToSave> many;
    for (int i = 0; i < 1000; ++i) {
        HostPayload host = fixtureHost();
        host.name_ = "a host whose name is long enough to spill out of a narrow window " + std::to_string(i);
        host.hostname = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        many.push_back({std::make_shared<HostPayload>(host), std::nullopt});
    }
    runTask(vault().saveItems(std::move(many)), std::chrono::minutes(1));
    const QSize before = window().size();
    window().resize(420, 800);
    open();
    editor->setFixedWidth(420 - 32);
    editor->move(16, 0);
    editor->controller().change([](HostDraft& d) { d.showAdvanced = true; });
    auto* jump = child<HSelect>("jumpHost");
    ASSERT_EQ(jump->items().size(), 1001);
    const int windowRight = window().mapToGlobal(QPoint(window().width(), 0)).x();
    const auto pick = [&](const QString& typed) -> std::optional<QString> {
        jump->openPopup();
        QMenu* menu = jump->popup();
        if (!menu || !waitUntil([&] { return menu->isVisible(); })) return std::nullopt;
        EXPECT_LE(menu->geometry().right(), windowRight) << "the list spills past the window";
        EXPECT_GE(menu->geometry().left(), window().mapToGlobal(QPoint(0, 0)).x());
        QTest::keyClicks(menu, typed);
        grab(menu, QStringLiteral("connect-through-list"));
        QAction* active = menu->activeAction();
        const QString label = active ? active->data().toString() : QString();
        QTest::keyClick(menu, Qt::Key_Escape);
        waitUntil([&] { return !jump->popup() || !jump->popup()->isVisible(); });
        return label;
    };
    // From the start of the name, and from inside it (the address).
    const QString name = QStringLiteral("a host whose name is long enough to spill out of a narrow window ");
    const std::optional<QString> byName = pick(name.toUpper() + QStringLiteral("777"));
    ASSERT_TRUE(byName);
    EXPECT_TRUE(byName->startsWith(name + QStringLiteral("777  ·  "))) << byName->toStdString();
    const std::optional<QString> byAddress = pick(QStringLiteral("10.1.2.5:"));
    ASSERT_TRUE(byAddress);
    EXPECT_TRUE(byAddress->startsWith(name + QStringLiteral("504  ·  "))) << byAddress->toStdString();
    snap(QStringLiteral("connect-through-narrow"));
    editor.reset();
    window().resize(before);
}

// In a narrow window the help under a field wraps: each field is as tall as its words need,
// so no line is cut by the field below it. Every field of every protocol, in the sheet as the
// hosts screen opens it.
TEST_F(HostEditorTest, InANarrowWindowEveryFieldsHelpShowsWhole) {
    const QSize before = window().size();
    window().resize(420, 900);
    HSheet* sheet = openHostEditor(&window(), container());
    ASSERT_TRUE(sheet);
    auto* form = sheet->findChild<HostEditor*>();
    ASSERT_TRUE(form);
    form->controller().change([](HostDraft& d) { d.showAdvanced = true; });
    for (HostProtocol protocol :
         {HostProtocol::ssh, HostProtocol::mosh, HostProtocol::telnet, HostProtocol::serial}) {
        form->controller().setProtocol(protocol);
        if (protocol == HostProtocol::ssh)
            form->controller().change([](HostDraft& d) { d.proxyKind = HostProxyKind::socks5; });
        const auto fields = [&] {
            std::vector<QWidget*> all;
            for (QWidget* w : form->findChildren<QWidget*>())
                if (w->isVisibleTo(form) && !w->objectName().isEmpty() &&
                    (qobject_cast<HTextField*>(w) || qobject_cast<HSelect*>(w) ||
                     qobject_cast<HCheckbox*>(w)))
                    all.push_back(w);
            return all;
        };
        const auto needs = [](QWidget* w) {
            return w->hasHeightForWidth() ? w->heightForWidth(w->width()) : w->sizeHint().height();
        };
        // Once the layout has settled.
        waitUntil([&] {
            QApplication::processEvents();
            const auto all = fields();
            return std::all_of(all.begin(), all.end(), [&](QWidget* w) { return w->height() >= needs(w); });
        });
        std::vector<std::pair<QRect, QString>> shown;
        for (QWidget* w : fields()) {
            const QString name = w->objectName();
            EXPECT_GE(w->height(), needs(w)) << name.toStdString() << " is cut at " << w->width() << " px";
            if (auto* select = qobject_cast<HSelect*>(w); select && !select->supportingText().isEmpty()) {
                const QFontMetrics fm(TextStyles::caption.font());
                const int lines = fm.boundingRect(QRect(0, 0, w->width(), 10000), Qt::TextWordWrap,
                                                  select->supportingText())
                                      .height() /
                                  fm.lineSpacing();
                EXPECT_GE(w->height(), select->faceRect().bottom() + lines * TextStyles::caption.lineHeight)
                    << name.toStdString() << " elides its help";
            }
            shown.emplace_back(QRect(w->mapTo(form, QPoint(0, 0)), w->size()), name);
        }
        EXPECT_GT(shown.size(), 4u);
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(shown[i].first.intersects(shown[j].first))
                    << shown[i].second.toStdString() << " and " << shown[j].second.toStdString()
                    << " overlap";
        grab(&window(), QStringLiteral("editor-narrow-") + QString::number(int(protocol)));
    }
    sheet->dismiss();
    window().resize(before);
}

TEST_F(HostEditorTest, SectionsFollowTheProtocol) {
    open();
    auto& c = editor->controller();
    EXPECT_TRUE(child<HTextField>("name")->hasFocus() || child<HTextField>("name")->isFocused() ||
                editor->focusWidget() == child<HTextField>("name")->editor());
    EXPECT_EQ(child<HTextField>("port")->text(), "22");
    EXPECT_EQ(child<HSelect>("signInWith")->value().toInt(), int(AuthChoice::typedPassword));
    EXPECT_FALSE(shown("advanced"));
    EXPECT_FALSE(child<HCheckbox>("saveToVault")->value());
    EXPECT_EQ(child<HButton>("save")->label(), "Add host");
    EXPECT_FALSE(shown("protocolNote"));

    struct Row {
        HostProtocol protocol;
        bool address, user, signIn, serial, jump, mosh, note;
    };
    const Row rows[] = {
        {HostProtocol::ssh, true, true, true, false, true, false, false},
        {HostProtocol::mosh, true, true, true, false, true, true, true},
        {HostProtocol::telnet, true, false, false, false, false, false, true},
        {HostProtocol::serial, false, false, false, true, false, false, false},
    };
    c.change([](HostDraft& d) { d.showAdvanced = true; });
    for (const Row& row : rows) {
        c.setProtocol(row.protocol);
        const int p = int(row.protocol);
        EXPECT_EQ(shown("hostname"), row.address) << p;
        EXPECT_EQ(shown("username"), row.user) << p;
        EXPECT_EQ(shown("signInWith"), row.signIn) << p;
        EXPECT_EQ(shown("serialDevice"), row.serial) << p;
        EXPECT_EQ(shown("jumpHost"), row.jump) << p;
        EXPECT_EQ(shown("keepAlive"), row.jump) << p;
        EXPECT_EQ(shown("moshServer"), row.mosh) << p;
        EXPECT_EQ(shown("protocolNote"), row.note) << p;
        EXPECT_TRUE(shown("notes")) << p;
        snap(QStringLiteral("editor-protocol-%1").arg(p));
    }
    // The port follows the defaults: 23 after telnet, 22 again for mosh.
    c.setProtocol(HostProtocol::ssh);
    c.setProtocol(HostProtocol::telnet);
    EXPECT_EQ(child<HTextField>("port")->text(), "23");
    c.setProtocol(HostProtocol::mosh);
    EXPECT_EQ(child<HTextField>("port")->text(), "22");
}

TEST_F(HostEditorTest, EveryErrorShowsAtOnceAndNothingIsStored) {
    open();
    type("port", QString());
    editor->controller().change([](HostDraft& d) { d.keepAlive = QStringLiteral("3601"); });
    EXPECT_TRUE(save().empty());
    EXPECT_EQ(child<HTextField>("name")->error(), "Give this host a name.");
    EXPECT_EQ(child<HTextField>("hostname")->error(), "Enter a hostname or an IP address.");
    EXPECT_EQ(child<HTextField>("port")->error(), "Enter a port between 1 and 65535.");
    EXPECT_EQ(child<HTextField>("username")->error(), "Enter the user to sign in as.");
    EXPECT_EQ(child<HTextField>("password")->error(), "Enter the password for this host.");
    EXPECT_EQ(child<HTextField>("keepAlive")->error(),
              "Enter a number of seconds from 0 to 3600. 0 turns keepalive off.");
    EXPECT_TRUE(shown("advanced")) << "the keep-alive error opens more options";
    EXPECT_TRUE(liveItems(VaultItemKind::host).empty());
    snap(QStringLiteral("editor-errors"));
    // A protocol change clears the address and sign-in errors, not the name's.
    editor->controller().setProtocol(HostProtocol::serial);
    EXPECT_TRUE(child<HTextField>("password")->error().isEmpty());
    EXPECT_EQ(child<HTextField>("name")->error(), "Give this host a name.");
}

TEST_F(HostEditorTest, ATypedPasswordSavedForOtherHostsBecomesACredential) {
    open();
    fillFixture();
    type("password", QString::fromStdString(SshdServer::password()));
    child<HCheckbox>("saveToVault")->changed(true);
    EXPECT_TRUE(shown("saveAs"));
    EXPECT_EQ(child<HTextField>("saveAs")->lineEdit()->placeholderText(), "fixture");
    const std::string id = save();
    ASSERT_FALSE(id.empty());
    const auto credentials = liveItems(VaultItemKind::credential);
    ASSERT_EQ(credentials.size(), 1u);
    const auto* credential = credentials[0].as<CredentialPayload>();
    EXPECT_EQ(credential->name_, "fixture");
    EXPECT_EQ(credential->username, SshdServer::userName().toStdString());
    const auto* host = itemOf(id).as<HostPayload>();
    EXPECT_EQ(host->credentialSource, CredentialSource::vault);
    EXPECT_EQ(host->credentialId, credentials[0].id);
    EXPECT_EQ(host->inlinePassword, "");
    EXPECT_TRUE(connects(itemOf(id)));
}

TEST_F(HostEditorTest, ARetryAfterAFailedSaveStoresTheSecretOnce) {
    open();
    fillFixture();
    type("password", QStringLiteral("pw"));
    child<HCheckbox>("saveToVault")->changed(true);
    // The vault locks the moment the stored credential shows, before the host's own store
    // starts, so that one fails.
    auto lock = QObject::connect(&vault(), &VaultRepository::changed, [] {
        if (vault().state().status == VaultStatus::unlocked && !liveItems(VaultItemKind::credential).empty())
            vault().lock();
    });
    const std::string first = save();
    QObject::disconnect(lock);
    EXPECT_TRUE(first.empty()) << "the host was stored although the vault locked before its store";
    EXPECT_FALSE(editor->controller().failure().isEmpty());
    EXPECT_TRUE(child<HBanner>("failureBanner")->isVisibleTo(editor.get()));
    EXPECT_EQ(child<HBanner>("failureBanner")->titleText()->text(), "Host was not saved");
    runTask(vault().unlock("correct horse battery staple"));
    ASSERT_FALSE(save().empty());
    EXPECT_EQ(liveItems(VaultItemKind::credential).size(), 1u);
    EXPECT_EQ(liveItems(VaultItemKind::host).size(), 1u);
}

// Return in a field saves; when the save fails, the keys are back in that field, so the
// user types on and Return saves again without a click.
TEST_F(HostEditorTest, AfterAFailedSaveTheKeysAreBackInTheFieldAndReturnSavesAgain) {
    window().show();
    open();
    fillFixture();
    type("password", QStringLiteral("pw"));
    QLineEdit* name = child<HTextField>("name")->lineEdit();
    name->setFocus();
    std::string id;
    QObject::connect(&editor->controller(), &HostEditorController::saved,
                     [&id](const std::string& saved) { id = saved; });
    {
        RefusedWrites refused(world().folder->path());
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] {
            return !editor->controller().busy() && !editor->controller().failure().isEmpty();
        })) << "the refused save was never told";
        EXPECT_TRUE(waitUntil([&] { return window().focusWidget() == name; }))
            << "the keys are on "
            << (window().focusWidget() ? window().focusWidget()->objectName().toStdString()
                                       : std::string("nothing"));
    }
    QTest::keyClicks(window().focusWidget(), " two");
    QTest::keyClick(window().focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !id.empty(); })) << editor->controller().failure().toStdString();
    EXPECT_EQ(itemOf(id).as<HostPayload>()->name_, "fixture two");
}

TEST_F(HostEditorTest, ASaveTheDataFolderRefusesShowsNothingSaysWhyAndARetryStoresOnce) {
    // A host with its password, and one whose typed password goes to the vault as a
    // credential first.
    for (const bool withSecret : {false, true}) {
        SCOPED_TRACE(withSecret ? "with a credential" : "a host alone");
        clearVault();
        open();
        fillFixture();
        type("password", QStringLiteral("pw"));
        if (withSecret) child<HCheckbox>("saveToVault")->changed(true);
        const std::size_t before = vault().state().live().size();
        int shownChanged = 0;
        auto watch = QObject::connect(&vault(), &VaultRepository::changed, [&] {
            if (vault().state().live().size() != before) ++shownChanged;
        });
        RefusedWrites refused(world().folder->path());
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_TRUE(save().empty());
            EXPECT_EQ(editor->controller().failure(), refused.sentence());
            EXPECT_TRUE(child<HBanner>("failureBanner")->isVisibleTo(editor.get()));
            EXPECT_EQ(child<HBanner>("failureBanner")->titleText()->text(), "Host was not saved");
            EXPECT_EQ(child<HBanner>("failureBanner")->message(), refused.sentence());
        }
        QObject::disconnect(watch);
        EXPECT_EQ(shownChanged, 0) << "a save that failed showed in the vault";
        EXPECT_EQ(vault().state().live().size(), before);
        if (!withSecret) grab(editor.get(), QStringLiteral("editor-save-refused"));

        refused.lift();
        ASSERT_FALSE(save().empty()) << editor->controller().failure().toStdString();
        EXPECT_EQ(liveItems(VaultItemKind::host).size(), 1u);
        EXPECT_EQ(liveItems(VaultItemKind::credential).size(), withSecret ? 1u : 0u);
        editor.reset();
    }
}

TEST_F(HostEditorTest, ATypedKeySavedToTheVaultGetsItsPublicKeyAndConnects) {
    open();
    fillFixture();
    editor->controller().setAuthChoice(AuthChoice::typedKey);
    EXPECT_TRUE(shown("privateKey"));
    EXPECT_TRUE(shown("certificate"));
    editor->controller().draft().inlineKey = QString::fromStdString(world().sshd->keys().ed25519);
    child<HCheckbox>("saveToVault")->changed(true);
    type("saveAs", QStringLiteral("Deploy key"));
    const std::string id = save();
    ASSERT_FALSE(id.empty());
    const auto keys = liveItems(VaultItemKind::sshKey);
    ASSERT_EQ(keys.size(), 1u);
    const auto* key = keys[0].as<SshKeyPayload>();
    EXPECT_EQ(key->name_, "Deploy key");
    EXPECT_EQ(key->keyType, "ssh-ed25519");
    const std::string expectedPublic = world().sshd->keys().ed25519Public;
    auto firstTwo = [](const std::string& line) {
        const QStringList parts = QString::fromStdString(line).split(' ');
        return parts.mid(0, 2).join(' ');
    };
    EXPECT_EQ(firstTwo(key->publicKey), firstTwo(expectedPublic));
    EXPECT_EQ(key->publicKey.substr(key->publicKey.rfind("Deploy")), "Deploy key");
    EXPECT_EQ(key->fingerprint.rfind("SHA256:", 0), 0u);
    EXPECT_EQ(itemOf(id).as<HostPayload>()->keyId, keys[0].id);
    EXPECT_TRUE(connects(itemOf(id)));
}

TEST_F(HostEditorTest, AgentAndJumpHostsMadeInTheFormConnect) {
    open();
    fillFixture();
    editor->controller().setAuthChoice(AuthChoice::agent);
    const std::string jumpId = save();
    ASSERT_FALSE(jumpId.empty());
    EXPECT_TRUE(connects(itemOf(jumpId)));

    // A second host reached through the first: the jump list offers SSH hosts only.
    HostPayload telnet;
    telnet.name_ = "console";
    telnet.hostname = "console.example.com";
    telnet.protocol = HostProtocol::telnet;
    saveItem(std::make_shared<HostPayload>(telnet));
    open();
    fillFixture();
    type("name", QStringLiteral("behind"));
    type("password", QString::fromStdString(SshdServer::password()));
    editor->controller().change([](HostDraft& d) { d.showAdvanced = true; });
    auto* jump = child<HSelect>("jumpHost");
    QStringList labels;
    for (const HSelectItem& item : jump->items()) labels << item.label;
    EXPECT_EQ(labels.size(), 2) << labels.join(" | ").toStdString();
    EXPECT_EQ(labels.value(0), "Connect directly");
    EXPECT_TRUE(labels.value(1).startsWith("fixture  ·  127.0.0.1:")) << labels.join(" | ").toStdString();
    jump->changed(QString::fromStdString(jumpId));
    const std::string id = save();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(itemOf(id).as<HostPayload>()->jumpHostId, jumpId);
    EXPECT_TRUE(connects(itemOf(id)));

    // Editing shows the stored choices; a jump host that became mosh shows "Connect directly".
    HostPayload jumpHost = *itemOf(jumpId).as<HostPayload>();
    jumpHost.protocol = HostProtocol::mosh;
    runTask(vault().saveItem(std::make_shared<HostPayload>(jumpHost), jumpId));
    open(itemOf(id));
    EXPECT_EQ(child<HButton>("save")->label(), "Save changes");
    EXPECT_TRUE(shown("advanced"));
    EXPECT_EQ(child<HSelect>("jumpHost")->value().toString(), "");
}

TEST_F(HostEditorTest, TheAgentSummaryListsTheAgentsKeys) {
    struct Row {
        const char* what;
        std::function<QString()> socket;
        const char* banner;  // "" when keys are listed
    };
    SshAgentProcess empty;
    const Row rows[] = {
        {"running with a key", [] { return world().agent->socketPath(); }, ""},
        {"not running", [] { return QString(); }, "No SSH agent is running"},
        {"no keys", [&empty] { return empty.socketPath(); }, "The SSH agent holds no keys"},
    };
    for (const Row& row : rows) {
        SshAgentProcess::setEnvironment(row.socket());
        open();
        editor->controller().setAuthChoice(AuthChoice::agent);
        AgentSummary* summary = editor->agentSummary();
        ASSERT_TRUE(summary) << row.what;
        ASSERT_TRUE(waitUntil([&] { return !summary->loading(); })) << row.what;
        auto* banner = summary->findChild<HBanner*>(QStringLiteral("agentBanner"));
        if (*row.banner) {
            ASSERT_TRUE(banner) << row.what;
            EXPECT_EQ(banner->titleText()->text(), row.banner);
        } else {
            EXPECT_FALSE(banner) << row.what;
            const auto rowsShown = summary->findChildren<HListRow*>(QStringLiteral("agentKey"));
            ASSERT_EQ(rowsShown.size(), 1);
            EXPECT_TRUE(rowsShown[0]->subtitleText()->text().startsWith("SHA256:"));
            EXPECT_TRUE(summary->findChild<QWidget*>(QStringLiteral("keyIcon")));
            snap(QStringLiteral("editor-agent"));
        }
        // Leaving the choice drops the summary; coming back lists again.
        editor->controller().setAuthChoice(AuthChoice::typedPassword);
        EXPECT_FALSE(editor->agentSummary());
    }
}

TEST_F(HostEditorTest, SerialPortsAreListedOnceAndChoosingOneFillsThePort) {
    // The ports the library finds on this machine are listed as they are.
    open();
    editor->controller().setProtocol(HostProtocol::serial);
    ASSERT_TRUE(editor->ports());
    EXPECT_EQ(child<HSelect>("detectedPorts")->items().size(), editor->ports()->size());

    open();
    int listed = 0;
    editor->listPorts = [&listed] {
        ++listed;
        return QList<SerialPortEntry>{{QStringLiteral("USB UART"), QStringLiteral("/dev/ttyUSB0")},
                                      {QString(), QStringLiteral("/dev/ttyS0")}};
    };
    editor->controller().setProtocol(HostProtocol::serial);
    editor->controller().setProtocol(HostProtocol::ssh);
    editor->controller().setProtocol(HostProtocol::serial);
    EXPECT_EQ(listed, 1);
    auto* ports = child<HSelect>("detectedPorts");
    ASSERT_EQ(ports->items().size(), 2);
    EXPECT_EQ(ports->items()[0].label, "/dev/ttyUSB0  ·  USB UART");
    EXPECT_EQ(ports->items()[1].label, "/dev/ttyS0");
    ports->changed(QStringLiteral("/dev/ttyS0"));
    EXPECT_EQ(child<HTextField>("serialDevice")->text(), "/dev/ttyS0");
    EXPECT_TRUE(child<HTextField>("serialDevice")->error().isEmpty());
    type("name", QStringLiteral("bench"));
    const std::string id = save();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(itemOf(id).as<HostPayload>()->serial.device, "/dev/ttyS0");

    open();
    editor->listPorts = [] { return QList<SerialPortEntry>{}; };
    editor->controller().setProtocol(HostProtocol::serial);
    EXPECT_FALSE(shown("detectedPorts"));
    snap(QStringLiteral("editor-serial-no-ports"));
}

TEST_F(HostEditorTest, TheSheetOpensTitledAndClosesAfterASave) {
    HSheet* sheet = openHostEditor(&window(), container());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleText()->text(), "Add a host");
    bool closed = false;
    QObject::connect(sheet, &HSheet::closed, [&closed](std::any) { closed = true; });
    auto* form = sheet->findChild<HostEditor*>();
    ASSERT_TRUE(form);
    form->controller().change([](HostDraft& d) {
        d.name = QStringLiteral("web");
        // Nothing listens there: the probe that follows the save fails on loopback.
        d.hostname = QStringLiteral("127.0.0.1");
        d.port = QString::number(freeLoopbackPort());
        d.username = QStringLiteral("deploy");
        d.authChoice = AuthChoice::agent;
    });
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    grab(&window(), QStringLiteral("editor-sheet"));
    form->controller().save();
    EXPECT_TRUE(waitUntil([&] { return closed; }));
    EXPECT_EQ(liveItems(VaultItemKind::host).size(), 1u);
}

}  // namespace
}  // namespace halvo::test
