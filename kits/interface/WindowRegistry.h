// Every window that exists, and those that were shown and have not quit yet (kit-internal).
// Behind count_windows, wait_for_windows_closed and the modal rule of BWindow.h.
#pragma once

#include "support/SupportDefs.h"

namespace window_registry {

// A new window's number; numbers are never given twice, unlike a window's address.
uint64 Add();
// The window `serial` is shown; a modal one keeps every other window from taking input.
void Shown(uint64 serial, bool modal);
// The window `serial` is gone. Called on the window's own thread (it deleted itself there),
// its waiters are told only when that thread ends, so that a host may unload the plugin
// holding the window's code as soon as wait_for_windows_closed returns.
void Remove(uint64 serial, bool modal, bool onOwnThread);
// True while a modal window is shown.
bool ModalShown();

}  // namespace window_registry
