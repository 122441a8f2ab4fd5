#include "design/terminal_view.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace halvo {

namespace {

// xterm's colours, for a theme that leaves the ANSI colours unset.
constexpr QRgb kXtermAnsi[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                 0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};

QColor paletteColor(const TerminalTheme& theme, int i) {
    if (i < 16) return theme.ansi[size_t(i)].isValid() ? theme.ansi[size_t(i)] : QColor(kXtermAnsi[i]);
    if (i < 232) {
        static constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
        i -= 16;
        return QColor(kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]);
    }
    const int g = 8 + 10 * (i - 232);
    return QColor(g, g, g);
}

QColor blend(const QColor& a, const QColor& b, double t) {
    return QColor::fromRgbF(float(a.redF() * (1 - t) + b.redF() * t),
                            float(a.greenF() * (1 - t) + b.greenF() * t),
                            float(a.blueF() * (1 - t) + b.blueF() * t));
}

int modifiersOf(Qt::KeyboardModifiers m) {
    int out = 0;
    if (m & Qt::ShiftModifier) out |= TerminalModifier::kShift;
    if (m & Qt::AltModifier) out |= TerminalModifier::kAlt;
    if (m & Qt::ControlModifier) out |= TerminalModifier::kCtrl;
    return out;
}

bool isWordChar(char32_t c) {
    return c != 0 && c != ' ' &&
           std::u32string_view(U"\t\"'`()[]{}<>|,;").find(c) == std::u32string_view::npos;
}

}  // namespace

TerminalView::TerminalView(TerminalModel* model, QWidget* parent)
    : QAbstractScrollArea(parent), _model(model), _controller(new TerminalController(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);  // its width must not change the columns
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(1);
    // The style draws only the thumb; the track shows the terminal's own background, not a
    // strip of the page's colour down the right of every terminal.
    verticalScrollBar()->setAutoFillBackground(true);
    paintScrollBarTrack();

    _frameTimer.setSingleShot(true);
    connect(&_frameTimer, &QTimer::timeout, this, [this] { frame(false); });
    _sinceFrame.start();
    _autoscroll.setInterval(kAutoscrollMs);
    connect(&_autoscroll, &QTimer::timeout, this, &TerminalView::autoscroll);
    _altShown = _model->altScreen();
    _model->takeDamage();  // the first paint covers everything
    _observer = _model->addObserver({.changed = [this] { scheduleFrame(); }});
    connect(_controller, &TerminalController::selectionChanged, viewport(), qOverload<>(&QWidget::update));
    connect(_controller, &TerminalController::highlightsChanged, viewport(), qOverload<>(&QWidget::update));
    setTextStyle(_style);
}

TerminalView::~TerminalView() {
    _model->removeObserver(_observer);
}

void TerminalView::setTheme(const TerminalTheme& theme) {
    _theme = theme;
    paintScrollBarTrack();
    viewport()->update();
}

void TerminalView::paintScrollBarTrack() {
    QScrollBar* bar = verticalScrollBar();
    QPalette palette = bar->palette();
    palette.setColor(bar->backgroundRole(), _theme.background);
    bar->setPalette(palette);
}

void TerminalView::setTextStyle(const TerminalTextStyle& style) {
    _style = style;
    for (int v = 0; v < 4; ++v) {
        QFont f;
        f.setFamilies(QStringList{style.fontFamily} + style.fontFamilyFallback);
        f.setPixelSize(std::max(1, int(std::lround(style.fontSize))));
        f.setStyleHint(QFont::Monospace);
        f.setBold(v & 1);
        f.setItalic(v & 2);
        f.setKerning(false);
        _fonts[v] = f;
        _glyphs[v].font = QRawFont::fromFont(f);
        _glyphs[v].ascii.fill(kUnknown);
        _glyphs[v].index.clear();
    }
    const QFontMetricsF metrics(_fonts[0]);
    _cellWidth = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('M')));
    _lineHeight = std::max(1, int(std::lround(style.fontSize * style.height)));
    _ascent = int(std::lround((_lineHeight - metrics.height()) / 2 + metrics.ascent()));
    fitModel();
    viewport()->update();
}

void TerminalView::setPadding(int padding) {
    _padding = std::max(0, padding);
    fitModel();
    viewport()->update();
}

void TerminalView::setFitsModel(bool fits) {
    _fits = fits;
    fitModel();
}

// --- size and scrolling ------------------------------------------------------------

void TerminalView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    fitModel();
}

void TerminalView::fitModel() {
    // Before the widget was ever sized its viewport has a made-up size: a model sized
    // by its owner must keep that size until then.
    if (!_fits || !(testAttribute(Qt::WA_Resized) || isVisible())) return;
    const int columns = std::max(1, int((viewport()->width() - 2 * _padding) / _cellWidth));
    const int rows = std::max(1, (viewport()->height() - 2 * _padding) / _lineHeight);
    _model->resize(columns, rows, int(columns * _cellWidth), rows * _lineHeight);
    updateScrollBar();
}

int TerminalView::topIndex() const {
    const int bottom = _model->scrollbackCount();
    if (_follow) return bottom;
    return int(std::clamp<int64_t>(_topLine - _model->firstLineNumber(), 0, bottom));
}

void TerminalView::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const QSignalBlocker block(bar);
    bar->setRange(0, _model->scrollbackCount());
    bar->setPageStep(_model->rows());
    bar->setValue(topIndex());
}

void TerminalView::scrollContentsBy(int, int) {
    const int value = verticalScrollBar()->value();
    _follow = value >= _model->scrollbackCount();
    _topLine = _model->firstLineNumber() + value;
    viewport()->update();
}

int TerminalView::scrollOffset() const {
    return topIndex() * _lineHeight;
}
int TerminalView::maxScrollOffset() const {
    return _model->scrollbackCount() * _lineHeight;
}
int TerminalView::viewportHeight() const {
    return viewport()->height();
}

void TerminalView::jumpTo(int offset) {
    verticalScrollBar()->setValue(std::clamp(offset / _lineHeight, 0, _model->scrollbackCount()));
}

// --- frames ------------------------------------------------------------------------

// After a quiet spell the change (an echo, most often) is drawn at once; while output
// keeps coming, frames follow one interval apart.
void TerminalView::scheduleFrame() {
    if (_frameTimer.isActive()) return;
    const qint64 since = _sinceFrame.elapsed();
    if (since >= kFrameMs)
        frame(true);
    else
        _frameTimer.start(int(kFrameMs - since));
}

void TerminalView::frame(bool now) {
    _sinceFrame.restart();
    const TerminalModel::Damage d = _model->takeDamage();
    // Positions count the lines of one screen: on the other one they mean other text.
    const bool switched = _model->altScreen() != _altShown;
    _altShown = _model->altScreen();
    // A drag whose first line is gone would select from whatever line follows it.
    if (switched || (_selecting && !_model->indexOf(_pressAt))) endDrag();
    const auto& sel = _controller->selection();
    if (switched || (d.all && sel && !_model->indexOf(sel->start) && !_model->indexOf(sel->end)))
        _controller->clearSelection();  // or both its ends left the buffer
    updateScrollBar();
    if (d.all || d.scrolled || (!_follow && d.dropped)) {
        viewport()->update();
        return;
    }
    const int shift = _model->scrollbackCount() - topIndex();  // screen row 0 is shown this far down
    // The changed cells alone; the text being composed reaches past the cursor's cells.
    const bool wholeRows = !_preedit.isEmpty();
    QRegion cells;
    for (int r = 0; r < int(d.rows.size()); ++r)
        if (d.rows[size_t(r)] && r + shift < _model->rows())
            cells += wholeRows ? rowRect(r + shift) : cellsRect(r + shift, d.columns[size_t(r)]);
    // The cursor shown or hidden where it stands.
    if (d.cursor && _model->cursorRow() + shift < _model->rows())
        cells += cellsRect(_model->cursorRow() + shift,
                           {uint16_t(_model->cursorColumn()), uint16_t(_model->cursorColumn() + 2)});
    paintRows(cells, now);
}

// Changed cells go to the screen in this pass when `now`, without waiting for the
// window's update request behind whatever else the loop has queued.
void TerminalView::paintRows(const QRegion& cells, bool now) {
    if (cells.isEmpty()) return;
    if (!now || !viewport()->isVisible()) {
        viewport()->update(cells);
        return;
    }
    // Straight into the window where nothing lies over the cells; what something covers
    // is repainted the usual way, with whatever lies over it.
    const QRegion direct = cells & uncoveredRegion(viewport());
    const QRect bounds = direct.boundingRect();
    if (!direct.isEmpty() &&
        _presenter.paintNow(viewport(), direct, [&](QPainter& p) { paintArea(p, bounds); })) {
        if (const QRegion rest = cells - direct; !rest.isEmpty()) viewport()->repaint(rest);
        return;
    }
    viewport()->repaint(cells);
}

// Columns [span.from, span.to) of a viewport row, a cell wider on each side for glyphs
// that reach into their neighbours (italics); the whole row where the span says so.
QRect TerminalView::cellsRect(int row, TerminalModel::ColumnSpan span) const {
    const QRect whole = rowRect(row);
    if (span.to == TerminalModel::ColumnSpan::kWholeRow || span.from >= span.to) return whole;
    const int columns = _model->columns();
    const int left = span.from <= 1 ? 0 : int(std::floor(_padding + (span.from - 1) * _cellWidth));
    const int right =
        span.to + 1 >= columns ? whole.right() + 1 : int(std::ceil(_padding + (span.to + 1) * _cellWidth));
    return right > left ? QRect(left, whole.top(), right - left, whole.height()) : whole;
}

QRect TerminalView::rowRect(int row) const {
    return QRect(0, _padding + row * _lineHeight, viewport()->width(), _lineHeight);
}

// --- painting ----------------------------------------------------------------------

QColor TerminalView::colorOf(uint32_t color, bool foreground) const {
    switch (TerminalColor::kind(color)) {
        case TerminalColor::kIndexed:
            return paletteColor(_theme, TerminalColor::index(color));
        case TerminalColor::kRgb:
            return QColor::fromRgb(color & 0xFFFFFF);
        default:
            return foreground != _model->reverseVideo() ? _theme.foreground : _theme.background;
    }
}

quint32 TerminalView::glyphFor(int variant, char32_t ch) {
    Glyphs& g = _glyphs[variant];
    if (ch < 128 && g.ascii[ch] != kUnknown) return g.ascii[ch];
    auto it = g.index.constFind(ch);
    if (it != g.index.constEnd()) return *it;
    const QList<quint32> found = g.font.glyphIndexesForString(QString::fromUcs4(&ch, 1));
    const quint32 glyph = found.size() == 1 ? found.front() : 0;
    if (ch < 128)
        g.ascii[ch] = glyph;
    else
        g.index.insert(ch, glyph);
    return glyph;
}

void TerminalView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    paintArea(p, event->rect());
}

void TerminalView::paintArea(QPainter& p, const QRect& area) {
    const QColor background = _model->reverseVideo() ? _theme.foreground : _theme.background;
    p.fillRect(area, background);

    const int top = topIndex();
    const int first = std::max(0, (area.top() - _padding) / _lineHeight);
    const int last = std::min(_model->rows() - 1, (area.bottom() - _padding) / _lineHeight);
    // The columns under the area, with a neighbour on each side whose glyph may reach in.
    const int columns = _model->columns();
    const int fromColumn = std::max(0, int(std::floor((area.left() - _padding) / _cellWidth)) - 1);
    const int toColumn = std::min(columns, int(std::ceil((area.right() + 1 - _padding) / _cellWidth)) + 1);
    for (int row = first; row <= last && top + row < _model->lineCount() && fromColumn < toColumn; ++row)
        paintLine(p, _model->line(top + row), top + row, _padding + row * _lineHeight, fromColumn, toColumn);

    // The block cursor (an outline without the focus), with the character in it.
    const int cursorRow = _model->scrollbackCount() + _model->cursorRow() - top;
    if (_model->cursorVisible() && cursorRow >= 0 && cursorRow < _model->rows() && !_readOnly) {
        const TerminalLine& line = _model->screenLine(_model->cursorRow());
        const TerminalCell cell = line.cellAt(_model->cursorColumn());
        const int width = cell.has(CellAttr::kWide) ? 2 : 1;
        const QRectF box(_padding + _model->cursorColumn() * _cellWidth, _padding + cursorRow * _lineHeight,
                         _cellWidth * width, _lineHeight);
        if (hasFocus()) {
            p.fillRect(box, _theme.cursor);
            if (cell.ch() > ' ') {
                const int variant =
                    (cell.has(CellAttr::kBold) ? 1 : 0) | (cell.has(CellAttr::kItalic) ? 2 : 0);
                p.setFont(_fonts[variant]);
                p.setPen(background);
                std::u32string text(1, cell.ch());
                if (const std::u32string* marks = line.marksAt(_model->cursorColumn())) text += *marks;
                p.drawText(QPointF(box.left(), box.top() + _ascent),
                           QString::fromUcs4(text.data(), qsizetype(text.size())));
            }
        } else {
            p.setPen(_theme.cursor);
            p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        }
    }

    if (!_preedit.isEmpty() && cursorRow >= 0 && cursorRow < _model->rows()) {
        const QPointF at(_padding + _model->cursorColumn() * _cellWidth, _padding + cursorRow * _lineHeight);
        const QFontMetricsF metrics(_fonts[0]);
        const QRectF box(at, QSizeF(metrics.horizontalAdvance(_preedit), _lineHeight));
        p.fillRect(box, background);
        p.setFont(_fonts[0]);
        p.setPen(_theme.foreground);
        p.drawText(QPointF(at.x(), at.y() + _ascent), _preedit);
        p.drawLine(QPointF(box.left(), box.bottom() - 1), QPointF(box.right(), box.bottom() - 1));
    }
}

void TerminalView::paintLine(QPainter& p, const TerminalLine& line, int index, double y, int fromColumn,
                             int toColumn) {
    const int64_t number = _model->firstLineNumber() + index;
    const QColor background = _model->reverseVideo() ? _theme.foreground : _theme.background;

    std::vector<const TerminalHighlight*> highlights;
    for (const auto& h : _controller->highlights()) {
        const TerminalRange r = h->range.ordered();
        if (r.start.line <= number && number <= r.end.line) highlights.push_back(h.get());
    }
    auto highlightAt = [&](int col) -> const TerminalHighlight* {
        for (auto it = highlights.rbegin(); it != highlights.rend(); ++it)
            if ((*it)->range.contains(number, col)) return *it;
        return nullptr;
    };

    // Runs of cells with equal pens: colours are worked out once per run. The cells
    // past the stored ones are blanks on the line's fill.
    _runs.clear();
    const int stored = std::min<int>(int(line.cells.size()), toColumn);
    const TerminalCell blank = TerminalCell::blank(line.fill);
    auto closeRun = [&](int start, int end, const TerminalCell& cell, const TerminalHighlight* h) {
        const uint32_t attrs = cell.attrs() & CellAttr::kPenMask;
        QColor ink = colorOf(cell.fg, true), paper = colorOf(cell.bg, false);
        if (attrs & CellAttr::kReverse) std::swap(ink, paper);
        if (attrs & CellAttr::kFaint) ink = blend(ink, paper, 0.5);
        if (h) {
            paper = h->color;
            if (_theme.searchHitForeground.isValid()) ink = _theme.searchHitForeground;
        }
        _runs.push_back({start, end, attrs, ink, paper, (cell.fg & TerminalColor::kConceal) != 0});
    };
    // A double-width character whose second half starts the range is painted whole.
    int start = fromColumn;
    if (start > 0 && start < stored && line.cells[size_t(start)].has(CellAttr::kWideTail)) --start;
    const TerminalHighlight* runHighlight = highlights.empty() ? nullptr : highlightAt(start);
    for (int col = start + 1; col <= toColumn; ++col) {
        const TerminalCell& first = start < stored ? line.cells[size_t(start)] : blank;
        if (col < toColumn) {
            const TerminalCell& cell = col < stored ? line.cells[size_t(col)] : blank;
            const TerminalHighlight* h = highlights.empty() ? nullptr : highlightAt(col);
            if (((cell.code ^ first.code) >> TerminalCell::kCharBits & CellAttr::kPenMask) == 0 &&
                cell.fg == first.fg && cell.bg == first.bg && h == runHighlight)
                continue;
            closeRun(start, col, first, runHighlight);
            runHighlight = h;
        } else {
            closeRun(start, col, first, runHighlight);
        }
        start = col;
    }

    // Backgrounds: one fill for neighbouring runs of one colour.
    for (size_t i = 0; i < _runs.size();) {
        size_t j = i + 1;
        while (j < _runs.size() && _runs[j].paper == _runs[i].paper) ++j;
        if (_runs[i].paper != background)
            p.fillRect(QRectF(_padding + _runs[i].start * _cellWidth, y,
                              (_runs[j - 1].end - _runs[i].start) * _cellWidth, _lineHeight),
                       _runs[i].paper);
        i = j;
    }

    if (const auto& sel = _controller->selection()) {
        const TerminalRange r = sel->ordered();
        if (r.start.line <= number && number <= r.end.line && r.start != r.end) {
            const int from = r.start.line == number ? r.start.column : 0;
            const int to = r.end.line == number ? std::min(r.end.column, toColumn) : toColumn;
            if (to > from)
                p.fillRect(QRectF(_padding + from * _cellWidth, y, (to - from) * _cellWidth, _lineHeight),
                           _theme.selection);
        }
    }

    for (const Run& run : _runs)
        if (run.start < stored ||
            (run.attrs & (CellAttr::kUnderline | CellAttr::kDoubleUnderline | CellAttr::kStrike)))
            paintText(p, line, run, y);
    flushGlyphs(p);
}

// The characters of one run join the glyph run being gathered while its font and ink
// stay the same; what the font lacks (and characters with combining marks) is drawn
// with font fallback. Lines under or through the text are drawn once for the run.
void TerminalView::paintText(QPainter& p, const TerminalLine& line, const Run& run, double y) {
    if (run.concealed) return;  // drawn invisible, still copied as text
    const int variant = ((run.attrs & CellAttr::kBold) ? 1 : 0) | ((run.attrs & CellAttr::kItalic) ? 2 : 0);
    const double baseline = y + _ascent;
    Glyphs& g = _glyphs[variant];
    int end = run.end;  // past a wide character that the run cuts in two
    const int stored = std::min<int>(int(line.cells.size()), run.end);
    for (int col = run.start; col < stored; ++col) {
        const TerminalCell& cell = line.cells[size_t(col)];
        const char32_t ch = cell.ch();
        if (ch <= ' ') continue;
        const uint32_t attrs = cell.attrs();
        if (attrs & CellAttr::kWideTail) continue;
        if (attrs & CellAttr::kWide) end = std::max(end, col + 2);
        const double x = _padding + col * _cellWidth;
        quint32 glyph = 0;
        if (!(attrs & CellAttr::kCombined)) {
            glyph = ch < 128 ? g.ascii[ch] : kUnknown;
            if (glyph == kUnknown) glyph = glyphFor(variant, ch);
        }
        if (glyph) {
            if (!_glyphIndexes.empty() && (variant != _glyphVariant || run.ink != _glyphInk)) flushGlyphs(p);
            _glyphVariant = variant;
            _glyphInk = run.ink;
            _glyphIndexes.push_back(glyph);
            _glyphPositions.emplace_back(x, baseline);
        } else {
            std::u32string text(1, ch);
            if (const std::u32string* marks = line.marksAt(col)) text += *marks;
            p.setFont(_fonts[variant]);
            p.setPen(run.ink);
            p.drawText(QPointF(x, baseline), QString::fromUcs4(text.data(), qsizetype(text.size())));
        }
    }
    if (run.attrs & (CellAttr::kUnderline | CellAttr::kDoubleUnderline | CellAttr::kStrike)) {
        // One-pixel fills where a cosmetic line would fall: the same pixels, without the stroker.
        const double left = _padding + run.start * _cellWidth, width = (end - run.start) * _cellWidth;
        auto rule = [&](double at) { p.fillRect(QRectF(left, std::floor(at), width, 1), run.ink); };
        if (run.attrs & (CellAttr::kUnderline | CellAttr::kDoubleUnderline)) rule(baseline + 2.5);
        if (run.attrs & CellAttr::kDoubleUnderline) rule(baseline + 4.5);
        if (run.attrs & CellAttr::kStrike) rule(baseline - _ascent * 0.3);
    }
}

void TerminalView::flushGlyphs(QPainter& p) {
    if (_glyphIndexes.empty()) return;
    QGlyphRun run;
    run.setRawFont(_glyphs[_glyphVariant].font);
    run.setRawData(_glyphIndexes.data(), _glyphPositions.data(), int(_glyphIndexes.size()));
    p.setPen(_glyphInk);
    p.drawGlyphRun(QPointF(0, 0), run);
    _glyphIndexes.clear();
    _glyphPositions.clear();
}

// --- input -------------------------------------------------------------------------

void TerminalView::sendKeyFeedback() {
    // Typing brings the view back to the prompt.
    if (!_follow) {
        _follow = true;
        updateScrollBar();
        viewport()->update();
    }
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    if (_readOnly) return QAbstractScrollArea::keyPressEvent(event);
    const Qt::KeyboardModifiers qm = event->modifiers();
    const int mods = modifiersOf(qm);
    const int key = event->key();

    if ((qm & Qt::ShiftModifier) && (key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(bar->value() + (key == Qt::Key_PageUp ? -1 : 1) * std::max(1, _model->rows() - 1));
        return;
    }

    std::optional<TerminalKey> special;
    int function = 0;
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            special = TerminalKey::enter;
            break;
        case Qt::Key_Tab:
            special = TerminalKey::tab;
            break;
        case Qt::Key_Backtab:
            special = TerminalKey::tab;
            break;
        case Qt::Key_Backspace:
            special = TerminalKey::backspace;
            break;
        case Qt::Key_Escape:
            special = TerminalKey::escape;
            break;
        case Qt::Key_Up:
            special = TerminalKey::up;
            break;
        case Qt::Key_Down:
            special = TerminalKey::down;
            break;
        case Qt::Key_Left:
            special = TerminalKey::left;
            break;
        case Qt::Key_Right:
            special = TerminalKey::right;
            break;
        case Qt::Key_Insert:
            special = TerminalKey::insert;
            break;
        case Qt::Key_Delete:
            special = TerminalKey::del;
            break;
        case Qt::Key_Home:
            special = TerminalKey::home;
            break;
        case Qt::Key_End:
            special = TerminalKey::end;
            break;
        case Qt::Key_PageUp:
            special = TerminalKey::pageUp;
            break;
        case Qt::Key_PageDown:
            special = TerminalKey::pageDown;
            break;
        default:
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
                special = TerminalKey::function;
                function = key - Qt::Key_F1 + 1;
            }
    }
    if (special) {
        _model->typeKey(*special, key == Qt::Key_Backtab ? (mods | TerminalModifier::kShift) : mods,
                        function);
        sendKeyFeedback();
        return;
    }

    if (mods & TerminalModifier::kCtrl) {
        // Qt's text for Ctrl combinations differs between platforms: go by the key.
        char32_t c = 0;
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            c = char32_t('a' + (key - Qt::Key_A));
        else if (key >= Qt::Key_Space && key <= Qt::Key_AsciiTilde)
            c = char32_t(key);
        if (c) {
            _model->typeChar(c, mods);
            sendKeyFeedback();
            return;
        }
    }
    const QString text = event->text();
    if (text.isEmpty()) return QAbstractScrollArea::keyPressEvent(event);
    for (char32_t c : text.toUcs4()) {
        if (c < 0x20 || c == 0x7F) continue;  // produced by modifiers already handled above
        _model->typeChar(c, mods & ~TerminalModifier::kShift);
    }
    sendKeyFeedback();
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    if (!_readOnly && !event->commitString().isEmpty()) {
        _model->typeText(event->commitString().toStdString());
        sendKeyFeedback();
    }
    _preedit = event->preeditString();
    viewport()->update();
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
        case Qt::ImEnabled:
            return !_readOnly;
        case Qt::ImCursorRectangle: {
            const int row = _model->scrollbackCount() + _model->cursorRow() - topIndex();
            return QRect(int(_padding + _model->cursorColumn() * _cellWidth), _padding + row * _lineHeight,
                         int(_cellWidth), _lineHeight);
        }
        case Qt::ImFont:
            return _fonts[0];
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

TerminalPosition TerminalView::positionAt(QPoint point, bool edge) const {
    const double x = (point.x() - _padding) / _cellWidth;
    const int column = std::clamp(int(edge ? std::lround(x) : std::floor(x)), 0, _model->columns());
    const int row = std::clamp((point.y() - _padding) / _lineHeight, 0, _model->rows() - 1);
    return _model->anchor(std::min(topIndex() + row, _model->lineCount() - 1), column);
}

bool TerminalView::reportsMouse(const QMouseEvent* e) const {
    return !_readOnly && _model->mouseMode() != TerminalMouseMode::none &&
           !(e->modifiers() & Qt::ShiftModifier);
}

void TerminalView::moveMouseTo(QPoint point, int modifiers) {
    const TerminalPosition cell = positionAt(point, false);
    _model->mouseMove(int(cell.line - _model->firstLineNumber()) - _model->scrollbackCount(), cell.column,
                      modifiers);
}

static int buttonOf(Qt::MouseButton b) {
    return b == Qt::LeftButton ? 1 : b == Qt::MiddleButton ? 2 : b == Qt::RightButton ? 3 : 0;
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::RightButton && !reportsMouse(event)) {
        Q_EMIT contextMenuRequested(event->globalPosition().toPoint());
        return;
    }
    if (reportsMouse(event)) {
        moveMouseTo(at, modifiersOf(event->modifiers()));
        _model->mouseButton(buttonOf(event->button()), true, modifiersOf(event->modifiers()));
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    // A third click soon after a double click, in the same place, selects lines.
    const bool third = _doubleClicked.isValid() &&
                       _doubleClicked.elapsed() <= QApplication::doubleClickInterval() &&
                       (at - _doubleClickAt).manhattanLength() <= QApplication::startDragDistance();
    _doubleClicked.invalidate();
    startDrag(at, third ? SelectionUnit::line : SelectionUnit::character);
}

void TerminalView::startDrag(QPoint at, SelectionUnit unit) {
    _unit = unit;
    _selecting = true;
    _pressAt = positionAt(at, unit == SelectionUnit::character);
    _dragAt = at;
    extendSelection();
}

// A drag that began as a selection stays one, even if the program asks for mouse
// reports before the button comes up.
void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    if (_selecting) {
        _dragAt = event->position().toPoint();
        extendSelection();
        if (autoscrollStep() == 0)
            _autoscroll.stop();
        else if (!_autoscroll.isActive())
            _autoscroll.start();
    } else if (reportsMouse(event)) {
        if (_model->mouseMode() == TerminalMouseMode::move || event->buttons() != Qt::NoButton)
            moveMouseTo(event->position().toPoint(), modifiersOf(event->modifiers()));
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (_selecting && event->button() == Qt::LeftButton)
        endDrag();
    else if (reportsMouse(event))
        _model->mouseButton(buttonOf(event->button()), false, modifiersOf(event->modifiers()));
    if (event->button() == Qt::LeftButton) Q_EMIT tapped();
}

// Past an edge, the end is on the edge's line under the pointer's column. By words or
// lines, the unit pressed stays whole whichever way the pointer goes.
void TerminalView::extendSelection() {
    const TerminalPosition now = positionAt(_dragAt, _unit == SelectionUnit::character);
    const bool back = now < _pressAt;
    const TerminalPosition from = snap(_pressAt, back), to = snap(now, !back);
    if (from == to)
        _controller->clearSelection();
    else
        _controller->setSelection({from, to});
}

// The start or end of the unit holding the cell at `p`. A cell that is not part of a
// word is a unit of its own.
TerminalPosition TerminalView::snap(TerminalPosition p, bool toEnd) const {
    const std::optional<int> index = _model->indexOf(p);
    if (_unit == SelectionUnit::character || !index) return p;
    int i = *index;
    if (_unit == SelectionUnit::line) {
        // The rows of a wrapped line are one line of text.
        if (!toEnd) {
            while (i > 0 && _model->line(i - 1).wrapped) --i;
            return _model->anchor(i, 0);
        }
        while (i + 1 < _model->lineCount() && _model->line(i).wrapped) ++i;
        return _model->anchor(i, _model->columns());
    }
    const TerminalLine& line = _model->line(i);
    // The second half of a wide character belongs to the word of its first half.
    auto inWord = [&](int column) {
        const TerminalCell cell = line.cellAt(column);
        return cell.has(CellAttr::kWideTail) || isWordChar(cell.ch());
    };
    int column = std::min(p.column, _model->columns() - 1);  // past the right edge: the last cell
    if (!inWord(column)) return {p.line, toEnd ? column + 1 : column};
    if (toEnd)
        while (column < _model->columns() && inWord(column)) ++column;
    else
        while (column > 0 && inWord(column - 1)) --column;
    return {p.line, column};
}

// Lines to scroll on each tick: none inside the viewport, more the farther the pointer
// is past its top (negative) or bottom edge, at most a screen.
int TerminalView::autoscrollStep() const {
    const int above = -_dragAt.y();
    const int below = _dragAt.y() - (viewport()->height() - 1);
    const int past = std::max(above, below);
    if (past <= 0) return 0;
    const int lines = std::min(1 + past / _lineHeight, _model->rows());
    return above > 0 ? -lines : lines;
}

void TerminalView::autoscroll() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->value() + autoscrollStep());
    extendSelection();
}

void TerminalView::endDrag() {
    _selecting = false;
    _autoscroll.stop();
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || reportsMouse(event)) return mousePressEvent(event);
    _doubleClicked.start();
    _doubleClickAt = event->position().toPoint();
    startDrag(_doubleClickAt, SelectionUnit::word);
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 40;  // three lines per notch
    if (steps == 0 || _readOnly) return QAbstractScrollArea::wheelEvent(event);
    if (_model->mouseMode() != TerminalMouseMode::none && !(event->modifiers() & Qt::ShiftModifier)) {
        moveMouseTo(event->position().toPoint(), 0);
        for (int i = 0; i < std::abs(steps); ++i) _model->mouseButton(steps > 0 ? 4 : 5, true, 0);
        return;
    }
    if (_model->altScreen()) {
        // Full-screen programs have no scrollback: the wheel moves through them by lines.
        for (int i = 0; i < std::abs(steps); ++i)
            _model->typeKey(steps > 0 ? TerminalKey::up : TerminalKey::down, 0);
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    _model->setFocused(true);
    viewport()->update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    _model->setFocused(false);
    viewport()->update();
}

}  // namespace halvo
