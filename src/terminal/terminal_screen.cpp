#include "terminal/terminal_screen.h"

#include <climits>
#include <utility>

namespace halvo {

TerminalScreen::TerminalScreen(int columns, int rows, int maxLines)
    : _columns(columns), _rows(rows), _maxLines(std::max(maxLines, rows)) {
    _primary.ring.resize(size_t(_maxLines));
    _primary.count = size_t(_rows);
    _alt.ring.resize(size_t(_rows));
    _alt.count = size_t(_rows);
    _damage.rows.assign(size_t(_rows), 0);
    _damage.columns.assign(size_t(_rows), {});
    _damage.all = true;
}

void TerminalScreen::clearScrollback() {
    _expanded.clear();
    const size_t gone = _primary.dropAllBut(size_t(_rows));
    if (_active == &_primary) {
        _damage.dropped += int64_t(gone);
        _damage.all = true;
    }
}

void TerminalScreen::pushLine(uint32_t bg) {
    if (_active->push(bg, _columns)) ++_damage.dropped;
}

void TerminalScreen::scrollUp(int top, int bottom, int n, bool intoScrollback, uint32_t bg) {
    n = std::min(n, bottom - top);
    if (intoScrollback) {
        for (int i = 0; i < n; ++i) pushLine(bg);
        // Under a region that ends above the bottom, the lines below it stay: they move
        // back down over the new blank lines, which end up at the region's bottom.
        for (int r = _rows - 1; r >= bottom; --r) std::swap(row(r), row(r - n));
        if (_active == &_primary) {
            _damage.scrolled += n;
            packHistory(scrollbackCount() - n, n, bottom - n);
        }
        _damage.all = true;
        return;
    }
    for (int r = top; r < bottom - n; ++r) std::swap(row(r), row(r + n));
    for (int r = bottom - n; r < bottom; ++r) row(r).clear(bg);
    for (int r = top; r < bottom; ++r) markRow(r);
}

void TerminalScreen::packHistory(int index, int count, int blank) {
    if (!_compactHistory) return;
    for (int k = std::max(0, -index); k < count; ++k) {
        TerminalLine& l = _primary.at(size_t(index + k));
        TerminalCells cells;
        if (l.packed || !packHistoryLine(l, &cells, &_primary.packing)) continue;
        // The new blank line takes the memory, so that output does not allocate per line.
        if (blank >= 0) {
            TerminalLine& b = row(blank + k);
            if (b.cells.capacity() < cells.capacity() && b.cells.empty()) {
                cells.clear();
                b.cells = std::move(cells);
            }
        }
    }
}

void TerminalScreen::scrollDown(int top, int bottom, int n, uint32_t bg) {
    n = std::min(n, bottom - top);
    for (int r = bottom - 1; r >= top + n; --r) std::swap(row(r), row(r - n));
    for (int r = top; r < top + n; ++r) row(r).clear(bg);
    for (int r = top; r < bottom; ++r) markRow(r);
}

void TerminalScreen::shiftCells(int top, int bottom, int left, int right, int down, int rightward,
                                uint32_t bg) {
    // A part of the width (insert or delete characters, left and right margins):
    // move the cells through a copy and blank what was uncovered. A double-width
    // character across either edge is cleared whole first.
    for (int r = top; r < bottom; ++r) {
        TerminalLine& l = row(r);
        for (const int edge : {left, right}) {
            if (size_t(edge) < l.cells.size() && edge > 0 && l.cells[size_t(edge)].has(CellAttr::kWideTail)) {
                l.cells[size_t(edge - 1)] = TerminalCell::blank(l.cells[size_t(edge - 1)].bg);
                l.cells[size_t(edge)] = TerminalCell::blank(l.cells[size_t(edge)].bg);
            }
        }
    }
    const int w = right - left, h = bottom - top;
    std::vector<TerminalCell> copy(size_t(w * h));
    // Combining marks travel with their cells: (row in the rectangle, column in it).
    std::vector<std::pair<int, TerminalLine::Marks>> movedMarks;
    for (int r = 0; r < h; ++r) {
        TerminalLine& l = row(top + r);
        for (int c = 0; c < w; ++c) copy[size_t(r * w + c)] = l.cellAt(left + c);
        if (l.marks) {
            std::erase_if(*l.marks, [&](TerminalLine::Marks& m) {
                if (m.column < left || m.column >= right) return false;
                movedMarks.push_back({r, {m.column - left, std::move(m.chars)}});
                return true;
            });
        }
    }
    for (int r = 0; r < h; ++r) {
        TerminalLine& l = row(top + r);
        l.extend(size_t(right), size_t(_columns));
        for (int c = 0; c < w; ++c) {
            const int sr = r + down, sc = c + rightward;
            l.cells[size_t(left + c)] =
                sr >= 0 && sr < h && sc >= 0 && sc < w ? copy[size_t(sr * w + sc)] : TerminalCell::blank(bg);
        }
    }
    for (auto& [r, m] : movedMarks) {
        const int dr = r - down, dc = m.column - rightward;
        if (dr < 0 || dr >= h || dc < 0 || dc >= w) continue;
        TerminalLine& l = row(top + dr);
        if (l.cells[size_t(left + dc)].has(CellAttr::kCombined)) l.setMarks(left + dc, std::move(m.chars));
    }
    for (int r = 0; r < h; ++r) {
        TerminalLine& l = row(top + r);
        // A double-width character cut at either edge loses its other half.
        if (l.cells[size_t(left)].has(CellAttr::kWideTail)) l.cells[size_t(left)] = TerminalCell::blank(bg);
        if (l.cells[size_t(right - 1)].has(CellAttr::kWide))
            l.cells[size_t(right - 1)] = TerminalCell::blank(bg);
        markRow(top + r);
    }
}

void TerminalScreen::moveRect(int dTop, int dBottom, int dLeft, int dRight, int sTop, int sLeft) {
    const int h = dBottom - dTop, w = dRight - dLeft;
    if (h <= 0 || w <= 0) return;
    std::vector<TerminalCell> copy(size_t(w * h));
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) copy[size_t(r * w + c)] = row(sTop + r).cellAt(sLeft + c);
    for (int r = 0; r < h; ++r) {
        TerminalLine& l = row(dTop + r);
        l.extend(size_t(dRight), size_t(_columns));
        std::copy_n(copy.begin() + r * w, w, l.cells.begin() + dLeft);
        markRow(dTop + r);
    }
}

void TerminalScreen::eraseCells(TerminalLine& l, int from, int to, uint32_t bg) {
    if (to >= _columns) {
        if (from <= 0) {
            l.clear(bg);
            return;
        }
        const size_t f = size_t(from);
        if (l.cells.size() > f) {
            if (l.cells[f].has(CellAttr::kWideTail)) l.cells[f - 1] = TerminalCell::blank(bg);
            l.cells.resize(f);
        } else {
            l.extend(f, size_t(_columns));
        }
        l.fill = bg;
        l.wrapped = false;
        return;
    }
    l.extend(size_t(to), size_t(_columns));
    if (from > 0 && l.cells[size_t(from)].has(CellAttr::kWideTail))
        l.cells[size_t(from - 1)] = TerminalCell::blank(bg);
    if (size_t(to) < l.cells.size() && l.cells[size_t(to)].has(CellAttr::kWideTail))
        l.cells[size_t(to)] = TerminalCell::blank(bg);
    std::fill(l.cells.begin() + from, l.cells.begin() + to, TerminalCell::blank(bg));
}

void TerminalScreen::erase(int top, int bottom, int left, int right, uint32_t bg) {
    top = std::max(top, 0);
    bottom = std::min(bottom, _rows);
    left = std::max(left, 0);
    // libvterm 0.1.4 erases from the cursor to the middle of a double-width line even
    // when the cursor is past it (ECH after ESC # 6).
    if (left >= right) return;
    for (int r = top; r < bottom; ++r) {
        eraseCells(row(r), left, right, bg);
        markRow(r);
    }
}

void TerminalScreen::resize(int newRows, int newColumns, int* deltaRow, int* keptCursorRow) {
    const int oldRows = _rows;
    _expanded.clear();
    _primary.linearize();
    _alt.linearize();
    const bool alt = altScreen();
    TerminalBuffer& p = _primary;
    if (newRows > _maxLines) {
        _maxLines = newRows;
        p.ring.resize(size_t(_maxLines));
    }

    // The primary screen's cursor: the one kept for it while the alternate screen shows.
    const bool kept = alt && keptCursorRow;
    if (newRows < oldRows) {
        int excess = oldRows - newRows;
        if (!alt || kept) {
            // Lines under the cursor go first, so the cursor keeps its line; only what
            // is still too much scrolls into the scrollback.
            const int cursor = kept ? std::clamp(*keptCursorRow, 0, oldRows - 1) : _cursorRow;
            const int below = std::min(excess, oldRows - 1 - cursor);
            for (int i = 0; i < below; ++i) p.ring[--p.count] = TerminalLine{};
            if (kept)
                *keptCursorRow = cursor - (excess - below);
            else
                *deltaRow = -(excess - below);
        }
    } else if (newRows > oldRows) {
        const int add = newRows - oldRows;
        const int pull = std::min<int>(add, int(p.count) - oldRows);  // lines back from the scrollback
        if (!alt) *deltaRow = pull;
        if (kept) *keptCursorRow += pull;
        size_t grow = size_t(add - pull);
        if (p.count + grow > p.ring.size()) {
            const size_t gone = p.count + grow - p.ring.size();
            std::rotate(p.ring.begin(), p.ring.begin() + ptrdiff_t(gone),
                        p.ring.begin() + ptrdiff_t(p.count));
            p.count -= gone;
            p.dropped += int64_t(gone);
        }
        for (size_t i = 0; i < grow; ++i) p.ring[p.count++].clear(TerminalColor::kDefault);
        // The lines pulled back onto the screen are cells again.
        for (int i = 0; i < pull; ++i)
            unpackHistoryLineInPlace(p.ring[p.count - size_t(newRows) + size_t(i)]);
    }
    _alt.ring.resize(size_t(newRows));
    _alt.count = size_t(newRows);

    // Lines keep their cells past a narrower right margin, unseen, so that widening the
    // screen again shows them (text is not re-wrapped); erasing to the end of a line
    // takes them too.
    _rows = newRows;
    _columns = newColumns;
    // Lines the screen let go of on shrinking are packed as any others leaving it.
    const int history = int(p.count) - newRows;
    int left = 0;
    while (left < history && !p.ring[size_t(history - 1 - left)].packed) ++left;
    if (left > 0) packHistory(history - left, left, -1);
    _cursorRow = std::clamp(_cursorRow + *deltaRow, 0, _rows - 1);
    _cursorColumn = std::clamp(_cursorColumn, 0, _columns - 1);
    _damage.rows.assign(size_t(_rows), 0);
    _damage.columns.assign(size_t(_rows), {});
    _damage.all = true;
}

std::string TerminalScreen::lineText(int index) const {
    if (index < 0 || index >= lineCount()) return {};
    return cellsText(line(index), 0, _columns, true);
}

std::optional<int> TerminalScreen::indexOf(TerminalPosition p) const {
    const int64_t i = p.line - _active->dropped;
    if (i < 0 || i >= int64_t(_active->count)) return std::nullopt;
    return int(i);
}

std::string TerminalScreen::textBetween(TerminalPosition from, TerminalPosition to) const {
    if (to < from) std::swap(from, to);
    const int64_t first = _active->dropped, last = first + int64_t(_active->count) - 1;
    if (to.line < first || from.line > last) return {};
    if (from.line < first) from = {first, 0};
    if (to.line > last) to = {last, INT_MAX};
    std::string out;
    for (int64_t n = from.line; n <= to.line; ++n) {
        const TerminalLine& l = line(int(n - first));
        const bool lastLine = n == to.line;
        const bool joins = l.wrapped && !lastLine;
        out += cellsText(l, n == from.line ? from.column : 0,
                         lastLine ? std::min(to.column, _columns) : _columns, !joins);
        if (!lastLine && !l.wrapped) out.push_back('\n');
    }
    return out;
}

}  // namespace halvo
