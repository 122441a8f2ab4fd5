/*
 * Runs a web page in a child copy of this program and brings back one token from it. The parent
 * turns a WebWindowRequest into arguments behind the marker, starts itself again, waits for the
 * child to exit, and reads a percent-encoded token line from the child's standard output. The
 * child finds the marker, loads the web engine module beside the executable and hands it the
 * command line. sameOrigin, decideNavigation and webWindowPlace are the rules that window applies,
 * and they use no web engine themselves.
 */
#include "platform/web_window.h"

#include "core/errors/failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QProcess>
#include <QUrlQuery>

#include <QCoro/QCoroProcess>

#include <cstdio>
#include <cstring>
#include <memory>

namespace halvo {

namespace {

int portOf(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

constexpr char kTokenPrefix[] = "halvo-web-window-token:";
const QString kWebWindowFailed = QStringLiteral("The check window could not be opened.");

// Without a QCoreApplication, the path comes from the /proc link to the running executable; it is
// empty when that cannot be resolved.
QString ownProgram() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

}  // namespace

bool sameOrigin(const QUrl& a, const QUrl& b) {
    // An address without a host, such as a file URL, has no origin here and matches nothing.
    if (!a.isValid() || !b.isValid() || a.host().isEmpty()) return false;
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && portOf(a) == portOf(b);
}

NavigationDecision decideNavigation(const WebWindowRequest& request, const QUrl& target, bool mainFrame) {
    // Completion is checked before the origin rule, so a completion address ends the window
    // instead of loading. Without a non-empty token, it falls through and is allowed like any
    // other same-origin page.
    if (sameOrigin(request.page, target) && !request.completionPath.isEmpty() &&
        target.path().endsWith(request.completionPath)) {
        const QString token = QUrlQuery(target).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        if (!token.isEmpty()) return {NavigationVerdict::complete, token};
    }
    // Subframes may load any origin; only top-level navigation away from the page's origin is
    // refused.
    if (mainFrame && !sameOrigin(request.page, target)) return {NavigationVerdict::refuse, {}};
    return {NavigationVerdict::allow, {}};
}

QRect webWindowPlace(QSize size, const std::optional<QRect>& over, const QRect& screen) {
    const QPoint centre = over ? over->center() : screen.center();
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(centre);
    // QRect's right() is its last column, hence the +1. On a screen 1920 wide, a 420-wide window
    // may start at most at 1500, which puts its last column at 1919. When the window is wider than
    // the screen, the max wins and it starts at the screen's left.
    placed.moveLeft(std::max(screen.left(), std::min(placed.left(), screen.right() + 1 - size.width())));
    placed.moveTop(std::max(screen.top(), std::min(placed.top(), screen.bottom() + 1 - size.height())));
    return placed;
}

QStringList webWindowArguments(const WebWindowRequest& request) {
    // The order is fixed: marker, page, title, width, height, completion path, then the optional
    // rectangle as x,y,w,h. parseWebWindowArguments reads the same positions, so the two must
    // change together.
    QStringList arguments{QString::fromLatin1(kWebWindowMarker),
                          request.page.toString(QUrl::FullyEncoded),
                          request.title,
                          QString::number(request.size.width()),
                          QString::number(request.size.height()),
                          request.completionPath};
    if (const auto& r = request.over)
        arguments << QStringLiteral("%1,%2,%3,%4").arg(r->x()).arg(r->y()).arg(r->width()).arg(r->height());
    return arguments;
}

std::optional<WebWindowRequest> parseWebWindowArguments(const QStringList& arguments) {
    // Fields are read relative to the marker wherever it stands, and six entries counting from it
    // are required.
    const int at = int(arguments.indexOf(QString::fromLatin1(kWebWindowMarker)));
    if (at < 0 || arguments.size() < at + 6) return std::nullopt;
    WebWindowRequest request;
    request.page = QUrl(arguments[at + 1], QUrl::StrictMode);
    request.title = arguments[at + 2];
    bool wide = false, high = false;
    request.size = QSize(arguments[at + 3].toInt(&wide), arguments[at + 4].toInt(&high));
    request.completionPath = arguments[at + 5];
    // A page that does not parse strictly, a non-numeric size, or a width or height of zero or
    // less rejects the whole request.
    if (!request.page.isValid() || !wide || !high || request.size.isEmpty()) return std::nullopt;
    // A malformed rectangle is dropped without failing the request. Any non-numeric part clears
    // the values, and only four numbers with positive width and height are kept, so "10,20,0,5"
    // leaves over unset.
    if (arguments.size() > at + 6) {
        const QStringList parts = arguments[at + 6].split(QLatin1Char(','));
        std::vector<int> values;
        for (const QString& part : parts) {
            bool ok = false;
            values.push_back(part.toInt(&ok));
            if (!ok) values.clear();
            if (!ok) break;
        }
        if (values.size() == 4 && values[2] > 0 && values[3] > 0)
            request.over = QRect(values[0], values[1], values[2], values[3]);
    }
    return request;
}

bool isWebWindowRequest(int argc, char** argv) {
    // Only argv[1] is compared, which is narrower than the parser, since the parser accepts the
    // marker anywhere.
    return argc > 1 && std::strcmp(argv[1], kWebWindowMarker) == 0;
}

QByteArray tokenLine(const QString& token) {
    // Percent-encoding keeps a newline inside the token from breaking the one-line form that
    // tokenFromOutput splits on.
    return QByteArray(kTokenPrefix) + token.toUtf8().toPercentEncoding() + '\n';
}

std::optional<QString> tokenFromOutput(const QByteArray& output) {
    // Lines without the prefix, such as other output from the child, are skipped; the first line
    // carrying a non-empty token wins.
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith(kTokenPrefix)) continue;
        const QString token =
            QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(int(std::strlen(kTokenPrefix)))));
        if (!token.isEmpty()) return token;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> runWebWindow(WebWindowRequest request, QString program) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setProgram(program.isEmpty() ? ownProgram() : program);
    process->setArguments(webWindowArguments(request));
    // The child's diagnostics go where ours go; only its standard output is read.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QIODevice::ReadOnly);
    auto started = qCoro(process.get()).waitForStarted(10'000);
    // The child gets ten seconds to start; a program that is missing or not executable fails here,
    // with QProcess's reason attached.
    const bool running = co_await started;
    if (!running) {
        throw Failure(kWebWindowFailed, process->errorString());
    }
    // There is no timeout, because the window stays open for as long as the user keeps it.
    auto finished = qCoro(process.get()).waitForFinished(-1);
    co_await finished;
    const QByteArray output = process->readAllStandardOutput();
    std::optional<QString> token = tokenFromOutput(output);
    // A window the user closed ends its process normally; one that could not show its page
    // (no display, no web engine) crashes or exits with a code, and retrying cannot help.
    const bool crashed = process->exitStatus() == QProcess::CrashExit;
    // A token wins over the exit status: a child that printed one and then crashed still counts as
    // completed. With no token, a normal exit with code 0 means the window was closed, and nothing
    // is returned.
    if (!token && (crashed || process->exitCode() != 0)) {
        throw Failure(kWebWindowFailed, crashed ? QStringLiteral("the window's process crashed")
                                                : QStringLiteral("the window's process exited with code ") +
                                                      QString::number(process->exitCode()));
    }
    co_return token;
}

int runWebWindowProcess(int argc, char** argv) {
    const QString dir =
        QFileInfo(ownProgram().isEmpty() ? QString::fromLocal8Bit(argv[0]) : ownProgram()).absolutePath();
    // QLibrary adds the platform's file prefix and suffix to this name, for example
    // libhalvo_web_engine.so.
    QLibrary module(QDir(dir).filePath(QStringLiteral("halvo_web_engine")));
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(module.resolve("halvoRunWebEngineWindow"));
    if (!entry) {
        // Exit code 2 with no token makes the parent's runWebWindow throw a Failure.
        std::fprintf(stderr, "The web window could not start: %s\n", qPrintable(module.errorString()));
        return 2;
    }
    return entry(argc, argv);
}

}  // namespace halvo
