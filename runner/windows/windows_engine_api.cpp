/*
 * Collects the engine library's exported functions and the linked plug-ins' registration functions
 * into the runner's own tables, so the window code reaches the engine through one EngineApi value.
 */
#include "windows_engine_api.h"

#include "plugins/native_plugins_windows.h"

namespace halvo::runner {

const EngineApi& linkedEngine() {
    // Built on the first call and shared by every later caller; the initializers are positional,
    // so their order must match the members of EngineApi.
    static const EngineApi api{
        HalvoEngineCreate,
        HalvoEngineDestroy,
        HalvoEngineGetMessenger,
        HalvoEngineGetPluginRegistrar,
        HalvoEngineSetNextFrameCallback,
        HalvoEngineReloadSystemFonts,
        HalvoViewControllerCreate,
        HalvoViewControllerDestroy,
        HalvoViewControllerGetEngine,
        HalvoViewControllerGetView,
        HalvoViewControllerForceRedraw,
        HalvoViewControllerHandleTopLevelWindowProc,
        HalvoViewGetNativeWindow,
        HalvoGetMonitorDpi,
        HalvoResyncOutputStreams,
    };
    return api;
}

std::vector<NativePlugin> linkedPlugins() {
    const PluginRegisterFunction functions[] = {
        FileDropTargetPluginRegisterWithRegistrar,   WebViewWindowPluginRegisterWithRegistrar,
        FileDialogsPluginRegisterWithRegistrar,      SerialPortPluginRegisterWithRegistrar,
        ProtectedStoragePluginRegisterWithRegistrar, UserConfirmationPluginRegisterWithRegistrar,
        ShareSheetPluginRegisterWithRegistrar,       LinkOpenerPluginRegisterWithRegistrar};
    std::vector<NativePlugin> out;
    // Each function is paired with the name at the same index of kNativePluginNames, so that list
    // must hold the plug-ins in this order.
    for (std::size_t i = 0; i < std::size(functions); ++i)
        out.push_back({kNativePluginNames[i], functions[i]});
    return out;
}

}  // namespace halvo::runner
