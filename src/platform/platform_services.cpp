/*
 * Puts Qt behind the platform interfaces and registers one provider for each. File dialogs are
 * built, configured and handed to runDialog, which awaits their finished signal and turns the
 * answer into an optional path. The clipboard tags secret text with formats that clipboard
 * managers and, on Windows, the clipboard history read. Links pass the scheme check in
 * LinkOpener::isAllowed before the desktop opens them. The environment reader tells an unset
 * variable apart from an empty one, and the clock hands one-shot waits to QTimer.
 */
#include "platform/platform_services.h"

#include <QClipboard>
#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

namespace halvo {

namespace {

// Qt's own dialogs, opened with open() and awaited: the same on every desktop, and
// driveable in tests under a virtual display.
QCoro::Task<std::optional<QString>> runDialog(QFileDialog* dialog) {
    // The dialog can be destroyed by its parent while the await is pending, so the guard is
    // checked before the dialog is touched again.
    QPointer<QFileDialog> guard(dialog);
    // Deleted here once answered: with WA_DeleteOnClose the awaited finished() never arrives.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->open();
    auto finished = qCoro(dialog, &QDialog::finished);
    const int result = co_await finished;
    // A dialog destroyed during the wait counts as a cancel.
    if (!guard) co_return std::nullopt;
    // The selection is read before the dialog is queued for deletion. deleteLater only runs once
    // control is back in the event loop.
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    // A rejected dialog gives no path even if files were selected. An accepted one with an empty
    // selection also gives none, and only the first file is ever returned.
    if (result != QDialog::Accepted) co_return std::nullopt;
    if (chosen.isEmpty()) co_return std::nullopt;
    co_return chosen.first();
}

// Each dialog is created on the heap under the request's parent. runDialog then owns its clean-up.
class QtFileDialogs final : public FileDialogs {
  public:
    QCoro::Task<std::optional<QString>> chooseSavePath(SaveFileRequest request) override {
        auto* dialog = new QFileDialog(request.parent);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!request.initialDirectory.isEmpty()) dialog->setDirectory(request.initialDirectory);
        if (!request.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
        // Pre-fills the file name field, even when the suggested name is empty.
        dialog->selectFile(request.suggestedName);
        return runDialog(dialog);
    }
    QCoro::Task<std::optional<QString>> chooseOpenPath(OpenFileRequest request) override {
        auto* dialog = new QFileDialog(request.parent);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        if (!request.initialDirectory.isEmpty()) dialog->setDirectory(request.initialDirectory);
        if (!request.acceptLabel.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
        return runDialog(dialog);
    }
};

class QtClipboard final : public Clipboard {
  public:
    void setText(const QString& text, ClipboardContent content) override {
        // Allocated fresh on every call, since the clipboard takes ownership of the data it is
        // given.
        auto* data = new QMimeData;
        data->setText(text);
        if (content == ClipboardContent::secret) {
            // Clipboard managers on Linux desktops skip data carrying this hint.
            data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
#ifdef Q_OS_WIN
            // Kept out of the clipboard history and the cloud clipboard.
            const QByteArray zero(4, '\0');
            // Each of these formats carries a four-byte zero value. They are set only for secret
            // content and only in Windows builds.
            data->setData(
                QStringLiteral(
                    "application/x-qt-windows-mime;value=\"ExcludeClipboardContentFromMonitorProcessing\""),
                zero);
            data->setData(
                QStringLiteral("application/x-qt-windows-mime;value=\"CanIncludeInClipboardHistory\""), zero);
            data->setData(QStringLiteral("application/x-qt-windows-mime;value=\"CanUploadToCloudClipboard\""),
                          zero);
#endif
        }
        QGuiApplication::clipboard()->setMimeData(data);
    }
    QString text() const override {
        return QGuiApplication::clipboard()->text();
    }
};

class QtLinkOpener final : public LinkOpener {
  public:
    // The short-circuit means a refused URL never reaches QDesktopServices. The result is false
    // both for a refused scheme and for a failed open.
    bool open(const QUrl& url) override { return isAllowed(url) && QDesktopServices::openUrl(url); }
};

class ProcessEnvironment final : public Environment {
  public:
    std::optional<QString> value(const QString& name) const override {
        const QByteArray key = name.toLocal8Bit();
        // An unset variable gives nullopt, while a set but empty one gives an empty string.
        if (!qEnvironmentVariableIsSet(key.constData())) return std::nullopt;
        return qEnvironmentVariable(key.constData());
    }
};

class SystemClock final : public Clock {
  public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    void after(std::chrono::milliseconds delay, QObject* context, std::function<void()> callback) override {
        // Binding to the context drops the callback if the context is destroyed before the delay
        // ends.
        QTimer::singleShot(delay, Qt::PreciseTimer, context, std::move(callback));
    }
};

}  // namespace

bool LinkOpener::isAllowed(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http" || scheme == u"mailto");
}

// The container argument is unused. Each provider builds its Qt implementation with no
// dependencies.
const Provider<FileDialogs> fileDialogsProvider{
    [](ProviderContainer&) { return std::make_unique<QtFileDialogs>(); }};
const Provider<Clipboard> clipboardProvider{
    [](ProviderContainer&) { return std::make_unique<QtClipboard>(); }};
const Provider<LinkOpener> linkOpenerProvider{
    [](ProviderContainer&) { return std::make_unique<QtLinkOpener>(); }};
const Provider<Environment> environmentProvider{
    [](ProviderContainer&) { return std::make_unique<ProcessEnvironment>(); }};
const Provider<Clock> clockProvider{[](ProviderContainer&) { return std::make_unique<SystemClock>(); }};

}  // namespace halvo
