/*
 * Builds the host editor's optional settings panel and keeps it in step with the editor
 * controller's draft. The constructor makes each input once: the selects and the checkbox forward
 * their changes through the controller, and the text fields are made through the form with the
 * draft member each one edits. render() then shows or hides the inputs for the draft's protocol
 * and proxy kind and copies in the current errors. renderSelects() rebuilds the list of hosts to
 * connect through from the vault's hosts and is called separately, whenever that list may have
 * changed.
 */
#include "features/hosts/host_advanced_section.h"

#include "core/vault/vault_providers.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_select.h"
#include "design/components/h_text_field.h"

#include <QVBoxLayout>

namespace halvo {

namespace {

// Converts the vault's std::string text for Qt display.
QString advancedText(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The controller is taken from the form, so the section edits the same draft and errors as the
// rest of the editor.
HostAdvancedSection::HostAdvancedSection(ProviderContainer& container, HostForm& form, QWidget* parent)
    : QWidget(parent), _container(container), _controller(form.controller()) {
    setObjectName(QStringLiteral("advanced"));
    auto* adv = new QVBoxLayout(this);
    adv->setContentsMargins(0, 0, 0, 0);
    adv->setSpacing(16);
    _jump = new HSelect(QStringLiteral("Connect through"), this);
    _jump->setObjectName(QStringLiteral("jumpHost"));
    _jump->setHint(QStringLiteral("Connect directly"));
    _jump->setSupportingText(QStringLiteral("Route this connection through another host in the vault."));
    connect(_jump, &HSelect::changed, this, [this](const QVariant& value) {
        _controller.change([value](HostDraft& d) {
            const QString id = value.toString();
            // The "Connect directly" entry carries an empty id, and an invalid value also reads as
            // empty, so both clear the jump host instead of storing an empty id.
            d.jumpHostId = id.isEmpty() ? std::nullopt : std::optional(id.toStdString());
        });
    });
    // Registered with the form like the fields the form builds itself; the proxy text fields are
    // not added to `adv` here because they are laid out inside _proxyRows below.
    form.add(_jump);
    adv->addWidget(_jump);
    _proxyKind = new HSelect(QStringLiteral("Proxy"), this);
    _proxyKind->setObjectName(QStringLiteral("proxyKind"));
    _proxyKind->setHint(QStringLiteral("Choose one"));
    _proxyKind->setItems({{int(HostProxyKind::none), QStringLiteral("No proxy")},
                          {int(HostProxyKind::http), QStringLiteral("HTTP proxy (CONNECT)")},
                          {int(HostProxyKind::socks5), QStringLiteral("SOCKS5 proxy")}});
    connect(_proxyKind, &HSelect::changed, this, [this](const QVariant& value) {
        // An invalid value (nothing chosen yet) is read as no proxy. setProxyKind also clears the
        // proxy error.
        _controller.setProxyKind(value.isValid() ? HostProxyKind(value.toInt()) : HostProxyKind::none);
    });
    form.add(_proxyKind);
    adv->addWidget(_proxyKind);
    // The four proxy fields get no changed handler here; only the proxy kind select re-renders,
    // which shows or hides their rows.
    _proxyHost = form.text(this, "proxyHost", QStringLiteral("Proxy address"), &HostDraft::proxyHost);
    _proxyHost->setHint(QStringLiteral("proxy.example.com"));
    _proxyHost->setKeyboardType(HKeyboardType::url);
    _proxyHost->setMono(true);
    _proxyPort = form.text(this, "proxyPort", QStringLiteral("Proxy port"), &HostDraft::proxyPort);
    _proxyPort->setKeyboardType(HKeyboardType::number);
    // Only digits are accepted as typed; the range 1 to 65535 is checked when the host is saved.
    _proxyPort->setValidator(digitsValidator(_proxyPort));
    _proxyPort->setMono(true);
    _proxyUser = form.text(this, "proxyUser", QStringLiteral("Proxy username"), &HostDraft::proxyUser);
    _proxyUser->setSupportingText(QStringLiteral("Optional."));
    _proxyUser->setMono(true);
    _proxyPassword =
        form.text(this, "proxyPassword", QStringLiteral("Proxy password"), &HostDraft::proxyPassword);
    _proxyPassword->setSecret(true);
    _proxyPassword->setMono(true);
    // One container for both proxy rows, so render() can hide all four fields with a single call
    // when no proxy is chosen.
    _proxyRows = new QWidget(this);
    auto* proxyBox = new QVBoxLayout(_proxyRows);
    proxyBox->setContentsMargins(0, 0, 0, 0);
    proxyBox->setSpacing(16);
    proxyBox->addWidget(hostFormRow(this, _proxyHost, _proxyPort));
    // The two trailing 1s give user and password equal shares of the row; the host and port row
    // keeps hostFormRow's default split.
    proxyBox->addWidget(hostFormRow(this, _proxyUser, _proxyPassword, 1, 1));
    adv->addWidget(_proxyRows);
    _forwardAgent = new HCheckbox(QStringLiteral("Forward the SSH agent"), this);
    _forwardAgent->setObjectName(QStringLiteral("forwardAgent"));
    _forwardAgent->setDescription(QStringLiteral(
        "Lets this host use your keys, for git or a second hop. Only turn it on for hosts you trust."));
    // Going through change() rebuilds the form, and the edit is ignored while a save is running.
    connect(_forwardAgent, &HCheckbox::changed, this,
            [this](bool on) { _controller.change([on](HostDraft& d) { d.forwardAgent = on; }); });
    form.add(_forwardAgent);
    adv->addWidget(_forwardAgent);
    // The hint matches the 30 seconds a host gets when this field does not parse.
    _keepAlive = form.text(this, "keepAlive", QStringLiteral("Keepalive interval"), &HostDraft::keepAlive);
    _keepAlive->setHint(QStringLiteral("30"));
    _keepAlive->setSupportingText(
        QStringLiteral("Seconds between pings. After three missed pings the connection is treated as lost. 0 "
                       "turns it off."));
    _keepAlive->setKeyboardType(HKeyboardType::number);
    _keepAlive->setValidator(digitsValidator(_keepAlive));
    _keepAlive->setMono(true);
    adv->addWidget(_keepAlive);
    // Lines are parsed when the host is saved; blank lines and lines starting with # are skipped
    // there.
    _environment =
        form.text(this, "environment", QStringLiteral("Environment variables"), &HostDraft::environment);
    _environment->setHint(QStringLiteral("LANG=en_US.UTF-8"));
    _environment->setSupportingText(QStringLiteral("One per line as NAME=value."));
    _environment->setMinLines(2);
    _environment->setMaxLines(5);
    _environment->setMono(true);
    adv->addWidget(_environment);
    _initialPath = form.text(this, "initialPath", QStringLiteral("Start in folder"), &HostDraft::initialPath);
    _initialPath->setHint(QStringLiteral("/var/www"));
    _initialPath->setMono(true);
    adv->addWidget(_initialPath);
    _startup = form.text(this, "startup", QStringLiteral("Run on connect"), &HostDraft::startup);
    _startup->setHint(QStringLiteral("tmux attach"));
    _startup->setMono(true);
    adv->addWidget(_startup);
    // Shown only for mosh hosts (see render()).
    _moshServer =
        form.text(this, "moshServer", QStringLiteral("Path to mosh-server"), &HostDraft::moshServer);
    _moshServer->setHint(QStringLiteral("/usr/local/bin/mosh-server"));
    _moshServer->setSupportingText(QStringLiteral("Only needed when mosh-server is not on the host's PATH."));
    _moshServer->setMono(true);
    adv->addWidget(_moshServer);
    // Notes are never in the shell-only list in render(), so they show for every protocol once the
    // section is open.
    _notes = form.text(this, "notes", QStringLiteral("Notes"), &HostDraft::notes);
    _notes->setMinLines(2);
    _notes->setMaxLines(4);
    adv->addWidget(_notes);
}

// Re-reads visibility and errors from the draft on each controller change; the select choices
// themselves come from renderSelects().
void HostAdvancedSection::render() {
    const HostDraft& d = _controller.draft();
    const HostErrors& e = _controller.errors();
    const bool shell = speaksSsh(d.protocol);
    // The whole section follows the draft's showAdvanced, which the editor toggles and a save with
    // an error in this section turns on.
    setVisible(d.showAdvanced);
    // Inputs that only apply to hosts that speak SSH; notes and the mosh-server path are handled
    // apart.
    const std::initializer_list<QWidget*> shellOnly{_jump,        _proxyKind,   _forwardAgent, _keepAlive,
                                                    _environment, _initialPath, _startup};
    for (QWidget* w : shellOnly) w->setVisible(shell);
    // For example, an SSH host with proxy kind http shows the rows; switching the protocol to
    // serial hides them even though proxyKind stays http in the draft.
    _proxyRows->setVisible(shell && d.proxyKind != HostProxyKind::none);
    _proxyKind->setValue(int(d.proxyKind));
    _proxyHost->setError(e.proxy);
    // The hint follows the usual port for the chosen kind: 1080 for SOCKS5, 8080 for HTTP or none.
    _proxyPort->setHint(d.proxyKind == HostProxyKind::socks5 ? QStringLiteral("1080")
                                                             : QStringLiteral("8080"));
    _forwardAgent->setValue(d.forwardAgent);
    _keepAlive->setError(e.keepAlive);
    _environment->setError(e.environment);
    // Visible only when the protocol is mosh, independent of the shell-only list above.
    _moshServer->setVisible(d.protocol == HostProtocol::mosh);
}

// Rebuilds the jump host choices from the vault's hosts and reselects the draft's jump host if it
// is still listed.
void HostAdvancedSection::renderSelects() {
    const HostDraft& d = _controller.draft();
    QList<HSelectItem> items;
    // First entry: an empty id, which the changed handler turns into no jump host.
    items.push_back({QString(), QStringLiteral("Connect directly")});
    bool held = false;
    // The host being edited, if any; a new host has none, so nothing is excluded for it.
    const std::optional<VaultItem>& editing = _controller.existing();
    for (const VaultItem& item : _container.read(hostsProvider).value()) {
        const auto* h = item.as<HostPayload>();
        // Only SSH hosts are offered, and never the host being edited, so a host cannot be chosen
        // as its own jump host.
        if (h->protocol != HostProtocol::ssh || (editing && editing->id == item.id)) continue;
        items.push_back(
            {advancedText(item.id), advancedText(h->name_) + kHostFormJoin + advancedText(h->address())});
        // Records whether the draft's jump host is among the listed hosts.
        held = held || (d.jumpHostId && *d.jumpHostId == item.id);
    }
    _jump->setItems(items);
    // When the draft's jump host is gone from the list (deleted, or no longer SSH), the select
    // shows "Connect directly"; the draft's jumpHostId itself is not changed here.
    _jump->setValue(held ? QVariant(advancedText(*d.jumpHostId)) : QVariant(QString()));
}

}  // namespace halvo
