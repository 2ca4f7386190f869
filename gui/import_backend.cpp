// The import window's backend over the importer: one ImportSession, driven on one worker
// thread, its events turned into the window's. The sentences are the importer's.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "importer/import.h"
#include "importer/resumed_import.h"
#include "importer/output_folder/backup.h"
#include "importer/output_folder/dates.h"
#include "importer/output_folder/name_template.h"
#include "importer/output_folder/verify.h"
#include "importer/output_folder/imported_marks.h"
#include "import_backend.h"
#include "import_forwarder.h"
#include "importer/session/plugin_calls.h"
#include "importer/session/serial_ports.h"
#include "importer/selection.h"
#include "importer/sentences.h"
#include "importer/translation.h"

namespace zorv::gui {

namespace {

using importer::fill;
using importer::tr;
using importer::trn;

// What verify found in `folder`, for the status line: each file that does not hold by its name.
std::string verifySentence(const std::string& folder, const importer::VerifyReport& report) {
    using Kind = importer::VerifyFinding::Kind;
    const std::string known = std::to_string(report.known);
    std::string sentence;
    if (report.known == 0)
        sentence = fill(tr("The import record in {1} knows no files."), {folder});
    else if (report.allHold())
        sentence = fill(trn("The one file of the import record in {2} holds its size and SHA-256.",
                            "All {1} files of the import record in {2} hold their size and "
                            "SHA-256.",
                            report.known),
                        {known, folder});
    else
        sentence =
            fill(trn("{1} of {2} file of the import record in {3} do not hold:",
                     "{1} of {2} files of the import record in {3} do not hold:", report.known),
                 {std::to_string(report.known - report.held), known, folder});
    const char* separator = " ";
    std::string strangers;
    for (const importer::VerifyFinding& finding : report.findings) {
        const std::string name = importer::printable(finding.fileName);
        if (finding.kind == Kind::Unknown) {
            strangers += (strangers.empty() ? "" : ", ") + name;
            continue;
        }
        sentence += separator;
        separator = "; ";
        if (finding.kind == Kind::Changed)
            sentence += fill(tr("{1} changed"), {name});
        else if (finding.kind == Kind::Missing)
            sentence += fill(tr("{1} is missing"), {name});
        else
            sentence += fill(tr("{1} could not be read ({2})"), {name, finding.detail});
    }
    if (!report.allHold()) sentence += ".";
    if (!strangers.empty()) sentence += " " + fill(tr("Not in the record: {1}."), {strangers});
    return sentence;
}

using importer::CommandError;

class ImporterBackend : public ImportBackend {
public:
    ImporterBackend(gui::ImportEvents& events, const BackendOptions& options)
        : fOptions(options), fEvents(events, options.verbose) {
        fSessionOptions.pluginPath = options.pluginPath;
        fWorker = std::thread([this] { work(); });
    }
    ~ImporterBackend() override {
        finish(std::chrono::milliseconds::max());
        fWorker.join();
    }

    PortSummary settings() override {
        PortSummary summary;
        summary.oneOff = fOptions.oneOff;
        try {
            const importer::PortSettings saved = importer::loadSavedSettings();
            summary.port = importer::describePort(saved.port);
            summary.bps = saved.bps();
        } catch (const CommandError& error) {
            summary.problem = error.what();
        }
        return summary;
    }

    void openSettingsWindow() override {
        post([this] { showSettingsWindow(); });
    }
    void connect() override {
        fStop = false;
        post([this] { runConnect(); });
    }
    void importPictures(const std::vector<int>& numbers, const std::string& folder,
                        const ImportChoices& choices) override {
        fStop = false;
        post([this, numbers, folder, choices] { runImport(numbers, folder, choices); });
    }
    void verifyFolder(const std::string& folder) override {
        post([this, folder] { runVerify(folder); });
    }
    void findReader() override {
        fStop = false;
        post([this] { runFind(); });
    }
    void disconnect() override {
        post([this] { closeSession(); });
    }
    void requestStop() override {
        fStop = true;
        importer::Stop::request();
    }
    bool alreadyImported(const std::string& folder, const PictureEntry& picture) override {
        return fMarks.imported(folder, picture.name, picture.fingerprint);
    }
    ImportedMark importedMark(const std::string& folder, const PictureEntry& picture) override {
        using Mark = importer::ImportedMarks::Mark;
        switch (fMarks.mark(folder, picture.name, picture.fingerprint)) {
            case Mark::There:
                return ImportedMark::There;
            case Mark::DeletedSince:
                return ImportedMark::DeletedSince;
            case Mark::None:
                break;
        }
        return ImportedMark::None;
    }

    bool finish(std::chrono::milliseconds limit) override {
        requestStop();
        std::unique_lock<std::mutex> lock(fLock);
        if (!fQuit) {
            fQuit = true;
            fJobs.clear();
            fWake.notify_all();
        }
        if (limit == std::chrono::milliseconds::max()) {
            fFinished.wait(lock, [this] { return fDone; });
            return true;
        }
        return fFinished.wait_for(lock, limit, [this] { return fDone; });
    }

private:
    void post(std::function<void()> job) {
        std::lock_guard<std::mutex> guard(fLock);
        if (fQuit) return;
        fJobs.push_back(std::move(job));
        fWake.notify_all();
    }

    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(fLock);
                fWake.wait(lock, [this] { return fQuit || !fJobs.empty(); });
                if (fQuit) break;
                job = std::move(fJobs.front());
                fJobs.pop_front();
            }
            job();
            // A stop that came as the work ended still closes the session.
            if (fSession && stopAsked()) closeSession();
        }
        // The session closes and the plugin goes on this thread, as it was driven here.
        fSession.reset();
        std::lock_guard<std::mutex> guard(fLock);
        fDone = true;
        fFinished.notify_all();
    }

    bool stopAsked() const { return fStop || importer::Stop::requested(); }

    void closeSession() {
        if (fSession) {
            fEvents.tell([](gui::ImportEvents& e) {
                e.status(tr("Closing the session with the reader ..."));
            });
            fSession.reset();
        }
        fEvents.tell([](gui::ImportEvents& e) { e.sessionClosed(); });
    }

    // A failure told, then the session closed (the reader goes back to its start speed).
    void fail(const std::string& sentence) {
        fEvents.tell([&](gui::ImportEvents& e) { e.failed(sentence, fRemedy); });
        closeSession();
    }

    void showSettingsWindow() {
        try {
            // The import window does not close while this one is open.
            importer::runSettingsWindow(fSessionOptions, fEvents);
        } catch (const CommandError& error) {
            fEvents.tell([&](gui::ImportEvents& e) { e.failed(error.what(), Remedy::None); });
        }
        fEvents.tell([](gui::ImportEvents& e) { e.settingsWindowClosed(); });
    }

    // A session on the saved settings, the pictures counted and named. Throws as the
    // importer does; a stop asked for before the session's own began counts too.
    std::vector<std::string> openSession() {
        fSession.reset();
        fRemedy = Remedy::FindReader;
        fSession = std::make_unique<importer::ImportSession>(fSessionOptions, fEvents);
        if (fStop) throw importer::StopRequested();
        fRemedy = Remedy::TryAgain;
        return fSession->pictureNames(fSession->countPictures());
    }

    // Each picture with its thumbnail, in order; the names come first, as they are cheap.
    void list(const std::vector<std::string>& names) {
        fNames = names;
        fPrints.clear();
        const int count = static_cast<int>(names.size());
        const std::string where = fSession->where();
        fEvents.tell([&](gui::ImportEvents& e) { e.sessionOpened(where, count); });
        std::vector<int> numbers;
        for (int number = 1; number <= count; ++number) numbers.push_back(number);
        // Each is told while the next crosses the line.
        fSession->thumbnails(numbers, [&](int number, importer::ThumbnailImage thumb) {
            PictureEntry entry;
            entry.number = number;
            entry.name = names[static_cast<size_t>(number - 1)];
            entry.width = thumb.width;
            entry.height = thumb.height;
            entry.rgb = std::move(thumb.rgb);
            entry.fingerprint = thumb.fingerprint;
            fPrints[number] = entry.fingerprint;
            fEvents.tell([&](gui::ImportEvents& e) { e.pictureListed(entry); });
        });
        fEvents.tell([](gui::ImportEvents& e) { e.listingFinished(); });
    }

    // Errors of the work on the way: a stop closes the session, anything else is told first.
    template <typename Work>
    void guarded(Work work) {
        try {
            work();
        } catch (const CommandError& error) {
            if (stopAsked())
                closeSession();
            else
                fail(error.what());
        }
    }

    void runConnect() {
        guarded([&] { list(openSession()); });
    }

    // The stick in the session open now, named `names`: when it is not the one listed, told
    // and listed anew.
    bool sameStick(const std::vector<std::string>& names) {
        const std::string changed = importer::stickChangedSentence(fNames, names);
        if (changed.empty()) return true;
        fEvents.tell([&](gui::ImportEvents& e) { e.stickChanged(changed); });
        list(names);
        return false;
    }

    // With the session closed since the listing: open again, and go on only on the same
    // stick; on another one, list it anew.
    bool reopen() {
        if (!sameStick(openSession())) return false;
        const std::string where = fSession->where();
        fEvents.tell([&](gui::ImportEvents& e) { e.sessionReopened(where); });
        return true;
    }

    void runImport(const std::vector<int>& numbers, const std::string& chosen,
                   const ImportChoices& choices) {
        guarded([&] {
            fRemedy = Remedy::None;
            if (fNames.empty()) throw importer::failure(tr("Connect to the reader first."));
            // Before anything is fetched, as zorv get checks them.
            importer::checkIntoTemplate(choices.into);
            importer::checkNameTemplate(choices.nameTemplate);
            importer::checkBackupFolders(chosen, choices.backups, true);
            importer::Selection selection;
            for (int number : numbers) selection.numbers.push_back(std::to_string(number));
            const std::vector<int> checked =
                importer::resolveSelection(selection, static_cast<int>(fNames.size()));
            importer::OutputFolder folder(chosen);
            folder.keep();
            if (!fSession && !reopen()) return;
            fRemedy = Remedy::TryAgain;
            importer::ImportOptions options;
            options.thumbnailPrints = fPrints;
            options.intoTemplate = choices.into;
            options.nameTemplate = choices.nameTemplate;
            options.backupFolders = choices.backups;
            options.again = choices.again;
            // A reader lost on the way is waited for until a stop, then the import goes on in
            // a new session.
            importer::ResumeOptions resume;
            resume.session = fSessionOptions;
            fEvents.beginImport();
            try {
                importer::importWithWaits(fSession, fEvents, folder.path(), checked, fNames,
                                          options, resume);
            } catch (const importer::StickChanged& changed) {
                // Back with another stick, whose session is open: its listing, as after a stop.
                if (sameStick(changed.names())) {
                    // The same names, other pictures: as the importer told it.
                    const std::string sentence = changed.what();
                    fEvents.tell([&](gui::ImportEvents& e) { e.stickChanged(sentence); });
                    list(changed.names());
                }
                return;
            } catch (const CommandError&) {
                // Ended early, by a stop or a failure (told next): what became of each picture.
                endedEarly();
                throw;
            }
            const ImportSummary summary = fEvents.summary();
            fEvents.tell([&](gui::ImportEvents& e) { e.importFinished(summary); });
        });
    }

    void endedEarly() {
        ImportSummary summary = fEvents.summary();
        summary.stopped = stopAsked();
        fEvents.tell([&](gui::ImportEvents& e) { e.importFinished(summary); });
    }

    // The folder's files against its record; the session, if open, stays as it is.
    void runVerify(const std::string& folder) {
        std::string sentence;
        bool allHold = false;
        try {
            fEvents.tell([&](gui::ImportEvents& e) {
                e.status(
                    fill(tr("Checking the files in {1} against its import record ..."), {folder}));
            });
            const importer::VerifyReport report = importer::verifyFolder(folder);
            allHold = report.allHold();
            sentence = verifySentence(folder, report);
        } catch (const CommandError& error) {
            sentence = error.what();
        }
        fEvents.tell([&](gui::ImportEvents& e) { e.folderVerified(sentence, allHold); });
    }

    // Each port looked at, and what it said, as a status line.
    class SearchLines : public importer::FindEvents {
    public:
        explicit SearchLines(Forwarder& events) : fEvents(events) {}
        void looking(const importer::SerialPort& port) override {
            tell(fill(tr("Looking for the reader on {1} ..."), {port.label()}));
        }
        void portSkipped(const importer::SerialPort&, const std::string& sentence) override {
            tell(sentence);
        }
        void notice(const std::string& sentence) override { tell(sentence); }
        void readerAnswered(const importer::SerialPort&, uint32_t,
                            const std::string& sentence) override {
            tell(sentence);
        }

    private:
        void tell(const std::string& sentence) {
            fEvents.tell([&](gui::ImportEvents& e) { e.status(sentence); });
        }
        Forwarder& fEvents;
    };

    void runFind() {
        std::string found;
        std::string sentence;
        try {
            SearchLines lines(fEvents);
            found = importer::findReader(lines, importer::FindOptions{true}).saved.value_or("");
            sentence = fill(tr("The reader answered on {1}; it is saved as the reader's port."),
                            {importer::describePort(found)});
        } catch (const CommandError& error) {
            sentence = error.what();
        }
        fEvents.tell([&](gui::ImportEvents& e) { e.readerSearchEnded(found, sentence); });
    }

    const BackendOptions fOptions;
    importer::SessionOptions fSessionOptions;
    Forwarder fEvents;
    importer::ImportedMarks fMarks;
    std::atomic<bool> fStop{false};

    // Touched on the worker thread only.
    std::unique_ptr<importer::ImportSession> fSession;
    // The last listing, kept across sessions: its names (so names match `zorv get`) and the
    // fingerprints of the thumbnails it fetched.
    std::vector<std::string> fNames;
    std::map<int, std::optional<record::Fingerprint>> fPrints;
    Remedy fRemedy = Remedy::None;  // what mends a failure of the step on the way

    std::mutex fLock;
    std::condition_variable fWake;
    std::condition_variable fFinished;
    std::deque<std::function<void()>> fJobs;
    bool fQuit = false;
    bool fDone = false;
    std::thread fWorker;
};

}  // namespace

std::string bytesText(double bytes) {
    return importer::bytesText(bytes);
}

std::string summarySentence(const ImportSummary& summary) {
    return summary.stopped
               ? importer::stoppedSummaryLine(summary.counts, summary.seconds, summary.bytes)
               : importer::summaryLine(summary.counts, summary.seconds, summary.bytes);
}

std::unique_ptr<ImportBackend> makeImporterBackend(gui::ImportEvents& events,
                                                   const BackendOptions& options) {
    return std::make_unique<ImporterBackend>(events, options);
}

}  // namespace zorv::gui
