// The built plugin loaded by its file path, as the host loads it: every entry point looked up
// by its plain name and typed from its declaration (the tests that use this never link the
// plugin's code).
#pragma once

#include <string>

#include "host_interface/entry_point_table.h"

namespace zorv::test {

using EntryPoints = contract::EntryPointTable;

// The plugin of this build.
std::string builtPluginPath();

class PluginLibrary {
public:
    // Loaded once per process and never unloaded, as a host keeps it: the link's receive
    // state lives as long as the library, across sessions. Null, and the reason in `error`
    // (the file, or the entry points it lacks), when it cannot be loaded.
    static const EntryPoints* load(const std::string& path, std::string* error);
    static const EntryPoints* built(std::string* error) { return load(builtPluginPath(), error); }
};

}  // namespace zorv::test
