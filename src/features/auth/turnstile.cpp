/*
 * Builds the server's human-check page address and runs it in a web window, giving back what the
 * window yields once the page reaches its completion path.
 */
#include "features/auth/turnstile.h"

#include "platform/web_window.h"

#include <QUrlQuery>

namespace halvo {

QUrl turnstilePageUrl(const QString& serverUrl, Brightness brightness) {
    QString base = serverUrl;
    while (base.endsWith(QLatin1Char('/'))) base.chop(1);
    QUrl url(base + QStringLiteral("/turnstile"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("theme"),
                       brightness == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light"));
    url.setQuery(query);
    return url;
}

QCoro::Task<std::optional<QString>> runTurnstile(Brightness brightness, QString serverUrl,
                                                 std::optional<QRect> over) {
    WebWindowRequest request;
    request.page = turnstilePageUrl(serverUrl, brightness);
    request.title = QStringLiteral("Confirm you are a person");
    request.size = QSize(420, 360);
    request.completionPath = QStringLiteral("/turnstile/done");
    request.over = over;
    auto window = runWebWindow(std::move(request));
    std::optional<QString> token = co_await window;
    co_return token;
}

}  // namespace halvo
