#include "features/settings/file_dialog_bridge.h"

#include "platform/platform_services.h"

namespace halvo {

QCoro::Task<std::optional<QString>> askSavePath(ProviderContainer& container, QWidget* parent,
                                                QString suggestedName, QString initialDirectory,
                                                QString acceptLabel) {
    auto asking = container.read(fileDialogsProvider)
                      .chooseSavePath({.parent = parent,
                                       .suggestedName = suggestedName,
                                       .initialDirectory = initialDirectory,
                                       .acceptLabel = acceptLabel});
    co_return co_await asking;
}

QCoro::Task<std::optional<QString>> askOpenPath(ProviderContainer& container, QWidget* parent) {
    auto asking = container.read(fileDialogsProvider).chooseOpenPath({.parent = parent});
    co_return co_await asking;
}

}  // namespace halvo
