// Well-known directories of the user and the system.
#pragma once

#include "storage/BPath.h"
#include "support/SupportDefs.h"

enum directory_which {
    // On Linux: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
    B_USER_SETTINGS_DIRECTORY = 3006,
};

// Puts the directory's path into `path`. With `create`, makes it (and its parents) if missing.
// `volume` is accepted for the platform's signature and must be null.
status_t find_directory(directory_which which, BPath* path, bool create = false,
                        void* volume = nullptr);
