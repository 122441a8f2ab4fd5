/*
 * Builds the unlocked shell as one of two frames, a bottom bar or a 280-pixel sidebar. The theme's
 * compact-width test picks the frame, and a resize that crosses that boundary rebuilds it whole.
 * Each frame has its own stack, with one placeholder slot per destination until that destination
 * is first shown, and its own nav entries. The shared destination provider drives both parts.
 * Tapping an entry sets the destination. The frame's render then swaps in the real page on the
 * first visit, marks the current entry and shows the open-session count on the sessions entry.
 */
#include "features/shell/app_shell.h"

#include "core/state/observe.h"
#include "core/vault/vault_providers.h"
#include "design/components/h_button.h"
#include "design/components/h_wordmark.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/shell_destination.h"
#include "design/text_styles.h"
#include "features/hosts/hosts_screen.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/sessions_screen.h"
#include "features/settings/settings_screen.h"
#include "features/shell/nav_item.h"
#include "features/shell/sync_status.h"
#include "features/vault/vault_screen.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace halvo {

namespace {

// The position in kShellDestinations is also the index in the stack and in _built; a destination
// not in the list falls back to 0.
int indexOf(ShellDestination destination) {
    for (std::size_t i = 0; i < kShellDestinations.size(); ++i)
        if (kShellDestinations[i] == destination) return int(i);
    return 0;
}

// Each destination's screen.
QWidget* destinationPage(ProviderContainer& container, ShellDestination destination, QWidget* parent) {
    // Each call constructs a new screen parented to the stack; only _show calls it, at most once
    // per destination in each frame.
    switch (destination) {
        case ShellDestination::hosts:
            return new HostsScreen(container, parent);
        case ShellDestination::sessions:
            return new SessionsScreen(container, parent);
        case ShellDestination::vault:
            return new VaultScreen(container, parent);
        case ShellDestination::settings:
            return new SettingsScreen(container, parent);
    }
    Q_UNREACHABLE();
    return nullptr;
}

// The background with a border line on one edge.
class Edged : public QWidget {
  public:
    Edged(Qt::Edge edge, QWidget* parent) : QWidget(parent), _edge(edge) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        QPainter p(this);
        p.fillRect(rect(), c.background);
        p.setPen(c.border);
        // The sidebar's border is on its right edge, against the content; any other edge gets a
        // line along the top, used for the bottom bar and the sidebar's divider.
        if (_edge == Qt::RightEdge)
            p.drawLine(width() - 1, 0, width() - 1, height());
        else
            p.drawLine(0, 0, width(), 0);
    }

  private:
    Qt::Edge _edge;
};

// One layout of the shell: its own stack of the four pages and its navigation.
class ShellFrame : public QWidget {
  public:
    ShellFrame(ProviderContainer& container, bool compact, QWidget* parent) : QWidget(parent) {
        setObjectName(compact ? QStringLiteral("compactShell") : QStringLiteral("wideShell"));
        auto& destination = container.read(shellDestinationProvider);
        auto& sessions = container.read(sessionManagerProvider);
        _stack = new QStackedWidget(this);
        _stack->setObjectName(QStringLiteral("shellStack"));
        // A page is made the first time its destination is shown: a screen never visited
        // costs neither start-up time nor memory.
        for (std::size_t i = 0; i < kShellDestinations.size(); ++i) _stack->addWidget(new QWidget(_stack));
        // Runs parallel to the stack's slots: an entry turns true once the placeholder at that
        // index has been replaced by the real page.
        _built.assign(kShellDestinations.size(), false);

        const auto form = compact ? NavItem::Form::bottomBar : NavItem::Form::sidebar;
        for (ShellDestination d : kShellDestinations) {
            auto* item = new NavItem(d, form, this);
            // A tap only changes the shared destination; the page switch happens in render when
            // the destination's observer fires.
            item->setOnTap([&destination, d] { destination.set(d); });
            _items.push_back(item);
        }
        if (compact) {
            auto* layout = new QVBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            layout->addWidget(_stack, 1);
            // The bar is 64 pixels tall; the row's 1-pixel top margin keeps the entries below the
            // border line that Edged draws at the top.
            auto* bar = new Edged(Qt::TopEdge, this);
            bar->setObjectName(QStringLiteral("bottomNav"));
            bar->setFixedHeight(64);
            auto* row = new QHBoxLayout(bar);
            row->setContentsMargins(0, 1, 0, 0);
            row->setSpacing(0);
            for (NavItem* item : _items) row->addWidget(item, 1);
            layout->addWidget(bar);
        } else {
            auto* layout = new QHBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            auto* side = new Edged(Qt::RightEdge, this);
            side->setObjectName(QStringLiteral("sidebar"));
            side->setFixedWidth(280);
            auto* column = new QVBoxLayout(side);
            // The right margin is one more than the left, which leaves clear the border line drawn
            // in the sidebar's last column.
            column->setContentsMargins(16, 20, 17, 16);
            column->setSpacing(0);
            column->addWidget(new HWordmark(HWordmarkSize::small, side));
            column->addSpacing(20);
            auto* list = new QWidget(side);
            auto* entries = new QVBoxLayout(list);
            // Room for an entry's focus ring inside the scrolling list, which clips it.
            entries->setContentsMargins(3, 3, 3, 3);
            entries->setSpacing(2);
            for (NavItem* item : _items) entries->addWidget(item);
            entries->addStretch();
            auto* scroll = new QScrollArea(side);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setWidget(list);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setFocusPolicy(Qt::NoFocus);  // the entries take the focus, not their list
            // With these backgrounds off, the sidebar colour painted by Edged shows through the
            // scroll area.
            scroll->viewport()->setAutoFillBackground(false);
            list->setAutoFillBackground(false);
            column->addWidget(scroll, 1);
            auto* divider = new Edged(Qt::TopEdge, side);
            divider->setFixedHeight(1);
            column->addWidget(divider);
            column->addSpacing(8);
            column->addWidget(new SyncStatus(container, {}, side));
            column->addSpacing(8);
            auto* lock = new HButton(QStringLiteral("Lock"), HButtonVariant::secondary, side);
            lock->setObjectName(QStringLiteral("lockButton"));
            lock->setButtonSize(HButtonSize::sm);
            lock->setIcon(Icons::lock);
            lock->setExpand(true);
            // The lock button calls the vault directly, whichever destination is showing.
            VaultRepository* vault = &container.read(vaultProvider);
            lock->setOnPressed([vault] { vault->lock(); });
            column->addWidget(lock);
            layout->addWidget(side);
            layout->addWidget(_stack, 1);
        }
        // Runs on every destination change and every session-manager change. It shows the current
        // page, building it on the first visit, and refreshes every entry. The badge text is the
        // open-session count, and only the sessions entry gets it, only above zero: three open
        // sessions give "3", none give an empty string and no badge.
        auto render = [this, &container, &destination, &sessions] {
            const ShellDestination current = destination.value();
            _show(container, current);
            const std::size_t open = sessions.state().size();
            for (NavItem* item : _items) {
                const bool isSessions = item->destination() == ShellDestination::sessions;
                item->render(item->destination() == current,
                             isSessions && open > 0 ? QString::number(open) : QString());
            }
        };
        observe(destination, this, render);
        // Qt drops this connection when the frame is destroyed, because the frame is passed as the
        // context object.
        connect(&sessions, &SessionManager::changed, this, render);
    }

  private:
    void _show(ProviderContainer& container, ShellDestination destination) {
        const int index = indexOf(destination);
        // The real page is inserted at the same index, which pushes the placeholder to index + 1,
        // and the placeholder is then removed by pointer. Slot order therefore stays aligned with
        // kShellDestinations.
        if (!_built[std::size_t(index)]) {
            _built[std::size_t(index)] = true;
            QWidget* placeholder = _stack->widget(index);
            _stack->insertWidget(index, destinationPage(container, destination, _stack));
            _stack->removeWidget(placeholder);
            placeholder->deleteLater();
        }
        _stack->setCurrentIndex(index);
    }

    QStackedWidget* _stack;
    std::vector<NavItem*> _items;
    std::vector<bool> _built;
};

}  // namespace

AppShell::AppShell(ProviderContainer& container, QWidget* parent) : QWidget(parent), _container(container) {
    setObjectName(QStringLiteral("appShell"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Before the shell has a size of its own, the parent's width picks the first layout; with no
    // parent, the width 1280 is tested instead.
    _build(HalvoTheme::isCompactWidth(parent ? parent->width() : 1280));
}

void AppShell::_build(bool compact) {
    _compact = compact;
    // The old frame is hidden and taken out of the layout at once, so only the new one shows, and
    // it is deleted through the event loop. The new frame starts again with placeholders, so pages
    // built before are made again on their next visit.
    if (_frame) {
        _frame->hide();
        layout()->removeWidget(_frame);
        _frame->deleteLater();
    }
    _frame = new ShellFrame(_container, compact, this);
    layout()->addWidget(_frame);
    _frame->show();
}

void AppShell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a resize that crosses the compact boundary rebuilds; any other resize keeps the frame
    // and its built pages.
    const bool compact = HalvoTheme::isCompactWidth(event->size().width());
    if (compact != _compact) _build(compact);
}

}  // namespace halvo
