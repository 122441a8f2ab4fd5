#pragma once
// The engine's embedding interface as a table of its functions: the program fills it with
// the engine library's exports, the tests with stand-ins.
#include "engine/halvo_engine.h"

namespace halvo::runner {

struct EngineApi {
    decltype(&HalvoEngineCreate) createEngine = nullptr;
    decltype(&HalvoEngineDestroy) destroyEngine = nullptr;
    decltype(&HalvoEngineGetMessenger) getMessenger = nullptr;
    decltype(&HalvoEngineGetPluginRegistrar) getPluginRegistrar = nullptr;
    decltype(&HalvoEngineSetNextFrameCallback) setNextFrameCallback = nullptr;
    decltype(&HalvoEngineReloadSystemFonts) reloadSystemFonts = nullptr;
    decltype(&HalvoViewControllerCreate) createViewController = nullptr;
    decltype(&HalvoViewControllerDestroy) destroyViewController = nullptr;
    decltype(&HalvoViewControllerGetEngine) getEngine = nullptr;
    decltype(&HalvoViewControllerGetView) getView = nullptr;
    decltype(&HalvoViewControllerForceRedraw) forceRedraw = nullptr;
    decltype(&HalvoViewControllerHandleTopLevelWindowProc) handleTopLevelWindowProc = nullptr;
    decltype(&HalvoViewGetNativeWindow) getViewWindow = nullptr;
    decltype(&HalvoGetMonitorDpi) getMonitorDpi = nullptr;
    decltype(&HalvoResyncOutputStreams) resyncOutputStreams = nullptr;
};

}  // namespace halvo::runner
