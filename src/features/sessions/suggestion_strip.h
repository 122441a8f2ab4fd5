#pragma once
// The strip under a terminal of completions from command history: a chip per command
// that begins with the typed line, chosen with the pointer or the keyboard. Its room
// stays while suggestions are on, chips or not.
#include "core/state/provider.h"
#include "features/sessions/edged_bar.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QScrollArea;

namespace halvo {

class CurrentLine;
class TerminalView;

class SuggestionStrip : public EdgedBar {
    Q_OBJECT
  public:
    // `view` is the terminal the chips complete: it follows them in the focus order and
    // takes the keys back after a choice.
    SuggestionStrip(ProviderContainer& container, std::string sessionId, std::optional<std::string> hostId,
                    TerminalView* view, QWidget* parent);

    // The dead terminal behind the lost-connection card suggests nothing.
    void setInert(bool inert);
    // Shows the chips for the line typed now, keeping them when they are the same.
    void render();
    // What the chips sit in: keys a chip leaves pass through it.
    QWidget* chipArea() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void _complete(const std::string& typed, const std::string& command);

    ProviderContainer& _container;
    std::string _sessionId;
    std::optional<std::string> _hostId;
    std::shared_ptr<CurrentLine> _line;
    TerminalView* _view;
    bool _inert = false;

    QWidget* _suggestions = nullptr;
    QScrollArea* _chipScroll = nullptr;
    QWidget* _chips = nullptr;
    QHBoxLayout* _chipRow = nullptr;
    // What the chips show now: the typed line and the commands.
    std::string _chipsTyped;
    std::vector<std::string> _chipsShown;
};

}  // namespace halvo
