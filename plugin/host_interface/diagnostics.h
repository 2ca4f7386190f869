// Diagnostics: short texts posted to the looper the host named with setMessageTarget. Every
// part of the reader driver reports through these; nothing is built when no looper is set.
#pragma once

#include "app/BLooper.h"
#include "support/BString.h"

// Where diagnostics go; null drops them. Set by setMessageTarget, not owned.
extern BLooper* msgtarget;

// "%s %s": text, one blank, detail.
void debug(BString text, BString detail);
// "%s %d": text, one blank, value.
void debug(BString text, int value);
void debug(BString text);
void debug(const char* text);

// The one path to the host: one BMessage (what 0x01012000, "debugmsg", "plugname") per text.
void sendmessage(const char* text);
