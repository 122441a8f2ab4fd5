/*
 * The C registration functions exported by the plug-in libraries. One header serves both sides: a
 * library built with HALVO_PLUGIN_BUILD defined exports its function, and the program, which
 * includes it without that macro, imports them all.
 */
#pragma once
// The registration functions of the eight plug-in libraries the program links.
#include "engine/halvo_engine.h"

#if defined(HALVO_PLUGIN_BUILD)
// Defined by the plug-in's own source before it includes this header.
#define HALVO_PLUGIN_EXPORT __declspec(dllexport)
#else
#define HALVO_PLUGIN_EXPORT __declspec(dllimport)
#endif

extern "C" {
HALVO_PLUGIN_EXPORT void FileDropTargetPluginRegisterWithRegistrar(HalvoPluginRegistrarRef registrar);
HALVO_PLUGIN_EXPORT void WebViewWindowPluginRegisterWithRegistrar(HalvoPluginRegistrarRef registrar);
HALVO_PLUGIN_EXPORT void FileDialogsPluginRegisterWithRegistrar(HalvoPluginRegistrarRef registrar);
HALVO_PLUGIN_EXPORT void SerialPortPluginRegisterWithRegistrar(HalvoPluginRegistrarRef registrar);
HALVO_PLUGIN_EXPORT void ProtectedStoragePluginRegisterWithRegistrar(HalvoPluginRegistrarRef registrar);
HALVO_PLUGIN_EXPORT void UserConfirmationPluginRegisterWithRegistrar(HalvoPluginRegistrarRef registrar);
HALVO_PLUGIN_EXPORT void ShareSheetPluginRegisterWithRegistrar(HalvoPluginRegistrarRef registrar);
HALVO_PLUGIN_EXPORT void LinkOpenerPluginRegisterWithRegistrar(HalvoPluginRegistrarRef registrar);
}
