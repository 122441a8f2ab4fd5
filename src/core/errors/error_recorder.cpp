#include "core/errors/error_recorder.h"

#include "core/errors/failure.h"

#include <QDateTime>
#include <QDebug>

#include <deque>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace halvo {

namespace {

std::deque<RecordedError>& entries() {
    static std::deque<RecordedError> kept;
    return kept;
}

}  // namespace

void recordError(const QString& error, const QStringList& stack) {
    RecordedError entry{QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), error,
                        stack.mid(0, kRecordedStackLines)};
    qWarning().noquote() << "Uncaught error:" << entry.error;
    auto& kept = entries();
    kept.push_front(std::move(entry));
    while (kept.size() > std::size_t(kRecordedErrorLimit)) kept.pop_back();
}

void recordError(std::exception_ptr error, const QStringList& stack) {
    recordError(describeError(error), stack);
}

QString describeError(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        return failure.detail().isEmpty() ? failure.message()
                                          : failure.message() + QStringLiteral(" (") + failure.detail() + ')';
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QStringList currentStack() {
    QStringList lines;
#if defined(__GLIBC__)
    void* frames[kRecordedStackLines + 2];
    const int count = backtrace(frames, kRecordedStackLines + 2);
    char** symbols = backtrace_symbols(frames, count);
    if (symbols) {
        // The first frame is this function.
        for (int i = 1; i < count && lines.size() < kRecordedStackLines; ++i)
            lines << QString::fromLocal8Bit(symbols[i]);
        free(symbols);
    }
#endif
    return lines;
}

std::vector<RecordedError> recentErrors() {
    return {entries().begin(), entries().end()};
}

void clearRecentErrors() {
    entries().clear();
}

}  // namespace halvo
