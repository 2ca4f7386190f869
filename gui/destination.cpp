#include "destination.h"

#include <glib.h>

#include <memory>

#include "durable/errno_text.h"
#include "durable/folders.h"
#include "durable/new_file.h"
#include "importer/translation.h"

namespace zorv::gui {

namespace {

constexpr const char* kGroup = "destination";
constexpr const char* kKey = "folder";

struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

std::string taken(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

}  // namespace

DestinationStore DestinationStore::forUser() {
    // g_get_user_config_dir() is cached at its first call; the environment is read here.
    const char* config = g_getenv("XDG_CONFIG_HOME");
    std::string base = config != nullptr && config[0] == '/'
                           ? std::string(config)
                           : taken(g_build_filename(g_get_home_dir(), ".config", nullptr));
    return DestinationStore(taken(g_build_filename(base.c_str(), "zorv", "import.ini", nullptr)),
                            taken(g_build_filename(g_get_home_dir(), "Pictures", nullptr)));
}

std::string DestinationStore::load() const {
    KeyFile file(g_key_file_new());
    if (g_key_file_load_from_file(file.get(), fKeyFile.c_str(), G_KEY_FILE_KEEP_COMMENTS,
                                  nullptr)) {
        std::string folder = taken(g_key_file_get_string(file.get(), kGroup, kKey, nullptr));
        if (!folder.empty() && folder[0] == '/') return folder;
    }
    return fFallback;
}

bool DestinationStore::save(const std::string& folder, std::string* error) const {
    KeyFile file(g_key_file_new());
    // Other groups a later version writes are kept.
    g_key_file_load_from_file(file.get(), fKeyFile.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_string(file.get(), kGroup, kKey, folder.c_str());
    const std::string text = taken(g_key_file_to_data(file.get(), nullptr, nullptr));
    // The folder holds the user's settings: private, as the settings folder is.
    int failed = durable::makeFolders(durable::folderOf(fKeyFile), 0700);
    std::string problem;
    if (failed == 0)
        failed = durable::writeFile(fKeyFile, text, 0666, durable::Existing::Replace, &problem);
    if (failed == 0) return true;
    if (error != nullptr)
        *error = importer::fill(importer::tr("Cannot remember the folder in {1}: {2}."),
                                {fKeyFile, problem.empty() ? durable::errnoText(failed) : problem});
    return false;
}

}  // namespace zorv::gui
