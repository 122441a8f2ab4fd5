#include "features/vault/key_generator.h"

#include "core/async/async.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_select.h"
#include "design/components/h_sheet.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "features/vault/install_key_sheet.h"
#include "features/vault/vault_parts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvo {

namespace {

SheetBuilder generatorBuilder(ProviderContainer& container) {
    return [&container](HSheet& sheet) -> QWidget* { return new KeyGeneratorForm(container, &sheet); };
}

void closeGeneratorSheetOf(QWidget* w) {
    if (HSheet* sheet = HSheet::of(w)) sheet->closeWith(std::any());
}

HTextField* generatorField(const QString& label, const QString& name, QWidget* parent) {
    auto* f = new HTextField(label, parent);
    f->setObjectName(name);
    return f;
}

}  // namespace

QCoro::Task<void> showKeyGenerator(ProviderContainer& container, QWidget* context) {
    auto showing = showHSheet<bool>(context, QStringLiteral("Generate a key"), generatorBuilder(container));
    co_await showing;
}

KeyGeneratorForm::KeyGeneratorForm(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container), _controller(new KeyGeneratorController(container, this)) {
    setObjectName(QStringLiteral("keyGenerator"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _form = new QWidget(this);
    auto* form = new QVBoxLayout(_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(16);
    _banner = new HBanner({}, HTone::danger, _form);
    _banner->setObjectName(QStringLiteral("generatorBanner"));
    _banner->setTitle(QStringLiteral("The key was not generated"));
    form->addWidget(_banner);
    _name = generatorField(QStringLiteral("Name"), QStringLiteral("keyNameField"), _form);
    _name->setHint(QStringLiteral("Laptop key"));
    _name->setAutofocus(true);
    form->addWidget(_name);
    _type = new HSelect(QStringLiteral("Type"), _form);
    _type->setObjectName(QStringLiteral("keyTypeSelect"));
    _type->setHint(QStringLiteral("Choose one"));
    QList<HSelectItem> types;
    for (SshKeyAlgorithm a : kSshKeyAlgorithms) types.append({QVariant(int(a)), label(a)});
    _type->setItems(types);
    connect(_type, &HSelect::changed, this, [this](const QVariant& value) {
        _controller->setAlgorithm(value.isValid() ? SshKeyAlgorithm(value.toInt())
                                                  : SshKeyAlgorithm::ed25519);
    });
    form->addWidget(_type);
    _comment = generatorField(QStringLiteral("Comment"), QStringLiteral("commentField"), _form);
    _comment->setSupportingText(QStringLiteral(
        "Written at the end of the public key, so the key is recognizable in authorized_keys."));
    _comment->setMono(true);
    _comment->setText(_controller->initialComment());
    form->addWidget(_comment);
    _passphrase = generatorField(QStringLiteral("Passphrase"), QStringLiteral("passphraseField"), _form);
    _passphrase->setSupportingText(
        QStringLiteral("Optional. The key is already encrypted in the vault; a passphrase also protects it "
                       "wherever else you copy "
                       "it."));
    _passphrase->setSecret(true);
    _passphrase->setMono(true);
    form->addWidget(_passphrase);
    _confirm = generatorField(QStringLiteral("Confirm passphrase"), QStringLiteral("confirmField"), _form);
    _confirm->setSecret(true);
    _confirm->setMono(true);
    form->addWidget(_confirm);
    _actions = new FormActions(
        QStringLiteral("Generate key"),
        [this] {
            _controller->generate(_name->text(), _comment->text(), _passphrase->text(), _confirm->text());
        },
        [this] { closeGeneratorSheetOf(this); }, _form);
    form->addWidget(_actions);
    column->addWidget(_form);

    _result = new QWidget(this);
    auto* result = new QVBoxLayout(_result);
    result->setContentsMargins(0, 0, 0, 0);
    result->setSpacing(16);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new HIconView(Icons::checkCircle, 24, &HalvoColors::success, _result));
    _resultTitle = new HText({}, TextStyles::body.withWeight(600), &HalvoColors::text, _result);
    _resultTitle->setObjectName(QStringLiteral("resultTitle"));
    heading->addWidget(_resultTitle, 1);
    result->addLayout(heading);
    auto* note =
        new HText(QStringLiteral("Add the public key below to ~/.ssh/authorized_keys on a server, or let "
                                 "Halvo do it on a host you already connect to."),
                  TextStyles::bodySmall, &HalvoColors::textSecondary, _result);
    note->setFlow(HText::Flow::wrap);
    result->addWidget(note);
    _panel = new PublicKeyPanel(container, _result);
    result->addWidget(_panel);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    auto* install = new HButton(QStringLiteral("Install on a host"), HButtonVariant::secondary, _result);
    install->setObjectName(QStringLiteral("installOnHostButton"));
    install->setIcon(Icons::fileUpload);
    install->setOnPressed([this] {
        if (const auto& item = _controller->state().generated)
            launch(this, showInstallKeySheet(_container, this, *item));
    });
    row->addWidget(install);
    auto* done = new HButton(QStringLiteral("Done"), HButtonVariant::primary, _result);
    done->setObjectName(QStringLiteral("doneButton"));
    done->setOnPressed([this] { closeGeneratorSheetOf(this); });
    row->addWidget(done);
    result->addLayout(row);
    column->addWidget(_result);

    // Return in a one-line field is the form's "done".
    for (HTextField* f : {_name, _comment, _passphrase, _confirm})
        connect(f, &HTextField::submitted, this, [this] { _actions->mainButton()->activate(); });
    connect(_passphrase, &HTextField::changed, this, &KeyGeneratorForm::_renderConfirm);
    connect(_controller, &KeyGeneratorController::changed, this, &KeyGeneratorForm::_render);
    _render();
    _renderConfirm();
}

void KeyGeneratorForm::_renderConfirm() {
    _confirm->setVisible(!_passphrase->text().isEmpty() || !_confirm->text().isEmpty());
}

void KeyGeneratorForm::_render() {
    const auto& s = _controller->state();
    _form->setVisible(!s.generated);
    _result->setVisible(s.generated.has_value());
    if (s.generated) {
        const auto* key = s.generated->as<SshKeyPayload>();
        _resultTitle->setText(QString::fromStdString(s.generated->name()) +
                              QStringLiteral(" is in the vault"));
        _panel->setContent(QString::fromStdString(key->publicKey), QString::fromStdString(key->fingerprint),
                           {}, true);
        return;
    }
    _failedSave.follow(this, _banner, s.busy, s.failure.has_value());
    _banner->setVisible(s.failure.has_value());
    if (s.failure) _banner->setMessage(*s.failure);
    _name->setError(s.errors.name);
    _confirm->setError(s.errors.confirm);
    _type->setValue(int(s.algorithm));
    _type->setSupportingText(descriptionOf(s.algorithm));
    for (QWidget* w : std::initializer_list<QWidget*>{_name, _type, _comment, _passphrase, _confirm})
        w->setEnabled(!s.busy);
    _actions->setBusy(s.busy);
}

}  // namespace halvo
