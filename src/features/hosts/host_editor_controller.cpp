/*
 * Holds the host editor's state and performs its save. Choices change the draft through methods
 * that refuse to run while busy and emit changed so the editor re-renders. A save validates the
 * draft, then stores a typed password or key as a vault item of its own when asked, then the host
 * that refers to it, and finally starts detection of the host's system. The save works from copies
 * once it is busy, checking through a QPointer that the controller still exists before touching
 * its state.
 */
#include "features/hosts/host_editor_controller.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"
#include "core/ssh/host_probe_provider.h"
#include "core/ssh/ssh_service.h"
#include "core/vault/vault_providers.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace halvo {

HostEditorController::HostEditorController(ProviderContainer& container, std::optional<VaultItem> existing,
                                           QObject* parent)
    : QObject(parent), _container(container), _existing(std::move(existing)) {
    // _initial is set only when the item holds a HostPayload; otherwise the editor treats it as a
    // new host.
    if (_existing)
        if (const auto* host = _existing->as<HostPayload>()) _initial = *host;
    // With no stored host, draftOf returns the default draft.
    _draft = draftOf(initial());
}

void HostEditorController::change(const std::function<void(HostDraft&)>& edit) {
    if (_busy) return;
    edit(_draft);
    Q_EMIT changed();
}

void HostEditorController::setProtocol(HostProtocol protocol) {
    if (_busy) return;
    // The port is rewritten before the protocol changes; for example "22" becomes "23" when
    // choosing Telnet, while "2222" is left alone.
    _draft.port = portAfterProtocolChange(_draft.port, protocol);
    _draft.protocol = protocol;
    // Clears the errors that depend on the protocol; the name, proxy, keepalive and environment
    // errors stay until the next save.
    _errors.signIn.clear();
    _errors.username.clear();
    _errors.port.clear();
    _errors.hostname.clear();
    _errors.serialPort.clear();
    Q_EMIT changed();
}

void HostEditorController::setAuthChoice(AuthChoice choice) {
    if (_busy) return;
    _draft.authChoice = choice;
    // A new sign-in choice always starts with "save to vault" off.
    _draft.saveToVault = false;
    _errors.signIn.clear();
    Q_EMIT changed();
}

void HostEditorController::setProxyKind(HostProxyKind kind) {
    if (_busy) return;
    _draft.proxyKind = kind;
    _errors.proxy.clear();
    Q_EMIT changed();
}

void HostEditorController::chooseSerialPort(const QString& path) {
    if (_busy) return;
    _draft.serialDevice = path;
    _errors.serialPort.clear();
    Q_EMIT changed();
}

// Not guarded by busy, so the banner can be dismissed at any time.
void HostEditorController::dismissFailure() {
    _failure.clear();
    Q_EMIT changed();
}

void HostEditorController::save() {
    if (_busy) return;
    // Runs the save as a coroutine; a second press while busy is ignored both here and in saveNow.
    launch(this, saveNow());
}

namespace {

// Builds the vault item for a typed secret: a credential for a typed password, an SSH key for any
// other choice. saveNow calls it only for typedPassword and typedKey.
std::shared_ptr<VaultPayload> secretPayload(const HostDraft& draft) {
    const QString name = saveAsNameOf(draft);
    if (draft.authChoice == AuthChoice::typedPassword) {
        auto credential = std::make_shared<CredentialPayload>();
        credential->name_ = name.toStdString();
        credential->username = draft.username.trimmed().toStdString();
        credential->password = draft.inlinePassword.toStdString();
        return credential;
    }
    auto key = std::make_shared<SshKeyPayload>();
    key->name_ = name.toStdString();
    key->privateKey = draft.inlineKey.trimmed().toStdString();
    key->passphrase = draft.inlinePassphrase.toStdString();
    key->certificate = draft.inlineCertificate.trimmed().toStdString();
    // Derived as the key editor does, so that the key can be installed on a host later.
    std::optional<std::string> passphrase;
    if (!key->passphrase.empty()) passphrase = key->passphrase;
    try {
        if (auto line = SshService::derivePublicKey(key->privateKey, key->name_, passphrase)) {
            key->publicKey = *line;
            // A missing fingerprint is stored as an empty string.
            key->fingerprint = SshService::fingerprintOfPublicKey(*line).value_or("");
            // The key type is the text before the first space, such as "ssh-ed25519" from
            // "ssh-ed25519 AAAA… name"; a line without a space gives the whole line.
            key->keyType = line->substr(0, line->find(' '));
        }
    } catch (const std::exception&) {
        // A key this device cannot open (a wrong passphrase) is stored as typed.
    }
    // When derivation throws, the public key, fingerprint and key type stay empty.
    return key;
}

}  // namespace

QCoro::Task<void> HostEditorController::saveNow() {
    if (_busy) co_return;
    QPointer<HostEditorController> self(this);
    const bool shell = speaksSsh(_draft.protocol);
    EnvironmentParse environment =
        shell ? parseEnvironment(_draft.environment) : EnvironmentParse{EnvironmentList{}, {}};
    _errors = validateDraft(_draft, environment);
    _failure.clear();
    if (!_errors.environment.isEmpty() || !_errors.proxy.isEmpty() || !_errors.keepAlive.isEmpty())
        _draft.showAdvanced = true;
    // On any error the draft is kept, busy stays false, and the editor only re-renders with the
    // errors.
    if (_errors.any()) {
        Q_EMIT changed();
        co_return;
    }
    _busy = true;
    Q_EMIT changed();
    // A closed sheet does not stop the save: from here on only copies are used, and the
    // controller only when it still exists.
    const HostDraft draft = _draft;
    const std::optional<HostPayload> initialHost = _initial;
    std::optional<std::string> hostId;
    if (_existing) hostId = _existing->id;
    std::optional<std::string> reuse;
    // Reuses the earlier secret item only for the same sign-in choice; after switching between
    // password and key a new item is made.
    if (_savedSecret && _savedSecret->choice == draft.authChoice) reuse = _savedSecret->id;
    VaultRepository& vault = _container.read(vaultProvider);
    HostProbe& prober = _container.read(hostProbeProvider);
    try {
        std::optional<std::string> secretId;
        // A secret is stored only for SSH-speaking hosts whose user typed the secret and asked for
        // it to be saved.
        if (shell && draft.saveToVault &&
            (draft.authChoice == AuthChoice::typedPassword || draft.authChoice == AuthChoice::typedKey)) {
            // Deriving the public key stretches the key's passphrase: not on the event loop.
            auto making = QtConcurrent::run(&secretPayload, draft);
            std::shared_ptr<VaultPayload> secret = co_await making;
            auto storeSecret = vault.saveItem(std::move(secret), reuse);
            secretId = co_await storeSecret;
            // Remembered so that, if the host save below fails, a retry overwrites this item
            // instead of adding another.
            if (self) _savedSecret = SavedSecret{*secretId, draft.authChoice};
        }
        const HostPayload* before = initialHost ? &*initialHost : nullptr;
        const HostPayload host =
            payloadOf(draft, before, environment.entries.value_or(EnvironmentList{}), secretId);
        auto storeHost = vault.saveItem(std::make_shared<HostPayload>(host), hostId);
        const std::string savedId = co_await storeHost;
        // Launched on the prober rather than on this controller, so detection runs even when the
        // sheet has already closed.
        if (shell) launch(&prober, prober.probe(savedId, probeAfterSaveIsForced(before, host)));
        if (!self) co_return;
        _busy = false;
        Q_EMIT changed();
        Q_EMIT saved(savedId);
    } catch (...) {
        if (!self) co_return;
        _failure = userMessageFor(std::current_exception());
        _busy = false;
        Q_EMIT changed();
    }
}

}  // namespace halvo
