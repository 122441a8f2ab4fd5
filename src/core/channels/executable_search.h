#pragma once
// Finding a program on PATH, with the rule of the platform the program runs on.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace halvo {

struct ExecutableSearchRule {
    QChar listSeparator;   // between PATH entries
    QString dirSeparator;  // between a folder and the name
    QStringList suffixes;  // tried in order after the name; "" is the bare name
};

// Windows: ";" between entries, "\" before the name, ".exe", ".cmd", then the bare name.
ExecutableSearchRule windowsSearchRule();
// Linux: ":" between entries, "/" before the name, the bare name only.
ExecutableSearchRule posixSearchRule();
// The rule of the platform this build runs on.
ExecutableSearchRule platformSearchRule();

// Every candidate path in the order it is tried; empty PATH entries are skipped.
QStringList executableCandidates(const QString& name, const QString& pathValue,
                                 const ExecutableSearchRule& rule);

// The first candidate that isUsable accepts, or none.
std::optional<QString> findExecutableIn(const QString& name, const QString& pathValue,
                                        const ExecutableSearchRule& rule,
                                        const std::function<bool(const QString&)>& isUsable);

// Searches this process's PATH with the platform rule; a candidate must be a file (and,
// outside Windows, executable).
std::optional<QString> findExecutable(const QString& name);

}  // namespace halvo
