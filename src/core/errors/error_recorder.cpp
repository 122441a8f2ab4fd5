/*
 * Keeps a short in-memory list of uncaught errors and turns it into a feedback mail. recordError
 * describes an error, stamps it with a UTC time, trims its stack and appends it to one
 * process-wide list that drops its oldest entries past a limit. feedbackUri later puts those
 * entries, newest first, with the build and system labels into the body of a mailto link.
 */
#include "core/errors/error_recorder.h"

#include "core/errors/failure.h"

#include <QDebug>
#include <QSysInfo>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <chrono>
#include <ctime>

#if defined(__GLIBC__)
#include <execinfo.h>
#endif

namespace halvo {

namespace {

QStringList& entries() {
    static QStringList kept;
    return kept;
}

QString encodeComponent(const QString& text) {
    // Letters, digits and - _ . ! ~ * ' ( ) stay; everything else is its UTF-8 escape.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!*'()")));
}

}  // namespace

QString isoUtcNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = std::time_t(micros / 1'000'000);
    const int fraction = int(micros % 1'000'000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char head[32];
    std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &utc);
    // Whole milliseconds print three digits and other fractions six: 123000 µs gives .123, while
    // 123456 µs gives .123456.
    const QString tail = fraction % 1000 == 0
                             ? QStringLiteral("%1").arg(fraction / 1000, 3, 10, QLatin1Char('0'))
                             : QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
    return QString::fromLatin1(head) + '.' + tail + 'Z';
}

QString errorEntry(const QString& isoTime, const QString& error, const QStringList& stack) {
    // Joining and then splitting counts lines rather than list items, so a multi-line frame cannot
    // exceed kRecordedStackLines. For example, {"a\nb","c"} becomes a, b, c.
    const QStringList lines = stack.join('\n').split('\n').mid(0, kRecordedStackLines);
    const QString trace = stack.isEmpty() ? QString() : lines.join('\n');
    return isoTime + ' ' + error + '\n' + trace;
}

void recordError(const QString& error, const QStringList& stack) {
    try {
        qWarning().noquote() << "Uncaught error:" << error;
        QStringList& kept = entries();
        // Entries are appended at the end, so the list runs oldest to newest and the loop below
        // drops from the front.
        kept.append(errorEntry(isoUtcNow(), error, stack));
        while (kept.size() > kRecordedErrorLimit) kept.removeFirst();
    } catch (...) {
        // Recording must never become a second failure.
    }
}

void recordError(std::exception_ptr error, const QStringList& stack) {
    recordError(describeError(error), stack);
}

QString describeError(std::exception_ptr error) {
    if (!error) return QStringLiteral("unknown error");
    // nlohmann's exceptions derive from std::exception, so they must be caught first or their text
    // would be recorded.
    try {
        std::rethrow_exception(error);
    } catch (const Failure& failure) {
        // For example, the message "Sync failed" with the detail "timeout" gives "Sync failed
        // (timeout)".
        return failure.detail().isEmpty() ? failure.message()
                                          : failure.message() + QStringLiteral(" (") + failure.detail() + ')';
    } catch (const nlohmann::json::exception& e) {
        // Their text quotes the input they read, which may be a decrypted item.
        return QStringLiteral("JSON error %1").arg(e.id);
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
    // The buffer has room for the limit plus two frames; the first frame, this function, is
    // skipped below.
    const int count = backtrace(frames, kRecordedStackLines + 2);
    char** symbols = backtrace_symbols(frames, count);
    if (symbols) {
        // The first frame is this function.
        for (int i = 1; i < count && lines.size() < kRecordedStackLines; ++i)
            lines << QString::fromLocal8Bit(symbols[i]);
        // backtrace_symbols returns one malloc'd block, which is freed with free.
        free(symbols);
    }
#endif
    // Without glibc, the stack is always empty.
    return lines;
}

QStringList recordedErrors() {
    return entries();
}

void clearRecordedErrors() {
    entries().clear();
}

QString buildLabel() {
#if defined(Q_OS_WIN)
    const QString os = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    const QString os = QStringLiteral("macos");
#else
    const QString os = QStringLiteral("linux");
#endif
    // The platform is fixed at compile time: any build that is neither Windows nor macOS reports
    // linux.
    return QStringLiteral("Halvo ") + kAppVersion + QStringLiteral(" on ") + os;
}

QString systemVersion() {
    return QSysInfo::prettyProductName() + QStringLiteral(" (") + QSysInfo::kernelVersion() + ')';
}

QString feedbackBody(const QStringList& entries, const QString& label, const QString& version) {
    QString body = QStringLiteral("\n\n---\n") + label + ' ' + version;
    if (!entries.isEmpty()) {
        // Entries are kept oldest first; the mail lists them newest first.
        QStringList newest(entries.rbegin(), entries.rend());
        body += QStringLiteral("\n\nRecent errors:\n") + newest.join(QStringLiteral("\n\n"));
    }
    // The limit counts UTF-16 units before percent-encoding, so the encoded link can be several
    // times longer.
    if (body.size() > kFeedbackBodyLimit) {
        int cut = kFeedbackBodyLimit;
        // Half a pair would become a replacement character in the mail.
        if (body.at(cut - 1).isHighSurrogate()) --cut;
        body.truncate(cut);
    }
    return body;
}

QString feedbackUriFor(const QStringList& entries, const QString& label, const QString& version) {
    // Subject and body are encoded separately, so any & or = in them cannot break the query.
    return QStringLiteral("mailto:") + kFeedbackAddress + QStringLiteral("?subject=") +
           encodeComponent(QStringLiteral("Halvo feedback")) + QStringLiteral("&body=") +
           encodeComponent(feedbackBody(entries, label, version));
}

QString feedbackUri() {
    return feedbackUriFor(entries(), buildLabel(), systemVersion());
}

}  // namespace halvo
