/*
 * Offers coroutine and synchronous wrappers over services read from the ProviderContainer: the
 * open-file and save-file dialogs from fileDialogsProvider and environment values from
 * environmentProvider.
 */
#include "features/hosts/file_pick.h"

#include "platform/platform_services.h"

namespace halvo {

QCoro::Task<std::optional<QString>> pickOpenPath(ProviderContainer& container, QWidget* parent,
                                                 QString initialDirectory, QString acceptLabel) {
    // The arguments are placed into the request in declaration order, so the order of the
    // parameters matters.
    auto choosing =
        container.read(fileDialogsProvider)
            .chooseOpenPath(OpenFileRequest{parent, std::move(initialDirectory), std::move(acceptLabel)});
    co_return co_await choosing;
}

QCoro::Task<std::optional<QString>> pickSavePath(ProviderContainer& container, QWidget* parent,
                                                 QString suggestedName, QString initialDirectory,
                                                 QString acceptLabel) {
    auto choosing = container.read(fileDialogsProvider)
                        .chooseSavePath(SaveFileRequest{parent, std::move(suggestedName),
                                                        std::move(initialDirectory), std::move(acceptLabel)});
    co_return co_await choosing;
}

// Synchronous, unlike the two pickers: the value comes straight from the environment provider.
std::optional<QString> environmentValue(ProviderContainer& container, const QString& name) {
    return container.read(environmentProvider).value(name);
}

}  // namespace halvo
