// zorv info: what the plugin says about itself.
#include "commands.h"
#include "console_events.h"
#include "json_lines.h"
#include "importer/session/plugin_calls.h"

namespace zorv::cli {

int runInfo(Console& console, const GlobalOptions& options) {
    ConsoleEvents events(console, options);
    // Asked for before anything is printed, so an error thrown here leaves stdout without half a
    // result.
    const importer::PluginFacts facts = importer::pluginFacts(options.session, events);
    if (options.json) {
        // The version goes in directly, without setText: bytes that are not valid UTF-8 would be
        // replaced when printed, with no base64 field beside it.
        Json object = {{"api_revision", facts.apiRevision}, {"version", facts.version}};
        setText(object, "plugin", facts.path);
        setText(object, "legal_notice", facts.legalNotice);
        setText(object, "about", facts.about);
        // Made an array explicitly, so a plugin that names no cameras gives [] and not null.
        Json list = Json::array();
        for (const std::string& camera : facts.supportedCameras) {
            // An object per camera rather than a plain string, which leaves room for "name_base64"
            // beside "name".
            Json entry;
            setText(entry, "name", camera);
            list.push_back(entry);
        }
        object["supported_cameras"] = list;
        printJson(console, object);
        return kExitOk;
    }
    console.result("plugin: " + facts.path);
    console.result("API revision: " + std::to_string(facts.apiRevision));
    console.result("version: " + facts.version);
    console.result("legal notice: " + printable(facts.legalNotice));
    console.result("about: " + printable(facts.about));
    for (const std::string& camera : facts.supportedCameras)
        console.result("supported camera: " + printable(camera));
    return kExitOk;
}

}  // namespace zorv::cli
