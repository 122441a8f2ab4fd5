#include "design/tokens.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include <functional>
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

// The query's answer; a query that has already finished is read as it is, one still
// running is waited for (at most two seconds).
std::optional<bool> answerOf(QProcess& process) {
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(500);
        return std::nullopt;
    }
    if (process.error() == QProcess::FailedToStart || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    const QByteArray answer = process.readAllStandardOutput().trimmed();
    if (answer == "false") return true;
    if (answer == "true") return false;
    return std::nullopt;
}
#endif

// The desktop's answer once read, and the question asked by askDesktopEarly until then.
struct DesktopAnswer {
    std::optional<std::optional<bool>> read;
#ifndef Q_OS_WIN
    std::unique_ptr<QProcess> query;
#endif
};

DesktopAnswer& desktop() {
    static DesktopAnswer answer;
    return answer;
}

// Reads the answer, waiting for the early question if it is still out.
const std::optional<bool>& settledAnswer() {
    DesktopAnswer& d = desktop();
    if (!d.read) {
#ifndef Q_OS_WIN
        if (d.query) {
            d.read = answerOf(*d.query);
            // Not deleted here: this may run inside the query's own finished signal.
            d.query.release()->deleteLater();
        } else
#endif
            d.read = Motion::readDesktopAnimationsDisabled();
    }
    return *d.read;
}
}  // namespace

bool Motion::animationsDisabled() {
    if (g_animationsDisabled) return *g_animationsDisabled;
    return settledAnswer().value_or(false);
}

std::optional<bool> Motion::animationsDisabledIfKnown() {
    if (g_animationsDisabled) return g_animationsDisabled;
#ifndef Q_OS_WIN
    const DesktopAnswer& d = desktop();
    if (!d.read && d.query && d.query->state() != QProcess::NotRunning) return std::nullopt;
#endif
    return settledAnswer().value_or(false);
}

void Motion::whenAnimationsKnown(QObject* context, std::function<void()> then) {
#ifndef Q_OS_WIN
    const DesktopAnswer& d = desktop();
    if (!d.read && d.query && d.query->state() != QProcess::NotRunning) {
        auto called = std::make_shared<bool>(false);
        auto once = [called, then = std::move(then)] {
            if (*called) return;
            *called = true;
            settledAnswer();
            then();
        };
        QObject::connect(d.query.get(), &QProcess::finished, context, once);
        QObject::connect(d.query.get(), &QProcess::errorOccurred, context, once);
        return;
    }
#endif
    then();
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
    DesktopAnswer& d = desktop();
    d.read.reset();
#ifndef Q_OS_WIN
    if (d.query) d.query.release()->deleteLater();
    d.query = startDesktopQuery();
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
