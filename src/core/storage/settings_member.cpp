#include "core/storage/settings_member.h"
#include "models/json.h"

namespace halvo {

SettingsMember::SettingsMember(std::string key, QString dataFolder)
    : _key(std::move(key)), _store(std::move(dataFolder)) {}

QCoro::Task<void> SettingsMember::_prepare() {
    if (_prepared) co_return;
    auto init = _store.init();
    co_await init;
    _prepared = true;
}

namespace {

std::optional<Json> member(const Json& settings, const std::string& key) {
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return std::nullopt;
    return *it;
}

}  // namespace

QCoro::Task<std::optional<Json>> SettingsMember::read() {
    auto prepare = _prepare();
    co_await prepare;
    auto reading = _store.loadSettings();
    const Json settings = co_await reading;
    co_return member(settings, _key);
}

std::optional<Json> SettingsMember::readNow() const {
    return member(_store.loadSettingsNow(), _key);
}

QCoro::Task<void> SettingsMember::write(Json value) {
    auto prepare = _prepare();
    co_await prepare;
    auto writing = _store.saveSetting(_key, std::move(value));
    co_await writing;
}

}  // namespace halvo
