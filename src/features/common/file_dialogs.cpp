/*
 * Each call reads the dialog service from the container and hands it the request, returning the
 * dialog's own task unchanged: the chosen path, or empty when the user cancels.
 */
#include "features/common/file_dialogs.h"

#include "design/save_file.h"
#include "platform/platform_services.h"

namespace halvo {

QCoro::Task<std::optional<QString>> pickOpenPath(ProviderContainer& container, QWidget* parent,
                                                 QString initialDirectory, QString acceptLabel) {
    return container.read(fileDialogsProvider)
        .chooseOpenPath(OpenFileRequest{parent, std::move(initialDirectory), std::move(acceptLabel)});
}

QCoro::Task<std::optional<QString>> saveChosenFile(ProviderContainer& container, QWidget* context,
                                                   QString suggestedName, QByteArray bytes,
                                                   QString initialDirectory) {
    // The arguments move straight into saveFile, with the dialog service passed first.
    return saveFile(container.read(fileDialogsProvider), context, std::move(suggestedName), std::move(bytes),
                    std::move(initialDirectory));
}

}  // namespace halvo
