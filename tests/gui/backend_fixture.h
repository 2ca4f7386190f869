// What the tests of the import window's backend share: every event it tells, kept in order,
// and a backend over a virtual reader that the saved settings point at.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "gui/import_fixture.h"
#include "import_backend.h"
#include "importer/session/settings.h"
#include "support/files.h"

namespace zorv::test {

using namespace std::chrono_literals;

// Every event, kept in order.
class Recorder : public gui::ImportEvents {
public:
    // Neither kept nor signalled, so no wait can be for a status.
    void status(const std::string&) override {}
    // Holds the last opening only, as the place, a space and the count of pictures.
    void sessionOpened(const std::string& where, int count) override {
        add([&] { opened = where + " " + std::to_string(count); });
    }
    void pictureListed(const gui::PictureEntry& picture) override {
        add([&] { listed.push_back(picture); });
    }
    // A count, not a flag: a test that expects a second listing waits for 2.
    void listingFinished() override {
        add([&] { ++listings; });
    }
    void progress(const gui::ImportProgress& progress) override {
        add([&] { progresses.push_back(progress); });
    }
    void sessionReopened(const std::string& where) override {
        add([&] { reopened.push_back(where); });
    }
    void stickChanged(const std::string& sentence) override {
        add([&] { changes.push_back(sentence); });
    }
    void waitingForReader(const std::string& sentence, const std::string& device) override {
        add([&] { waits.emplace_back(sentence, device); });
    }
    void readerBack(const std::string& device, size_t left) override {
        add([&] { backs.push_back(device + " " + std::to_string(left)); });
    }
    // Pictures without a problem add nothing to `problems`, so its indices do not match those of
    // `outcomes`.
    void pictureDone(const importer::PictureOutcome& outcome, const std::string& problem) override {
        add([&] {
            outcomes.push_back(outcome);
            if (!problem.empty()) problems.push_back(problem);
        });
    }
    void importFinished(const gui::ImportSummary& summary) override {
        add([&] { summaries.push_back(summary); });
    }
    void failed(const std::string& sentence, gui::Remedy remedy) override {
        // Both lists grow under one lock, so a waiter that sees a failure finds its remedy at the
        // same index.
        add([&] {
            failures.push_back(sentence);
            remedies.push_back(remedy);
        });
    }
    void sessionClosed() override {
        add([&] { ++closings; });
    }
    void settingsWindowClosed() override {}
    void readerSearchEnded(const std::string& found, const std::string& sentence) override {
        add([&] { searches.emplace_back(found, sentence); });
    }

    // The numbers of the pictures that were saved (under their name or a new one), in order.
    std::vector<int> saved() const {
        // Takes no lock, so it is for a moment when no more outcomes can come in, such as after
        // the summary or within a waitFor() condition.
        std::vector<int> numbers;
        for (const importer::PictureOutcome& outcome : outcomes)
            if (outcome.kind == importer::PictureOutcome::Kind::Saved ||
                outcome.kind == importer::PictureOutcome::Kind::SavedUnderNewName)
                numbers.push_back(outcome.number);
        return numbers;
    }

    // Waits until `condition` holds (checked under the lock) or `limit` passes.
    bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
        // The condition is checked before the first sleep, so an event told earlier ends the wait
        // at once. On a timeout the result is the condition's value at that moment. The condition
        // must not call waitFor() or read(): the lock is held and is not recursive.
        std::unique_lock<std::mutex> lock(fLock);
        return fChanged.wait_for(lock, limit, condition);
    }
    // Copies a value out while events may still be coming in. T has to be written out, as in
    // read<size_t>(...), since it cannot be deduced from a lambda.
    template <typename T>
    T read(const std::function<T()>& get) {
        std::lock_guard<std::mutex> guard(fLock);
        return get();
    }

    // The backend's threads change these fields through add(). While events may still come, a test
    // looks at them in waitFor() or read(); it reads them directly only once the event it waited
    // for has settled them.
    std::string opened;
    std::vector<gui::PictureEntry> listed;
    int listings = 0;
    std::vector<gui::ImportProgress> progresses;
    std::vector<std::string> reopened;
    std::vector<std::string> changes;
    std::vector<std::pair<std::string, std::string>> waits;  // sentence, device
    std::vector<std::string> backs;                          // device, pictures left
    std::vector<importer::PictureOutcome> outcomes;
    std::vector<std::string> problems;
    std::vector<gui::ImportSummary> summaries;
    std::vector<std::string> failures;
    std::vector<gui::Remedy> remedies;
    std::vector<std::pair<std::string, std::string>> searches;
    int closings = 0;

private:
    void add(const std::function<void()>& change) {
        {
            std::lock_guard<std::mutex> guard(fLock);
            change();
        }
        // Told after the lock is released, so a woken waiter does not run straight into it.
        fChanged.notify_all();
    }
    std::mutex fLock;
    std::condition_variable fChanged;
};

// A reader with `pictures`, the saved settings pointing at it, and a backend.
class BackendTest : public ImportFixture {
protected:
    void start(std::vector<sim::Picture> pictures, std::vector<sim::FaultRule> rules = {},
               bool pace = false) {
        startReader(std::move(pictures), std::move(rules), pace);
        // An ASSERT that fails in startReader() leaves only that function, so the failure has to
        // be looked for here before fReader is used.
        if (HasFatalFailure()) return;
        // Before any thread of the backend reads the environment.
        fConfigHome.emplace("XDG_CONFIG_HOME", fHome.path());
        // Saved before the backend is made, so that whenever it reads the settings they name this
        // reader.
        ASSERT_TRUE(
            writePluginSettings(fHome.path(), fReader->devicePath(), importer::kDefaultSpeedIndex));
        // The backend keeps telling *fEvents, so a test that wants a fresh Recorder resets
        // fBackend first.
        fBackend = gui::makeImporterBackend(*fEvents, gui::BackendOptions{});
    }
    void connectAll() {
        fBackend->connect();
        // A closing ends the wait too: a connection that fails then shows up in the count below at
        // once, not after a minute. Both counters only grow, so a second call on the same Recorder
        // would not wait for its own listing.
        ASSERT_TRUE(
            fEvents->waitFor([&] { return fEvents->listings > 0 || fEvents->closings > 0; }, 60s));
        ASSERT_EQ(fEvents->read<size_t>([&] { return fEvents->listed.size(); }),
                  fStore.pictures.size());
    }
    ScratchDir fHome;
    // Optional because the variable is set in the course of a test, once the folder it names
    // exists.
    std::optional<ScopedEnv> fConfigHome;
    std::optional<ScopedEnv> fSerialPorts;
    // Behind a pointer because a Recorder, with its mutex, cannot be assigned; a test that imports
    // twice from scratch puts a new one here.
    std::unique_ptr<Recorder> fEvents = std::make_unique<Recorder>();
    std::unique_ptr<gui::ImportBackend> fBackend;  // last: goes first
};

}  // namespace zorv::test
