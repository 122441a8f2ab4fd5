/*
 * Builds two sheets: the list of session recordings, and the player for one recording.
 * RecordingList observes the Recordings state and asks for a fresh listing whenever that state
 * changes. It then shows rows with export and delete buttons, an empty state, or a failure banner
 * in front of the list. Export and delete ask for confirmation first and run as coroutines
 * launched against a widget. RecordingPlayer wraps a RecordingReplay and draws its TerminalModel
 * through a TerminalView, shrinking the font until the recorded screen fits. It redraws the
 * controls from the replay's state on each changed signal.
 */
#include "features/recordings/recordings_sheet.h"

#include "core/async/async.h"
#include "core/errors/user_message.h"
#include "core/state/observe.h"
#include "design/components/confirm_action.h"
#include "design/components/h_banner.h"
#include "design/components/h_button.h"
#include "design/components/h_empty_state.h"
#include "design/components/h_row_list.h"
#include "design/components/h_segmented.h"
#include "design/components/h_sheet.h"
#include "design/components/h_skeleton.h"
#include "design/components/h_snack_bar.h"
#include "design/components/h_text.h"
#include "design/halvo_theme.h"
#include "design/terminal_scheme.h"
#include "design/terminal_view.h"
#include "design/text_styles.h"
#include "features/common/file_dialogs.h"
#include "features/sessions/terminal_prefs.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace halvo {

namespace {

// The result goes through done or failed only while `list` still exists, so a callback never runs
// after the list widget is gone. Exceptions from listing become a user-facing sentence.
QCoro::Task<void> listInto(Recordings* recordings, QPointer<RecordingList> list,
                           std::function<void(std::vector<RecordingInfo>)> done,
                           std::function<void(QString)> failed) {
    std::vector<RecordingInfo> infos;
    std::optional<QString> failure;
    try {
        auto listing = recordings->list();
        infos = co_await listing;
    } catch (...) {
        failure = userMessageFor(std::current_exception());
    }
    if (!list) co_return;
    if (failure)
        failed(*failure);
    else
        done(std::move(infos));
}

// Reads the plain cast first, then opens the save picker only if `context` survived the read. The
// success snack needs both a chosen path and a live context, so a cancelled picker ends silently.
// A failure in reading or saving becomes a danger snack.
QCoro::Task<void> exportOne(ProviderContainer* container, Recordings* recordings, RecordingInfo info,
                            QPointer<QWidget> context) {
    try {
        auto reading = recordings->exportCast(info);
        const std::string text = co_await reading;
        if (context) {
            auto saving = saveChosenFile(*container, context.data(), castFileName(info.title, info.startedAt),
                                         QByteArray::fromStdString(text));
            const std::optional<QString> path = co_await saving;
            if (path && context) showHSnack(context, QStringLiteral("Recording exported"), HTone::success);
        }
    } catch (...) {
        if (context) showHSnack(context, userMessageFor(std::current_exception()), HTone::danger);
    }
}

// Nothing here updates the list. The list only relists from _refresh, which runs when the observed
// Recordings state changes.
QCoro::Task<void> deleteOne(Recordings* recordings, RecordingInfo info) {
    auto deleting = recordings->deleteRecording(std::move(info));
    co_await deleting;
}

QCoro::Task<void> deleteEvery(Recordings* recordings) {
    auto deleting = recordings->deleteAll();
    co_await deleting;
}

}  // namespace

HSheet* showRecordingsSheet(ProviderContainer& container, QWidget* context) {
    // The lambda that builds the content runs later, so it captures the container by pointer.
    ProviderContainer* box = &container;
    return openHSheet(
        context, QStringLiteral("Session recordings"),
        [box, context](HSheet&) -> QWidget* { return new RecordingList(*box, context); }, {}, 720);
}

HSheet* showRecordingPlayer(ProviderContainer& container, QWidget* context, const RecordingInfo& info) {
    ProviderContainer* box = &container;
    return openHSheet(
        context, info.title, [box, info](HSheet&) -> QWidget* { return new RecordingPlayer(*box, info); }, {},
        960);
}

// --- list

HRow recordingRow(const RecordingInfo& info) {
    // The row key is the recording's id. The trailing parts' names are the strings partActivated
    // reports, and the constructor's handler matches them.
    return {.key = QString::fromStdString(info.id),
            .leading = Icons::playCircleOutline,
            .title = info.title,
            .subtitle = recordingDescription(info),
            .trailing = {{.name = QStringLiteral("exportButton"),
                          .icon = Icons::upload,
                          .text = QStringLiteral("Export ") + info.title},
                         {.name = QStringLiteral("deleteButton"),
                          .icon = Icons::deleteOutline,
                          .text = QStringLiteral("Delete ") + info.title}}};
}

void RecordingListModel::setRecordings(std::vector<RecordingInfo> infos) {
    std::vector<HRow> rows;
    rows.reserve(infos.size());
    // The rows are built in the same order as infos, so infoAt(row) returns the recording behind
    // each row.
    for (const RecordingInfo& info : infos) rows.push_back(recordingRow(info));
    _infos = std::move(infos);
    setRows(std::move(rows));
}

RecordingList::RecordingList(ProviderContainer& container, QWidget* context, QWidget* parent)
    : QWidget(parent),
      _container(container),
      _recordings(container.read(recordingsProvider)),
      _context(context) {
    setObjectName(QStringLiteral("recordingList"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);

    _rows = new RecordingListModel;
    _list = new HRowList(_rows, this);
    _list->setObjectName(QStringLiteral("recordingRows"));
    _list->setAccessibleName(QStringLiteral("Recordings"));
    _list->setFitsRows(true);
    connect(_list, &HRowList::rowActivated, this,
            [this](int row) { showRecordingPlayer(_container, _context, _rows->infoAt(row)); });
    connect(_list, &HRowList::partActivated, this, [this](int row, const QString& part) {
        const RecordingInfo info = _rows->infoAt(row);
        if (part == QStringLiteral("exportButton"))
            _export(info);
        else if (part == QStringLiteral("deleteButton"))
            _delete(info);
    });
    _layout->addWidget(_list);

    _footer = new QWidget(this);
    auto* line = new QHBoxLayout(_footer);
    line->setContentsMargins(0, 12, 0, 0);
    _count = new HText(QString(), TextStyles::bodySmall, &HalvoColors::textMuted, _footer);
    _count->setObjectName(QStringLiteral("recordingsCount"));
    line->addWidget(_count, 1);
    auto* all = new HButton(QStringLiteral("Delete all"), HButtonVariant::ghost, _footer);
    all->setObjectName(QStringLiteral("deleteAllRecordings"));
    all->setOnPressed([this] { _deleteAll(); });
    line->addWidget(all);
    _layout->addWidget(_footer);
    // The list and footer stay hidden until _show receives recordings to show.
    _showList(false);
    observe(_recordings, this, &RecordingList::_refresh);
}

void RecordingList::_refresh() {
    // _requestedFor holds the state the last listing was asked for, so an unchanged state does not
    // list again.
    if (_requestedFor == _recordings.state()) return;
    _requestedFor = _recordings.state();
    // Rows already shown stay until the new ones arrive; a first listing shows placeholders.
    if (!_list->isVisibleTo(this)) _standIn(new HSkeletonList(3, this));
    QPointer<RecordingList> self(this);
    const int asked = *_requestedFor;
    // Each callback checks that its `asked` still matches _requestedFor. If the state changed
    // while a slow listing ran, its stale result is dropped instead of replacing a newer one.
    auto listing = listInto(
        &_recordings, self,
        [self, asked](std::vector<RecordingInfo> list) {
            if (self && self->_requestedFor == asked) self->_show(list);
        },
        [self, asked](QString sentence) {
            if (self && self->_requestedFor == asked) self->_failed(sentence);
        });
    launch(this, std::move(listing));
}

void RecordingList::_showList(bool shown) {
    _list->setVisible(shown);
    _footer->setVisible(shown);
}

void RecordingList::_standIn(QWidget* widget) {
    // The list and its footer stay; what stands in for them is made anew.
    while (_layout->count() > 2) {
        QLayoutItem* item = _layout->takeAt(0);
        if (QWidget* w = item->widget()) {
            // The pressed button may be inside: gone once its handler has returned.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    if (!widget) return;
    _showList(false);
    _layout->insertWidget(0, widget);
}

void RecordingList::_failed(const QString& sentence) {
    auto* banner = new HBanner(sentence, HTone::danger, this);
    banner->setObjectName(QStringLiteral("recordingsFailure"));
    banner->setTitle(QStringLiteral("Recordings could not be listed"));
    _standIn(banner);
}

void RecordingList::_show(const std::vector<RecordingInfo>& list) {
    // The rows are replaced even for an empty result, so old rows cannot reappear behind the empty
    // state.
    _rows->setRecordings(list);
    if (list.empty()) {
        auto* empty =
            new HEmptyState(Icons::fiberManualRecord, QStringLiteral("No recordings yet"),
                            QStringLiteral("Turn on \"Record sessions\" in the terminal settings, and every "
                                           "terminal opened on this device is recorded, encrypted."),
                            {}, {}, this);
        empty->setObjectName(QStringLiteral("recordingsEmpty"));
        _standIn(empty);
        return;
    }
    _standIn(nullptr);
    const int count = int(list.size());
    // "1 recording" versus "3 recordings".
    _count->setText(QString::number(count) + QStringLiteral(" recording") +
                    (count == 1 ? QString() : QStringLiteral("s")));
    _showList(true);
}

void RecordingList::_export(const RecordingInfo& info) {
    // Falls back to the list itself when no context widget was given. The QPointer makes a
    // confirmation that arrives after the widget is gone do nothing.
    QPointer<QWidget> context(_context ? _context : this);
    ProviderContainer* box = &_container;
    Recordings* recordings = &_recordings;
    openConfirmAction(
        this, QStringLiteral("Export this recording unencrypted?"),
        QStringLiteral("The exported file is plain asciicast, readable by anyone who gets it, and may "
                       "show anything that appeared on screen."),
        QStringLiteral("Export"), {}, [box, recordings, info, context](bool confirmed) {
            // A refused confirmation, or a context that is already gone, leaves the export
            // unstarted.
            if (!confirmed || !context) return;
            launch(context, exportOne(box, recordings, info, context));
        });
}

void RecordingList::_delete(const RecordingInfo& info) {
    Recordings* recordings = &_recordings;
    QPointer<QWidget> self(this);
    openConfirmAction(this, QStringLiteral("Delete this recording?"),
                      QStringLiteral("It is removed from this device and cannot be recovered."),
                      QStringLiteral("Delete"), {.destructive = true},
                      [recordings, info, self](bool confirmed) {
                          if (confirmed) launch(self, deleteOne(recordings, info));
                      });
}

void RecordingList::_deleteAll() {
    Recordings* recordings = &_recordings;
    QPointer<QWidget> self(this);
    openConfirmAction(this, QStringLiteral("Delete every recording?"),
                      QStringLiteral("All recordings on this device are removed and cannot be recovered."),
                      QStringLiteral("Delete all"), {.destructive = true},
                      [recordings, self](bool confirmed) {
                          if (confirmed) launch(self, deleteEvery(recordings));
                      });
}

// --- player

class RoundedFrame : public QWidget {
  public:
    explicit RoundedFrame(QWidget* parent = nullptr) : QWidget(parent) {}
    QColor fill;

  protected:
    // Paints a rounded rectangle in `fill`, which _restyle sets to the terminal palette's
    // background, so the inset around the terminal matches the scheme.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect(), 8, 8);
    }
};

RecordingPlayer::RecordingPlayer(ProviderContainer& container, const RecordingInfo& info, QWidget* parent)
    : QWidget(parent), _container(container), _replay(info, container.read(recordingsProvider)) {
    setObjectName(QStringLiteral("recordingPlayer"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    _failure = new HBanner(QString(), HTone::danger, this);
    _failure->setObjectName(QStringLiteral("playerFailure"));
    static_cast<HBanner*>(_failure)->setTitle(QStringLiteral("This recording could not be opened"));
    layout->addWidget(_failure);

    _ready = new QWidget(this);
    auto* ready = new QVBoxLayout(_ready);
    ready->setContentsMargins(0, 0, 0, 0);
    ready->setSpacing(12);
    auto* frame = new RoundedFrame(_ready);
    frame->setObjectName(QStringLiteral("playerFrame"));
    _frame = frame;
    auto* inset = new QVBoxLayout(frame);
    inset->setContentsMargins(12, 12, 12, 12);
    // Sideways scrolling for a recording wider than the smallest font fits.
    _sideways = new QScrollArea(frame);
    _sideways->setObjectName(QStringLiteral("playerScroll"));
    _sideways->setFrameShape(QFrame::NoFrame);
    _sideways->setWidgetResizable(true);
    _sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _sideways->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _sideways->setFocusPolicy(Qt::NoFocus);
    _sideways->setAutoFillBackground(false);
    _sideways->viewport()->setAutoFillBackground(false);
    // The view starts without a parent; setWidget below places it inside the scroll area.
    _view = new TerminalView(&_replay.terminal());
    _view->setObjectName(QStringLiteral("playerTerminal"));
    _view->setReadOnly(true);
    _view->setFitsModel(false);
    _view->setFocusPolicy(Qt::NoFocus);
    _view->setFrameShape(QFrame::NoFrame);
    // The recording's size sets the view's height and largest width; its width never holds
    // the sheet open, so a narrower sheet refits the font.
    _view->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    _sideways->setWidget(_view);
    inset->addWidget(_sideways);
    ready->addWidget(frame);

    auto* controls = new QWidget(_ready);
    _controls = new QBoxLayout(QBoxLayout::LeftToRight, controls);
    _controls->setContentsMargins(0, 0, 0, 0);
    _controls->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    _play = new HButton(QStringLiteral("Play"), HButtonVariant::primary, controls);
    _play->setObjectName(QStringLiteral("playButton"));
    _restart = new HButton(QStringLiteral("Restart"), HButtonVariant::secondary, controls);
    _restart->setObjectName(QStringLiteral("restartButton"));
    _restart->setIcon(Icons::replay);
    _speed = new HSegmented(controls);
    _speed->setObjectName(QStringLiteral("speedChoice"));
    _speed->setOptions({{1, QStringLiteral("1x")}, {2, QStringLiteral("2x")}, {4, QStringLiteral("4x")}});
    // The segment values 1, 2 and 4 are the only speeds setSpeed keeps as given.
    connect(_speed, &HSegmented::changed, this, [this](const QVariant& v) { _replay.setSpeed(v.toInt()); });
    row->addWidget(_play);
    row->addWidget(_restart);
    row->addStretch(1);
    _controls->addLayout(row, 1);
    // The speed control sits after the buttons' row; resizeEvent flips the direction so it can
    // drop underneath them.
    _controls->addWidget(_speed, 0, Qt::AlignLeft);
    ready->addWidget(controls);
    _progress = new HText(QString(), TextStyles::caption, &HalvoColors::textMuted, _ready);
    _progress->setObjectName(QStringLiteral("playerProgress"));
    ready->addWidget(_progress);
    layout->addWidget(_ready);

    auto& prefs = container.read(terminalPrefsProvider);
    observe(prefs, this, &RecordingPlayer::_restyle);
    followTheme(this, [this] { _restyle(); });
    // Each changed signal from the replay redraws the banner, the buttons and the progress text.
    observe(_replay, this, &RecordingPlayer::_render);
    // A replayed resize changes what has to fit.
    _resizeObserver = _replay.terminal().addObserver({.resized = [this](int, int, int, int) { _fit(); }});
    // Opens last, after every widget and observer exists, so the first changed signal finds the
    // whole player in place.
    _replay.open();
}

RecordingPlayer::~RecordingPlayer() {
    // Removed first, so a resize during teardown cannot call _fit on a half-destroyed player.
    _replay.terminal().removeObserver(_resizeObserver);
    // The view leaves the model it watches on the way out: it goes before the replay, which
    // holds that model, rather than with the other children after it.
    delete _view;
}

void RecordingPlayer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The speeds go under the buttons when all three do not fit on one line.
    const int inLine = _play->sizeHint().width() + _restart->sizeHint().width() + _speed->sizeHint().width() +
                       3 * _controls->spacing();
    _controls->setDirection(event->size().width() >= inLine ? QBoxLayout::LeftToRight
                                                            : QBoxLayout::TopToBottom);
    // Called after the direction is set, because the height left for the screen depends on it.
    _fit();
}

void RecordingPlayer::_fit() {
    // The whole recorded screen shows: the font shrinks (never grows past the user's size)
    // until every column fits the sheet's width and every row fits a window's height less
    // the sheet's header and the controls. Below the smallest size the sheet scrolls, and
    // the screen sideways.
    constexpr double kSmallest = 6.0;
    constexpr int kInset = 12;
    const TerminalPrefs& prefs = _container.read(terminalPrefsProvider).state();
    const TerminalModel& terminal = _replay.terminal();
    // The width of the view's vertical scroll bar is kept free so that a bar never covers the last
    // column.
    const int bar = _view->verticalScrollBar()->sizeHint().width();
    const int width = std::max(1, this->width() - 2 * kInset - bar);
    // Falls back to 800 pixels when the player has no separate window to measure.
    const int windowHeight = window() && window() != this ? window()->height() : 800;
    const int under = _controls->direction() == QBoxLayout::TopToBottom
                          ? _speed->sizeHint().height() + _controls->spacing()
                          : 0;
    // The screen gets 90% of the window's height, less kPlayerChrome and the stacked speed
    // control, and never less than 120 pixels.
    const int height = std::max(120, int(windowHeight * 0.9) - kPlayerChrome - under);
    TerminalTextStyle style{.fontFamily = QString::fromStdString(prefs.fontFamily),
                            .fontFamilyFallback = TextStyles::monoFallbacks(),
                            .fontSize = prefs.fontSize,
                            .height = 20.0 / 14.0};
    auto fits = [&] {
        const QSizeF cell = _view->cellSize();
        return terminal.columns() * cell.width() <= width && terminal.rows() * cell.height() <= height;
    };
    _view->setTextStyle(style);
    if (!fits()) {
        // Cells scale with the font: start from the proportional guess, then step down.
        const QSizeF cell = _view->cellSize();
        // The shrink is the smaller of the width and height ratios. Example: 14-point font with
        // the columns needing 1.5 times the width gives a scale of 0.667, then floor(14 × 0.667 ×
        // 2) / 2 = 9 points.
        const double scale =
            std::min(width / (terminal.columns() * cell.width()), height / (terminal.rows() * cell.height()));
        style.fontSize = std::max(kSmallest, std::floor(prefs.fontSize * scale * 2) / 2);
        _view->setTextStyle(style);
        // Cell sizes do not scale exactly with the font, so the size steps down by 0.5 until the
        // screen fits or reaches 6 points.
        while (!fits() && style.fontSize > kSmallest) {
            style.fontSize = std::max(kSmallest, style.fontSize - 0.5);
            _view->setTextStyle(style);
        }
    }
    const QSizeF cell = _view->cellSize();
    // The full width of every column, rounded up, plus the scroll bar's width, caps how wide the
    // view may grow.
    const int whole = int(std::ceil(terminal.columns() * cell.width())) + bar;
    const bool wider = terminal.columns() * cell.width() > width;
    _view->setMaximumWidth(whole);
    // A minimum width is set only when the screen is still too wide, which makes the scroll area
    // scroll sideways. Otherwise the view may shrink freely.
    _view->setMinimumWidth(wider ? whole : 0);
    // The height uses the cell height truncated to whole pixels, multiplied by the number of rows.
    _view->setFixedHeight(terminal.rows() * int(cell.height()));
    // Room for the horizontal scroll bar is reserved only when it will show.
    const int below = wider ? _sideways->horizontalScrollBar()->sizeHint().height() : 0;
    _sideways->setFixedHeight(_view->height() + below);
    _frame->setFixedHeight(_sideways->height() + 2 * kInset);
}

void RecordingPlayer::_restyle() {
    const TerminalPrefs& p = _container.read(terminalPrefsProvider).state();
    const HalvoColors& colors = HalvoTheme::colors(this);
    const TerminalPalette palette = terminalPaletteFor(p.scheme, colors);
    // A change of scheme or font preferences can change the cell size, so the fit runs again after
    // the theme is set.
    _view->setTheme(xtermThemeFrom(palette, colors));
    _fit();
    static_cast<RoundedFrame*>(_frame)->fill = palette.background;
    _frame->update();
}

void RecordingPlayer::_render() {
    const bool failed = _replay.error().has_value();
    _failure->setVisible(failed);
    _ready->setVisible(!failed);
    // A failed open hides the screen and controls, leaving only the banner with the replay's
    // message.
    if (failed) {
        static_cast<HBanner*>(_failure)->setMessage(*_replay.error());
        return;
    }
    const bool loaded = _replay.loaded();
    if (_replay.playing()) {
        _play->setLabel(QStringLiteral("Pause"));
        _play->setIcon(Icons::pause);
    } else {
        _play->setLabel(QStringLiteral("Play"));
        _play->setIcon(Icons::playArrow);
    }
    if (loaded) {
        // The handlers are installed again on every render; until the events are loaded, both
        // buttons do nothing.
        _play->setOnPressed([this] {
            if (_replay.playing())
                _replay.pause();
            else
                _replay.play();
        });
        _restart->setOnPressed([this] { _replay.restart(); });
    } else {
        _play->setOnPressed({});
        _restart->setOnPressed({});
    }
    // Keeps the segmented control in step with the replay's speed, including the fallback to 1.
    _speed->setValue(_replay.speed());
    // "Opening the recording" until the events are loaded, then the share played: 50 of 200 events
    // shows "25% played".
    _progress->setText(loaded ? QString::number(playedPercent(_replay.position(), _replay.count())) +
                                    QStringLiteral("% played")
                              : QStringLiteral("Opening the recording"));
}

}  // namespace halvo
