// The folder pictures are imported into, remembered between runs in a small key file
// ($XDG_CONFIG_HOME/zorv/import.ini, group "destination", key "folder").
#pragma once

#include <string>

namespace zorv::gui {

class DestinationStore {
public:
    // The key file under the user's settings directory as it is now: call before anything
    // points XDG_CONFIG_HOME elsewhere for the run.
    static DestinationStore forUser();
    // `fallback`: the folder to use while none is remembered.
    DestinationStore(std::string keyFile, std::string fallback)
        : fKeyFile(std::move(keyFile)), fFallback(std::move(fallback)) {}

    // The remembered folder, or the fallback (~/Pictures for the user) when none is, or the
    // file cannot be read.
    std::string load() const;
    // Remembers `folder`; false and a sentence in `error` when the file cannot be written.
    bool save(const std::string& folder, std::string* error) const;
    const std::string& keyFile() const { return fKeyFile; }

private:
    std::string fKeyFile;
    std::string fFallback;
};

}  // namespace zorv::gui
