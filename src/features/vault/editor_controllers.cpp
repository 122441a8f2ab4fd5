#include "features/vault/editor_controllers.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"
#include "core/vault/vault_providers.h"
#include "platform/platform_services.h"

#include <QHostInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace halvo {

KeyEditorController::KeyEditorController(ProviderContainer& container, std::optional<VaultItem> existing,
                                         QObject* parent)
    : QObject(parent), _container(container), _existing(std::move(existing)) {}

const SshKeyPayload* KeyEditorController::initial() const {
    return _existing ? _existing->as<SshKeyPayload>() : nullptr;
}

void KeyEditorController::save(KeyDraft draft) {
    if (_state.busy) return;
    if (const SshKeyPayload* i = initial()) draft.folderId = i->folderId;
    _state.failure.reset();
    _state.errors = checkKeyDraft(draft);
    if (_state.errors.any()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    launch(this, _save(QPointer<KeyEditorController>(this), &_container.read(vaultProvider), std::move(draft),
                       _existing ? std::optional(_existing->id) : std::nullopt));
}

QCoro::Task<void> KeyEditorController::_save(QPointer<KeyEditorController> self, VaultRepository* vault,
                                             KeyDraft draft, std::optional<std::string> id) {
    std::optional<QString> failure;
    KeyErrors errors;
    bool saved = false;
    try {
        // Opening an encrypted key stretches its passphrase: not on the event loop.
        auto building = QtConcurrent::run(&buildKeyPayload, draft);
        const KeyBuild build = co_await building;
        if (!self) co_return;
        errors = build.errors;
        if (!errors.any()) {
            auto saving = vault->saveItem(std::make_shared<SshKeyPayload>(build.payload), id);
            co_await saving;
            saved = true;
        }
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    self->_state.busy = false;
    self->_state.errors = errors;
    self->_state.failure = failure;
    self->_state.saved = saved;
    Q_EMIT self->changed();
    if (saved) Q_EMIT self->savedItem();
}

CredentialEditorController::CredentialEditorController(ProviderContainer& container,
                                                       std::optional<VaultItem> existing, QObject* parent)
    : QObject(parent), _container(container), _existing(std::move(existing)) {}

const CredentialPayload* CredentialEditorController::initial() const {
    return _existing ? _existing->as<CredentialPayload>() : nullptr;
}

void CredentialEditorController::save(CredentialDraft draft) {
    if (_state.busy) return;
    if (const CredentialPayload* i = initial()) draft.folderId = i->folderId;
    _state.failure.reset();
    _state.nameError = checkCredential(draft);
    if (!_state.nameError.isEmpty()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    launch(this, _save(QPointer<CredentialEditorController>(this), &_container.read(vaultProvider),
                       credentialPayload(draft), _existing ? std::optional(_existing->id) : std::nullopt));
}

QCoro::Task<void> CredentialEditorController::_save(QPointer<CredentialEditorController> self,
                                                    VaultRepository* vault, CredentialPayload payload,
                                                    std::optional<std::string> id) {
    std::optional<QString> failure;
    try {
        auto saving = vault->saveItem(std::make_shared<CredentialPayload>(std::move(payload)), id);
        co_await saving;
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    self->_state.busy = false;
    self->_state.failure = failure;
    self->_state.saved = !failure;
    Q_EMIT self->changed();
    if (!failure) Q_EMIT self->savedItem();
}

KeyGeneratorController::KeyGeneratorController(ProviderContainer& container, QObject* parent)
    : QObject(parent), _container(container) {}

QString KeyGeneratorController::initialComment() const {
    return defaultComment(_container.read(environmentProvider), QHostInfo::localHostName());
}

void KeyGeneratorController::setAlgorithm(SshKeyAlgorithm algorithm) {
    _state.algorithm = algorithm;
    Q_EMIT changed();
}

void KeyGeneratorController::generate(const QString& name, const QString& comment, const QString& passphrase,
                                      const QString& confirm) {
    if (_state.busy || _state.generated) return;
    _state.errors = checkGenerator(name, passphrase, confirm);
    _state.failure.reset();
    if (_state.errors.any()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    launch(this, _generate(QPointer<KeyGeneratorController>(this), &_container.read(vaultProvider),
                           _state.algorithm, name, comment.trimmed(), passphrase));
}

QCoro::Task<void> KeyGeneratorController::_generate(QPointer<KeyGeneratorController> self,
                                                    VaultRepository* vault, SshKeyAlgorithm algorithm,
                                                    QString name, QString comment, QString passphrase) {
    std::optional<QString> failure;
    std::optional<VaultItem> generated;
    try {
        auto making = generateSshKey(algorithm, comment, passphrase);
        const GeneratedKey key = co_await making;
        // A sheet closed meanwhile discards the key.
        if (!self) co_return;
        auto saving =
            vault->saveItem(std::make_shared<SshKeyPayload>(generatedPayload(name, key, passphrase)));
        const std::string id = co_await saving;
        if (const VaultItem* item = vault->state().byId(id)) generated = *item;
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!self) co_return;
    self->_state.busy = false;
    self->_state.failure = failure;
    self->_state.generated = generated;
    if (!failure && !generated) self->_state.failure = userMessageFor(std::exception_ptr());
    Q_EMIT self->changed();
}

}  // namespace halvo
