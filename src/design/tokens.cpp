#include "design/tokens.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include <memory>

namespace halvo {

namespace {
std::optional<bool> g_animationsDisabled;

#ifndef Q_OS_WIN
// gsettings answering for GNOME's enable-animations key; none when it is not installed.
std::unique_ptr<QProcess> startDesktopQuery() {
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty()) return nullptr;
    auto process = std::make_unique<QProcess>();
    process->start(gsettings, {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"),
                               QStringLiteral("enable-animations")});
    return process;
}

std::optional<bool> answerOf(QProcess& process) {
    if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(500);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) return std::nullopt;
    const QByteArray answer = process.readAllStandardOutput().trimmed();
    if (answer == "false") return true;
    if (answer == "true") return false;
    return std::nullopt;
}

// Started by askDesktopEarly and answered by the first animationsDisabled().
std::unique_ptr<QProcess>& earlyQuery() {
    static std::unique_ptr<QProcess> query;
    return query;
}
#endif
}  // namespace

bool Motion::animationsDisabled() {
    if (g_animationsDisabled) return *g_animationsDisabled;
    static const std::optional<bool> desktop = [] {
#ifndef Q_OS_WIN
        if (std::unique_ptr<QProcess> early = std::move(earlyQuery())) return answerOf(*early);
#endif
        return readDesktopAnimationsDisabled();
    }();
    return desktop.value_or(false);
}

std::optional<bool> Motion::readDesktopAnimationsDisabled() {
#ifdef Q_OS_WIN
    // Windows reports its "show animations" choice through Qt's effect flags.
    return !QApplication::isEffectEnabled(Qt::UI_General);
#else
    // Qt's effect flags are off on every Linux platform plugin, so ask the desktop.
    std::unique_ptr<QProcess> process = startDesktopQuery();
    return process ? answerOf(*process) : std::nullopt;
#endif
}

void Motion::askDesktopEarly() {
#ifndef Q_OS_WIN
    if (!earlyQuery()) earlyQuery() = startDesktopQuery();
#endif
}

void Motion::overrideAnimationsDisabled(std::optional<bool> disabled) {
    g_animationsDisabled = disabled;
}

Motion::ms Motion::of(const QWidget*, ms duration) {
    return animationsDisabled() ? ms{0} : duration;
}

QColor withAlpha(const QColor& color, double alpha) {
    QColor c = color;
    c.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return c;
}

std::array<Shadow, 2> Elevation::level1(const QColor& color) {
    return {Shadow{withAlpha(color, 0.10), {0, 1}, 2, 0}, Shadow{withAlpha(color, 0.06), {0, 1}, 3, 1}};
}

std::array<Shadow, 2> Elevation::level2(const QColor& color) {
    return {Shadow{withAlpha(color, 0.09), {0, 1}, 2, 0}, Shadow{withAlpha(color, 0.05), {0, 2}, 6, 2}};
}

}  // namespace halvo
