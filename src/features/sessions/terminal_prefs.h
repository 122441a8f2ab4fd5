#pragma once
// How terminals look and behave on this device, kept under "terminal" in settings.json.
// Per device: never part of the vault, never synchronised.
#include "core/state/provider.h"
#include "core/storage/settings_member.h"
#include "design/terminal_scheme.h"
#include "models/json_fwd.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace halvo {

struct TerminalPrefsChanges;

struct TerminalPrefs {
    static constexpr double kMinFontSize = 9.0;
    static constexpr double kMaxFontSize = 28.0;

    double fontSize = 14.0;
    std::string fontFamily = "JetBrains Mono";
    TerminalScheme scheme = TerminalScheme::halvo;
    bool suggestions = true;
    bool recordSessions = false;
    bool copyOnSelect = false;
    bool extraKeys = true;  // stored and carried only

    // Absent keeps the value; the resulting font size is clamped to 9 to 28.
    TerminalPrefs copyWith(const TerminalPrefsChanges& changes) const;
    // All seven keys, in this order.
    Json toJson() const;
    // None gives the defaults; a missing key keeps its default, an unknown scheme gives
    // `halvo`. Throws FormatError for a value of the wrong JSON type.
    static TerminalPrefs fromJson(const Json* object);

    bool operator==(const TerminalPrefs&) const = default;
};

struct TerminalPrefsChanges {
    std::optional<double> fontSize;
    std::optional<std::string> fontFamily;
    std::optional<TerminalScheme> scheme;
    std::optional<bool> suggestions;
    std::optional<bool> recordSessions;
    std::optional<bool> copyOnSelect;
    std::optional<bool> extraKeys;
};

class TerminalPrefsController : public Notifier {
    Q_OBJECT
  public:
    // `dataFolder` empty: the platform's data folder.
    explicit TerminalPrefsController(QString dataFolder = {}, QObject* parent = nullptr);

    static TerminalPrefs build() { return TerminalPrefs(); }
    const TerminalPrefs& state() const { return _state; }

    // Reads the stored preferences once at start-up. A stored member of the wrong shape
    // fails here and the defaults stay.
    QCoro::Task<void> load();
    // Publishes at once, then writes the "terminal" member; other keys stay as they are.
    QCoro::Task<void> update(std::function<TerminalPrefs(const TerminalPrefs&)> change);
    QCoro::Task<void> zoom(double delta);

  private:
    void _publish(TerminalPrefs prefs);

    SettingsMember _stored;
    TerminalPrefs _state;
};

extern const Provider<TerminalPrefsController> terminalPrefsProvider;

}  // namespace halvo
