#pragma once
// Where the program's diagnostics go.
#include "engine_api.h"

namespace halvo::runner {

// Attaches to the parent's console (started from a prompt), or opens one of its own when a
// debugger is attached; otherwise the program has no console.
void PrepareConsole(const EngineApi& engine);
void OpenDebugConsole(const EngineApi& engine);

}  // namespace halvo::runner
