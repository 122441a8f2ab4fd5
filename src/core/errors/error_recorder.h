#pragma once
// Where every uncaught failure ends: the newest few are kept in memory for the feedback
// mail, and each is printed to the debug console. Nothing is written to a file.
#include <QString>
#include <QStringList>

#include <exception>
#include <vector>

namespace halvo {

struct RecordedError {
    QString time;  // UTC, ISO 8601
    QString error;
    QStringList stack;  // at most four lines
};

inline constexpr int kRecordedErrorLimit = 5;
inline constexpr int kRecordedStackLines = 4;

void recordError(const QString& error, const QStringList& stack);
void recordError(std::exception_ptr error, const QStringList& stack);
// The failure's own text: a Failure's sentence and detail, what() for others.
QString describeError(std::exception_ptr error);
// The caller's stack, as far as the platform can tell.
QStringList currentStack();

// Newest first.
std::vector<RecordedError> recentErrors();
void clearRecentErrors();

}  // namespace halvo
