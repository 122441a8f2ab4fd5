#pragma once
// The platform's file dialogs (fileDialogsProvider) in plain terms, so that code that
// saves through saveFile can ask them without both request types in one unit.
#include "core/state/provider.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace halvo {

QCoro::Task<std::optional<QString>> askSavePath(ProviderContainer& container, QWidget* parent,
                                                QString suggestedName, QString initialDirectory,
                                                QString acceptLabel);
QCoro::Task<std::optional<QString>> askOpenPath(ProviderContainer& container, QWidget* parent);

}  // namespace halvo

#include <QByteArray>

namespace halvo {

// saveFile through the container's save dialog: the saved path, or none when cancelled.
QCoro::Task<std::optional<QString>> saveChosenFile(ProviderContainer& container, QWidget* context,
                                                   QString suggestedName, QByteArray bytes);

}  // namespace halvo
