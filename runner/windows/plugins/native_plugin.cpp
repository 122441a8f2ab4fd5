// One plug-in library; HALVO_PLUGIN_REGISTER names its registration function. The services
// themselves live in the application's platform layer, which the engine runs; the library is
// the native end the engine is handed, and it keeps the view its registrar belongs to.
#define HALVO_PLUGIN_BUILD
#include "plugins/native_plugins_windows.h"

namespace {
HalvoViewRef view = nullptr;
}

extern "C" HALVO_PLUGIN_EXPORT void HALVO_PLUGIN_REGISTER(HalvoPluginRegistrarRef registrar) {
    if (registrar) view = HalvoPluginRegistrarGetView(registrar);
}
