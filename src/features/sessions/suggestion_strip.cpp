#include "features/sessions/suggestion_strip.h"

#include "design/components/h_interactive.h"
#include "design/halvo_theme.h"
#include "design/terminal_view.h"
#include "design/text_styles.h"
#include "features/sessions/command_history.h"
#include "features/sessions/session_manager.h"
#include "features/sessions/terminal_prefs.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace halvo {

namespace {

// One completion: the typed part muted, the rest in the text colour, one line.
class SuggestionChip : public HInteractive {
  public:
    SuggestionChip(QString typed, QString rest, QWidget* parent)
        : HInteractive(parent), _typed(std::move(typed)), _rest(std::move(rest)) {
        setBorderRadius(4);
        setDescendantsUnfocusable(true);
        setFixedHeight(32);
        setMaximumWidth(360);
        // A narrow strip scrolls rather than squeezing the chips.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        const QFontMetricsF m(TextStyles::monoSmall.font(), this);
        return {std::min(360, widthOf(m, _typed) + widthOf(m, _rest) + 24), 32};
    }

  protected:
    void focusInEvent(QFocusEvent* event) override {
        HInteractive::focusInEvent(event);
        // Reached with the keyboard: scroll the strip to it.
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area->ensureWidgetVisible(this, 8, 0);
                break;
            }
        }
    }
    void paintFace(QPainter& p, const QRect& face, const HStates& states) override {
        const HalvoColors& c = HalvoTheme::colors(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(c.border);
        p.setBrush(states.layer(c.surfaceSunken, c.text));
        p.drawRoundedRect(QRectF(face).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        const QFont font = TextStyles::monoSmall.font();
        p.setFont(font);
        const QFontMetricsF m(font, this);
        const QRect text = face.adjusted(12, 0, -12, 0);
        const int typedWidth = std::min(text.width(), widthOf(m, _typed));
        p.setPen(c.textMuted);
        p.drawText(QRect(text.left(), text.top(), typedWidth, text.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, fitted(m, _typed, typedWidth));
        p.setPen(c.text);
        const QRect restRect(text.left() + typedWidth, text.top(), text.width() - typedWidth, text.height());
        p.drawText(restRect, Qt::AlignVCenter | Qt::AlignLeft, fitted(m, _rest, restRect.width()));
    }

  private:
    // Whole pixels, rounded up: a part measured exactly is never cut for a fraction.
    static int widthOf(const QFontMetricsF& m, const QString& text) {
        return int(std::ceil(m.horizontalAdvance(text)));
    }
    static QString fitted(const QFontMetricsF& m, const QString& text, int width) {
        return widthOf(m, text) <= width ? text : m.elidedText(text, Qt::ElideRight, width);
    }

    QString _typed, _rest;
};

}  // namespace

SuggestionStrip::SuggestionStrip(ProviderContainer& container, std::string sessionId,
                                 std::optional<std::string> hostId, TerminalView* view, QWidget* parent)
    : EdgedBar(Qt::TopEdge, parent),
      _container(container),
      _sessionId(std::move(sessionId)),
      _hostId(std::move(hostId)),
      _line(container.read(sessionManagerProvider).lineOf(_sessionId)),
      _view(view) {
    // The room stays while suggestions are on, chips or not: the terminal keeps its rows
    // while the user types, and the program inside sees no size change.
    setObjectName(QStringLiteral("suggestionRoom"));
    setFixedHeight(44);
    auto* room = new QHBoxLayout(this);
    room->setContentsMargins(0, 1, 0, 0);
    _suggestions = new QWidget(this);
    _suggestions->setObjectName(QStringLiteral("suggestions"));
    _suggestions->setAccessibleName(QStringLiteral("Suggestions from history"));
    room->addWidget(_suggestions);
    auto* strip = new QHBoxLayout(_suggestions);
    strip->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(_suggestions);
    scroll->setObjectName(QStringLiteral("suggestionScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // No bar: it would not fit under the chips. The wheel scrolls sideways instead, and a
    // chip reached with the keyboard scrolls itself into view.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->viewport()->installEventFilter(this);
    _chipScroll = scroll;
    _chips = new QWidget(scroll);
    _chipRow = new QHBoxLayout(_chips);
    _chipRow->setContentsMargins(8, 5, 8, 5);
    _chipRow->setSpacing(8);
    _chipRow->addStretch(1);
    scroll->setWidget(_chips);
    _chips->setAutoFillBackground(false);  // setWidget turns it on
    strip->addWidget(scroll);
    _suggestions->hide();

    // A frame after the line changed: the echo of a key is drawn before the chips are
    // rebuilt, and a burst of keys rebuilds them once.
    auto* later = new QTimer(this);
    later->setSingleShot(true);
    later->setInterval(TerminalView::kFrameMs);
    connect(later, &QTimer::timeout, this, &SuggestionStrip::render);
    if (_line) connect(_line.get(), &CurrentLine::changed, later, qOverload<>(&QTimer::start));
    connect(&_container.read(commandHistoryProvider), &CommandHistory::changed, this,
            &SuggestionStrip::render);
}

QWidget* SuggestionStrip::chipArea() const {
    return _chipScroll->viewport();
}

bool SuggestionStrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _chipScroll->viewport() && event->type() == QEvent::Wheel) {
        const QPoint delta = static_cast<QWheelEvent*>(event)->angleDelta();
        QScrollBar* bar = _chipScroll->horizontalScrollBar();
        bar->setValue(bar->value() - (delta.x() != 0 ? delta.x() : delta.y()) / 2);
        return true;
    }
    return EdgedBar::eventFilter(watched, event);
}

void SuggestionStrip::paintEvent(QPaintEvent* event) {
    // Without chips the room belongs to the terminal above it and wears its scheme's
    // background, which need not be the program's surface.
    if (_suggestions->isHidden()) {
        QPainter(this).fillRect(rect(), _view->theme().background);
        return;
    }
    EdgedBar::paintEvent(event);
}

void SuggestionStrip::setInert(bool inert) {
    _inert = inert;
    render();
}

void SuggestionStrip::render() {
    std::string typed;
    std::vector<std::string> found;
    if (!_inert && _line && _container.read(terminalPrefsProvider).state().suggestions) {
        if (const std::optional<std::string>& line = _line->value();
            line && QString::fromStdString(*line).trimmed().size() >= 2) {
            found = _container.read(commandHistoryProvider).suggest(_hostId.value_or("local"), *line);
            if (!found.empty()) typed = *line;
        }
    }
    setVisible(!_inert && _container.read(terminalPrefsProvider).state().suggestions);
    // The same chips again: keep them, and the keyboard focus on one of them.
    if (typed == _chipsTyped && found == _chipsShown) return;
    _chipsTyped = typed;
    _chipsShown = found;

    int focused = -1;
    std::vector<HInteractive*> old;
    while (_chipRow->count() > 1) {  // the stretch at the end stays
        QLayoutItem* item = _chipRow->takeAt(0);
        if (auto* chip = qobject_cast<HInteractive*>(item->widget())) {
            if (chip->hasFocus()) focused = int(old.size());
            old.push_back(chip);
        }
        delete item;
    }
    // In the focus order the chips follow the terminal they complete.
    QWidget* previous = _view;
    int index = 0;
    const QString typedText = QString::fromStdString(typed);
    for (const std::string& command : found) {
        const QString full = QString::fromStdString(command);
        auto* chip = new SuggestionChip(typedText, full.mid(typedText.size()), _chips);
        chip->setObjectName(QStringLiteral("suggestion-%1").arg(index++));
        chip->setAccessibleName(QStringLiteral("Complete: ") + full);
        chip->setOnTap([this, typed, command] { _complete(typed, command); });
        _chipRow->insertWidget(_chipRow->count() - 1, chip);
        chip->show();
        QWidget::setTabOrder(previous, chip);
        previous = chip;
    }
    // A chip that had the focus hands it to the chip in its place, or back to the terminal.
    if (focused >= 0) {
        if (found.empty()) {
            if (!_inert) _view->setFocus(Qt::OtherFocusReason);
        } else {
            _chipRow->itemAt(std::min(focused, int(found.size()) - 1))
                ->widget()
                ->setFocus(Qt::TabFocusReason);
        }
    }
    // Later: the chip being chosen may be running this.
    for (HInteractive* chip : old) {
        chip->hide();
        chip->setObjectName({});
        chip->deleteLater();
    }
    _suggestions->setVisible(!found.empty());
}

void SuggestionStrip::_complete(const std::string& typed, const std::string& command) {
    // A chip is rebuilt a frame after the line changes: one older than the line completes nothing.
    if (command.size() <= typed.size() || !_line || _line->value() != typed) return;
    _view->setFocus(Qt::OtherFocusReason);
    _container.read(sessionManagerProvider).input(_sessionId, std::string_view(command).substr(typed.size()));
}

}  // namespace halvo
