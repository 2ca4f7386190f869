// The plugin as a shared library loaded by file path, its seventeen entry points looked up by
// their plain names and typed from their declarations (the plugin itself is never linked).
#pragma once

#include <string>

#include "host_interface/entry_point_table.h"

namespace zorv::importer {

// The entry points, typed from their declarations (the plugin itself is never linked).
using EntryPoints = contract::EntryPointTable;

// The folder of the running program (/proc/self/exe); "." when it cannot be read.
std::string executableFolder();

// The plugin beside the executable: <exe dir>/../lib/zorv/ once installed, <exe dir>/../lib/
// in the build tree.
std::string defaultPluginPath();

class PluginLibrary {
public:
    // Loads the library and resolves every entry point; throws CommandError naming what is
    // missing.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    const EntryPoints& api() const { return fApi; }
    const std::string& path() const { return fPath; }

private:
    std::string fPath;
    void* fHandle = nullptr;
    EntryPoints fApi;
};

}  // namespace zorv::importer
