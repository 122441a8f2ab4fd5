#include "features/vault/key_editor.h"

#include "core/async/async.h"
#include "core/ssh/ssh_service.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_sheet.h"
#include "design/components/h_text_field.h"
#include "features/vault/install_key_sheet.h"
#include "features/vault/vault_parts.h"

#include <QVBoxLayout>

namespace halvo {

namespace {

HTextField* field(const QString& label, const QString& name, QWidget* parent) {
    auto* f = new HTextField(label, parent);
    f->setObjectName(name);
    return f;
}

HBanner* keyFailureBanner(const QString& title, const QString& name, QWidget* parent) {
    auto* banner = new HBanner({}, HTone::danger, parent);
    banner->setObjectName(name);
    banner->setTitle(title);
    banner->hide();
    return banner;
}

void closeSheetOf(QWidget* w) {
    if (HSheet* sheet = HSheet::of(w)) sheet->closeWith(std::any());
}

SheetBuilder keyEditorBuilder(ProviderContainer& container, std::optional<VaultItem> existing) {
    return [&container, existing](HSheet& sheet) -> QWidget* {
        return new KeyEditorForm(container, existing, &sheet);
    };
}

SheetBuilder credentialEditorBuilder(ProviderContainer& container, std::optional<VaultItem> existing) {
    return [&container, existing](HSheet& sheet) -> QWidget* {
        return new CredentialEditorForm(container, existing, &sheet);
    };
}

}  // namespace

QCoro::Task<void> showKeyEditor(ProviderContainer& container, QWidget* context,
                                std::optional<VaultItem> existing) {
    const QString title = existing ? QStringLiteral("Edit key") : QStringLiteral("Add a key");
    auto showing = showHSheet<bool>(context, title, keyEditorBuilder(container, existing));
    co_await showing;
}

QCoro::Task<void> showCredentialEditor(ProviderContainer& container, QWidget* context,
                                       std::optional<VaultItem> existing) {
    const QString title = existing ? QStringLiteral("Edit credential") : QStringLiteral("Add a credential");
    auto showing = showHSheet<bool>(context, title, credentialEditorBuilder(container, existing));
    co_await showing;
}

KeyEditorForm::KeyEditorForm(ProviderContainer& container, std::optional<VaultItem> existing, QWidget* parent)
    : QWidget(parent),
      _container(container),
      _controller(new KeyEditorController(container, existing, this)) {
    setObjectName(QStringLiteral("keyEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    _banner = keyFailureBanner(QStringLiteral("Key was not saved"), QStringLiteral("keyEditorBanner"), this);
    column->addWidget(_banner);

    _name = field(QStringLiteral("Name"), QStringLiteral("keyNameField"), this);
    _name->setHint(QStringLiteral("Laptop key"));
    _name->setAutofocus(!existing);
    _private = field(QStringLiteral("Private key"), QStringLiteral("privateKeyField"), this);
    _private->setSupportingText(QStringLiteral("The contents of a file like ~/.ssh/id_ed25519."));
    _private->setSecret(true);
    _private->setMinLines(4);
    _private->setMaxLines(6);
    _private->setMono(true);
    _passphrase = field(QStringLiteral("Passphrase"), QStringLiteral("passphraseField"), this);
    _passphrase->setSupportingText(QStringLiteral("Leave this empty when the key has no passphrase."));
    _passphrase->setSecret(true);
    _passphrase->setMono(true);
    _public = field(QStringLiteral("Public key"), QStringLiteral("publicKeyField"), this);
    _public->setSupportingText(QStringLiteral("Optional. Worked out from the private key when left empty."));
    _public->setMinLines(2);
    _public->setMaxLines(3);
    _public->setMono(true);
    _panel = new PublicKeyPanel(container, this);
    _certificate = field(QStringLiteral("Certificate"), QStringLiteral("certificateField"), this);
    _certificate->setHint(QStringLiteral("ssh-ed25519-cert-v01@openssh.com AAAA..."));
    _certificate->setSupportingText(QStringLiteral(
        "Optional. A user certificate signed over this key, from a file like id_ed25519-cert.pub."));
    _certificate->setMinLines(1);
    _certificate->setMaxLines(3);
    _certificate->setMono(true);
    _summary = new CertificateSummary(this);
    _notes = field(QStringLiteral("Notes"), QStringLiteral("notesField"), this);
    _notes->setMinLines(2);
    _notes->setMaxLines(3);
    _actions = new FormActions(
        existing ? QStringLiteral("Save changes") : QStringLiteral("Add key"), [this] { _save(); },
        [this] { closeSheetOf(this); }, this);
    for (QWidget* w : std::initializer_list<QWidget*>{_name, _private, _passphrase, _public, _panel,
                                                      _certificate, _summary, _notes, _actions})
        column->addWidget(w);

    if (const SshKeyPayload* k = _controller->initial()) {
        _name->setText(QString::fromStdString(k->name_));
        _private->setText(QString::fromStdString(k->privateKey));
        _passphrase->setText(QString::fromStdString(k->passphrase));
        _public->setText(QString::fromStdString(k->publicKey));
        _certificate->setText(QString::fromStdString(k->certificate));
        _notes->setText(QString::fromStdString(k->notes));
    }
    // Return in a one-line field is the form's "done".
    for (HTextField* f : {_name, _passphrase})
        connect(f, &HTextField::submitted, this, [this] { _actions->mainButton()->activate(); });
    connect(_public, &HTextField::changed, this, &KeyEditorForm::_renderLive);
    connect(_certificate, &HTextField::changed, this, &KeyEditorForm::_renderLive);
    connect(_controller, &KeyEditorController::changed, this, &KeyEditorForm::_render);
    connect(_controller, &KeyEditorController::savedItem, this, [this] { closeSheetOf(this); });
    _render();
    _renderLive();
}

void KeyEditorForm::_renderLive() {
    const QString line = _public->text().trimmed();
    const auto fingerprint = SshService::fingerprintOfPublicKey(line.toStdString());
    _panel->setVisible(fingerprint.has_value());
    if (fingerprint) {
        std::function<void()> install;
        if (const auto& saved = _controller->existing()) {
            // The key as it was saved, not the unsaved edits.
            install = [this, item = *saved] { launch(this, showInstallKeySheet(_container, this, item)); };
        }
        _panel->setContent(line, QString::fromStdString(*fingerprint), install, false);
    }
    const QString certificate = _certificate->text().trimmed();
    bool shown = false;
    if (!certificate.isEmpty()) {
        try {
            _summary->setInfo(parseCertificate(certificate));
            shown = true;
        } catch (const CertificateFormatError&) {
        }
    }
    _summary->setVisible(shown);
}

void KeyEditorForm::_render() {
    const auto& s = _controller->state();
    _failedSave.follow(this, _banner, s.busy, s.failure.has_value());
    _banner->setVisible(s.failure.has_value());
    if (s.failure) _banner->setMessage(*s.failure);
    _name->setError(s.errors.name);
    _private->setError(s.errors.privateKey);
    _passphrase->setError(s.errors.passphrase);
    _public->setError(s.errors.publicKey);
    _certificate->setError(s.errors.certificate);
    for (HTextField* f : {_name, _private, _passphrase, _public, _certificate, _notes})
        f->setEnabled(!s.busy);
    _actions->setBusy(s.busy);
}

void KeyEditorForm::_save() {
    _controller->save({.name = _name->text(),
                       .privateKey = _private->text(),
                       .passphrase = _passphrase->text(),
                       .publicKey = _public->text(),
                       .certificate = _certificate->text(),
                       .notes = _notes->text()});
}

CredentialEditorForm::CredentialEditorForm(ProviderContainer& container, std::optional<VaultItem> existing,
                                           QWidget* parent)
    : QWidget(parent), _controller(new CredentialEditorController(container, existing, this)) {
    setObjectName(QStringLiteral("credentialEditor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    _banner = keyFailureBanner(QStringLiteral("Credential was not saved"),
                               QStringLiteral("credentialEditorBanner"), this);
    _name = field(QStringLiteral("Name"), QStringLiteral("credentialNameField"), this);
    _name->setHint(QStringLiteral("Deploy user"));
    _name->setAutofocus(true);
    _username = field(QStringLiteral("Username"), QStringLiteral("usernameField"), this);
    _username->setMono(true);
    _password = field(QStringLiteral("Password"), QStringLiteral("passwordField"), this);
    _password->setSecret(true);
    _password->setMono(true);
    _notes = field(QStringLiteral("Notes"), QStringLiteral("notesField"), this);
    _notes->setMinLines(2);
    _notes->setMaxLines(4);
    _actions = new FormActions(
        existing ? QStringLiteral("Save changes") : QStringLiteral("Add credential"), [this] { _save(); },
        [this] { closeSheetOf(this); }, this);
    for (QWidget* w : std::initializer_list<QWidget*>{_banner, _name, _username, _password, _notes, _actions})
        column->addWidget(w);
    if (const CredentialPayload* c = _controller->initial()) {
        _name->setText(QString::fromStdString(c->name_));
        _username->setText(QString::fromStdString(c->username));
        _password->setText(QString::fromStdString(c->password));
        _notes->setText(QString::fromStdString(c->notes));
    }
    // Return in a one-line field is the form's "done".
    for (HTextField* f : {_name, _username, _password})
        connect(f, &HTextField::submitted, this, [this] { _actions->mainButton()->activate(); });
    connect(_controller, &CredentialEditorController::changed, this, &CredentialEditorForm::_render);
    connect(_controller, &CredentialEditorController::savedItem, this, [this] { closeSheetOf(this); });
    _render();
}

void CredentialEditorForm::_render() {
    const auto& s = _controller->state();
    _failedSave.follow(this, _banner, s.busy, s.failure.has_value());
    _banner->setVisible(s.failure.has_value());
    if (s.failure) _banner->setMessage(*s.failure);
    _name->setError(s.nameError);
    for (HTextField* f : {_name, _username, _password, _notes}) f->setEnabled(!s.busy);
    _actions->setBusy(s.busy);
}

void CredentialEditorForm::_save() {
    _controller->save({.name = _name->text(),
                       .username = _username->text(),
                       .password = _password->text(),
                       .notes = _notes->text()});
}

}  // namespace halvo
