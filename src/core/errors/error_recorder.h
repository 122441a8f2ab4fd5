#pragma once
// Where every uncaught failure ends: the newest few are kept in memory for the feedback
// mail, and each is printed to the debug console. Nothing is written to a file.
#include <QString>
#include <QStringList>

#include <exception>

namespace halvo {

inline constexpr int kRecordedErrorLimit = 5;
inline constexpr int kRecordedStackLines = 4;
inline constexpr int kFeedbackBodyLimit = 1500;  // UTF-16 code units

inline const QString kAppVersion = QStringLiteral("0.1.3");
inline const QString kFeedbackAddress = QStringLiteral("feedback@halvo.app");

// Never throws. The entry is the UTC time, the error's text and at most four stack lines.
void recordError(const QString& error, const QStringList& stack);
void recordError(std::exception_ptr error, const QStringList& stack);
// The failure's own text: a Failure's sentence and detail, what() for others. Library
// texts that may quote the data they choked on (JSON parse errors) give only their kind.
QString describeError(std::exception_ptr error);
// The caller's stack, as far as the platform can tell.
QStringList currentStack();

// One recorded entry as the mail carries it; `time` is UTC.
QString errorEntry(const QString& isoTime, const QString& error, const QStringList& stack);
// ISO 8601 in UTC with milliseconds, or microseconds when they are not zero, and "Z".
QString isoUtcNow();

// Oldest first, at most five.
QStringList recordedErrors();
void clearRecordedErrors();

// "Halvo 0.1.3 on linux".
QString buildLabel();
// The operating system's own version text.
QString systemVersion();
// The "Send feedback" link with the recorded errors (newest first) in the body.
QString feedbackUri();
// The same from given parts (tests): `entries` oldest first.
QString feedbackUriFor(const QStringList& entries, const QString& label, const QString& version);
// The body before encoding, cut to 1,500 code units without splitting a surrogate pair.
QString feedbackBody(const QStringList& entries, const QString& label, const QString& version);

}  // namespace halvo
