// Message codes the kits themselves use.
#pragma once

#include "support/SupportDefs.h"

enum : uint32 {
    B_QUIT_REQUESTED = 0x5f515549,  // '_QRQ': a looper is asked to quit
};
