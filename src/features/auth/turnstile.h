#pragma once
// The account server's human check, run in the separate web window.
#include "design/halvo_theme.h"

#include <QRect>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <optional>

namespace halvo {

// The server address without trailing "/", then "/turnstile?theme=dark|light".
QUrl turnstilePageUrl(const QString& serverUrl, Brightness brightness);
// The token, or nothing when the window was closed before the check completed.
QCoro::Task<std::optional<QString>> runTurnstile(Brightness brightness, QString serverUrl,
                                                 std::optional<QRect> over = std::nullopt);

}  // namespace halvo
