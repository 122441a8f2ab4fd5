/*
 * Keeps the view's selection and its list of highlights, and emits selectionChanged or
 * highlightsChanged only when one of them really changes. The controller owns every highlight it
 * creates. A highlight's dispose calls back into remove, which erases the highlight and so frees
 * it.
 */
#include "terminal/terminal_controller.h"

#include <algorithm>

namespace halvo {

void TerminalHighlight::dispose() {
    // This destroys the highlight itself, so nothing may touch this object after the call.
    _owner->remove(this);
}

TerminalController::~TerminalController() = default;

void TerminalController::setSelection(TerminalRange range) {
    if (_selection == range) return;
    _selection = range;
    Q_EMIT selectionChanged();
}

void TerminalController::clearSelection() {
    if (!_selection) return;
    _selection.reset();
    Q_EMIT selectionChanged();
}

std::string TerminalController::selectedText(const TerminalModel& model) const {
    if (!_selection || _selection->start == _selection->end) return {};
    return model.textBetween(_selection->start, _selection->end);
}

TerminalHighlight* TerminalController::highlight(TerminalPosition start, TerminalPosition end, QColor color) {
    _highlights.push_back(
        std::unique_ptr<TerminalHighlight>(new TerminalHighlight(this, {start, end}, color)));
    Q_EMIT highlightsChanged();
    // The pointer stays valid until dispose, clearHighlights or the controller's destruction.
    return _highlights.back().get();
}

void TerminalController::clearHighlights() {
    if (_highlights.empty()) return;
    _highlights.clear();
    Q_EMIT highlightsChanged();
}

void TerminalController::remove(TerminalHighlight* h) {
    auto it =
        std::find_if(_highlights.begin(), _highlights.end(), [h](const auto& p) { return p.get() == h; });
    // A pointer that is not in the list is ignored, and no signal is emitted.
    if (it == _highlights.end()) return;
    _highlights.erase(it);
    Q_EMIT highlightsChanged();
}

}  // namespace halvo
