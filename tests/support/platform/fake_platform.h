#pragma once
// Scripted stand-ins for the platform services, for screen tests.
#include "platform/platform_services.h"

#include <QHash>
#include <QPointer>

#include <deque>
#include <vector>

namespace halvo::test {

class FakeFileDialogs final : public FileDialogs {
  public:
    // The next dialogs' answers, in order; a dialog with no answer left is cancelled.
    std::deque<std::optional<QString>> answers;
    std::vector<SaveFileRequest> saveRequests;
    std::vector<OpenFileRequest> openRequests;

    QCoro::Task<std::optional<QString>> chooseSavePath(SaveFileRequest request) override;
    QCoro::Task<std::optional<QString>> chooseOpenPath(OpenFileRequest request) override;

  private:
    std::optional<QString> next();
};

class FakeClipboard final : public Clipboard {
  public:
    QString current;
    ClipboardContent lastContent = ClipboardContent::plain;
    int writes = 0;
    void setText(const QString& text, ClipboardContent content) override {
        current = text;
        lastContent = content;
        ++writes;
    }
    QString text() const override { return current; }
};

class FakeLinkOpener final : public LinkOpener {
  public:
    std::vector<QUrl> opened;
    bool refuse = false;  // as when no program takes the link
    bool open(const QUrl& url) override {
        if (refuse || !isAllowed(url)) return false;
        opened.push_back(url);
        return true;
    }
};

class FakeEnvironment final : public Environment {
  public:
    QHash<QString, QString> values;
    std::optional<QString> value(const QString& name) const override {
        if (!values.contains(name)) return std::nullopt;
        return values.value(name);
    }
};

// Time moves only when the test says so; waits that fall due run in order.
class FakeClock final : public Clock {
  public:
    QDateTime current = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    QDateTime now() const override { return current; }
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) override;
    void advance(std::chrono::milliseconds by);
    size_t pending() const { return _waits.size(); }

  private:
    struct Wait {
        QDateTime due;
        QPointer<QObject> context;
        bool hasContext;
        std::function<void()> callback;
    };
    std::vector<Wait> _waits;
};

}  // namespace halvo::test
