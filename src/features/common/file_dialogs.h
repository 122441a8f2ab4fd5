#pragma once
// The platform's file dialogs as the feature flows use them: through the container's
// dialogs (fileDialogsProvider), so that tests answer them.
#include "core/state/provider.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QWidget;

namespace halvo {

// An existing file the user picks; none when cancelled.
QCoro::Task<std::optional<QString>> pickOpenPath(ProviderContainer& container, QWidget* parent,
                                                 QString initialDirectory = {}, QString acceptLabel = {});

// saveFile through the container's save dialog: the saved path, or none when cancelled.
QCoro::Task<std::optional<QString>> saveChosenFile(ProviderContainer& container, QWidget* context,
                                                   QString suggestedName, QByteArray bytes,
                                                   QString initialDirectory = {});

}  // namespace halvo
