#pragma once
// What the engine is given: the application's folder beside the program and its arguments.
#include "engine/halvo_engine.h"

#include <string>
#include <vector>

namespace halvo::runner {

struct AppProject {
    std::string assetsPath;
    std::string icuDataPath;
    std::string appLibraryPath;
    std::string entryPoint;  // empty: the application's default main
    std::vector<std::string> entryArguments;

    // The paths stay relative: the engine resolves them against the program's folder.
    static AppProject fromFolder(const std::string& folder);
};

// A C view of a project; valid while both live and neither changes.
class EngineProjectView {
  public:
    explicit EngineProjectView(const AppProject& project);
    const HalvoEngineProject* get() const { return &_project; }

  private:
    std::vector<const char*> _argv;
    HalvoEngineProject _project{};
};

}  // namespace halvo::runner
