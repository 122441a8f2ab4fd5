#include "support/platform/fake_platform.h"

#include <algorithm>

namespace halvo::test {

// Each call uses up one answer. Both an empty queue and a nullopt entry mean the dialog was
// cancelled.
std::optional<QString> FakeFileDialogs::next() {
    if (answers.empty()) return std::nullopt;
    const bool chosen = answers.front().has_value();
    const QString path = answers.front().value_or(QString());
    answers.pop_front();
    if (!chosen) return std::nullopt;
    return path;
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::chooseSavePath(SaveFileRequest request) {
    saveRequests.push_back(request);
    co_return next();
}

QCoro::Task<std::optional<QString>> FakeFileDialogs::chooseOpenPath(OpenFileRequest request) {
    openRequests.push_back(request);
    co_return next();
}

void FakeClock::after(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) {
    // hasContext records whether a context was given, so that later a null QPointer can tell a
    // destroyed context from none.
    _waits.push_back({current.addMSecs(delay.count()), context, context != nullptr, std::move(callback)});
}

// Example: with waits at +100 and +300 ms, advance(200) runs only the first, with the time at
// +100, then sets the time to +200. The earliest wait is found again on each pass, so waits a
// callback adds that fall within the target also run. Ties run in insertion order. Each wait is
// moved out and erased before its callback, so callbacks may add new waits.
void FakeClock::advance(std::chrono::milliseconds by) {
    const QDateTime target = current.addMSecs(by.count());
    for (;;) {
        auto due = std::min_element(_waits.begin(), _waits.end(),
                                    [](const Wait& a, const Wait& b) { return a.due < b.due; });
        if (due == _waits.end() || due->due > target) break;
        Wait wait = std::move(*due);
        _waits.erase(due);
        current = wait.due;
        if (!wait.hasContext || wait.context) wait.callback();
    }
    current = target;
}

}  // namespace halvo::test
