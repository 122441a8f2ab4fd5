#pragma once
// What the sessions screen tests share: the fake clipboard in the world's container, the
// open pop-up menu, and grabbing a widget into artefacts/sessions.
#include "design/components/h_menu.h"
#include "design/components/h_overlay.h"
#include "platform/platform_services.h"
#include "session_world.h"
#include "support/platform/fake_platform.h"
#include "support/screenshots.h"

#include <QDir>
#include <QWidget>

#include <ostream>

namespace halvo::test {

inline FakeClipboard& fakeClipboard() {
    ProviderContainer& c = *world().container;
    if (!c.exists(clipboardProvider)) c.set<Clipboard>(clipboardProvider, std::make_unique<FakeClipboard>());
    return static_cast<FakeClipboard&>(c.read(clipboardProvider));
}

// The menu opened last (one closed a moment ago may not be gone yet).
inline HMenu* openMenuIn(const QWidget* window) {
    HMenu* found = nullptr;
    for (HOverlay* overlay : HOverlay::openIn(window))
        if (auto* menu = qobject_cast<HMenu*>(overlay); menu && menu->isVisible()) found = menu;
    return found;
}

struct MenuRow {
    QString label;
    bool enabled;
    friend bool operator==(const MenuRow&, const MenuRow&) = default;
    friend void PrintTo(const MenuRow& r, std::ostream* os) {
        *os << r.label.toStdString() << (r.enabled ? "" : " (disabled)");
    }
};

// The menu's entries as shown ("-" for a divider).
inline std::vector<MenuRow> rowsOf(HMenu* menu) {
    std::vector<MenuRow> rows;
    for (QWidget* row : menu->rows()) {
        const QString name = row->accessibleName();
        rows.push_back({name.isEmpty() ? QStringLiteral("-") : name, name.isEmpty() || row->isEnabled()});
    }
    return rows;
}

inline int indexOfRow(HMenu* menu, const QString& label) {
    const auto rows = menu->rows();
    for (int i = 0; i < int(rows.size()); ++i)
        if (rows[std::size_t(i)]->accessibleName() == label) return i;
    return -1;
}

inline void grab(QWidget* widget, const QString& name) {
    saveShot(widget, QStringLiteral("sessions"), name);
}

}  // namespace halvo::test
