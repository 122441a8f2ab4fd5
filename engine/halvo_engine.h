/* The embedding interface: what a native runner calls to start the application inside a
 * window of its own. Plain C so that a runner built by another compiler (mingw, MSVC) can
 * link the engine library; nothing here needs the platform's headers.
 *
 * Ownership: a view controller takes over the engine it is created with and destroys it
 * with itself. Every call runs on the runner's one thread. */
#ifndef HALVO_ENGINE_H
#define HALVO_ENGINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(HALVO_ENGINE_BUILD)
#define HALVO_ENGINE_EXPORT __declspec(dllexport)
#else
#define HALVO_ENGINE_EXPORT __declspec(dllimport)
#endif
#else
#define HALVO_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct HalvoEngine_* HalvoEngineRef;
typedef struct HalvoViewController_* HalvoViewControllerRef;
typedef struct HalvoView_* HalvoViewRef;
typedef struct HalvoMessenger_* HalvoMessengerRef;
typedef struct HalvoPluginRegistrar_* HalvoPluginRegistrarRef;

/* A native window: an HWND on Windows, an X11 window id elsewhere. */
typedef uintptr_t HalvoNativeWindow;
/* A monitor: an HMONITOR on Windows. */
typedef void* HalvoMonitor;

/* What the engine starts. The paths are relative to the program's own folder. */
typedef struct {
    size_t struct_size; /* sizeof(HalvoEngineProject), for later additions */
    const char* assets_path;
    const char* icu_data_path;
    const char* app_library_path;
    const char* entry_point; /* NULL or empty: the application's default main */
    int entry_argc;
    const char* const* entry_argv; /* UTF-8 */
} HalvoEngineProject;

typedef void (*HalvoNextFrameCallback)(void* user_data);

/* NULL when the engine cannot start. */
HALVO_ENGINE_EXPORT HalvoEngineRef HalvoEngineCreate(const HalvoEngineProject* project);
/* Only for an engine no view controller owns. */
HALVO_ENGINE_EXPORT bool HalvoEngineDestroy(HalvoEngineRef engine);
HALVO_ENGINE_EXPORT HalvoMessengerRef HalvoEngineGetMessenger(HalvoEngineRef engine);
HALVO_ENGINE_EXPORT HalvoPluginRegistrarRef HalvoEngineGetPluginRegistrar(HalvoEngineRef engine,
                                                                          const char* plugin_name);
/* Called once, after the next frame has been drawn. */
HALVO_ENGINE_EXPORT void HalvoEngineSetNextFrameCallback(HalvoEngineRef engine,
                                                         HalvoNextFrameCallback callback, void* user_data);
HALVO_ENGINE_EXPORT void HalvoEngineReloadSystemFonts(HalvoEngineRef engine);

/* Takes over the engine, also when it fails (then the engine is destroyed and NULL returned). */
HALVO_ENGINE_EXPORT HalvoViewControllerRef HalvoViewControllerCreate(int width, int height,
                                                                     HalvoEngineRef engine);
HALVO_ENGINE_EXPORT void HalvoViewControllerDestroy(HalvoViewControllerRef controller);
HALVO_ENGINE_EXPORT HalvoEngineRef HalvoViewControllerGetEngine(HalvoViewControllerRef controller);
HALVO_ENGINE_EXPORT HalvoViewRef HalvoViewControllerGetView(HalvoViewControllerRef controller);
HALVO_ENGINE_EXPORT void HalvoViewControllerForceRedraw(HalvoViewControllerRef controller);
/* Offers a message of the top-level window to the engine; true when the engine handled it,
 * and then *result is the answer. */
HALVO_ENGINE_EXPORT bool HalvoViewControllerHandleTopLevelWindowProc(HalvoViewControllerRef controller,
                                                                     HalvoNativeWindow window,
                                                                     uint32_t message, uintptr_t wparam,
                                                                     intptr_t lparam, intptr_t* result);

HALVO_ENGINE_EXPORT HalvoNativeWindow HalvoViewGetNativeWindow(HalvoViewRef view);

HALVO_ENGINE_EXPORT HalvoViewRef HalvoPluginRegistrarGetView(HalvoPluginRegistrarRef registrar);
HALVO_ENGINE_EXPORT HalvoMessengerRef HalvoPluginRegistrarGetMessenger(HalvoPluginRegistrarRef registrar);

/* Dots per inch of the monitor (96 when it is not known). */
HALVO_ENGINE_EXPORT unsigned HalvoGetMonitorDpi(HalvoMonitor monitor);
/* Re-reads the standard streams after the runner reopened them on a console. */
HALVO_ENGINE_EXPORT void HalvoResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif

#endif
