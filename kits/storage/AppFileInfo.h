// The version record that describes an add-on or application.
#pragma once

#include "support/SupportDefs.h"

struct version_info {
    uint32 major;
    uint32 middle;
    uint32 minor;
    uint32 variety;
    uint32 internal;
    char short_info[64];
    char long_info[256];
};

static_assert(sizeof(version_info) == 340, "version_info has the platform's layout");
