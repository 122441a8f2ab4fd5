#pragma once
// The native plug-ins the engine is given, in the order they are registered.
#include "engine_api.h"

#include <vector>

namespace halvo::runner {

using PluginRegisterFunction = void (*)(HalvoPluginRegistrarRef registrar);

struct NativePlugin {
    const char* name;
    PluginRegisterFunction registerWith;
};

// File drop target, web-view window, file dialogs, serial ports, protected storage, user
// confirmation, share sheet, link and mail opener.
inline constexpr const char* kNativePluginNames[] = {
    "FileDropTargetPlugin",   "WebViewWindowPlugin",    "FileDialogsPlugin", "SerialPortPlugin",
    "ProtectedStoragePlugin", "UserConfirmationPlugin", "ShareSheetPlugin",  "LinkOpenerPlugin"};

void RegisterNativePlugins(const EngineApi& engine, HalvoEngineRef handle,
                           const std::vector<NativePlugin>& plugins);

}  // namespace halvo::runner
