/*
 * Registers each plug-in in list order, handing its registration function the registrar the engine
 * returns for the plug-in's name.
 */
#include "native_plugins.h"

namespace halvo::runner {

void RegisterNativePlugins(const EngineApi& engine, HalvoEngineRef handle,
                           const std::vector<NativePlugin>& plugins) {
    for (const NativePlugin& plugin : plugins)
        plugin.registerWith(engine.getPluginRegistrar(handle, plugin.name));
}

}  // namespace halvo::runner
