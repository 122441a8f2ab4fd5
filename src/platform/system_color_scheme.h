#pragma once
// The desktop's light or dark preference, read and followed for changes. Qt 6.4 has no
// colour-scheme API: on Linux it is the XDG desktop portal's appearance setting, on
// Windows the personalisation value in the registry.
#include "core/state/provider.h"

#include <QDBusVariant>
#include <QString>

namespace halvo {

enum class SystemScheme { unknown, dark, light };

class SystemColorScheme : public Notifier {
    Q_OBJECT
  public:
    explicit SystemColorScheme(QObject* parent = nullptr);

    SystemScheme state() const { return _scheme; }
    // Asks once and follows later changes; harmless to call again.
    void start();

    // The portal's "color-scheme" value: 1 prefers dark, 2 prefers light, anything else none.
    static SystemScheme fromPortalValue(uint value);

  private Q_SLOTS:
    void _portalChanged(const QString& group, const QString& key, const QDBusVariant& value);

  private:
    void _set(SystemScheme scheme);

    SystemScheme _scheme = SystemScheme::unknown;
    bool _started = false;
};

extern const Provider<SystemColorScheme> systemColorSchemeProvider;

}  // namespace halvo
