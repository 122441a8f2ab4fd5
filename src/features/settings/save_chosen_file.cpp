/*
 * Saves bytes to a file through saveFile while asking for the path with this program's own dialog.
 * saveChosenFile binds the container into a SaveFileDialog, and askVia passes the request's
 * suggested name, initial folder and accept label to askSavePath. The awaited result is the
 * optional path that saveFile returns.
 */
#include "design/save_file.h"
#include "features/settings/file_dialog_bridge.h"

namespace halvo {

namespace {

QCoro::Task<std::optional<QString>> askVia(ProviderContainer* container, QWidget* parent,
                                           SaveFileRequest request) {
    auto asking =
        askSavePath(*container, parent, request.suggestedName, request.initialDirectory, request.acceptLabel);
    co_return co_await asking;
}

}  // namespace

QCoro::Task<std::optional<QString>> saveChosenFile(ProviderContainer& container, QWidget* context,
                                                   QString suggestedName, QByteArray bytes) {
    // Binds the container's address, so the container has to outlive the awaited save.
    SaveFileDialog dialog = std::bind(&askVia, &container, std::placeholders::_1, std::placeholders::_2);
    auto saving = saveFile(context, suggestedName, bytes, {}, dialog);
    co_return co_await saving;
}

}  // namespace halvo
