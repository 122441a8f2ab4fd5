/*
 * Turns an application folder into the engine's project settings and then into the C structure the
 * engine reads, whose string pointers point into the AppProject's own strings.
 */
#include "app_project.h"

namespace halvo::runner {

// With folder "data" this gives "data\assets", "data\icudtl.dat" and "data\app.so", with no entry
// point and no arguments.
AppProject AppProject::fromFolder(const std::string& folder) {
    return {folder + "\\assets", folder + "\\icudtl.dat", folder + "\\app.so", {}, {}};
}

// _argv is filled before entry_argv takes its buffer. An empty entry point or argument list is
// passed as null, not as an empty string or an empty array.
EngineProjectView::EngineProjectView(const AppProject& project) {
    for (const std::string& a : project.entryArguments) _argv.push_back(a.c_str());
    _project.struct_size = sizeof(HalvoEngineProject);
    _project.assets_path = project.assetsPath.c_str();
    _project.icu_data_path = project.icuDataPath.c_str();
    _project.app_library_path = project.appLibraryPath.c_str();
    _project.entry_point = project.entryPoint.empty() ? nullptr : project.entryPoint.c_str();
    _project.entry_argc = int(_argv.size());
    _project.entry_argv = _argv.empty() ? nullptr : _argv.data();
}

}  // namespace halvo::runner
