// The state the entry points keep between the host's calls.
#pragma once

class MSAC_SR1;

// The one reader session: set by openCamera (before its init, so a failed open is held too),
// cleared by closeCamera.
extern MSAC_SR1* stickReader;
