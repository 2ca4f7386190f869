#include "host_interface/diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "app/BMessage.h"
#include "host_interface/entry_points.h"

BLooper* msgtarget = nullptr;

namespace {

// Formats into a temporary sized to fit; no length limit.
template <typename Value>
void sendformatted(const char* format, const char* text, Value value) {
    if (msgtarget == nullptr) return;  // nothing is built for nobody
    const int size = snprintf(nullptr, 0, format, text, value);
    if (size < 0) return;
    char* buffer = static_cast<char*>(malloc(static_cast<size_t>(size) + 1));
    if (buffer == nullptr) return;
    snprintf(buffer, static_cast<size_t>(size) + 1, format, text, value);
    sendmessage(buffer);
    free(buffer);
}

}  // namespace

void sendmessage(const char* text) {
    BLooper* target = msgtarget;
    if (target == nullptr) return;
    // Diagnostics must never throw into the driver: a message that cannot be built is dropped.
    try {
        std::unique_ptr<BMessage> message(new BMessage(ZORV_DEBUG_MESSAGE));
        message->AddString(ZORV_DEBUG_FIELD, text != nullptr ? text : "");
        message->AddString(ZORV_PLUGNAME_FIELD, ZORV_PLUGIN_NAME);
        target->PostMessage(message.get());  // the looper queues its own copy
    } catch (const std::bad_alloc&) {
    }
}

void debug(BString text, BString detail) {
    sendformatted("%s %s", text.String(), detail.String());
}

void debug(BString text, int value) {
    sendformatted("%s %d", text.String(), value);
}

void debug(BString text) {
    sendmessage(text.String());
}

void debug(const char* text) {
    sendmessage(text);
}
