#pragma once
// What the sessions screen reads of one live session: an immutable value, replaced on
// every change.
#include "core/ssh/ssh_service.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvo {

class TerminalModel;

enum class SessionKind { terminal, files };
enum class SessionPhase { connecting, awaitingHostKey, awaitingInput, connected, failed, closed };

struct SessionStateChanges;

struct SessionState {
    std::string id;
    std::optional<std::string> hostId;
    QString title;
    QString subtitle;
    SessionKind kind = SessionKind::terminal;
    // How the host is reached (SSH for every files session); none for the local shell.
    std::optional<HostProtocol> protocol = HostProtocol::ssh;
    SessionPhase phase = SessionPhase::connecting;
    // Present for every terminal session; a reconnect gives a new one.
    std::shared_ptr<TerminalModel> terminal;
    std::optional<HostKeyPrompt> hostKeyPrompt;
    std::optional<AuthPrompt> authPrompt;
    std::optional<QString> error;
    std::optional<QString> errorDetail;
    std::string osId;

    bool isLocal() const { return !protocol; }
    // The title, or "SFTP: " and the title for a files session.
    QString tabTitle() const;
    SessionState copyWith(const SessionStateChanges& changes) const;
};

// Absent keeps a value; the prompts and errors take a function so that clearing them
// (a function returning none) differs from keeping them.
struct SessionStateChanges {
    std::optional<SessionPhase> phase;
    std::optional<std::shared_ptr<TerminalModel>> terminal;
    std::optional<std::string> osId;
    std::function<std::optional<HostKeyPrompt>()> hostKeyPrompt;
    std::function<std::optional<AuthPrompt>()> authPrompt;
    std::function<std::optional<QString>()> error;
    std::function<std::optional<QString>()> errorDetail;
};

template <typename T>
std::function<std::optional<T>()> setTo(std::optional<T> value) {
    return [value = std::move(value)] { return value; };
}
template <typename T>
std::function<std::optional<T>()> cleared() {
    return [] { return std::optional<T>(); };
}

}  // namespace halvo
