/*
 * Drives the save paths of three editor sheets. Each save checks its draft synchronously, sets
 * busy and emits changed. It then runs its asynchronous steps through startAction, whose callbacks
 * write the outcome back into the state and emit again. The key editor builds its payload on a
 * worker thread before saving. The generator creates a key, saves it, and then looks the new item
 * up in the vault's state. The busy flag guards each entry point, so only one save runs at a time.
 */
#include "features/vault/editor_controllers.h"

#include "core/vault/vault_providers.h"
#include "features/common/action.h"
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
    // An edited key keeps the folder it was opened with, whatever the draft says.
    if (const SshKeyPayload* i = initial()) draft.folderId = i->folderId;
    _state.failure.reset();
    // New field errors replace the earlier ones, and the failure from any earlier attempt has just
    // been dropped.
    _state.errors = checkKeyDraft(draft);
    if (_state.errors.any()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    // Captured now so the callbacks save over the opened item, or create a new one when none was
    // given.
    std::optional<std::string> id = _existing ? std::optional(_existing->id) : std::nullopt;
    // Opening an encrypted key stretches its passphrase: not on the event loop.
    startAction(this, awaitFuture(QtConcurrent::run(&buildKeyPayload, std::move(draft))),
                [this, id](ActionOutcome<KeyBuild> built) {
                    // If the build produced no value or reported errors, the save ends without
                    // writing. Errors found while building reach the form through _finish, just
                    // like errors from checkKeyDraft.
                    if (!built.value || built.value->errors.any()) {
                        _finish(built.failure, built.value ? built.value->errors : KeyErrors{});
                        return;
                    }
                    startAction(this,
                                _container.read(vaultProvider)
                                    .saveItem(std::make_shared<SshKeyPayload>(built.value->payload), id),
                                [this](ActionOutcome<std::string> end) { _finish(end.failure, {}); });
                });
}

void KeyEditorController::_finish(std::optional<QString> failure, KeyErrors errors) {
    // A save counts as done only with neither a failure nor field errors. savedItem follows
    // changed, so listeners already see the final state.
    const bool saved = !failure && !errors.any();
    _state.busy = false;
    _state.errors = errors;
    _state.failure = failure;
    _state.saved = saved;
    Q_EMIT changed();
    if (saved) Q_EMIT savedItem();
}

CredentialEditorController::CredentialEditorController(ProviderContainer& container,
                                                       std::optional<VaultItem> existing, QObject* parent)
    : QObject(parent), _container(container), _existing(std::move(existing)) {}

const CredentialPayload* CredentialEditorController::initial() const {
    return _existing ? _existing->as<CredentialPayload>() : nullptr;
}

void CredentialEditorController::save(CredentialDraft draft) {
    if (_state.busy) return;
    // As in the key editor, an edited credential keeps the folder it was opened with.
    if (const CredentialPayload* i = initial()) draft.folderId = i->folderId;
    _state.failure.reset();
    // An empty string means the name passed the check.
    _state.nameError = checkCredential(draft);
    if (!_state.nameError.isEmpty()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    startAction(this,
                _container.read(vaultProvider)
                    .saveItem(std::make_shared<CredentialPayload>(credentialPayload(draft)),
                              _existing ? std::optional(_existing->id) : std::nullopt),
                [this](ActionOutcome<std::string> end) {
                    _state.busy = false;
                    _state.failure = end.failure;
                    // saved turns true only when the vault save reported no failure; savedItem
                    // then follows changed.
                    _state.saved = !end.failure;
                    Q_EMIT changed();
                    if (!end.failure) Q_EMIT savedItem();
                });
}

KeyGeneratorController::KeyGeneratorController(ProviderContainer& container, QObject* parent)
    : QObject(parent), _container(container) {}

QString KeyGeneratorController::initialComment() const {
    return defaultComment(_container.read(environmentProvider), QHostInfo::localHostName());
}

void KeyGeneratorController::setAlgorithm(SshKeyAlgorithm algorithm) {
    // Only records the choice; generate reads it when it runs.
    _state.algorithm = algorithm;
    Q_EMIT changed();
}

void KeyGeneratorController::generate(const QString& name, const QString& comment, const QString& passphrase,
                                      const QString& confirm) {
    // Once a key has been generated, further calls do nothing.
    if (_state.busy || _state.generated) return;
    _state.errors = checkGenerator(name, passphrase, confirm);
    _state.failure.reset();
    if (_state.errors.any()) {
        Q_EMIT changed();
        return;
    }
    _state.busy = true;
    Q_EMIT changed();
    // A sheet closed while the key is made discards it: the second action never starts.
    startAction(this, generateSshKey(_state.algorithm, comment.trimmed(), passphrase),
                [this, name, passphrase](ActionOutcome<GeneratedKey> made) {
                    if (!made.value) {
                        // A failed generation skips the save, and _finish receives no item.
                        _finish(made.failure, std::nullopt);
                        return;
                    }
                    VaultRepository& vault = _container.read(vaultProvider);
                    startAction(this,
                                vault.saveItem(std::make_shared<SshKeyPayload>(
                                    generatedPayload(name, *made.value, passphrase))),
                                [this, &vault](ActionOutcome<std::string> saved) {
                                    // The new id is looked up in the vault's current state; if it
                                    // is not found, generated stays empty.
                                    std::optional<VaultItem> generated;
                                    if (saved.value)
                                        if (const VaultItem* item = vault.state().byId(*saved.value))
                                            generated = *item;
                                    _finish(saved.failure, generated);
                                });
                });
}

void KeyGeneratorController::_finish(std::optional<QString> failure, std::optional<VaultItem> generated) {
    _state.busy = false;
    _state.failure = failure;
    _state.generated = generated;
    // Ending with neither a failure nor an item, as when the saved id is not found, is still
    // reported as a failure. Its sentence comes from userMessageFor with an empty exception
    // pointer.
    if (!failure && !generated) _state.failure = userMessageFor(std::exception_ptr());
    Q_EMIT changed();
}

}  // namespace halvo
