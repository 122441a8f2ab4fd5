/*
 * Installs a vault key's public line on a chosen host over SSH, and optionally switches the host's
 * sign-in to that key. Free functions check the line, build the remote shell command, and turn
 * channel endings and exceptions into banner sentences. InstallKeyController holds the chosen host
 * and flags, and install launches the _run coroutine. _run connects with the host's own
 * credentials, runs the command, and optionally saves the host with key sign-in. It then closes
 * the connection and writes busy, done or failure back only if the controller still exists.
 */
#include "features/vault/install_key.h"

#include "core/async/async.h"
#include "core/channels/ssh_shell_channel.h"
#include "core/errors/user_message.h"
#include "core/ssh/ssh_channel.h"
#include "core/ssh/ssh_failure.h"
#include "core/vault/vault_providers.h"

#include <QPointer>
#include <QRegularExpression>

namespace halvo {

namespace {

const QString kHostKeyNotPinned =
    QStringLiteral("Connect to this host once first, so its host key is checked and pinned.");

// Each changed field is a closure that yields its new value. The key id is set to keyId, and
// credentialId yields an empty optional.
HostChanges signInWithKey(const std::string& keyId) {
    HostChanges changes;
    changes.authMethod = SshAuthMethod::publicKey;
    changes.credentialSource = CredentialSource::vault;
    changes.keyId = [keyId] { return std::optional<std::string>(keyId); };
    changes.credentialId = [] { return std::optional<std::string>(); };
    return changes;
}

}  // namespace

bool isPublicKeyLine(const std::string& line) {
    // Surrounding whitespace is trimmed first. An inner line break or NUL would split the line the
    // command appends, so any one of them rejects the line.
    const QString text = QString::fromStdString(line).trimmed();
    if (text.isEmpty() || text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')) ||
        text.contains(QChar(0)))
        return false;
    // Fields are split on runs of spaces or tabs. The third field and any after it form the
    // comment, which is not checked.
    const QStringList fields = text.split(QRegularExpression(QStringLiteral("[ \\t]+")), Qt::SkipEmptyParts);
    if (fields.size() < 2) return false;
    static const QRegularExpression typeShape(QStringLiteral("^[A-Za-z0-9@._+-]+$"));
    if (!typeShape.match(fields[0]).hasMatch()) return false;
    const auto blob =
        QByteArray::fromBase64Encoding(fields[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Strict Base64 decoding: any invalid character rejects the line, and at least the four length
    // bytes must be present.
    if (!blob || (*blob).size() < 4) return false;
    // The blob starts with its own type name as a wire string.
    const QByteArray& b = *blob;
    // A big-endian 32-bit length; for example, bytes 00 00 00 0b give 11.
    const quint32 length = (quint32(quint8(b[0])) << 24) | (quint32(quint8(b[1])) << 16) |
                           (quint32(quint8(b[2])) << 8) | quint32(quint8(b[3]));
    // A claimed length longer than the bytes that follow rejects the line.
    if (length > quint32(b.size() - 4)) return false;
    // The type name inside the blob must equal the type field exactly.
    return b.mid(4, int(length)) == fields[0].toLatin1();
}

std::optional<std::string> authorizedKeysCommand(const std::string& publicKey) {
    if (!isPublicKeyLine(publicKey)) return std::nullopt;
    // The key is checked first, so shellQuote only ever sees a single line, and the same quoted
    // text is used for both the grep and the append. umask 077 makes newly created files private.
    // grep -x matches whole lines only, so running the command twice adds the key once.
    const std::string k = shellQuote(QString::fromStdString(publicKey).trimmed().toStdString());
    // -e and -F: the line is a pattern taken literally, even when it starts with "-".
    // A file without a final line feed gets one first, so the key is not glued to the last line.
    return "umask 077; mkdir -p ~/.ssh && chmod 700 ~/.ssh && touch ~/.ssh/authorized_keys && "
           "chmod 600 ~/.ssh/authorized_keys && { grep -qxF -e " +
           k +
           " ~/.ssh/authorized_keys || { if [ -s ~/.ssh/authorized_keys ] && "
           "[ -n \"$(tail -c 1 ~/.ssh/authorized_keys)\" ]; then printf '\\n' >> ~/.ssh/authorized_keys; fi; "
           "printf '%s\\n' " +
           k + " >> ~/.ssh/authorized_keys; }; }";
}

std::optional<QString> commandFailure(const SshChannelEnd& end) {
    // Checked in order: a lost channel, then a signal, then a missing status, then a non-zero
    // status. For example, exit status 1 gives "(exit 1)".
    if (end.lost)
        return QStringLiteral("The command could not run. ") + (end.error.empty()
                                                                    ? QStringLiteral("The connection closed.")
                                                                    : lostConnectionSentence(end.error));
    if (!end.exitSignal.empty())
        return QStringLiteral("The host could not update ~/.ssh/authorized_keys (signal %1).")
            .arg(QString::fromStdString(end.exitSignal));
    if (!end.exitStatus)
        return QStringLiteral("The host did not report whether ~/.ssh/authorized_keys was updated.");
    if (*end.exitStatus != 0)
        return QStringLiteral("The host could not update ~/.ssh/authorized_keys (exit %1).")
            .arg(*end.exitStatus);
    return std::nullopt;
}

QString installFailureSentence(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SshFailure& failure) {
        // A rejected host key becomes the advice to connect once first, because _run refuses every
        // unknown key.
        if (failure.message().contains(QLatin1String("host key was not accepted"))) return kHostKeyNotPinned;
        return failure.message();
    } catch (...) {
        return userMessageFor(std::current_exception());
    }
}

std::vector<VaultItem> installCandidates(const std::vector<VaultItem>& hosts) {
    std::vector<VaultItem> out;
    for (const VaultItem& item : hosts) {
        const auto* host = item.as<HostPayload>();
        // Keeps the input order and drops items that are not hosts, as well as hosts whose
        // protocol fails speaksSsh.
        if (host && speaksSsh(host->protocol)) out.push_back(item);
    }
    return out;
}

InstallKeyController::InstallKeyController(ProviderContainer& container, VaultItem keyItem, QObject* parent)
    : QObject(parent), _container(container), _key(std::move(keyItem)) {
    auto& hosts = _container.read(hostsProvider);
    // Changes to the host list re-emit changed, so the sheet refreshes its choices.
    connect(&hosts, &Notifier::changed, this, &InstallKeyController::_emit);
}

QString InstallKeyController::keyName() const {
    return QString::fromStdString(_key.name());
}

bool InstallKeyController::hasPublicKey() const {
    const auto* key = _key.as<SshKeyPayload>();
    // A public key made only of whitespace counts as missing.
    return key && !QString::fromStdString(key->publicKey).trimmed().isEmpty();
}

std::vector<VaultItem> InstallKeyController::candidates() const {
    return installCandidates(_container.read(hostsProvider).value());
}

void InstallKeyController::chooseHost(const std::string& id) {
    _state.hostId = id;
    // Picking a host clears the "choose a host" error.
    _state.hostError.clear();
    _emit();
}

void InstallKeyController::setSwitchToKey(bool on) {
    _state.switchToKey = on;
    _emit();
}

void InstallKeyController::install() {
    // A finished install cannot be started again.
    if (_state.busy || _state.done) return;
    _state.hostError = _state.hostId ? QString() : QStringLiteral("Choose the host to install the key on.");
    _state.failure.reset();
    if (!_state.hostId) {
        _emit();
        return;
    }
    _state.busy = true;
    _emit();
    // The coroutine gets copies of everything it needs plus a QPointer, so it can outlive this
    // controller. deadlines is read at this moment.
    launch(this, _run(QPointer<InstallKeyController>(this), &_container, _key, *_state.hostId,
                      _state.switchToKey, deadlines));
}

QString InstallKeyController::doneTitle() const {
    QString name = QStringLiteral("the host");
    for (const VaultItem& item : candidates()) {
        // Falls back to "the host" when the chosen id is no longer among the candidates.
        if (_state.hostId && item.id == *_state.hostId) name = QString::fromStdString(item.name());
    }
    return QStringLiteral("Installed on ") + name;
}

QString InstallKeyController::doneMessage() const {
    if (_state.switchToKey)
        return QStringLiteral("The host now signs in with ") + keyName() + QStringLiteral(".");
    return QStringLiteral(
        "The key is in ~/.ssh/authorized_keys. The host still signs in the way it did before.");
}

QCoro::Task<void> InstallKeyController::_run(QPointer<InstallKeyController> self,
                                             ProviderContainer* container, VaultItem key, std::string hostId,
                                             bool switchToKey, SshDeadlines deadlines) {
    std::unique_ptr<SshConnection> connection;
    std::exception_ptr failure;
    try {
        VaultRepository& vault = container->read(vaultProvider);
        // The host is read from the vault's current state at the start. A missing or deleted host
        // throws, and the attempt ends with a failure banner.
        const VaultItem* item = vault.state().byId(hostId);
        const HostPayload* found = item && !item->deleted ? item->as<HostPayload>() : nullptr;
        if (!found) throw std::runtime_error("the chosen host is gone");
        const HostPayload host = *found;
        const auto* keyPayload = key.as<SshKeyPayload>();
        const std::optional<std::string> command =
            keyPayload ? authorizedKeysCommand(keyPayload->publicKey) : std::nullopt;
        // Thrown as an SshFailure so that installFailureSentence shows this sentence unchanged.
        if (!command)
            throw SshFailure(
                QStringLiteral("The saved public key is not one OpenSSH public-key line. Edit the "
                               "key and save it again."));

        SshConnectRequest request;
        request.host = host.hostname;
        request.port = host.port;
        request.credentials = resolveCredentials(host, vault.state().items);
        request.jump = resolveJump(host, vault.state().items);
        request.options = transportOptionsFor(host);
        // The command needs no agent on the host.
        request.options.forwardAgent = false;
        if (request.jump) request.jump->options.forwardAgent = false;
        request.knownHosts = container->read(knownHostsProvider).value();
        // Unknown host keys are refused without a prompt and nothing new is trusted, so only hosts
        // already pinned in knownHosts connect.
        request.onHostKey = [](HostKeyPrompt) -> QCoro::Task<bool> { co_return false; };
        request.onTrust = [](KnownHostPayload) -> QCoro::Task<void> { co_return; };
        request.deadlines = deadlines;
        auto connecting = SshService::connect(std::move(request));
        connection = co_await connecting;

        // If the controller was destroyed while connecting, the command is skipped, but the
        // connection is still closed below.
        if (self) {
            auto opening = connection->exec(*command);
            std::unique_ptr<SshChannel> channel = co_await opening;
            channel->startOutput();
            auto finishing = channel->finished();
            const SshChannelEnd end = co_await finishing;
            // Any ending other than exit status 0 throws, so the switch to the key never runs
            // after a failed command.
            if (const std::optional<QString> failed = commandFailure(end)) throw SshFailure(*failed);
        }
        if (self && switchToKey) {
            // Reads vault.latest() to pick up host edits made while connected. A host deleted in
            // the meantime is skipped without a failure.
            const VaultItem* now = vault.latest().byId(hostId);
            const HostPayload* current = now && !now->deleted ? now->as<HostPayload>() : nullptr;
            if (current) {
                auto copy = std::make_shared<HostPayload>(current->copyWith(signInWithKey(key.id)));
                auto saving = vault.saveItem(copy, hostId);
                co_await saving;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed on both the success and the failure path, before the controller is even checked.
    if (connection) connection->close();
    if (!self) co_return;
    self->_state.busy = false;
    if (failure)
        self->_state.failure = installFailureSentence(failure);
    else
        self->_state.done = true;
    self->_emit();
}

}  // namespace halvo
