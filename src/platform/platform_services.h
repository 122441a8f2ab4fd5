#pragma once
// The platform services screens use, each behind a small interface so that tests can put
// a scripted stand-in in the provider container (ProviderContainer::set) in place of the
// Qt implementation.
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

namespace halvo {

struct SaveFileRequest {
    QWidget* parent = nullptr;
    QString suggestedName;
    QString initialDirectory;  // empty: the dialog's own choice
    QString acceptLabel;       // the confirm button's text
};

struct OpenFileRequest {
    QWidget* parent = nullptr;
    QString initialDirectory;
    QString acceptLabel;
};

// The save and open dialogs; an absent result is a cancelled dialog. Never modal loops:
// the dialog is opened and its answer awaited.
class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    virtual QCoro::Task<std::optional<QString>> chooseSavePath(SaveFileRequest request) = 0;
    virtual QCoro::Task<std::optional<QString>> chooseOpenPath(OpenFileRequest request) = 0;
};

enum class ClipboardContent {
    plain,
    // A password or other secret: marked so that clipboard managers and the system's
    // clipboard history leave it out.
    secret,
};

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual void setText(const QString& text, ClipboardContent content = ClipboardContent::plain) = 0;
    virtual QString text() const = 0;
};

// Opens web and mail links in the user's programs. Other schemes are refused (false).
class LinkOpener {
  public:
    virtual ~LinkOpener() = default;
    virtual bool open(const QUrl& url) = 0;
    static bool isAllowed(const QUrl& url);
};

class Environment {
  public:
    virtual ~Environment() = default;
    // Absent when the variable is not set.
    virtual std::optional<QString> value(const QString& name) const = 0;
};

// Wall-clock time and one-shot waits, so that tests can move time on instead of sleeping.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Calls `callback` once after `delay`, unless `context` is destroyed first.
    virtual void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) = 0;
};

extern const Provider<FileDialogs> fileDialogsProvider;
extern const Provider<Clipboard> clipboardProvider;
extern const Provider<LinkOpener> linkOpenerProvider;
extern const Provider<Environment> environmentProvider;
extern const Provider<Clock> clockProvider;

}  // namespace halvo
