// The plugin's diagnostics: a looper of ours, the target of setMessageTarget, receives each
// text on its own thread, keeps them in order and hands each to the face.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/BLooper.h"
#include "importer/events.h"

namespace zorv::importer {

class DiagnosticLooper : public BLooper {
public:
    explicit DiagnosticLooper(ImportEvents& events);
    ~DiagnosticLooper() override;

    void MessageReceived(BMessage* message) override;

    // Returns once every message posted before the call has been handled (the face has had
    // each text).
    void sync();
    // The number of texts posted so far, to be given to since(). Each text is kept as it is
    // posted, so one that a call which ended before this one posted is never counted as
    // after the mark, and none needs a wait for the looper's thread.
    size_t mark();
    // The texts posted after `mark`, those of a finished call all among them.
    std::vector<std::string> since(size_t mark) const;
    // Called on the looper thread with each text, after the face has had it.
    void setObserver(std::function<void(const std::string&)> observer);

protected:
    void MessagePosted(const BMessage* message) override;

private:
    ImportEvents& fEvents;
    mutable std::mutex fLock;
    std::condition_variable fSynced;
    std::vector<std::string> fTexts;
    std::function<void(const std::string&)> fObserver;
    int32 fTokensPosted = 0;
    int32 fTokensSeen = 0;
};

// Whether one of the texts is `wanted` (line ends aside).
bool hasText(const std::vector<std::string>& texts, const char* wanted);
// Whether one of the texts starts with `prefix`.
bool hasPrefix(const std::vector<std::string>& texts, const char* prefix);

}  // namespace zorv::importer
