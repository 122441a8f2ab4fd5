/*
 * Turns the server's session list into rows for the device list, in the sessions' order. deviceRow
 * supplies the text and the icon kind; this file maps the kind to an icon and adds a trailing
 * part. The current device gets a success badge, every other device gets a sign-out text button.
 * Each row's key is the session id.
 */
#include "features/settings/device_list.h"

#include "features/settings/settings_controller.h"

namespace halvo {

namespace {

// The switch covers every kind; the return after it covers a value outside the enum.
Icon deviceIcon(DeviceIconKind kind) {
    switch (kind) {
        case DeviceIconKind::phone:
            return Icons::smartphone;
        case DeviceIconKind::computer:
            return Icons::computer;
        case DeviceIconKind::generic:
            return Icons::devices;
    }
    return Icons::devices;
}

}  // namespace

std::vector<HRow> deviceRows(const std::vector<ServerSession>& sessions) {
    std::vector<HRow> rows;
    rows.reserve(sessions.size());
    for (const ServerSession& session : sessions) {
        const DeviceRow device = deviceRow(session);
        HRow row{.key = QString::fromStdString(session.id),
                 .leading = deviceIcon(device.icon),
                 .title = device.title,
                 .subtitle = device.subtitle};
        // Exactly one trailing part per row: a badge for the current session, otherwise a button.
        if (device.current)
            row.trailing.push_back({.kind = HRowPart::Kind::badge,
                                    .name = kThisDevicePart,
                                    .text = QStringLiteral("This device"),
                                    .tone = HTone::success});
        else
            row.trailing.push_back({.kind = HRowPart::Kind::textButton,
                                    .name = kSignOutDevicePart,
                                    .text = QStringLiteral("Sign out")});
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace halvo
