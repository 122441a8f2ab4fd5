/*
 * Builds the tab title and makes changed copies of a session's state. The original value is never
 * altered.
 */
#include "features/sessions/session_state.h"

namespace halvo {

QString SessionState::tabTitle() const {
    return kind == SessionKind::files ? QStringLiteral("SFTP: ") + title : title;
}

SessionState SessionState::copyWith(const SessionStateChanges& c) const {
    SessionState next = *this;
    if (c.phase) next.phase = *c.phase;
    if (c.terminal) next.terminal = *c.terminal;
    if (c.osId) next.osId = *c.osId;
    // Prompt and error changes are functions, and calling one gives the new value. That value may
    // be none, which clears the field.
    if (c.hostKeyPrompt) next.hostKeyPrompt = c.hostKeyPrompt();
    if (c.authPrompt) next.authPrompt = c.authPrompt();
    if (c.error) next.error = c.error();
    if (c.errorDetail) next.errorDetail = c.errorDetail();
    return next;
}

}  // namespace halvo
