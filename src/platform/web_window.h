#pragma once
// A small web window in a process of its own: the program started again with the marker
// argument runs only the web engine, so the main process never loads it. The child
// reports the token it was waiting for on its standard output, or nothing.
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace halvo {

inline constexpr char kWebWindowMarker[] = "--halvo-web-window";

struct WebWindowRequest {
    QUrl page;
    QString title;
    QSize size{420, 360};
    // The window completes on a navigation, on the page's own origin, to an address whose
    // path ends with this and whose `token` query is present and not empty.
    QString completionPath;
    // The program's window, in screen coordinates: the web window opens centred on it.
    std::optional<QRect> over;
};

// Where a window of `size` opens: centred on `over` (else on the screen), then moved until it
// lies wholly inside `screen`, the screen's available area (its top-left corner when larger).
QRect webWindowPlace(QSize size, const std::optional<QRect>& over, const QRect& screen);

enum class NavigationVerdict { allow, refuse, complete };

struct NavigationDecision {
    NavigationVerdict verdict;
    QString token;  // with complete
};

// Whether both addresses have the same scheme, host and port (default ports filled in).
bool sameOrigin(const QUrl& a, const QUrl& b);
// What the window does with a navigation request. Top-level navigation stays on the
// page's origin; frames may load what the page puts in them.
NavigationDecision decideNavigation(const WebWindowRequest& request, const QUrl& target, bool mainFrame);

// The child's arguments, and back.
QStringList webWindowArguments(const WebWindowRequest& request);
std::optional<WebWindowRequest> parseWebWindowArguments(const QStringList& arguments);
// Whether the command line asks for a web window (the marker first).
bool isWebWindowRequest(int argc, char** argv);

// The line the child writes on completion, and what the parent reads from its output.
QByteArray tokenLine(const QString& token);
std::optional<QString> tokenFromOutput(const QByteArray& output);

// Parent side: starts the child and waits until its window closes. The token, or nothing
// when the window was closed before completing; a child that cannot be started, or that
// crashes or fails without a token, throws a Failure.
// `program` is empty for this program itself.
QCoro::Task<std::optional<QString>> runWebWindow(WebWindowRequest request, QString program = {});

// Child side, called by main with the marker's arguments: loads the web engine module
// and runs the window until it closes. Returns the process's exit code.
int runWebWindowProcess(int argc, char** argv);

}  // namespace halvo
