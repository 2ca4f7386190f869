// Well-known directories of the user and the system.
#pragma once

#include "storage/BPath.h"
#include "support/SupportDefs.h"

enum directory_which {
    // On Linux: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the home
    // from the password database when $HOME is not absolute).
    B_USER_SETTINGS_DIRECTORY = 3006,
};

// Puts the directory's path into `path` and returns B_OK only when the directory is there.
// With `create`, a missing one is made (and its parents, mode 0700). Otherwise an error, and
// `path` is left alone. `volume` is accepted for the platform's signature and must be null.
status_t find_directory(directory_which which, BPath* path, bool create = false,
                        void* volume = nullptr);
