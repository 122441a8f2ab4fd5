#pragma once
// The shell's top-level destinations and the holder of the one shown.
#include "core/state/provider.h"
#include "design/icons.h"

#include <QString>

#include <array>

namespace halvo {

enum class ShellDestination { hosts, sessions, vault, settings };

inline constexpr std::array kShellDestinations{ShellDestination::hosts, ShellDestination::sessions,
                                               ShellDestination::vault, ShellDestination::settings};

QString labelOf(ShellDestination destination);
// The icon shown while the destination is not selected, and while it is.
Icon iconOf(ShellDestination destination, bool selected);
// Paints the destination's icon for its state: the glyphs the font has only filled are traced
// as outlines while not selected, so every destination's icon changes with its state.
void paintDestinationIcon(QPainter& painter, const QRectF& rect, ShellDestination destination, bool selected,
                          int size, const QColor& color);

// The one destination shown. It starts on hosts and is not stored: every start is on hosts.
class ShellDestinationHolder : public Notifier {
    Q_OBJECT
  public:
    ShellDestination value() const { return _value; }
    void set(ShellDestination destination);

  private:
    ShellDestination _value = ShellDestination::hosts;
};

extern const Provider<ShellDestinationHolder> shellDestinationProvider;

}  // namespace halvo
