/*
 * Collects the plugin's diagnostic texts and passes them on. MessagePosted stores each text as it
 * is posted, which is what mark() and since() read; MessageReceived later gives the same text to
 * the face and then to the observer. sync() waits for that second step by posting a numbered
 * message behind the earlier ones. fLock guards the texts, the observer and the token counters,
 * which are shared between threads.
 */
#include "importer/session/diagnostics.h"

#include <cstring>

#include "host_interface/entry_points.h"
#include "importer/errors.h"

namespace zorv::importer {

namespace {

constexpr uint32 kSyncMessage = 0x7a53594e;  // 'zSYN', ours: all earlier messages handled

}  // namespace

bool hasText(const std::vector<std::string>& texts, const char* wanted) {
    // Both sides are trimmed, so a text matches whether or not it came with its line end.
    const std::string bare = trimmed(wanted);
    for (const std::string& text : texts)
        if (trimmed(text) == bare) return true;
    return false;
}

bool hasPrefix(const std::vector<std::string>& texts, const char* prefix) {
    for (const std::string& text : texts)
        if (text.rfind(prefix, 0) == 0) return true;
    return false;
}

DiagnosticLooper::DiagnosticLooper(ImportEvents& events)
    : BLooper("zorv diagnostics"), fEvents(events) {}

DiagnosticLooper::~DiagnosticLooper() {
    // Stops the looper before the members go, as its message handling uses them.
    StopLooper();
}

void DiagnosticLooper::MessageReceived(BMessage* message) {
    if (message->what == ZORV_DEBUG_MESSAGE) {
        const char* text = nullptr;
        if (message->FindString(ZORV_DEBUG_FIELD, &text) != B_OK || text == nullptr) return;
        // Copied under the lock but called outside it, so the face and the observer may call
        // mark(), since() or setObserver() without locking fLock twice.
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard<std::mutex> guard(fLock);
            observer = fObserver;
        }
        fEvents.diagnostic(text);
        if (observer) observer(text);
        return;
    }
    if (message->what == kSyncMessage) {
        int32 token = 0;
        message->FindInt32("token", &token);
        {
            std::lock_guard<std::mutex> guard(fLock);
            fTokensSeen = token;
        }
        fSynced.notify_all();
        return;
    }
    BLooper::MessageReceived(message);
}

void DiagnosticLooper::MessagePosted(const BMessage* message) {
    const char* text = nullptr;
    // Other messages, such as those sync() posts, are not kept and do not move a mark.
    if (message->what != ZORV_DEBUG_MESSAGE ||
        message->FindString(ZORV_DEBUG_FIELD, &text) != B_OK || text == nullptr)
        return;
    std::lock_guard<std::mutex> guard(fLock);
    fTexts.emplace_back(text);
}

void DiagnosticLooper::sync() {
    // Nothing left to wait for: no round trip through the looper's thread, which would hold
    // up the next command to the reader.
    if (AllHandled()) return;
    int32 token;
    {
        std::lock_guard<std::mutex> guard(fLock);
        token = ++fTokensPosted;
    }
    BMessage message(kSyncMessage);
    message.AddInt32("token", token);
    // If the post fails, the token will never be seen, so waiting for it would not end.
    if (PostMessage(&message) != B_OK) return;
    std::unique_lock<std::mutex> lock(fLock);
    // The condition is tested before the first wait, so a token handled already is not missed.
    fSynced.wait(lock, [&] { return fTokensSeen >= token; });
}

size_t DiagnosticLooper::mark() {
    std::lock_guard<std::mutex> guard(fLock);
    return fTexts.size();
}

std::vector<std::string> DiagnosticLooper::since(size_t mark) const {
    std::lock_guard<std::mutex> guard(fLock);
    // Texts are only ever appended, so a mark stays good. With 5 texts, mark 3 gives the last two
    // and mark 5 gives none.
    if (mark >= fTexts.size()) return {};
    return std::vector<std::string>(fTexts.begin() + static_cast<std::ptrdiff_t>(mark),
                                    fTexts.end());
}

void DiagnosticLooper::setObserver(std::function<void(const std::string&)> observer) {
    // Does not wait for a call in progress: the looper may still be running its copy of the old
    // observer after this returns, so what that one refers to must live on until then.
    std::lock_guard<std::mutex> guard(fLock);
    fObserver = std::move(observer);
}

}  // namespace zorv::importer
