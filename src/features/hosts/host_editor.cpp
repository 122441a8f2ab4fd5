#include "features/hosts/host_editor.h"

#include "core/async/async.h"
#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_avatar.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_checkbox.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_list_row.h"
#include "design/components/h_segmented.h"
#include "design/components/h_select.h"
#include "design/components/h_sheet.h"
#include "design/components/h_skeleton.h"
#include "design/components/h_surface.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/components/host_os_icon.h"
#include "design/halvo_theme.h"
#include "design/text_styles.h"
#include "features/hosts/host_marks.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

const QString kJoin = QStringLiteral("  ·  ");

// Digits only, paste included.
const QValidator* digitsValidator(QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), parent);
}

QList<HSelectItem> numberItems(std::initializer_list<int> values) {
    QList<HSelectItem> items;
    for (int v : values) items.push_back({v, QString::number(v)});
    return items;
}

}  // namespace

AgentSummary::AgentSummary(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("agentSummary"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _render();
    launch(this, _load());
}

QCoro::Task<void> AgentSummary::_load() {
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
    if (client) client->close();
    if (!self) co_return;
    _keys = std::move(keys);
    _loading = false;
    _render();
}

void AgentSummary::_render() {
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
        const bool security = key.type.startsWith(QLatin1String("sk-"));
        auto* icon =
            new HIconView(security ? Icons::usb : Icons::key, 20, &HalvoColors::textSecondary, frame);
        icon->setObjectName(security ? QStringLiteral("usbKeyIcon") : QStringLiteral("keyIcon"));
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

HTextField* HostEditor::_text(const char* objectName, const QString& label, QString HostDraft::*member) {
    auto* field = new HTextField(label, this);
    field->setObjectName(QLatin1String(objectName));
    field->setText(_controller->draft().*member);
    connect(field, &HTextField::changed, this,
            [this, member](const QString& text) { _controller->draft().*member = text; });
    // Return in a one-line field is the form's "done".
    connect(field, &HTextField::submitted, this, [this] { _controller->save(); });
    _inputs.push_back(field);
    return field;
}

QWidget* HostEditor::_row(QWidget* wide, QWidget* narrow, int wideStretch, int narrowStretch) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(wide, wideStretch, Qt::AlignTop);
    layout->addWidget(narrow, narrowStretch, Qt::AlignTop);
    return row;
}

void HostEditor::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_focusedOnce || !_controller->isNew()) return;
    _focusedOnce = true;
    // After the sheet has placed its own focus.
    QTimer::singleShot(0, this, [this] {
        if (QWidget* editor = _name->editor()) editor->setFocus(Qt::OtherFocusReason);
    });
}

HostEditor::HostEditor(ProviderContainer& container, std::optional<VaultItem> existing, QWidget* parent)
    : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("hostEditor"));
    _controller = new HostEditorController(container, std::move(existing), this);
    listPorts = [] { return listSerialPorts(); };
    const bool isNew = _controller->isNew();

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);

    _banner = new HBanner(QString(), HTone::danger, this);
    _banner->setObjectName(QStringLiteral("failureBanner"));
    _banner->setTitle(QStringLiteral("Host was not saved"));
    _banner->setOnDismiss([this] { _controller->dismissFailure(); });
    form->addWidget(_banner);

    _name = _text("name", QStringLiteral("Name"), &HostDraft::name);
    _name->setHint(QStringLiteral("Production database"));
    _name->setAutofocus(isNew);
    form->addWidget(_name);

    auto* protocolBox = new QVBoxLayout;
    protocolBox->setSpacing(8);
    protocolBox->addWidget(new HText(QStringLiteral("Connect with"), TextStyles::bodySmall.withWeight(500),
                                     &HalvoColors::textSecondary, this));
    _protocol = new HSegmented(this);
    _protocol->setObjectName(QStringLiteral("protocol"));
    _protocol->setAccessibleName(QStringLiteral("Connect with"));
    _protocol->setOptions({{int(HostProtocol::ssh), QStringLiteral("SSH")},
                           {int(HostProtocol::mosh), QStringLiteral("Mosh")},
                           {int(HostProtocol::telnet), QStringLiteral("Telnet")},
                           {int(HostProtocol::serial), QStringLiteral("Serial")}});
    connect(_protocol, &HSegmented::changed, this,
            [this](const QVariant& value) { _controller->setProtocol(HostProtocol(value.toInt())); });
    protocolBox->addWidget(_protocol, 0, Qt::AlignLeft);
    _protocolNote = new HText(QString(), TextStyles::caption, &HalvoColors::textSecondary, this);
    _protocolNote->setObjectName(QStringLiteral("protocolNote"));
    _protocolNote->setFlow(HText::Flow::wrap);
    protocolBox->addWidget(_protocolNote);
    form->addLayout(protocolBox);

    // Address.
    _hostname = _text("hostname", QStringLiteral("Hostname"), &HostDraft::hostname);
    _hostname->setHint(QStringLiteral("server.example.com"));
    _hostname->setKeyboardType(HKeyboardType::url);
    _hostname->setMono(true);
    _port = _text("port", QStringLiteral("Port"), &HostDraft::port);
    _port->setKeyboardType(HKeyboardType::number);
    _port->setValidator(digitsValidator(_port));
    _port->setMono(true);
    _addressRow = _row(_hostname, _port);
    form->addWidget(_addressRow);

    // Sign-in.
    _authSection = new QWidget(this);
    auto* auth = new QVBoxLayout(_authSection);
    auth->setContentsMargins(0, 0, 0, 0);
    auth->setSpacing(16);
    _username = _text("username", QStringLiteral("Username"), &HostDraft::username);
    _username->setHint(QStringLiteral("deploy"));
    _username->setMono(true);
    auth->addWidget(_username);
    _signInWith = new HSelect(QStringLiteral("Sign in with"), _authSection);
    _signInWith->setObjectName(QStringLiteral("signInWith"));
    _signInWith->setHint(QStringLiteral("Choose one"));
    QList<HSelectItem> choices;
    for (AuthChoice choice : kAuthChoices) choices.push_back({int(choice), labelOf(choice)});
    _signInWith->setItems(choices);
    connect(_signInWith, &HSelect::changed, this, [this](const QVariant& value) {
        _controller->setAuthChoice(value.isValid() ? AuthChoice(value.toInt()) : AuthChoice::typedPassword);
    });
    _inputs.push_back(_signInWith);
    auth->addWidget(_signInWith);
    _password = _text("password", QStringLiteral("Password"), &HostDraft::inlinePassword);
    _password->setSecret(true);
    _password->setMono(true);
    _password->setSupportingText(QStringLiteral("Kept with this host and encrypted with everything else."));
    auth->addWidget(_password);
    _credential = new HSelect(QStringLiteral("Credential"), _authSection);
    _credential->setObjectName(QStringLiteral("credential"));
    connect(_credential, &HSelect::changed, this, [this](const QVariant& value) {
        _controller->change([value](HostDraft& d) {
            d.credentialId = value.isValid() ? std::optional(value.toString().toStdString()) : std::nullopt;
        });
    });
    _inputs.push_back(_credential);
    auth->addWidget(_credential);
    _privateKey = _text("privateKey", QStringLiteral("Private key"), &HostDraft::inlineKey);
    _privateKey->setSecret(true);
    _privateKey->setMinLines(4);
    _privateKey->setMaxLines(6);
    _privateKey->setMono(true);
    _privateKey->setSupportingText(QStringLiteral("The contents of a file like ~/.ssh/id_ed25519."));
    auth->addWidget(_privateKey);
    _passphrase = _text("passphrase", QStringLiteral("Key passphrase"), &HostDraft::inlinePassphrase);
    _passphrase->setSecret(true);
    _passphrase->setMono(true);
    _passphrase->setSupportingText(QStringLiteral("Leave empty when the key has no passphrase."));
    auth->addWidget(_passphrase);
    _certificate = _text("certificate", QStringLiteral("Certificate"), &HostDraft::inlineCertificate);
    _certificate->setHint(QStringLiteral("ssh-ed25519-cert-v01@openssh.com AAAA..."));
    _certificate->setSupportingText(
        QStringLiteral("Optional. The contents of a file like id_ed25519-cert.pub, for servers that trust a "
                       "certificate authority."));
    _certificate->setMinLines(1);
    _certificate->setMaxLines(3);
    _certificate->setMono(true);
    auth->addWidget(_certificate);
    _key = new HSelect(QStringLiteral("Key"), _authSection);
    _key->setObjectName(QStringLiteral("key"));
    connect(_key, &HSelect::changed, this, [this](const QVariant& value) {
        _controller->change([value](HostDraft& d) {
            d.keyId = value.isValid() ? std::optional(value.toString().toStdString()) : std::nullopt;
        });
    });
    _inputs.push_back(_key);
    auth->addWidget(_key);
    _agentHolder = new QWidget(_authSection);
    auto* agentBox = new QVBoxLayout(_agentHolder);
    agentBox->setContentsMargins(0, 0, 0, 0);
    auth->addWidget(_agentHolder);
    _saveToVault =
        new HCheckbox(QStringLiteral("Also save this to the vault for other hosts to use"), _authSection);
    _saveToVault->setObjectName(QStringLiteral("saveToVault"));
    connect(_saveToVault, &HCheckbox::changed, this,
            [this](bool on) { _controller->change([on](HostDraft& d) { d.saveToVault = on; }); });
    _inputs.push_back(_saveToVault);
    auth->addWidget(_saveToVault);
    _saveAs = _text("saveAs", QStringLiteral("Save it as"), &HostDraft::saveAsName);
    _saveAs->setSupportingText(QStringLiteral("Leave empty to reuse this host's name."));
    auth->addWidget(_saveAs);
    form->addWidget(_authSection);

    // Serial line.
    _serialSection = new QWidget(this);
    auto* serial = new QVBoxLayout(_serialSection);
    serial->setContentsMargins(0, 0, 0, 0);
    serial->setSpacing(16);
    _detectedPorts = new HSelect(QStringLiteral("Detected ports"), _serialSection);
    _detectedPorts->setObjectName(QStringLiteral("detectedPorts"));
    _detectedPorts->setHint(QStringLiteral("Choose a port"));
    connect(_detectedPorts, &HSelect::changed, this, [this](const QVariant& value) {
        if (!value.isValid()) return;
        _serialDevice->setText(value.toString());
        _controller->chooseSerialPort(value.toString());
    });
    _inputs.push_back(_detectedPorts);
    serial->addWidget(_detectedPorts);
    _serialDevice = _text("serialDevice", QStringLiteral("Port"), &HostDraft::serialDevice);
    _serialDevice->setHint(QStringLiteral("/dev/ttyUSB0"));
    _serialDevice->setMono(true);
    serial->addWidget(_serialDevice);
    auto makeSelect = [this](const char* name, const QString& label, QList<HSelectItem> items) {
        auto* select = new HSelect(label, _serialSection);
        select->setObjectName(QLatin1String(name));
        select->setHint(QStringLiteral("Choose one"));
        select->setItems(std::move(items));
        _inputs.push_back(select);
        return select;
    };
    _baud = makeSelect(
        "baud", QStringLiteral("Baud rate"),
        numberItems({300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600}));
    _dataBits = makeSelect("dataBits", QStringLiteral("Data bits"), numberItems({5, 6, 7, 8}));
    _parity = makeSelect("parity", QStringLiteral("Parity"),
                         {{QStringLiteral("none"), QStringLiteral("None")},
                          {QStringLiteral("odd"), QStringLiteral("Odd")},
                          {QStringLiteral("even"), QStringLiteral("Even")}});
    _stopBits = makeSelect("stopBits", QStringLiteral("Stop bits"), numberItems({1, 2}));
    _flow = makeSelect("flow", QStringLiteral("Flow control"),
                       {{QStringLiteral("none"), QStringLiteral("None")},
                        {QStringLiteral("hardware"), QStringLiteral("Hardware (RTS/CTS)")},
                        {QStringLiteral("software"), QStringLiteral("Software (XON/XOFF)")}});
    // A cleared select falls back to the new host's value.
    connect(_baud, &HSelect::changed, this, [this](const QVariant& v) {
        _controller->change([v](HostDraft& d) { d.baud = v.isValid() ? v.toInt() : 115200; });
    });
    connect(_dataBits, &HSelect::changed, this, [this](const QVariant& v) {
        _controller->change([v](HostDraft& d) { d.dataBits = v.isValid() ? v.toInt() : 8; });
    });
    connect(_parity, &HSelect::changed, this, [this](const QVariant& v) {
        _controller->change(
            [v](HostDraft& d) { d.parity = v.isValid() ? v.toString() : QStringLiteral("none"); });
    });
    connect(_stopBits, &HSelect::changed, this, [this](const QVariant& v) {
        _controller->change([v](HostDraft& d) { d.stopBits = v.isValid() ? v.toInt() : 1; });
    });
    connect(_flow, &HSelect::changed, this, [this](const QVariant& v) {
        _controller->change(
            [v](HostDraft& d) { d.flow = v.isValid() ? v.toString() : QStringLiteral("none"); });
    });
    serial->addWidget(_row(_baud, _dataBits, 1, 1));
    serial->addWidget(_row(_parity, _stopBits, 1, 1));
    serial->addWidget(_flow);
    form->addWidget(_serialSection);

    // The detected system, for hosts that have one.
    _detectedOs = new HSurface(8, false, this);
    _detectedOs->setObjectName(QStringLiteral("detectedOs"));
    if (const HostPayload* initial = _controller->initial(); initial && !initial->osId.empty()) {
        auto* row = new QHBoxLayout(_detectedOs);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        row->addWidget(new HostOsIcon(qs(initial->osId), 16, &HalvoColors::textSecondary,
                                      glyphIcon(Icons::dns), _detectedOs));
        row->addWidget(new HText(qs(initial->osName.empty() ? initial->osId : initial->osName),
                                 TextStyles::bodySmall, &HalvoColors::text, _detectedOs),
                       1);
    }
    form->addWidget(_detectedOs);

    _tags = _text("tags", QStringLiteral("Tags"), &HostDraft::tags);
    _tags->setHint(QStringLiteral("production, database"));
    _tags->setSupportingText(QStringLiteral("Separate tags with commas."));
    form->addWidget(_tags);

    _more = new HButton(QString(), HButtonVariant::ghost, this);
    _more->setObjectName(QStringLiteral("moreOptions"));
    _more->setButtonSize(HButtonSize::sm);
    _more->setOnPressed(
        [this] { _controller->change([](HostDraft& d) { d.showAdvanced = !d.showAdvanced; }); });
    form->addWidget(_more, 0, Qt::AlignLeft);

    // More options.
    _advanced = new QWidget(this);
    _advanced->setObjectName(QStringLiteral("advanced"));
    auto* adv = new QVBoxLayout(_advanced);
    adv->setContentsMargins(0, 0, 0, 0);
    adv->setSpacing(16);
    _jump = new HSelect(QStringLiteral("Connect through"), _advanced);
    _jump->setObjectName(QStringLiteral("jumpHost"));
    _jump->setHint(QStringLiteral("Connect directly"));
    _jump->setSupportingText(QStringLiteral("Route this connection through another host in the vault."));
    connect(_jump, &HSelect::changed, this, [this](const QVariant& value) {
        _controller->change([value](HostDraft& d) {
            const QString id = value.toString();
            d.jumpHostId = id.isEmpty() ? std::nullopt : std::optional(id.toStdString());
        });
    });
    _inputs.push_back(_jump);
    adv->addWidget(_jump);
    _proxyKind = new HSelect(QStringLiteral("Proxy"), _advanced);
    _proxyKind->setObjectName(QStringLiteral("proxyKind"));
    _proxyKind->setHint(QStringLiteral("Choose one"));
    _proxyKind->setItems({{int(HostProxyKind::none), QStringLiteral("No proxy")},
                          {int(HostProxyKind::http), QStringLiteral("HTTP proxy (CONNECT)")},
                          {int(HostProxyKind::socks5), QStringLiteral("SOCKS5 proxy")}});
    connect(_proxyKind, &HSelect::changed, this, [this](const QVariant& value) {
        _controller->setProxyKind(value.isValid() ? HostProxyKind(value.toInt()) : HostProxyKind::none);
    });
    _inputs.push_back(_proxyKind);
    adv->addWidget(_proxyKind);
    _proxyHost = _text("proxyHost", QStringLiteral("Proxy address"), &HostDraft::proxyHost);
    _proxyHost->setHint(QStringLiteral("proxy.example.com"));
    _proxyHost->setKeyboardType(HKeyboardType::url);
    _proxyHost->setMono(true);
    _proxyPort = _text("proxyPort", QStringLiteral("Proxy port"), &HostDraft::proxyPort);
    _proxyPort->setKeyboardType(HKeyboardType::number);
    _proxyPort->setValidator(digitsValidator(_proxyPort));
    _proxyPort->setMono(true);
    _proxyUser = _text("proxyUser", QStringLiteral("Proxy username"), &HostDraft::proxyUser);
    _proxyUser->setSupportingText(QStringLiteral("Optional."));
    _proxyUser->setMono(true);
    _proxyPassword = _text("proxyPassword", QStringLiteral("Proxy password"), &HostDraft::proxyPassword);
    _proxyPassword->setSecret(true);
    _proxyPassword->setMono(true);
    _proxyRows = new QWidget(_advanced);
    auto* proxyBox = new QVBoxLayout(_proxyRows);
    proxyBox->setContentsMargins(0, 0, 0, 0);
    proxyBox->setSpacing(16);
    proxyBox->addWidget(_row(_proxyHost, _proxyPort));
    proxyBox->addWidget(_row(_proxyUser, _proxyPassword, 1, 1));
    adv->addWidget(_proxyRows);
    _forwardAgent = new HCheckbox(QStringLiteral("Forward the SSH agent"), _advanced);
    _forwardAgent->setObjectName(QStringLiteral("forwardAgent"));
    _forwardAgent->setDescription(QStringLiteral(
        "Lets this host use your keys, for git or a second hop. Only turn it on for hosts you trust."));
    connect(_forwardAgent, &HCheckbox::changed, this,
            [this](bool on) { _controller->change([on](HostDraft& d) { d.forwardAgent = on; }); });
    _inputs.push_back(_forwardAgent);
    adv->addWidget(_forwardAgent);
    _keepAlive = _text("keepAlive", QStringLiteral("Keepalive interval"), &HostDraft::keepAlive);
    _keepAlive->setHint(QStringLiteral("30"));
    _keepAlive->setSupportingText(
        QStringLiteral("Seconds between pings. After three missed pings the connection is treated as lost. 0 "
                       "turns it off."));
    _keepAlive->setKeyboardType(HKeyboardType::number);
    _keepAlive->setValidator(digitsValidator(_keepAlive));
    _keepAlive->setMono(true);
    adv->addWidget(_keepAlive);
    _environment = _text("environment", QStringLiteral("Environment variables"), &HostDraft::environment);
    _environment->setHint(QStringLiteral("LANG=en_US.UTF-8"));
    _environment->setSupportingText(QStringLiteral("One per line as NAME=value."));
    _environment->setMinLines(2);
    _environment->setMaxLines(5);
    _environment->setMono(true);
    adv->addWidget(_environment);
    _initialPath = _text("initialPath", QStringLiteral("Start in folder"), &HostDraft::initialPath);
    _initialPath->setHint(QStringLiteral("/var/www"));
    _initialPath->setMono(true);
    adv->addWidget(_initialPath);
    _startup = _text("startup", QStringLiteral("Run on connect"), &HostDraft::startup);
    _startup->setHint(QStringLiteral("tmux attach"));
    _startup->setMono(true);
    adv->addWidget(_startup);
    _moshServer = _text("moshServer", QStringLiteral("Path to mosh-server"), &HostDraft::moshServer);
    _moshServer->setHint(QStringLiteral("/usr/local/bin/mosh-server"));
    _moshServer->setSupportingText(QStringLiteral("Only needed when mosh-server is not on the host's PATH."));
    _moshServer->setMono(true);
    adv->addWidget(_moshServer);
    _notes = _text("notes", QStringLiteral("Notes"), &HostDraft::notes);
    _notes->setMinLines(2);
    _notes->setMaxLines(4);
    adv->addWidget(_notes);
    form->addWidget(_advanced);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    _cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, this);
    _cancel->setObjectName(QStringLiteral("cancel"));
    _cancel->setOnPressed([this] { Q_EMIT finished(false); });
    _primary = new HButton(isNew ? QStringLiteral("Add host") : QStringLiteral("Save changes"),
                           HButtonVariant::primary, this);
    _primary->setObjectName(QStringLiteral("save"));
    _primary->setOnPressed([this] { _controller->save(); });
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    buttons->addWidget(_primary);
    form->addLayout(buttons);

    connect(_controller, &HostEditorController::saved, this, [this] { Q_EMIT finished(true); });
    connect(_controller, &HostEditorController::changed, this, &HostEditor::_render);
    observe(container.read(credentialsProvider), this, &HostEditor::_renderSelects);
    observe(container.read(sshKeysProvider), this, &HostEditor::_renderSelects);
    observe(container.read(hostsProvider), this, &HostEditor::_renderSelects);
    _render();
}

void HostEditor::_renderSelects() {
    const HostDraft& d = _controller->draft();
    const std::vector<VaultItem>& credentials = _container.read(credentialsProvider).value();
    QList<HSelectItem> items;
    for (const VaultItem& item : credentials) {
        const auto* c = item.as<CredentialPayload>();
        QString label = qs(c->name_);
        if (!c->username.empty()) label += kJoin + qs(c->username);
        items.push_back({qs(item.id), label});
    }
    _credential->setItems(items);
    _credential->setHint(credentials.empty() ? QStringLiteral("No credentials in the vault yet")
                                             : QStringLiteral("Choose a credential"));
    _credential->setValue(d.credentialId ? QVariant(qs(*d.credentialId)) : QVariant());

    const std::vector<VaultItem>& keys = _container.read(sshKeysProvider).value();
    items.clear();
    for (const VaultItem& item : keys) {
        const auto* k = item.as<SshKeyPayload>();
        QString label = qs(k->name_);
        if (!k->certificate.empty()) label += QStringLiteral("  ·  with certificate");
        items.push_back({qs(item.id), label});
    }
    _key->setItems(items);
    _key->setHint(keys.empty() ? QStringLiteral("No keys in the vault yet") : QStringLiteral("Choose a key"));
    _key->setValue(d.keyId ? QVariant(qs(*d.keyId)) : QVariant());

    items.clear();
    items.push_back({QString(), QStringLiteral("Connect directly")});
    bool held = false;
    const std::optional<VaultItem>& editing = _controller->existing();
    for (const VaultItem& item : _container.read(hostsProvider).value()) {
        const auto* h = item.as<HostPayload>();
        if (h->protocol != HostProtocol::ssh || (editing && editing->id == item.id)) continue;
        items.push_back({qs(item.id), qs(h->name_) + kJoin + qs(h->address())});
        held = held || (d.jumpHostId && *d.jumpHostId == item.id);
    }
    _jump->setItems(items);
    _jump->setValue(held ? QVariant(qs(*d.jumpHostId)) : QVariant(QString()));
}

void HostEditor::_render() {
    const HostDraft& d = _controller->draft();
    const HostErrors& e = _controller->errors();
    const bool busy = _controller->busy();
    const bool shell = isShellProtocol(d.protocol);
    const bool serial = d.protocol == HostProtocol::serial;

    _banner->setVisible(!_controller->failure().isEmpty());
    _banner->setMessage(_controller->failure());
    _protocol->setValue(int(d.protocol));
    if (d.protocol == HostProtocol::mosh)
        _protocolNote->setText(
            QStringLiteral("Signs in over SSH, then keeps the session alive across network "
                           "changes. Needs Mosh on this device and on the host."));
    else if (d.protocol == HostProtocol::telnet)
        _protocolNote->setText(
            QStringLiteral("Telnet is unencrypted. Use it only on a network you trust, such as a "
                           "lab bench or a console server."));
    _protocolNote->setVisible(d.protocol == HostProtocol::mosh || d.protocol == HostProtocol::telnet);

    // Fields whose text the form itself changes.
    if (_port->text() != d.port) _port->setText(d.port);
    if (_serialDevice->text() != d.serialDevice) _serialDevice->setText(d.serialDevice);

    _addressRow->setVisible(!serial);
    _port->setHint(d.protocol == HostProtocol::telnet ? QStringLiteral("23") : QStringLiteral("22"));
    _name->setError(e.name);
    _hostname->setError(e.hostname);
    _port->setError(e.port);

    _authSection->setVisible(shell);
    _username->setError(e.username);
    _signInWith->setValue(int(d.authChoice));
    _password->setVisible(d.authChoice == AuthChoice::typedPassword);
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
    const bool agent = shell && d.authChoice == AuthChoice::agent;
    if (agent && !_agent) {
        _agent = new AgentSummary(_agentHolder);
        _agentHolder->layout()->addWidget(_agent);
    } else if (!agent && _agent) {
        delete _agent;
    }
    _agentHolder->setVisible(agent);
    const bool typed = d.authChoice == AuthChoice::typedPassword || typedKey;
    _saveToVault->setVisible(typed);
    _saveToVault->setValue(d.saveToVault);
    _saveAs->setVisible(typed && d.saveToVault);
    const QString name = _name->text().trimmed();
    _saveAs->setHint(name.isEmpty() ? QStringLiteral("Deploy user") : name);

    _serialSection->setVisible(serial);
    if (serial && !_ports) {
        try {
            _ports = listPorts();
        } catch (const std::exception&) {
            _ports = QList<SerialPortEntry>();
        }
        QList<HSelectItem> items;
        for (const SerialPortEntry& port : *_ports)
            items.push_back(
                {port.path, port.description.isEmpty() ? port.path : port.path + kJoin + port.description});
        _detectedPorts->setItems(items);
    }
    const bool anyPorts = _ports && !_ports->isEmpty();
    _detectedPorts->setVisible(anyPorts);
    _detectedPorts->setValue(d.serialDevice.trimmed());
    _serialDevice->setSupportingText(
        anyPorts ? QString()
                 : QStringLiteral("No ports were detected. Type the device path, or plug "
                                  "the adapter in and reopen this form."));
    _serialDevice->setError(e.serialPort);
    _baud->setValue(d.baud);
    _dataBits->setValue(d.dataBits);
    _parity->setValue(d.parity);
    _stopBits->setValue(d.stopBits);
    _flow->setValue(d.flow);

    const HostPayload* initial = _controller->initial();
    _detectedOs->setVisible(initial && !initial->osId.empty());

    _more->setLabel(d.showAdvanced ? QStringLiteral("Hide more options")
                                   : QStringLiteral("Show more options"));
    _more->setTrailingIcon(d.showAdvanced ? Icons::expandLess : Icons::expandMore);
    _advanced->setVisible(d.showAdvanced);
    const std::initializer_list<QWidget*> shellOnly{_jump,        _proxyKind,   _forwardAgent, _keepAlive,
                                                    _environment, _initialPath, _startup};
    for (QWidget* w : shellOnly) w->setVisible(shell);
    _proxyRows->setVisible(shell && d.proxyKind != HostProxyKind::none);
    _proxyKind->setValue(int(d.proxyKind));
    _proxyHost->setError(e.proxy);
    _proxyPort->setHint(d.proxyKind == HostProxyKind::socks5 ? QStringLiteral("1080")
                                                             : QStringLiteral("8080"));
    _forwardAgent->setValue(d.forwardAgent);
    _keepAlive->setError(e.keepAlive);
    _environment->setError(e.environment);
    _moshServer->setVisible(d.protocol == HostProtocol::mosh);

    for (QWidget* input : _inputs) input->setEnabled(!busy);
    _cancel->setEnabled(!busy);
    _primary->setLoading(busy);
    _renderSelects();
}

namespace {

SheetBuilder editorBuilder(ProviderContainer& container, std::optional<VaultItem> existing) {
    return [&container, existing](HSheet& sheet) -> QWidget* {
        auto* editor = new HostEditor(container, existing);
        QObject::connect(editor, &HostEditor::finished, &sheet,
                         [&sheet](bool saved) { sheet.closeWith(saved); });
        return editor;
    };
}

QString editorTitle(const std::optional<VaultItem>& existing) {
    return existing ? QStringLiteral("Edit host") : QStringLiteral("Add a host");
}

}  // namespace

HSheet* openHostEditor(QWidget* context, ProviderContainer& container, std::optional<VaultItem> existing) {
    const QString title = editorTitle(existing);
    return openHSheet(context, title, editorBuilder(container, std::move(existing)), [](std::any) {});
}

QCoro::Task<void> showHostEditor(QWidget* context, ProviderContainer& container,
                                 std::optional<VaultItem> existing) {
    const QString title = editorTitle(existing);
    SheetBuilder builder = editorBuilder(container, std::move(existing));
    auto shown = showHSheet<bool>(context, title, builder);
    co_await shown;
}

}  // namespace halvo
