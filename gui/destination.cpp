/*
 * Keeps one folder path in a key file, reading the file afresh at each load and save, so the
 * object holds nothing but two paths. Loading falls back quietly, while saving reports why it
 * failed. A save reads the file before it changes its one key, so the order of those steps keeps
 * the rest of the contents.
 */
#include "destination.h"

#include <glib.h>

#include "importer/translation.h"
#include "key_file.h"

namespace zorv::gui {

namespace {

constexpr const char* kGroup = "destination";
constexpr const char* kKey = "folder";

}  // namespace

DestinationStore DestinationStore::forUser() {
    // g_get_user_config_dir() is cached at its first call; the environment is read here.
    const char* config = g_getenv("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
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
        // Only an absolute path counts: "Pictures" or an empty value gives the fallback.
        if (!folder.empty() && folder[0] == '/') return folder;
    }
    return fFallback;
}

bool DestinationStore::save(const std::string& folder, std::string* error) const {
    // A first save finds no file; the failed load is ignored and the key goes into an empty one.
    KeyFile file(g_key_file_new());
    // Other groups a later version writes are kept.
    g_key_file_load_from_file(file.get(), fKeyFile.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
    g_key_file_set_string(file.get(), kGroup, kKey, folder.c_str());
    const std::string problem = writeKeyFile(file.get(), fKeyFile);
    if (problem.empty()) return true;
    if (error != nullptr)
        *error = importer::fill(importer::tr("Cannot remember the folder in {1}: {2}."),
                                {fKeyFile, problem});
    return false;
}

}  // namespace zorv::gui
