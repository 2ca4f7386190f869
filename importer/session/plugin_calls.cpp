/*
 * Answers what can be asked of the plugin without a reader session. The two calls that need the
 * plugin load a host of their own and let it go on return, so no state passes between them.
 */
#include "importer/session/plugin_calls.h"

#include <cstring>
#include <map>

#include "interface/BWindow.h"
#include "interface/Painter.h"
#include "importer/session/plugin_host.h"

namespace zorv::importer {

PluginFacts pluginFacts(const SessionOptions& options, ImportEvents& events) {
    const std::unique_ptr<PluginHost> host = loadPlugin(options, events);
    const EntryPoints& api = host->api();
    version_info version;
    // Zeroed first, so a field the plugin leaves alone reads as 0 or as empty text.
    std::memset(&version, 0, sizeof version);
    api.getPluginVersion(version);
    PluginFacts facts;
    api.getSupportedCameras(facts.supportedCameras);
    std::map<char*, char*> level3;
    api.getLevel3FunctionNames(level3);
    // Text that fills its whole array has no terminating zero; strnlen then stops at the array's
    // size.
    auto field = [](const char* text, size_t size) {
        return std::string(text, strnlen(text, size));
    };
    facts.path = host->pluginPath();
    facts.apiRevision = api.get_ZORV_API_Revision();
    facts.version = std::to_string(version.major) + "." + std::to_string(version.middle) + "." +
                    std::to_string(version.minor);
    facts.legalNotice = field(version.short_info, sizeof version.short_info);
    facts.about = field(version.long_info, sizeof version.long_info);
    return facts;
}

void runSettingsWindow(const SessionOptions& options, ImportEvents& events) {
    const std::unique_ptr<PluginHost> host = loadPlugin(options, events);
    // Throws when no window was made, which skips the wait below.
    showConfigWindow(*host);
    // The window's code is the plugin's: it stays loaded until the window is gone.
    wait_for_windows_closed();
}

void keepFontsAtExit() {
    painter::KeepFontsAtExit();
}

}  // namespace zorv::importer
