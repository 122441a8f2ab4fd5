#include "design/save_file.h"

#include "core/storage/write_whole_file.h"
#include "design/components/answer.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <QCoro/QCoroFuture>

namespace halvo {

namespace {

Answer<std::optional<QString>> openDialog(QWidget* context, const SaveFileRequest& request) {
    auto answer = makeAnswer<std::optional<QString>>(std::nullopt);
    auto* dialog = new QFileDialog(context ? context->window() : nullptr);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setLabelText(QFileDialog::Accept, request.acceptLabel);
    if (!request.initialDirectory.isEmpty()) dialog->setDirectory(request.initialDirectory);
    dialog->selectFile(request.suggestedName);
    auto give = answer.give;
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [give](const QString& path) {
        give(path.isEmpty() ? std::nullopt : std::optional(path));
    });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [give] { give(std::nullopt); });
    dialog->open();
    return {answer.future, {}};
}

}  // namespace

QCoro::Task<std::optional<QString>> platformSaveFileDialog(QWidget* context, SaveFileRequest request) {
    QFuture<std::optional<QString>> chosen = openDialog(context, request).future;
    co_return co_await chosen;
}

QCoro::Task<std::optional<QString>> saveFile(QWidget* context, QString suggestedName, QByteArray bytes,
                                             QString initialDirectory, SaveFileDialog dialog) {
    if (!dialog) dialog = platformSaveFileDialog;
    SaveFileRequest request{suggestedName, initialDirectory, QStringLiteral("Export")};
    auto asked = dialog(context, request);
    const std::optional<QString> path = co_await asked;
    if (!path || path->isEmpty()) co_return std::nullopt;
    auto written = writeWholeFile(*path, bytes);
    co_await written;
    co_return path;
}

std::optional<QString> savedMessage(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return std::nullopt;
    QString p = QDir::fromNativeSeparators(*path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return QStringLiteral("Saved ") + QFileInfo(p).fileName();
}

}  // namespace halvo
