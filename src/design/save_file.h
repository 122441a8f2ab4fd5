#pragma once
// Saving bytes to a file the user picks, and the line that reports it.
#include "platform/platform_services.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace halvo {

// Asks `dialogs` for a path (the confirm button reads "Export") and writes every byte there,
// creating the file or replacing its content. Nothing is written and nothing returned
// when the dialog is cancelled; a failed write throws and leaves an existing file as it was.
QCoro::Task<std::optional<QString>> saveFile(FileDialogs& dialogs, QWidget* context, QString suggestedName,
                                             QByteArray bytes, QString initialDirectory = {});

// "Saved " and the path's last component; nothing for an absent or empty path.
std::optional<QString> savedMessage(const std::optional<QString>& path);

}  // namespace halvo
