/*
 * Builds the host editor's sign-in section. AgentSummary connects to the SSH agent asynchronously
 * and shows, in turn, a loading placeholder, then a warning banner or the list of the agent's
 * keys. HostSignInSection lays out the username, the sign-in choice, the typed secret fields, the
 * saved credential and key selects, a holder for the agent summary and the save-to-vault controls;
 * its handlers write into the controller's draft. render() shows just the fields the chosen way of
 * signing in needs, while renderSelects() refills the two selects from the vault's credential and
 * key providers.
 */
#include "features/hosts/host_sign_in_section.h"

#include "core/async/async.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_banner.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_list_row.h"
#include "design/components/h_select.h"
#include "design/components/h_skeleton.h"
#include "design/components/h_surface.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/icons.h"

#include <QVBoxLayout>

namespace halvo {

namespace {

QString signInText(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// Draws its first state at once and starts the load; _load() redraws when the agent answers or
// fails.
AgentSummary::AgentSummary(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("agentSummary"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _render();
    launch(this, _load());
}

QCoro::Task<void> AgentSummary::_load() {
    // Guards against the widget being destroyed while the awaits below are pending.
    QPointer<AgentSummary> self(this);
    std::optional<std::vector<AgentIdentity>> keys;
    std::unique_ptr<SshAgentClient> client;
    try {
        auto connecting = SshAgentClient::connect();
        client = co_await connecting;
        auto listing = client->identities();
        keys = co_await listing;
    } catch (const std::exception&) {
        keys.reset();
    }
    // Closed before the liveness check, so the client is closed even when the widget has gone.
    if (client) client->close();
    if (!self) co_return;
    _keys = std::move(keys);
    _loading = false;
    _render();
}

void AgentSummary::_render() {
    // Every redraw starts from an empty layout, deleting the previous state's widget along with
    // its layout item.
    while (QLayoutItem* item = _layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (_loading) {
        _layout->addWidget(new HSkeletonList(1, this));
        return;
    }
    if (!_keys) {
        auto* banner =
            new HBanner(QStringLiteral("Start ssh-agent and add a key with ssh-add. Keys on a FIDO2 security "
                                       "key or smart card work too once they are added to the agent."),
                        HTone::warning, this);
        banner->setTitle(QStringLiteral("No SSH agent is running"));
        banner->setObjectName(QStringLiteral("agentBanner"));
        _layout->addWidget(banner);
        return;
    }
    if (_keys->empty()) {
        auto* banner =
            new HBanner(QStringLiteral("Add one with ssh-add, then reopen this form."), HTone::warning, this);
        banner->setTitle(QStringLiteral("The SSH agent holds no keys"));
        banner->setObjectName(QStringLiteral("agentBanner"));
        _layout->addWidget(banner);
        return;
    }
    auto* frame = new HSurface(8, false, this);
    frame->setObjectName(QStringLiteral("agentKeys"));
    auto* list = new QVBoxLayout(frame);
    list->setContentsMargins(0, 4, 0, 4);
    list->setSpacing(0);
    for (const AgentIdentity& key : *_keys) {
        // A key type beginning with "sk-" is shown with the USB icon rather than the key icon.
        const bool security = key.type.startsWith(QLatin1String("sk-"));
        auto* icon =
            new HIconView(security ? Icons::usb : Icons::key, 20, &HalvoColors::textSecondary, frame);
        icon->setObjectName(security ? QStringLiteral("usbKeyIcon") : QStringLiteral("keyIcon"));
        // A key with no comment is titled by its type instead.
        auto* row = new HListRow({.title = key.comment.isEmpty() ? key.type : key.comment,
                                  .subtitle = key.fingerprint,
                                  .leading = icon,
                                  .dense = true},
                                 frame);
        row->setObjectName(QStringLiteral("agentKey"));
        list->addWidget(row);
    }
    _layout->addWidget(frame);
}

// Fields that form.text() makes write their draft member on each edit; the selects and the
// checkbox get their own handlers below.
HostSignInSection::HostSignInSection(ProviderContainer& container, HostForm& form, QWidget* parent)
    : QWidget(parent), _container(container), _controller(form.controller()) {
    auto* auth = new QVBoxLayout(this);
    auth->setContentsMargins(0, 0, 0, 0);
    auth->setSpacing(16);
    _username = form.text(this, "username", QStringLiteral("Username"), &HostDraft::username);
    _username->setHint(QStringLiteral("deploy"));
    _username->setMono(true);
    auth->addWidget(_username);
    _signInWith = new HSelect(QStringLiteral("Sign in with"), this);
    _signInWith->setObjectName(QStringLiteral("signInWith"));
    _signInWith->setHint(QStringLiteral("Choose one"));
    QList<HSelectItem> choices;
    // Each choice's value is its enum's integer, which the changed handler casts back to an
    // AuthChoice.
    for (AuthChoice choice : kAuthChoices) choices.push_back({int(choice), labelOf(choice)});
    _signInWith->setItems(choices);
    connect(_signInWith, &HSelect::changed, this, [this](const QVariant& value) {
        // A cleared choice falls back to a typed password.
        _controller.setAuthChoice(value.isValid() ? AuthChoice(value.toInt()) : AuthChoice::typedPassword);
    });
    form.add(_signInWith);
    auth->addWidget(_signInWith);
    _password = form.text(this, "password", QStringLiteral("Password"), &HostDraft::inlinePassword);
    _password->setSecret(true);
    _password->setMono(true);
    _password->setSupportingText(QStringLiteral("Kept with this host and encrypted with everything else."));
    auth->addWidget(_password);
    _credential = new HSelect(QStringLiteral("Credential"), this);
    _credential->setObjectName(QStringLiteral("credential"));
    connect(_credential, &HSelect::changed, this, [this](const QVariant& value) {
        _controller.change([value](HostDraft& d) {
            // Clearing the select removes the credential id from the draft rather than keeping the
            // old one.
            d.credentialId = value.isValid() ? std::optional(value.toString().toStdString()) : std::nullopt;
        });
    });
    form.add(_credential);
    auth->addWidget(_credential);
    _privateKey = form.text(this, "privateKey", QStringLiteral("Private key"), &HostDraft::inlineKey);
    _privateKey->setSecret(true);
    _privateKey->setMinLines(4);
    _privateKey->setMaxLines(6);
    _privateKey->setMono(true);
    _privateKey->setSupportingText(QStringLiteral("The contents of a file like ~/.ssh/id_ed25519."));
    auth->addWidget(_privateKey);
    _passphrase =
        form.text(this, "passphrase", QStringLiteral("Key passphrase"), &HostDraft::inlinePassphrase);
    _passphrase->setSecret(true);
    _passphrase->setMono(true);
    _passphrase->setSupportingText(QStringLiteral("Leave empty when the key has no passphrase."));
    auth->addWidget(_passphrase);
    _certificate =
        form.text(this, "certificate", QStringLiteral("Certificate"), &HostDraft::inlineCertificate);
    _certificate->setHint(QStringLiteral("ssh-ed25519-cert-v01@openssh.com AAAA..."));
    _certificate->setSupportingText(
        QStringLiteral("Optional. The contents of a file like id_ed25519-cert.pub, for servers that trust a "
                       "certificate authority."));
    _certificate->setMinLines(1);
    _certificate->setMaxLines(3);
    _certificate->setMono(true);
    auth->addWidget(_certificate);
    _key = new HSelect(QStringLiteral("Key"), this);
    _key->setObjectName(QStringLiteral("key"));
    connect(_key, &HSelect::changed, this, [this](const QVariant& value) {
        _controller.change([value](HostDraft& d) {
            d.keyId = value.isValid() ? std::optional(value.toString().toStdString()) : std::nullopt;
        });
    });
    form.add(_key);
    auth->addWidget(_key);
    _agentHolder = new QWidget(this);
    auto* agentBox = new QVBoxLayout(_agentHolder);
    agentBox->setContentsMargins(0, 0, 0, 0);
    auth->addWidget(_agentHolder);
    _saveToVault = new HCheckbox(QStringLiteral("Also save this to the vault for other hosts to use"), this);
    _saveToVault->setObjectName(QStringLiteral("saveToVault"));
    connect(_saveToVault, &HCheckbox::changed, this,
            [this](bool on) { _controller.change([on](HostDraft& d) { d.saveToVault = on; }); });
    form.add(_saveToVault);
    auth->addWidget(_saveToVault);
    _saveAs = form.text(this, "saveAs", QStringLiteral("Save it as"), &HostDraft::saveAsName);
    _saveAs->setSupportingText(QStringLiteral("Leave empty to reuse this host's name."));
    auth->addWidget(_saveAs);
}

void HostSignInSection::render(const QString& name) {
    const HostDraft& d = _controller.draft();
    const HostErrors& e = _controller.errors();
    const bool shell = speaksSsh(d.protocol);
    // The whole section shows only for protocols that speak SSH.
    setVisible(shell);
    _username->setError(e.username);
    _signInWith->setValue(int(d.authChoice));
    _password->setVisible(d.authChoice == AuthChoice::typedPassword);
    // The typed password, the credential, the typed key and the saved key all show the same
    // sign-in error, and only the one the choice makes visible displays it.
    _password->setError(e.signIn);
    _credential->setVisible(d.authChoice == AuthChoice::savedCredential);
    _credential->setError(e.signIn);
    const bool typedKey = d.authChoice == AuthChoice::typedKey;
    _privateKey->setVisible(typedKey);
    _privateKey->setError(e.signIn);
    _passphrase->setVisible(typedKey);
    _certificate->setVisible(typedKey);
    _certificate->setError(e.certificate);
    _key->setVisible(d.authChoice == AuthChoice::savedKey);
    _key->setError(e.signIn);
    // The summary exists only while the agent is chosen on a shell host, so choosing the agent
    // again builds a new one that asks the agent afresh.
    const bool agent = shell && d.authChoice == AuthChoice::agent;
    if (agent && !_agent) {
        _agent = new AgentSummary(_agentHolder);
        _agentHolder->layout()->addWidget(_agent);
    } else if (!agent && _agent) {
        delete _agent;
    }
    _agentHolder->setVisible(agent);
    // Saving to the vault is offered only for a secret typed here, not for a saved credential,
    // saved key or the agent.
    const bool typed = d.authChoice == AuthChoice::typedPassword || typedKey;
    _saveToVault->setVisible(typed);
    _saveToVault->setValue(d.saveToVault);
    // The name field appears only once saving is ticked.
    _saveAs->setVisible(typed && d.saveToVault);
    const QString trimmed = name.trimmed();
    // The hint shows the name the secret gets when the field is left empty: the host's trimmed
    // name, or "Deploy user" while the host has no name.
    _saveAs->setHint(trimmed.isEmpty() ? QStringLiteral("Deploy user") : trimmed);
}

void HostSignInSection::renderSelects() {
    const HostDraft& d = _controller.draft();
    // Reads the provider's current value; the labels join a credential's name and user as "name  ·
    // user".
    const std::vector<VaultItem>& credentials = _container.read(credentialsProvider).value();
    QList<HSelectItem> items;
    for (const VaultItem& item : credentials) {
        const auto* c = item.as<CredentialPayload>();
        QString label = signInText(c->name_);
        if (!c->username.empty()) label += kHostFormJoin + signInText(c->username);
        // The item's value is the vault id, which the changed handler stores in the draft as a
        // std::string.
        items.push_back({signInText(item.id), label});
    }
    _credential->setItems(items);
    _credential->setHint(credentials.empty() ? QStringLiteral("No credentials in the vault yet")
                                             : QStringLiteral("Choose a credential"));
    // A draft with no credential id gives an invalid QVariant, which leaves the select with
    // nothing chosen.
    _credential->setValue(d.credentialId ? QVariant(signInText(*d.credentialId)) : QVariant());

    const std::vector<VaultItem>& keys = _container.read(sshKeysProvider).value();
    // The same list is reused for the keys after the credentials have been handed over.
    items.clear();
    for (const VaultItem& item : keys) {
        const auto* k = item.as<SshKeyPayload>();
        QString label = signInText(k->name_);
        // Keys carrying a certificate say so in their label, as "name  ·  with certificate".
        if (!k->certificate.empty()) label += QStringLiteral("  ·  with certificate");
        items.push_back({signInText(item.id), label});
    }
    _key->setItems(items);
    _key->setHint(keys.empty() ? QStringLiteral("No keys in the vault yet") : QStringLiteral("Choose a key"));
    _key->setValue(d.keyId ? QVariant(signInText(*d.keyId)) : QVariant());
}

}  // namespace halvo
