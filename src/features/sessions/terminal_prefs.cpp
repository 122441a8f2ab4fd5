/*
 * Converts terminal preferences to and from the JSON "terminal" member and keeps the live copy in
 * a controller. load() reads the stored member, fromJson() checks each key's JSON type and gathers
 * the present ones into a TerminalPrefsChanges, and copyWith() lays those over the defaults and
 * clamps the font size. update() runs a change on the current state, publishes it at once and then
 * writes the result. zoom() is a font-size change routed through update().
 */
#include "features/sessions/terminal_prefs.h"
#include "models/json.h"

#include "core/vault/vault_providers.h"

#include <algorithm>

namespace halvo {

namespace {

// Returns the member when it is present and of the type `check` accepts. It returns null when the
// key is absent or holds JSON null, so null reads as missing. Any other type throws FormatError
// naming the member, e.g. "terminal.font_size is not a number".
const Json* typed(const Json& object, const char* key, bool (Json::*check)() const, const char* what) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    if (!((*it).*check)()) throw FormatError(std::string("terminal.") + key + " is not " + what);
    return &*it;
}

}  // namespace

// Only the set fields replace values of this copy, and the clamp runs afterwards on whatever size
// results, so even an unchanged out-of-range size comes back clamped.
TerminalPrefs TerminalPrefs::copyWith(const TerminalPrefsChanges& c) const {
    TerminalPrefs next = *this;
    if (c.fontSize) next.fontSize = *c.fontSize;
    if (c.fontFamily) next.fontFamily = *c.fontFamily;
    if (c.scheme) next.scheme = *c.scheme;
    if (c.suggestions) next.suggestions = *c.suggestions;
    if (c.recordSessions) next.recordSessions = *c.recordSessions;
    if (c.copyOnSelect) next.copyOnSelect = *c.copyOnSelect;
    if (c.extraKeys) next.extraKeys = *c.extraKeys;
    // For example, a size of 28 with +1 becomes 29 and is clamped back to 28.
    next.fontSize = std::clamp(next.fontSize, kMinFontSize, kMaxFontSize);
    return next;
}

Json TerminalPrefs::toJson() const {
    Json out = Json::object();
    out["font_size"] = fontSize;
    out["font_family"] = fontFamily;
    out["scheme"] = TerminalSchemes::wireName(scheme).toStdString();
    out["suggestions"] = suggestions;
    out["record_sessions"] = recordSessions;
    out["copy_on_select"] = copyOnSelect;
    out["extra_keys"] = extraKeys;
    return out;
}

// The parsed values are laid over the defaults through copyWith(), so a stored font size is
// clamped too: a stored 4 loads as 9.
TerminalPrefs TerminalPrefs::fromJson(const Json* object) {
    if (!object) return TerminalPrefs();
    if (!object->is_object()) throw FormatError("terminal is not an object");
    const Json& o = *object;
    TerminalPrefsChanges c;
    if (const Json* v = typed(o, "font_size", &Json::is_number, "a number")) c.fontSize = v->get<double>();
    if (const Json* v = typed(o, "font_family", &Json::is_string, "a string"))
        c.fontFamily = v->get<std::string>();
    if (const Json* v = typed(o, "scheme", &Json::is_string, "a string"))
        c.scheme = TerminalSchemes::fromWire(QString::fromStdString(v->get<std::string>()));
    if (const Json* v = typed(o, "suggestions", &Json::is_boolean, "a boolean"))
        c.suggestions = v->get<bool>();
    if (const Json* v = typed(o, "record_sessions", &Json::is_boolean, "a boolean"))
        c.recordSessions = v->get<bool>();
    if (const Json* v = typed(o, "copy_on_select", &Json::is_boolean, "a boolean"))
        c.copyOnSelect = v->get<bool>();
    if (const Json* v = typed(o, "extra_keys", &Json::is_boolean, "a boolean")) c.extraKeys = v->get<bool>();
    return TerminalPrefs().copyWith(c);
}

TerminalPrefsController::TerminalPrefsController(QString dataFolder, QObject* parent)
    : Notifier(parent), _stored("terminal", std::move(dataFolder)) {}

// The state is replaced before `changed` is emitted, so listeners reading state() see the new
// prefs.
void TerminalPrefsController::_publish(TerminalPrefs prefs) {
    _state = std::move(prefs);
    Q_EMIT changed();
}

// If the read or fromJson() throws, the coroutine ends before _publish() and the current state
// stays unpublished.
QCoro::Task<void> TerminalPrefsController::load() {
    auto reading = _stored.read();
    const std::optional<Json> stored = co_await reading;
    _publish(TerminalPrefs::fromJson(stored ? &*stored : nullptr));
}

// The change runs and is published synchronously, before the first await, so the screen follows at
// once while the write is still pending.
QCoro::Task<void> TerminalPrefsController::update(std::function<TerminalPrefs(const TerminalPrefs&)> change) {
    _publish(change(_state));
    // The prefs current at the write, so two quick updates both end with the latest.
    auto writing = _stored.write(_state.toJson());
    co_await writing;
}

// The delta is added to the current size and clamped by copyWith(): 14 with +1 gives 15, and 9
// with -1 stays 9.
QCoro::Task<void> TerminalPrefsController::zoom(double delta) {
    return update([delta](const TerminalPrefs& p) { return p.copyWith({.fontSize = p.fontSize + delta}); });
}

// Each container gets a controller built on the vault options' data folder.
const Provider<TerminalPrefsController> terminalPrefsProvider{[](ProviderContainer&) {
    return std::make_unique<TerminalPrefsController>(vaultProviderOptions().dataFolder);
}};

}  // namespace halvo
