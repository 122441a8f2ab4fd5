// The repository's state and its start-up; the account, unlock, items and sync flows are in
// the vault_*.cpp files beside it.
#include "core/vault/vault_repository.h"

#include "core/vault/vault_repository_internal.h"

#include <QSysInfo>

#include <QCoro/QCoroFuture>

namespace halvo {

using namespace vault_internal;

VaultRepository::VaultRepository(VaultOptions options, QObject* parent)
    : QObject(parent),
      _options(std::move(options)),
      _stores(std::make_shared<Stores>(
          Stores{_options.dataFolder.isEmpty() ? LocalStore() : LocalStore(_options.dataFolder),
                 SecureStore(_options.secureService, _options.keyringWaitLimit)})) {
    _syncTimer.setInterval(_options.syncInterval);
    connect(&_syncTimer, &QTimer::timeout, this, [this] { sync(); });
}

VaultRepository::~VaultRepository() {
    *_alive = false;
    _syncTimer.stop();
    if (_api) _api->close();
}

void VaultRepository::_publishState(VaultState state) {
    _state = std::move(state);
    _shown = _withHeld();
    Q_EMIT changed();
}

VaultState VaultRepository::_withHeld() const {
    if (_held.empty()) return _state;
    VaultState shown = _state;
    std::vector<VaultItem> items = _state.items;
    for (const auto& [id, held] : _held) {
        std::erase_if(items, [&](const VaultItem& i) { return i.id == id; });
        if (held.item) {
            const std::size_t at = std::min(held.position, items.size());
            items.insert(items.begin() + std::ptrdiff_t(at), *held.item);
        }
    }
    shown.items = ItemList(std::move(items));
    return shown;
}

void VaultRepository::_stage(const Change& change, std::vector<VaultItem> items) {
    _held.try_emplace(change.id, Held{change.before, change.position});
    // What state() gives stays as it is: the change is not on the device yet.
    _state = _state.copyWith({.items = std::move(items)});
}

void VaultRepository::_publish(VaultStateChanges changes) {
    _publishState(_state.copyWith(std::move(changes)));
}

// --- start-up --------------------------------------------------------------------------------

QCoro::Task<bool> VaultRepository::_deviceCanAuthenticate() {
    bool can = false;
    if (_options.deviceCanAuthenticate) {
        try {
            auto asking = _safe(_options.deviceCanAuthenticate());
            can = co_await asking;
        } catch (...) {
            can = false;
        }
    }
    co_return can;
}

QCoro::Task<DeviceIdentity> VaultRepository::_device() {
    auto readingDeviceId = _safe(_stores->secure.readDeviceId());
    std::optional<std::string> id = co_await readingDeviceId;
    if (!id || id->empty()) {
        id = newUuid();
        auto writingDeviceId = _safe(_stores->secure.writeDeviceId(*id));
        co_await writingDeviceId;  // a failed write only means a new id next start
    }
    QString name = QSysInfo::machineHostName();
    if (name.isEmpty()) name = platformName() + QStringLiteral(" device");
    co_return DeviceIdentity{*id, name.toStdString(), platformName().toStdString()};
}

void VaultRepository::_onTokens(const std::optional<AuthTokens>& tokens) {
    // Tokens that go while the vault is open were refused by the server (this device was
    // signed out from another one, say): sync has stopped, and the line says so. Signing out
    // forgets the vault key first.
    _sessionRefused = !tokens && !_vaultKey.empty();
    if (_sessionRefused) _publish({.offline = false, .syncMessage = messageOf(kSessionExpiredMessage)});
    _tokensToWrite = tokens;
    if (!_writingTokens) _writeTokens();
}

// Writes run one after another with the newest value, so a late write never resurrects
// tokens that were cleared after it.
QCoro::Task<void> VaultRepository::_writeTokens() {
    _writingTokens = true;
    while (_tokensToWrite) {
        const std::optional<AuthTokens> tokens = std::move(*_tokensToWrite);
        _tokensToWrite.reset();
        if (tokens) {
            auto writingTokens = _safe(_stores->secure.writeTokens(tokens->toJson().dump()));
            co_await writingTokens;
        } else {
            auto clearingTokens = _safe(_stores->secure.clearTokens());
            co_await clearingTokens;
        }
    }
    _writingTokens = false;
}

QCoro::Task<void> VaultRepository::bootstrap() {
    std::exception_ptr noFolder;
    try {
        auto starting = _safe(_stores->local.init());
        co_await starting;
    } catch (...) {
        noFolder = std::current_exception();
    }
    if (noFolder) {
        // Without a data folder nothing can be stored: leave "starting" and report it.
        _publish({.status = VaultStatus::signedOut, .keychainAvailable = _stores->secure.available()});
        std::rethrow_exception(noFolder);
    }
    auto loadingSettings = _safe(_stores->local.loadSettings());
    const Json settings = co_await loadingSettings;

    QString serverUrl = _options.defaultServerUrl;
    // Stored tokens were issued by the stored address, and go nowhere else.
    QString tokensIssuedBy = serverUrl;
    if (auto it = settings.find("server_url"); it != settings.end() && it->is_string()) {
        const QString stored = QString::fromStdString(it->get<std::string>());
        tokensIssuedBy = stored.trimmed();
        try {
            serverUrl = normalizeServerUrl(stored);
            tokensIssuedBy = serverUrl;
        } catch (const VaultError&) {
            qDebug() << "Ignoring an unusable server address in settings.json";
        }
    }
    bool quickUnlock = false;
    if (auto it = settings.find("quick_unlock"); it != settings.end() && it->is_boolean()) {
        quickUnlock = it->get<bool>();
    } else {
        quickUnlock = co_await _deviceCanAuthenticate();
    }

    // The keyring answers each request after a round trip of its own: the device id is
    // asked for while the account document is read, and the account's two entries below
    // are asked for together.
    auto identifying = _device();
    auto loading = _safe(_stores->local.loadAccount());
    const DeviceIdentity device = co_await identifying;
    _api = std::make_unique<ApiClient>(
        serverUrl, device, [this](const std::optional<AuthTokens>& t) { _onTokens(t); }, _options.api);

    const auto stored = co_await loading;
    auto telling = _tellSetAside(!stored);
    co_await telling;
    if (!stored) {
        _publish({.status = VaultStatus::signedOut,
                  .serverUrl = serverUrl,
                  .quickUnlockEnabled = quickUnlock,
                  .keychainAvailable = _stores->secure.available()});
        co_return;
    }
    auto readingTokens = _safe(_stores->secure.readTokens());
    std::optional<QCoro::Task<std::optional<std::string>>> readingQuickKey;
    if (quickUnlock) readingQuickKey.emplace(_safe(_stores->secure.readQuickUnlockKey()));
    if (const auto tokens = co_await readingTokens) {
        bool readable = true;
        try {
            _api->setTokens(AuthTokens::fromJson(Json::parse(*tokens)), tokensIssuedBy);
        } catch (const std::exception&) {
            readable = false;
        }
        if (!readable) {
            auto clearing = _safe(_stores->secure.clearTokens());
            co_await clearing;
        }
    }
    bool quickAvailable = false;
    if (readingQuickKey) quickAvailable = (co_await *readingQuickKey).has_value();
    _publish({.status = VaultStatus::locked,
              .account = stored->first,
              .revision = stored->second,
              .serverUrl = serverUrl,
              .quickUnlockAvailable = quickAvailable,
              .quickUnlockEnabled = quickUnlock,
              .keychainAvailable = _stores->secure.available()});
}

}  // namespace halvo
