/*
 * Chains the platform save dialog to a whole-file write, then turns the chosen path into the short
 * status line shown afterwards.
 */
#include "design/save_file.h"

#include "core/storage/write_whole_file.h"

#include <QDir>
#include <QFileInfo>

namespace halvo {

QCoro::Task<std::optional<QString>> saveFile(FileDialogs& dialogs, QWidget* context, QString suggestedName,
                                             QByteArray bytes, QString initialDirectory) {
    auto asked = dialogs.chooseSavePath(
        SaveFileRequest{context, suggestedName, initialDirectory, QStringLiteral("Export")});
    const std::optional<QString> path = co_await asked;
    if (!path || path->isEmpty()) co_return std::nullopt;
    auto written = writeWholeFile(*path, bytes);
    co_await written;
    co_return path;
}

std::optional<QString> savedMessage(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return std::nullopt;
    // Separators are made forward slashes and trailing ones chopped, keeping a lone "/", so
    // "/home/u/out/" gives "Saved out".
    QString p = QDir::fromNativeSeparators(*path);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return QStringLiteral("Saved ") + QFileInfo(p).fileName();
}

}  // namespace halvo
