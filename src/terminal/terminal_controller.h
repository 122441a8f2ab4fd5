#pragma once
// The view's selection and highlighted ranges, kept as positions that stay on their
// lines while output scrolls (see TerminalPosition).
#include "terminal/terminal_model.h"

#include <QColor>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace halvo {

struct TerminalRange {
    TerminalPosition start;  // inclusive
    TerminalPosition end;    // exclusive

    TerminalRange ordered() const { return end < start ? TerminalRange{end, start} : *this; }
    bool contains(int64_t line, int column) const {
        const TerminalRange r = ordered();
        const TerminalPosition p{line, column};
        return !(p < r.start) && p < r.end;
    }
    friend bool operator==(const TerminalRange&, const TerminalRange&) = default;
};

class TerminalController;

// A highlighted range; `dispose` removes it (and frees it).
class TerminalHighlight {
  public:
    TerminalRange range;
    QColor color;
    void dispose();

  private:
    friend class TerminalController;
    TerminalHighlight(TerminalController* owner, TerminalRange r, QColor c)
        : range(r), color(c), _owner(owner) {}
    TerminalController* _owner;
};

class TerminalController : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~TerminalController() override;

    const std::optional<TerminalRange>& selection() const { return _selection; }
    void setSelection(TerminalRange range);
    void clearSelection();
    // The selected text of `model`, or empty.
    std::string selectedText(const TerminalModel& model) const;

    TerminalHighlight* highlight(TerminalPosition start, TerminalPosition end, QColor color);
    const std::vector<std::unique_ptr<TerminalHighlight>>& highlights() const { return _highlights; }
    void clearHighlights();

  Q_SIGNALS:
    void selectionChanged();
    void highlightsChanged();

  private:
    friend class TerminalHighlight;
    void remove(TerminalHighlight* h);

    std::optional<TerminalRange> _selection;
    std::vector<std::unique_ptr<TerminalHighlight>> _highlights;
};

}  // namespace halvo
