#pragma once
// The platform's file dialogs as the hosts flows use them (the platform's dialogs holder, so
// that tests answer them).
#include "core/state/provider.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace halvo {

QCoro::Task<std::optional<QString>> pickOpenPath(ProviderContainer& container, QWidget* parent,
                                                 QString initialDirectory, QString acceptLabel);
QCoro::Task<std::optional<QString>> pickSavePath(ProviderContainer& container, QWidget* parent,
                                                 QString suggestedName, QString initialDirectory,
                                                 QString acceptLabel);
std::optional<QString> environmentValue(ProviderContainer& container, const QString& name);

}  // namespace halvo
