// zorv info: what the plugin says about itself.
#include <cstring>
#include <map>

#include "commands.h"
#include "console_events.h"

namespace zorv::cli {

int runInfo(Console& console, const GlobalOptions& options) {
    ConsoleEvents events(console, options.verbose);
    std::unique_ptr<importer::PluginHost> host = importer::loadPlugin(options.session, events);
    const importer::EntryPoints& api = host->api();
    version_info version;
    std::memset(&version, 0, sizeof version);
    api.getPluginVersion(version);
    std::vector<std::string> cameras;
    api.getSupportedCameras(cameras);
    std::map<char*, char*> level3;
    api.getLevel3FunctionNames(level3);
    auto field = [](const char* text, size_t size) {
        return std::string(text, strnlen(text, size));
    };
    console.result("plugin: " + host->pluginPath());
    console.result("API revision: " + std::to_string(api.get_ZORV_API_Revision()));
    console.result("version: " + std::to_string(version.major) + "." +
                   std::to_string(version.middle) + "." + std::to_string(version.minor));
    console.result("legal notice: " +
                   printable(field(version.short_info, sizeof version.short_info)));
    console.result("about: " + printable(field(version.long_info, sizeof version.long_info)));
    for (const std::string& camera : cameras)
        console.result("supported camera: " + printable(camera));
    return kExitOk;
}

}  // namespace zorv::cli
