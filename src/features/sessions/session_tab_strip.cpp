/*
 * Draws the row of session tabs and turns clicks, long presses, menu choices and wheel turns into
 * calls on the session manager, the tab list and the active session. SessionTabStrip::render takes
 * the whole tab list. It reuses each tab's SessionTabButton by tab id, refills the row in tab
 * order and retires buttons whose tab is gone. Each button keeps copies of its tab and focused
 * session, then sizes and paints itself from them. Its menu choices run through the static act one
 * event-loop turn later. The strip scrolls sideways, hides close buttons that are only partly in
 * view, and offers a list of all tabs while any is cut off.
 */
#include "features/sessions/session_tab_strip.h"

#include "core/async/async.h"
#include "design/components/h_button.h"
#include "design/components/h_menu.h"
#include "design/components/host_os_icon.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "features/sessions/session_manager.h"
#include "models/host_os.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

namespace halvo {

namespace {

// Sizes in pixels: the side of the phase mark, the padding before it, the gap between the mark and
// the title, and the square of the close button. Both sizeHint and paintFace lay out from these.
constexpr int kMark = 14;
constexpr int kTabPadding = 12;
constexpr int kTabGap = 8;
constexpr int kCloseSide = 32;

// What the tab menu's entries do.
enum class TabChoice { duplicate, right, down, broadcast, closeTab, others };

// Phase names used in the accessible name.
QString phaseName(SessionPhase phase) {
    switch (phase) {
        case SessionPhase::connecting:
            return QStringLiteral("connecting");
        case SessionPhase::awaitingHostKey:
            return QStringLiteral("awaitingHostKey");
        case SessionPhase::awaitingInput:
            return QStringLiteral("awaitingInput");
        case SessionPhase::connected:
            return QStringLiteral("connected");
        case SessionPhase::failed:
            return QStringLiteral("failed");
        case SessionPhase::closed:
            return QStringLiteral("closed");
    }
    return {};
}

// The current tab's title uses weight 500 and the others use 400. sizeHint and paintFace must use
// the same font, or the measured title width would not match the drawn one.
QFont titleFont(bool current) {
    return TextStyles::bodySmall.withWeight(current ? 500 : 400).font();
}

// The phase mark of a session, drawn into `rect`.
void paintPhaseMark(QPainter& p, const QRect& rect, const SessionState& s, const HalvoColors& c) {
    // Every phase but connected has its own mark. Only a connected session falls through to a mark
    // for what kind of session it is.
    switch (s.phase) {
        case SessionPhase::connecting:
            return Icons::paint(p, rect, Icons::moreHoriz, kMark, c.textMuted);
        case SessionPhase::awaitingHostKey:
        case SessionPhase::awaitingInput:
            return Icons::paint(p, rect, Icons::key, kMark, c.warning);
        case SessionPhase::failed:
            return Icons::paint(p, rect, Icons::error, kMark, c.danger);
        case SessionPhase::closed:
            return Icons::paint(p, rect, Icons::linkOff, kMark, c.warning);
        case SessionPhase::connected:
            break;
    }
    // For a connected session, the order is: a folder for a files session, then the host's OS mark
    // when one is known for osId. Otherwise it is a computer, cable or terminal icon for local,
    // serial and other sessions.
    if (s.kind == SessionKind::files) return Icons::paint(p, rect, Icons::folder, kMark, c.success);
    if (HostOs::markFor(s.osId))
        return HostOsIcon::paintMark(p, rect, QString::fromStdString(s.osId), c.success, {});
    const Icon fallback = s.isLocal()                          ? Icons::computer
                          : s.protocol == HostProtocol::serial ? Icons::cable
                                                               : Icons::terminal;
    Icons::paint(p, rect, fallback, kMark, c.success);
}

}  // namespace

// The whole face is the tap target that chooses the tab. The close button is a child widget laid
// over its right end.
SessionTabButton::SessionTabButton(ProviderContainer& container, QWidget* parent)
    : HInteractive(parent), _container(container) {
    setObjectName(QStringLiteral("sessionTab"));
    setBorderRadius(8);
    setAccessibleRole(QAccessible::PageTab);
    setAccessibleCheckable(true);
    setToolTip(QString());
    setAccessibleDescription(QStringLiteral("Right-click or long-press for more options"));
    // A tap makes the tab's focused session the active one.
    setOnTap([this] { _container.read(activeSessionProvider).set(_tab.focused); });
    _longPress = new QTimer(this);
    _longPress->setSingleShot(true);
    // Holding the left button for 500 ms opens the menu, as a right click does.
    _longPress->setInterval(500);
    connect(_longPress, &QTimer::timeout, this, [this] {
        // Held down: the menu instead of a tap. A move off the control cancels the press.
        _longPressed = true;
        QMouseEvent away(QEvent::MouseMove, QPointF(-1, -1), QPointF(-1, -1), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        HInteractive::mouseMoveEvent(&away);
        // The menu opens where the press happened, not where the pointer is now.
        openMenu(_pressedAt);
    });
    _close = new HIconButton(Icons::close, QStringLiteral("Close"), this);
    _close->setObjectName(QStringLiteral("closeTab"));
    _close->setIconSize(16);
    _close->setOnPressed([this] {
        SessionManager& manager = _container.read(sessionManagerProvider);
        // Closes the whole tab through its focused session, as a task started with launch against
        // the manager.
        launch(&manager, manager.closeTab(_tab.focused));
    });
}

// Stores copies of everything that is drawn, so later paints and the menu need nothing from the
// strip. It runs on every strip render, so the title and accessible text are rebuilt each time.
void SessionTabButton::render(const SessionTab& tab, const SessionState& focused, bool current,
                              int tabCount) {
    _tab = tab;
    _session = focused;
    _current = current;
    _tabCount = tabCount;
    _title = focused.tabTitle();
    // A tab of three panes whose focused session is titled "web" shows as "web +2".
    if (tab.panes.size() >= 2) _title += QStringLiteral(" +") + QString::number(tab.panes.size() - 1);
    _close->setLabel(QStringLiteral("Close ") + focused.title);
    // For example: "web +2, connected, typing in all panes".
    setAccessibleName(_title + QStringLiteral(", ") + phaseName(focused.phase) +
                      (tab.broadcast ? QStringLiteral(", typing in all panes") : QString()));
    setAccessibleChecked(current);
    // The title width may have changed, so the layout must ask for sizeHint again.
    updateGeometry();
    update();
}

// Example for a title 100 px wide: 12 + 14 + 8 + 100 + 4 + 32 + 4 = 174. Broadcast adds 20, giving
// 194. Anything past kMaxWidth (240) is cut there.
QSize SessionTabButton::sizeHint() const {
    const QFontMetrics m(titleFont(_current));
    int width = kTabPadding + kMark + kTabGap + m.horizontalAdvance(_title) + 4 + kCloseSide + 4;
    if (_tab.broadcast) width += kMark + 6;
    // The height is 48 - 9 = 39. With the row's 4 + 4 margins that makes 47, the strip's height
    // less its one-pixel bottom margin.
    return {std::min(kMaxWidth, width), SessionTabStrip::kHeight - 9};
}

void SessionTabButton::resizeEvent(QResizeEvent* event) {
    HInteractive::resizeEvent(event);
    // The close button sits 4 px in from the right edge, centred vertically. paintFace keeps the
    // title clear of this square.
    _close->setGeometry(width() - kCloseSide - 4, (height() - kCloseSide) / 2, kCloseSide, kCloseSide);
}

// From the left come the padding, the phase mark, the gap and the title. From the right come the
// close button plus 4 px, then room for the broadcast mark when it is on.
void SessionTabButton::paintFace(QPainter& p, const QRect& face, const HStates& states) {
    const HalvoColors& c = HalvoTheme::colors(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor base = _current ? c.surfaceSunken : QColor(Qt::transparent);
    p.setPen(Qt::NoPen);
    p.setBrush(states.layer(base, c.text));
    p.drawRoundedRect(QRectF(face), borderRadius(), borderRadius());

    int x = face.left() + kTabPadding;
    const int mid = face.center().y();
    paintPhaseMark(p, QRect(x, mid - kMark / 2, kMark, kMark), _session, c);
    x += kMark + kTabGap;
    int right = face.right() - kCloseSide - 4;
    // Computed before right shrinks, so its top is the mark's row. Only that top is used below.
    const QRect broadcastRect(right - kMark - 2, mid - kMark / 2, kMark, kMark);
    if (_tab.broadcast) right -= kMark + 6;
    const QFont font = titleFont(_current);
    p.setFont(font);
    p.setPen(_current ? c.text : c.textSecondary);
    const QFontMetrics m(font);
    // Clamped at zero, so a very narrow tab draws no title instead of using a negative width.
    const QRect titleRect(x, face.top(), std::max(0, right - x), face.height());
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
               m.elidedText(_title, Qt::ElideRight, titleRect.width()));
    if (_tab.broadcast) {
        // The broadcast mark goes 6 px after the title's full advance. If the title is too long,
        // it goes 6 px after the end of the title box.
        const int end = x + std::min(titleRect.width(), m.horizontalAdvance(_title));
        Icons::paint(p, QRect(end + 6, broadcastRect.top(), kMark, kMark), Icons::podcasts, kMark, c.warning);
    }
}

void SessionTabButton::mousePressEvent(QMouseEvent* event) {
    // A right click opens the menu at once and never reaches the base class, so no press or tap
    // begins.
    if (event->button() == Qt::RightButton) {
        openMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    if (event->button() == Qt::LeftButton) {
        // Each left press forgets any earlier long press and restarts the timer.
        _longPressed = false;
        _pressedAt = event->globalPosition().toPoint();
        _longPress->start();
    }
    HInteractive::mousePressEvent(event);
}

void SessionTabButton::mouseReleaseEvent(QMouseEvent* event) {
    _longPress->stop();
    // A press that outlasted the timer has already opened the menu. Its release is swallowed so it
    // does not also count as a tap.
    if (std::exchange(_longPressed, false)) {
        event->accept();
        return;
    }
    HInteractive::mouseReleaseEvent(event);
}

void SessionTabButton::contextMenuEvent(QContextMenuEvent* event) {
    // The keyboard's menu key; a right click opened the menu at its press already.
    if (event->reason() == QContextMenuEvent::Keyboard) openMenu(menuAnchorOf(this));
    // Accepted whatever the reason, so the event goes no further.
    event->accept();
}

// Entries are built in parallel with values, which holds the choice each index stands for.
// Dividers carry none.
void SessionTabButton::openMenu(QPoint position) {
    using enum TabChoice;
    const int panes = int(_tab.panes.size());
    // Once the tab holds kMaxPanes panes, the split entries are still listed but disabled.
    const bool roomy = panes < SessionTab::kMaxPanes;
    std::vector<HMenuEntry> entries;
    std::vector<std::optional<TabChoice>> values;
    auto add = [&](std::optional<TabChoice> value, HMenuEntry entry) {
        entries.push_back(std::move(entry));
        values.push_back(value);
    };
    add(duplicate, {.label = QStringLiteral("Duplicate"), .icon = Icons::openInNew});
    add(right, {.label = QStringLiteral("Split right"), .icon = Icons::verticalSplit, .enabled = roomy});
    add(down, {.label = QStringLiteral("Split down"), .icon = Icons::horizontalSplit, .enabled = roomy});
    // Broadcast only means something with two or more panes, so its toggle appears only then.
    if (panes >= 2) {
        add(std::nullopt, {.divider = true});
        add(broadcast, {.label = QStringLiteral("Type in all panes"), .checked = _tab.broadcast});
    }
    add(std::nullopt, {.divider = true});
    add(closeTab, {.label = panes == 1 ? QStringLiteral("Close") : QStringLiteral("Close tab and its panes"),
                   .icon = Icons::close});
    // Disabled when this is the only tab.
    add(others, {.label = QStringLiteral("Close other tabs"), .enabled = _tabCount >= 2});

    ProviderContainer* container = &_container;
    // The callback keeps a copy of the tab and a pointer to the container rather than the button.
    const SessionTab tab = _tab;
    openHMenu(this, position, std::move(entries), [container, tab, values](int index) {
        // A cancelled menu (negative index), an index out of range, or a divider does nothing.
        if (index < 0 || index >= int(values.size()) || !values[std::size_t(index)]) return;
        // After the menu has handed the focus back, so that a new pane keeps the focus it takes.
        QTimer::singleShot(
            0, &container->read(sessionManagerProvider),
            [container, tab, choice = *values[std::size_t(index)]] { act(*container, tab, int(choice)); });
    });
}

// Static, so it uses only its arguments. choice is a TabChoice passed as an int.
void SessionTabButton::act(ProviderContainer& container, const SessionTab& tab, int choice) {
    using enum TabChoice;
    {
        ProviderContainer* c = &container;
        SessionManager& manager = c->read(sessionManagerProvider);
        // The two splits differ from a plain duplicate only in the axis passed to the manager.
        switch (TabChoice(choice)) {
            case duplicate:
                manager.duplicate(tab.focused);
                break;
            case right:
                manager.duplicate(tab.focused, PaneAxis::horizontal);
                break;
            case down:
                manager.duplicate(tab.focused, PaneAxis::vertical);
                break;
            case broadcast:
                // Uses the tab's broadcast value from when the menu opened, so the toggle inverts
                // what the menu showed.
                c->read(sessionTabsProvider).setBroadcast(tab.id, !tab.broadcast);
                break;
            case closeTab:
                launch(&manager, manager.closeTab(tab.focused));
                break;
            case others:
                launch(&manager, manager.closeOthers(tab.focused));
                break;
        }
    }
}

// --- the strip ------------------------------------------------------------------------

SessionTabStrip::SessionTabStrip(ProviderContainer& container, QWidget* parent)
    : QWidget(parent), _container(container) {
    // From left to right: a scroll area holding the row of tab buttons takes the spare width, then
    // the all-tabs button, then the add button.
    setObjectName(QStringLiteral("tabStrip"));
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    // The one-pixel bottom margin keeps children off the border line that paintEvent draws along
    // the bottom.
    layout->setContentsMargins(8, 0, 4, 1);
    layout->setSpacing(4);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(true);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    _row = new QWidget(_scroll);
    _rowLayout = new QHBoxLayout(_row);
    _rowLayout->setContentsMargins(0, 4, 0, 4);
    _rowLayout->setSpacing(4);
    // A trailing stretch keeps the tabs packed to the left. render inserts buttons before it and
    // never removes it.
    _rowLayout->addStretch(1);
    _scroll->setWidget(_row);
    _row->setAutoFillBackground(false);  // setWidget turns it on
    // The usual wheel turns up and down: here it moves the row sideways.
    _scroll->viewport()->installEventFilter(this);
    QScrollBar* bar = _scroll->horizontalScrollBar();
    // Close buttons are rechecked whenever the row scrolls or its scrollable width changes.
    connect(bar, &QScrollBar::valueChanged, this, &SessionTabStrip::showWholeCloseButtons);
    connect(bar, &QScrollBar::rangeChanged, this, &SessionTabStrip::showWholeCloseButtons);
    // Resizes and layout requests of the row also move buttons; eventFilter handles them.
    _row->installEventFilter(this);
    layout->addWidget(_scroll, 1);
    _allTabs = new HIconButton(Icons::expandMore, QStringLiteral("Show all tabs"), this);
    _allTabs->setObjectName(QStringLiteral("allTabs"));
    _allTabs->setIconSize(18);
    _allTabs->setOnPressed([this] { openAllTabs(); });
    _allTabs->hide();
    // Whenever the row is wider than the strip, some tab is out of view: the list reaches it.
    connect(bar, &QScrollBar::rangeChanged, this,
            [this](int, int maximum) { _allTabs->setVisible(maximum > 0); });
    layout->addWidget(_allTabs);
    _add = new HIconButton(Icons::add, QStringLiteral("Open a local shell"), this);
    _add->setObjectName(QStringLiteral("addTab"));
    _add->setIconSize(18);
    // The add button opens a local shell directly, with no menu.
    _add->setOnPressed([this] { _container.read(sessionManagerProvider).openLocal(); });
    layout->addWidget(_add);
}

// Null for a tab id that has no button.
SessionTabButton* SessionTabStrip::buttonOf(const std::string& tabId) const {
    const auto it = _buttons.find(tabId);
    return it == _buttons.end() ? nullptr : it->second;
}

// Works in three passes: empty the row, refill it from tabs, then retire the buttons no tab
// claimed.
void SessionTabStrip::render(const std::vector<SessionTab>& tabs, const std::vector<SessionState>& sessions,
                             const std::string& currentTab) {
    // Deleting the taken layout items leaves the widgets alive. The loop stops at one remaining
    // item, the trailing stretch.
    std::map<std::string, SessionTabButton*> kept;
    // Take every entry out and put the live ones back in tab order; a reused entry keeps
    // its keyboard focus.
    while (_rowLayout->count() > 1) delete _rowLayout->takeAt(0);
    int index = 0;
    for (const SessionTab& tab : tabs) {
        const auto session = std::find_if(sessions.begin(), sessions.end(),
                                          [&](const SessionState& s) { return s.id == tab.focused; });
        // A tab whose focused session is missing gets no entry in kept, so any old button it had
        // is retired below.
        if (session == sessions.end()) continue;
        SessionTabButton* button = buttonOf(tab.id);
        if (!button) {
            button = new SessionTabButton(_container, _row);
            // A new button is wired once: its tap reports tabChosen and scrolls it fully into
            // view.
            connect(button, &HInteractive::tapped, this, &SessionTabStrip::tabChosen);
            connect(button, &HInteractive::tapped, this,
                    [this, button] { _scroll->ensureWidgetVisible(button, 0, 0); });
        }
        // After the loop, whatever remains in _buttons belongs to no tab.
        _buttons.erase(tab.id);
        kept[tab.id] = button;
        // The tab count lets the menu disable "Close other tabs" for a lone tab.
        button->render(tab, *session, tab.id == currentTab, int(tabs.size()));
        // Inserted at the running index, before the stretch, so row order matches tab order.
        _rowLayout->insertWidget(index++, button);
        button->show();
    }
    // Freed later: its own close button may be what closed the tab.
    for (auto& [id, button] : _buttons) {
        button->hide();
        button->deleteLater();
    }
    // From here _buttons holds exactly the buttons in the row.
    _buttons = std::move(kept);
    // The current tab is scrolled into view on every render.
    if (SessionTabButton* current = buttonOf(currentTab)) _scroll->ensureWidgetVisible(current, 0, 0);
    showWholeCloseButtons();
}

// Walks the layout rather than _buttons, because the map is ordered by id. The stretch item has no
// widget and is skipped.
std::vector<SessionTabButton*> SessionTabStrip::orderedButtons() const {
    std::vector<SessionTabButton*> ordered;
    for (int i = 0; i < _rowLayout->count(); ++i)
        if (auto* button = qobject_cast<SessionTabButton*>(_rowLayout->itemAt(i)->widget()))
            if (!button->isHidden()) ordered.push_back(button);
    return ordered;
}

// A menu index maps into focused, which is built in the same order. The checked entry marks the
// current tab.
void SessionTabStrip::openAllTabs() {
    const std::vector<SessionTabButton*> buttons = orderedButtons();
    std::vector<HMenuEntry> entries;
    std::vector<std::string> focused;
    for (SessionTabButton* button : buttons) {
        HMenuEntry entry;
        entry.label = button->title();
        entry.checked = button->isCurrent();
        entries.push_back(entry);
        focused.push_back(button->tab().focused);
    }
    // The list drops down from the button's bottom-left corner.
    const QPoint below = _allTabs->mapToGlobal(QPoint(0, _allTabs->height()));
    openHMenu(this, below, std::move(entries), [this, focused](int index) {
        if (index < 0 || index >= int(focused.size())) return;
        // Choosing a tab sets its focused session active and reports tabChosen, as a tap would.
        _container.read(activeSessionProvider).set(focused[std::size_t(index)]);
        Q_EMIT tabChosen();
    });
}

// Example: a close button spanning x 380 to 412 in a viewport 400 wide fails the containment test
// and is hidden.
void SessionTabStrip::showWholeCloseButtons() {
    const QRect shown = _scroll->viewport()->rect();
    for (auto& [id, button] : _buttons) {
        HIconButton* close = button->closeButton();
        // The close button's rectangle in viewport coordinates, with its origin mapped up through
        // the row.
        const QRect at(close->mapTo(_scroll->viewport(), QPoint(0, 0)), close->size());
        // Buttons of hidden tabs keep their close buttons hidden too.
        close->setVisible(!button->isHidden() && shown.contains(at));
    }
}

bool SessionTabStrip::eventFilter(QObject* watched, QEvent* event) {
    // Rechecking is deferred one turn so the layout has placed the buttons first.
    if (watched == _row && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        // The buttons move within the row after a change of layout, not only on scrolling.
        QTimer::singleShot(0, this, &SessionTabStrip::showWholeCloseButtons);
    } else if (watched == _scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Pixel deltas are used when the device gives them, otherwise angle deltas. Only a turn
        // with no sideways part is taken over.
        const QPoint pixels = wheel->pixelDelta();
        const QPoint angle = wheel->angleDelta();
        // Sideways turns keep their own way; an up-and-down one moves the row, down to the right.
        if ((pixels.isNull() ? angle.x() : pixels.x()) == 0) {
            QScrollBar* bar = _scroll->horizontalScrollBar();
            // Example: one notch of 120 with three wheel lines and a single step of 20 gives 120 *
            // 3 * 20 / 120 = 60 px. A notch up moves the row 60 px left.
            const int step = pixels.isNull()
                                 ? angle.y() * QApplication::wheelScrollLines() * bar->singleStep() / 120
                                 : pixels.y();
            bar->setValue(bar->value() - step);
            // Consumed so the scroll area does not act on it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Paints a background fill and a one-pixel border line along the bottom; the buttons paint
// themselves.
void SessionTabStrip::paintEvent(QPaintEvent*) {
    const HalvoColors& c = HalvoTheme::colors(this);
    QPainter p(this);
    p.fillRect(rect(), c.background);
    p.fillRect(QRect(0, height() - 1, width(), 1), c.border);
}

}  // namespace halvo
