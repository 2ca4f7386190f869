// The window's small key files ($XDG_CONFIG_HOME/zorv/import.ini): read with GLib, written
// whole in one step, in a private folder.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "durable/errno_text.h"
#include "durable/folders.h"
#include "durable/new_file.h"

namespace zorv::gui {

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

// `text` as a string, freed.
inline std::string taken(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// Writes `file` at `path`, replacing it in one step; empty when done, else why not.
inline std::string writeKeyFile(GKeyFile* file, const std::string& path) {
    const std::string text = taken(g_key_file_to_data(file, nullptr, nullptr));
    // The folder holds the user's settings: private, as the settings folder is.
    int failed = durable::makeFolders(durable::folderOf(path), 0700);
    std::string problem;
    if (failed == 0)
        failed = durable::writeFile(path, text, 0666, durable::Existing::Replace, &problem);
    if (failed == 0) return {};
    return problem.empty() ? durable::errnoText(failed) : problem;
}

}  // namespace zorv::gui
