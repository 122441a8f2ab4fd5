/*
 * Builds candidate paths for a program name from a PATH value under a platform rule and returns
 * the first one a test accepts; findExecutable ties this to the process PATH and a file check.
 */
#include "core/channels/executable_search.h"

#include <QFileInfo>

namespace halvo {

ExecutableSearchRule windowsSearchRule() {
    return {
        QLatin1Char(';'), QStringLiteral("\\"), {QStringLiteral(".exe"), QStringLiteral(".cmd"), QString()}};
}

ExecutableSearchRule posixSearchRule() {
    return {QLatin1Char(':'), QStringLiteral("/"), {QString()}};
}

ExecutableSearchRule platformSearchRule() {
#ifdef Q_OS_WIN
    return windowsSearchRule();
#else
    return posixSearchRule();
#endif
}

QStringList executableCandidates(const QString& name, const QString& pathValue,
                                 const ExecutableSearchRule& rule) {
    QStringList out;
    // Each folder is tried with every suffix before the next folder: on Windows, PATH "C:\a;;C:\b"
    // and name git give C:\a\git.exe, C:\a\git.cmd, C:\a\git, then the same three under C:\b, with
    // the empty entry skipped.
    for (const QString& dir : pathValue.split(rule.listSeparator, Qt::SkipEmptyParts))
        for (const QString& suffix : rule.suffixes) out.append(dir + rule.dirSeparator + name + suffix);
    return out;
}

std::optional<QString> findExecutableIn(const QString& name, const QString& pathValue,
                                        const ExecutableSearchRule& rule,
                                        const std::function<bool(const QString&)>& isUsable) {
    // Stops at the first accepted candidate, so an earlier PATH folder wins over a later one.
    for (const QString& candidate : executableCandidates(name, pathValue, rule))
        if (isUsable(candidate)) return candidate;
    return std::nullopt;
}

std::optional<QString> findExecutable(const QString& name) {
    return findExecutableIn(name, qEnvironmentVariable("PATH"), platformSearchRule(),
                            [](const QString& path) {
                                const QFileInfo info(path);
#ifdef Q_OS_WIN
                                return info.isFile();
#else
        return info.isFile() && info.isExecutable();
#endif
                            });
}

}  // namespace halvo
