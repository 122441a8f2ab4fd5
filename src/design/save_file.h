#pragma once
// Saving bytes to a file the user picks, and the line that reports it.
#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QWidget;

namespace halvo {

struct SaveFileRequest {
    QString suggestedName;
    QString initialDirectory;  // empty: the platform's choice
    QString acceptLabel;
};

// Asks where to save; nothing when the user cancels. Tests pass a scripted one.
using SaveFileDialog =
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context, SaveFileRequest request)>;

// The platform's save dialog, opened without a nested event loop.
QCoro::Task<std::optional<QString>> platformSaveFileDialog(QWidget* context, SaveFileRequest request);

// Asks for a path (the confirm button reads "Export") and writes every byte there,
// creating the file or replacing its content. Nothing is written and nothing returned
// when the dialog is cancelled; a failed write throws and leaves an existing file as it was.
QCoro::Task<std::optional<QString>> saveFile(QWidget* context, QString suggestedName, QByteArray bytes,
                                             QString initialDirectory = {}, SaveFileDialog dialog = {});

// "Saved " and the path's last component; nothing for an absent or empty path.
std::optional<QString> savedMessage(const std::optional<QString>& path);

}  // namespace halvo
