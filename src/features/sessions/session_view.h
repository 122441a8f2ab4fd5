#pragma once
// One session in its pane, in the view that fits its phase: progress while connecting,
// the host-key or sign-in question, the terminal once connected, the failure view, or
// the lost-connection card over the dead terminal. A framed view (one of split panes)
// draws a focus outline when it is the tab's active pane.
#include "core/state/provider.h"
#include "features/sessions/session_state.h"
#include "features/sessions/terminal_pane.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace halvo {

class HTextField;

class SessionView : public QWidget {
    Q_OBJECT
  public:
    SessionView(ProviderContainer& container, std::string sessionId, QWidget* parent = nullptr);

    const std::string& sessionId() const { return _id; }
    void render(const SessionState& session, bool active, bool framed);
    bool isFramed() const { return _framed; }
    bool isActive() const { return _active; }
    // What the view shows now: "connecting", "hostKey", "prompt", "terminal", "failed" or "lost".
    const QString& shown() const { return _shown; }
    TerminalPane* pane() const { return _pane; }
    QWidget* overlay() const { return _overlay; }
    // Makes this session the focused pane of its tab and the active session.
    void focusSession();
    // Gives the keys to what the view shows: the terminal, the first question, "Try again"
    // or "Reconnect"; while connecting or asking about a host key, the view itself holds
    // them, so that they stay in the pane.
    void takeFocus();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void _place();
    bool _holdsFocus() const;
    QWidget* _buildOverlay(const SessionState& session);

    ProviderContainer& _container;
    std::string _id;
    bool _active = false;
    bool _framed = false;
    QString _shown;
    QString _signature;
    QPointer<TerminalPane> _pane;
    QPointer<QWidget> _files;
    QPointer<QWidget> _overlay;
    QWidget* _frame;
};

// The keyboard-interactive questions of a sign-in, one field per question.
class AuthPromptPanel : public QWidget {
    Q_OBJECT
  public:
    AuthPromptPanel(const SessionState& session,
                    std::function<void(std::optional<std::vector<std::string>>)> onAnswer,
                    QWidget* parent = nullptr);
    const std::vector<HTextField*>& fields() const { return _fields; }

    // The question's text trimmed, with one trailing ":" removed.
    static QString labelOf(const std::string& question);

  private:
    AuthPrompt _prompt;
    std::vector<HTextField*> _fields;
};

}  // namespace halvo
