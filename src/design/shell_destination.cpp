#include "design/shell_destination.h"

namespace halvo {

// Not in the shared icon list yet; the destination test checks the font has it.
const Icon kLockOutlineIcon{0xe899, "lock_outline"};

QString labelOf(ShellDestination destination) {
    switch (destination) {
        case ShellDestination::hosts:
            return QStringLiteral("Hosts");
        case ShellDestination::sessions:
            return QStringLiteral("Sessions");
        case ShellDestination::vault:
            return QStringLiteral("Vault");
        case ShellDestination::settings:
            return QStringLiteral("Settings");
    }
    return {};
}

Icon iconOf(ShellDestination destination, bool selected) {
    // The bundled font has one style: where it lacks an outlined form, both states share the
    // glyph, which paintDestinationIcon traces as an outline while not selected.
    switch (destination) {
        case ShellDestination::hosts:
            return Icons::dns;
        case ShellDestination::sessions:
            return Icons::terminal;
        case ShellDestination::vault:
            return selected ? Icons::lock : kLockOutlineIcon;
        case ShellDestination::settings:
            return Icons::settings;
    }
    return {};
}

void paintDestinationIcon(QPainter& painter, const QRectF& rect, ShellDestination destination, bool selected,
                          int size, const QColor& color) {
    const Icon icon = iconOf(destination, selected);
    if (selected || destination == ShellDestination::vault)
        Icons::paint(painter, rect, icon, size, color);
    else
        Icons::paintOutline(painter, rect, icon, size, color, size / 12.0);
}

void ShellDestinationHolder::set(ShellDestination destination) {
    if (destination == _value) return;
    _value = destination;
    Q_EMIT changed();
}

const Provider<ShellDestinationHolder> shellDestinationProvider{
    [](ProviderContainer&) { return std::make_unique<ShellDestinationHolder>(); }};

}  // namespace halvo
