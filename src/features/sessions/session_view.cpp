/*
 * Shows one session in its area and rebuilds what lies over it as the session's state changes.
 * render maps each state to a named view and keeps a terminal pane for as long as its model lives.
 * It rebuilds the overlay only when a signature of that overlay's inputs changes. Focus follows
 * the active pane: render and showEvent call takeFocus, which picks the overlay's main control by
 * object name. park moves the keys onto the view before a focused child is retired.
 * AuthPromptPanel collects answers to sign-in questions and hands them back through a callback.
 */
#include "features/sessions/session_view.h"

#include "core/async/async.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_icon_view.h"
#include "design/components/h_text.h"
#include "design/components/h_text_field.h"
#include "design/halvo_theme.h"
#include "design/icons.h"
#include "design/text_styles.h"
#include "design/tokens.h"
#include "features/common/busy_spinner.h"
#include "features/sessions/centered_scroll.h"
#include "features/sessions/host_key_panel.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/sftp_session_view.h"
#include "features/sessions/terminal_pane.h"
#include "platform/platform_services.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace halvo {

namespace {

// Takes a view off the screen now and frees it once the event that led here is over: the
// press of one of its own buttons may be what replaced it.
void retire(QWidget* widget) {
    widget->hide();
    widget->deleteLater();
}

// Tells assistive technology that the text changed, as a live region would.
void announce(QWidget* widget) {
    // Sends an Alert event for the widget through Qt's accessibility layer.
    QAccessibleEvent event(widget, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
}

// A rounded panel. A raised one is inset to leave room for a drop shadow and is filled with the
// raised surface colour.
class Card : public QWidget {
  public:
    explicit Card(bool raised, QWidget* parent = nullptr) : QWidget(parent), _raised(raised) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half-pixel insets put the one-pixel border on pixel centres. A raised card adds 4.5 px
        // at the sides, 2.5 at the top and 6.5 at the bottom, where the shadow falls.
        const QRectF box = QRectF(rect()).adjusted(_raised ? 4.5 : 0.5, _raised ? 2.5 : 0.5,
                                                   _raised ? -4.5 : -0.5, _raised ? -6.5 : -0.5);
        // There are four rings, each 2 px lower than the card. The ring at i = 4 is the widest and
        // faintest, at 0.12 * 1/4 = 0.03 of the shadow's alpha. The ring at i = 1 is the
        // narrowest, at 0.12, and the rings build up where they overlap.
        if (_raised) {
            // A soft shadow under the card, the second elevation level.
            for (int i = 4; i >= 1; --i) {
                QColor shade = c.shadow;
                shade.setAlphaF(shade.alphaF() * 0.12 * (5 - i) / 4.0);
                p.setPen(Qt::NoPen);
                p.setBrush(shade);
                p.drawRoundedRect(box.adjusted(-i, -i + 2, i, i + 2), Radii::card + i, Radii::card + i);
            }
        }
        p.setPen(c.border);
        p.setBrush(_raised ? c.surfaceRaised : c.surface);
        p.drawRoundedRect(box, Radii::card, Radii::card);
    }

  private:
    bool _raised;
};

// The focus outline of a framed pane, over its content and transparent to the pointer.
class FocusFrame : public QWidget {
  public:
    // Lies over the session view and lets clicks through. render decides whether it draws
    // anything.
    explicit FocusFrame(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    void setShown(bool shown) {
        _shown = shown;
        update();
    }
    bool shown() const { return _shown; }

  protected:
    // It paints only its edge; the mask says so to whatever draws under it.
    void resizeEvent(QResizeEvent*) override {
        // Example: a 200 by 100 frame keeps 200*100 - 198*98 = 596 pixels, a one-pixel ring. The
        // content inside stays visible.
        setMask(QRegion(rect()) - QRegion(rect().adjusted(1, 1, -1, -1)));
    }
    void paintEvent(QPaintEvent*) override {
        if (!_shown) return;
        QPainter p(this);
        p.setPen(HalvoTheme::colors(this).focus);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(0, 0, width() - 1, height() - 1));
    }

  private:
    bool _shown = false;
};

// Wrapping text with an object name, the form most of these views use.
HText* wrapped(const QString& text, TextStyle style, ColorRole role, QWidget* parent, const QString& name) {
    auto* label = new HText(text, style, role, parent);
    label->setObjectName(name);
    label->setFlow(HText::Flow::wrap);
    return label;
}

// A spinner over a heading chosen by how the host is reached, with the subtitle beneath, all
// wrapped in a CenteredScroll.
QWidget* connectingView(const SessionState& s) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(12);
    column->addWidget(new BusySpinner(24, &HalvoColors::accent, box), 0, Qt::AlignHCenter);
    QString text;
    if (s.isLocal())
        text = QStringLiteral("Starting a local shell");
    else if (s.protocol == HostProtocol::serial)
        text = QStringLiteral("Opening ") + s.title;
    else
        text = QStringLiteral("Connecting to ") + s.title;
    auto* heading =
        wrapped(text, TextStyles::body, &HalvoColors::text, box, QStringLiteral("connectingText"));
    heading->setAlignment(Qt::AlignHCenter);
    column->addWidget(heading);
    auto* subtitle = wrapped(s.subtitle, TextStyles::bodySmall, &HalvoColors::textMuted, box,
                             QStringLiteral("connectingSubtitle"));
    subtitle->setAlignment(Qt::AlignHCenter);
    column->addWidget(subtitle);
    // Announced one turn later, once the view is in place. The call is tied to the heading, so it
    // is dropped if the view is freed first.
    QTimer::singleShot(0, heading, [heading] { announce(heading); });
    return new CenteredScroll(box, 480);
}

// The banner carries the error, or a general message when there is none. Optional detail follows,
// then buttons to retry or close.
QWidget* failedView(const SessionState& s, std::function<void()> retry, std::function<void()> close) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setSpacing(12);
    auto* banner =
        new HBanner(s.error.value_or(QStringLiteral("The connection failed.")), HTone::danger, box);
    banner->setObjectName(QStringLiteral("failure"));
    banner->setTitle(s.isLocal() ? QStringLiteral("The local shell did not start")
                                 : QStringLiteral("Could not connect to ") + s.title);
    column->addWidget(banner);
    if (s.errorDetail) {
        auto* detail = new QLabel(*s.errorDetail, box);
        detail->setObjectName(QStringLiteral("failureDetail"));
        detail->setWordWrap(true);
        detail->setAlignment(Qt::AlignHCenter);
        detail->setFont(TextStyles::caption.font());
        // The detail text can be selected and copied.
        detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        followTheme(detail, [detail] { setTextColor(detail, HalvoTheme::colors(detail).textMuted); });
        column->addWidget(detail);
    }
    auto* again = new HButton(QStringLiteral("Try again"), HButtonVariant::primary, box);
    again->setObjectName(QStringLiteral("tryAgain"));
    again->setOnPressed(std::move(retry));
    column->addWidget(again, 0, Qt::AlignHCenter);
    auto* closeButton = new HButton(QStringLiteral("Close tab"), HButtonVariant::ghost, box);
    closeButton->setObjectName(QStringLiteral("closeTab"));
    closeButton->setOnPressed(std::move(close));
    column->addWidget(closeButton, 0, Qt::AlignHCenter);
    return new CenteredScroll(box, 480);
}

// `autofocus`: only the active pane's card takes the keys; several lost panes must not
// each pull the focus to their own "Reconnect".
QWidget* lostCard(const SessionState& s, std::function<void()> reconnect, std::function<void()> close,
                  bool autofocus) {
    // The margins add the card's shadow insets (4, 2 and 6) to 16 and 14 px of padding.
    auto* card = new Card(true);
    card->setObjectName(QStringLiteral("lostCard"));
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(4 + 16, 2 + 14, 4 + 16, 6 + 14);
    column->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new HIconView(Icons::linkOff, 18, &HalvoColors::warning, card), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = wrapped(QStringLiteral("Connection to ") + s.title + QStringLiteral(" lost"),
                            TextStyles::bodySmall.withWeight(600), &HalvoColors::text, card,
                            QStringLiteral("lostHeading"));
    texts->addWidget(heading);
    texts->addWidget(wrapped(s.error.value_or(QStringLiteral("The connection was lost.")),
                             TextStyles::bodySmall, &HalvoColors::textSecondary, card,
                             QStringLiteral("lostMessage")));
    row->addLayout(texts, 1);
    column->addLayout(row);
    // The buttons under the texts at the right: beside them the texts would wrap a word a line.
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* closeButton = new HButton(QStringLiteral("Close tab"), HButtonVariant::ghost, card);
    closeButton->setObjectName(QStringLiteral("closeTab"));
    closeButton->setButtonSize(HButtonSize::sm);
    closeButton->setOnPressed(std::move(close));
    buttons->addWidget(closeButton);
    auto* again = new HButton(QStringLiteral("Reconnect"), HButtonVariant::primary, card);
    again->setObjectName(QStringLiteral("reconnect"));
    again->setButtonSize(HButtonSize::sm);
    again->setIcon(Icons::refresh);
    again->setAutofocus(autofocus);
    again->setOnPressed(std::move(reconnect));
    buttons->addWidget(again);
    column->addLayout(buttons);
    QTimer::singleShot(0, heading, [heading] { announce(heading); });
    return card;
}

}  // namespace

// The focus frame is created first and raised last in _place, so it stays above whatever the view
// later holds.
SessionView::SessionView(ProviderContainer& container, std::string sessionId, QWidget* parent)
    : QWidget(parent), _container(container), _id(std::move(sessionId)) {
    setObjectName(QStringLiteral("session-") + QString::fromStdString(_id));
    _frame = new FocusFrame(this);
}

// Makes this pane the focused one of its tab and this session the active one.
void SessionView::focusSession() {
    _container.read(sessionTabsProvider).focus(_id);
    _container.read(activeSessionProvider).set(_id);
}

// True when the keyboard focus is on the view or anywhere inside it.
bool SessionView::_holdsFocus() const {
    QWidget* focused = QApplication::focusWidget();
    return focused && (focused == this || isAncestorOf(focused));
}

// A terminal hands the keys to its pane. Otherwise the overlay's main control, found by object
// name, takes them. With no such control, the view takes them itself.
void SessionView::takeFocus() {
    if (_shown == QLatin1String("terminal")) {
        if (_pane) _pane->takeFocus();
        return;
    }
    QWidget* target = nullptr;
    if (_overlay) {
        if (_shown == QLatin1String("lost"))
            target = _overlay->findChild<QWidget*>(QStringLiteral("reconnect"));
        else if (_shown == QLatin1String("failed"))
            target = _overlay->findChild<QWidget*>(QStringLiteral("tryAgain"));
        else if (_shown == QLatin1String("prompt")) {
            // A sign-in panel with questions focuses its first answer field. One with no questions
            // focuses its Continue button.
            auto* panel = qobject_cast<AuthPromptPanel*>(_overlay.data());
            if (panel && !panel->fields().empty())
                target = panel->fields().front()->editor();
            else
                target = _overlay->findChild<QWidget*>(QStringLiteral("continue"));
        }
    }
    // Skipped when the target already has the focus.
    if (target && target->hasFocus()) return;
    (target ? target : this)->setFocus(Qt::OtherFocusReason);
}

void SessionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again (its tab chosen, or back on the sessions screen): the active pane has
    // the keys, whatever it shows.
    if (_active && !_holdsFocus() && _shown != QLatin1String("terminal")) takeFocus();
}

// Called on every change to the session's state.
void SessionView::render(const SessionState& s, bool active, bool framed) {
    // Where the keys were decides where they go: a view that had them keeps them when what
    // it shows is replaced (a question that timed out, a connection that failed or was
    // lost), instead of letting them fall to the next control of the window.
    const bool wasActive = _active;
    bool parked = false;
    // Moves the keys to the view before leaving is retired, but only if the keys are inside it.
    // parked then asks for takeFocus once the new content is up.
    auto park = [this, &parked](QWidget* leaving) {
        QWidget* focused = QApplication::focusWidget();
        if (!leaving || !focused || (focused != leaving && !leaving->isAncestorOf(focused))) return;
        setFocus(Qt::OtherFocusReason);
        parked = true;
    };
    _active = active;
    _framed = framed;
    // The outline marks the active pane, and only when panes are framed.
    static_cast<FocusFrame*>(_frame)->setShown(framed && active);

    // The phase picks the view. A question phase without its question falls back to connecting:
    // awaitingHostKey with no hostKeyPrompt shows the spinner.
    QString shown;
    if (s.phase == SessionPhase::awaitingHostKey && s.hostKeyPrompt)
        shown = QStringLiteral("hostKey");
    else if (s.phase == SessionPhase::awaitingInput && s.authPrompt)
        shown = QStringLiteral("prompt");
    else if (s.phase == SessionPhase::connecting || s.phase == SessionPhase::awaitingHostKey ||
             s.phase == SessionPhase::awaitingInput)
        shown = QStringLiteral("connecting");
    else if (s.phase == SessionPhase::failed)
        shown = QStringLiteral("failed");
    else if (s.phase == SessionPhase::closed)
        shown = QStringLiteral("lost");
    else
        shown = QStringLiteral("terminal");

    // The terminal pane lives as long as its model: the lost card shows it dead behind it,
    // and a reconnect brings a new model and so a new pane.
    const bool terminalSession = s.kind == SessionKind::terminal && s.terminal;
    const bool wantPane =
        terminalSession && (shown == QLatin1String("terminal") || shown == QLatin1String("lost"));
    // A pane whose model differs from the session's is replaced rather than reused.
    if (_pane && (!wantPane || _pane->terminal() != s.terminal.get())) {
        park(_pane.data());
        retire(_pane.data());
        _pane = nullptr;
    }
    if (wantPane && !_pane) {
        auto onFocus = [this] { focusSession(); };
        auto onAction = [this](TerminalAction action) {
            SessionManager& manager = _container.read(sessionManagerProvider);
            if (action == TerminalAction::splitRight)
                manager.duplicate(_id, PaneAxis::horizontal);
            else if (action == TerminalAction::splitDown)
                manager.duplicate(_id, PaneAxis::vertical);
            else
                manager.duplicate(_id);
        };
        // Actions from the terminal go to the manager as duplicates of this session: split right,
        // split down or plain.
        _pane = new TerminalPane(_container, s, active && shown == QLatin1String("terminal"), onFocus,
                                 onAction, this);
        _pane->show();
    }
    if (_pane) {
        // Going inert drops the terminal's keys.
        if (shown == QLatin1String("lost")) park(_pane.data());
        _pane->setInert(shown == QLatin1String("lost"));
        // Only the active pane is marked active, and only while its terminal is shown live.
        _pane->setActive(active && shown == QLatin1String("terminal"));
    }
    // A files session shows the file view, made once: it follows the session's client itself.
    // Lost, it has nothing live to show: the card stands alone, centred.
    const bool wantFiles = s.kind == SessionKind::files && shown == QLatin1String("terminal");
    // Made once and only hidden afterwards, so it outlives the failed and lost phases.
    if (wantFiles && !_files) _files = createSftpView(_container, _id, this);
    if (_files) _files->setVisible(wantFiles);

    // Everything the overlay is drawn from: it is rebuilt only when that changes, so a
    // prompt's fields keep what is typed while other sessions change.
    QString signature = shown + QLatin1Char('|') + s.title + QLatin1Char('|') + s.subtitle;
    if (shown == QLatin1String("hostKey")) {
        const HostKeyPrompt& k = *s.hostKeyPrompt;
        signature += QString::fromStdString(k.host + "|" + std::to_string(k.port) + "|" + k.keyType + "|" +
                                            k.fingerprint + "|" + std::to_string(int(k.verdict)) + "|" +
                                            (k.existing ? k.existing->fingerprint : std::string()));
    } else if (shown == QLatin1String("prompt")) {
        const AuthPrompt& a = *s.authPrompt;
        std::string text = a.name + "|" + a.instruction;
        for (const AuthPromptItem& item : a.prompts) text += "|" + item.text + (item.echo ? "1" : "0");
        signature += QString::fromStdString(text);
    } else if (shown == QLatin1String("failed") || shown == QLatin1String("lost")) {
        // The "|pane" part separates a card floating over a pane from one standing alone, since
        // those are built differently.
        signature += QLatin1Char('|') + s.error.value_or(QString()) + QLatin1Char('|') +
                     s.errorDetail.value_or(QString()) + (_pane ? QStringLiteral("|pane") : QString());
    } else if (shown == QLatin1String("terminal")) {
        // The terminal view has no overlay, so its signature is empty.
        signature.clear();
    }
    // A new view or changed inputs retire the old overlay and build a new one. Otherwise only the
    // geometry is redone.
    if (signature != _signature || shown != _shown) {
        if (_overlay) {
            park(_overlay.data());
            retire(_overlay.data());
        }
        _signature = signature;
        _shown = shown;
        _overlay = _buildOverlay(s);
        if (_overlay) {
            _overlay->setParent(this);
            _overlay->show();
        }
        _place();
        // The keys move in only when they were in the retired content and this pane is active.
        if (active && parked) takeFocus();
    } else {
        _place();
    }
    // Becoming active brings the keys, but only while visible. The terminal view is left to its
    // pane's setActive.
    if (active && !wasActive && isVisible() && _shown != QLatin1String("terminal")) takeFocus();
}

QWidget* SessionView::_buildOverlay(const SessionState& s) {
    const std::string id = _id;
    SessionManager& manager = _container.read(sessionManagerProvider);
    // Buttons hold a guarded pointer to the manager and the session id, not the view. A press
    // after the manager is gone does nothing.
    QPointer<SessionManager> owner(&manager);
    auto reconnect = [owner, id] {
        if (owner) launch(owner.data(), owner->reconnect(id));
    };
    auto close = [owner, id] {
        if (owner) launch(owner.data(), owner->close(id));
    };
    if (_shown == QLatin1String("connecting")) return connectingView(s);
    if (_shown == QLatin1String("failed")) return failedView(s, reconnect, close);
    if (_shown == QLatin1String("lost")) {
        QWidget* card = lostCard(s, reconnect, close, _active);
        // Over a pane the card is placed by _place. Alone, it is centred in a scroll.
        return _pane ? card : new CenteredScroll(card, 420);
    }
    if (_shown == QLatin1String("hostKey")) {
        return new HostKeyPanel(
            _container.read(clipboardProvider), *s.hostKeyPrompt,
            [owner, id] {
                if (owner) owner->resolveHostKey(id, true);
            },
            [owner, id] {
                if (owner) owner->resolveHostKey(id, false);
            });
    }
    if (_shown == QLatin1String("prompt")) {
        return new AuthPromptPanel(s, [owner, id](std::optional<std::vector<std::string>> answers) {
            if (owner) owner->answerPrompt(id, std::move(answers));
        });
    }
    // The terminal view has no overlay.
    return nullptr;
}

void SessionView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _place();
}

// Every child fills the view except a lost card over a pane. The overlay is raised, then the
// frame, so the frame ends up on top.
void SessionView::_place() {
    const QRect all = rect();
    if (_pane) _pane->setGeometry(all);
    if (_files) _files->setGeometry(all);
    if (_overlay) {
        // Example: a view 1000 wide gets a card 420 wide, and one 300 wide gets 268. The card's
        // right and bottom edges sit 16 px in from the view's.
        if (_shown == QLatin1String("lost") && _pane) {
            // The card floats at the bottom right over the dead terminal.
            const int width = std::min(420, std::max(0, all.width() - 32));
            const int height = _overlay->hasHeightForWidth() ? _overlay->heightForWidth(width)
                                                             : _overlay->sizeHint().height();
            _overlay->setGeometry(all.right() + 1 - 16 - width, all.bottom() + 1 - 16 - height, width,
                                  height);
        } else {
            _overlay->setGeometry(all);
        }
        _overlay->raise();
    }
    _frame->setGeometry(all);
    _frame->raise();
}

// --- sign-in questions ---------------------------------------------------------------

QString AuthPromptPanel::labelOf(const std::string& question) {
    // Trims the text and drops one trailing colon: " Password: " becomes "Password".
    QString label = QString::fromStdString(question).trimmed();
    if (label.endsWith(QLatin1Char(':'))) label.chop(1);
    return label;
}

// Needs session.authPrompt to be present.
AuthPromptPanel::AuthPromptPanel(const SessionState& session,
                                 std::function<void(std::optional<std::vector<std::string>>)> onAnswer,
                                 QWidget* parent)
    : QWidget(parent), _prompt(*session.authPrompt) {
    setObjectName(QStringLiteral("authPromptPanel"));
    auto* card = new Card(false);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    const QString name = QString::fromStdString(_prompt.name).trimmed();
    // A blank name falls back to a heading built from the session title.
    auto* heading = wrapped(name.isEmpty() ? session.title + QStringLiteral(" is asking for more") : name,
                            TextStyles::title, &HalvoColors::text, card, QStringLiteral("heading"));
    heading->setHeading(true);
    column->addWidget(heading);
    const QString instruction = QString::fromStdString(_prompt.instruction).trimmed();
    if (!instruction.isEmpty())
        column->addWidget(wrapped(instruction, TextStyles::bodySmall, &HalvoColors::textSecondary, card,
                                  QStringLiteral("instruction")));

    // Continue, Enter in the last field and Cancel all answer through this one shared callback.
    auto answer =
        std::make_shared<std::function<void(std::optional<std::vector<std::string>>)>>(std::move(onAnswer));
    // One answer per field, in question order, as typed.
    auto submit = [this, answer] {
        std::vector<std::string> answers;
        for (HTextField* field : _fields) answers.push_back(field->text().toStdString());
        (*answer)(std::move(answers));
    };
    for (std::size_t i = 0; i < _prompt.prompts.size(); ++i) {
        const AuthPromptItem& item = _prompt.prompts[i];
        auto* field = new HTextField(labelOf(item.text), card);
        field->setObjectName(QStringLiteral("answer-%1").arg(i));
        // A question asked without echo gets a secret field.
        field->setSecret(!item.echo);
        field->setMono(true);
        if (i == 0) field->setAutofocus(true);
        column->addWidget(field);
        _fields.push_back(field);
    }
    // Enter moves to the next field. Only Enter in the last field submits.
    for (std::size_t i = 0; i < _fields.size(); ++i) {
        if (i + 1 < _fields.size()) {
            HTextField* next = _fields[i + 1];
            connect(_fields[i], &HTextField::submitted, this,
                    [next] { next->editor()->setFocus(Qt::TabFocusReason); });
        } else {
            connect(_fields[i], &HTextField::submitted, this, submit);
        }
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    auto* cancel = new HButton(QStringLiteral("Cancel"), HButtonVariant::ghost, card);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Cancelling answers with none rather than an empty list.
    cancel->setOnPressed([answer] { (*answer)(std::nullopt); });
    buttons->addWidget(cancel);
    auto* go = new HButton(QStringLiteral("Continue"), HButtonVariant::primary, card);
    go->setObjectName(QStringLiteral("continue"));
    go->setOnPressed(submit);
    buttons->addWidget(go);
    column->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CenteredScroll(card, 480, 24, this));
}

}  // namespace halvo
