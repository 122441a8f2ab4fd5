#pragma once
// The engine library's exports and the plug-ins the program is linked with.
#include "engine_api.h"
#include "native_plugins.h"

namespace halvo::runner {

const EngineApi& linkedEngine();
std::vector<NativePlugin> linkedPlugins();

}  // namespace halvo::runner
