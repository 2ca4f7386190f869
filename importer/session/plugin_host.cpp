#include "importer/session/plugin_host.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "device/BSerialPort.h"
#include "importer/errors.h"
#include "host_interface/host_contract.h"
#include "interface/BWindow.h"
#include "importer/session/serial_ports.h"
#include "importer/session/speed_note.h"
#include "importer/session/stop.h"
#include "settings/rates.h"

namespace zorv::importer {

namespace {

// Calls `slow` on a thread of its own if it is still alive after `after`.
class SlowNotice {
public:
    SlowNotice(std::function<void()> slow, std::chrono::milliseconds after)
        : fThread([this, slow = std::move(slow), after] {
              std::unique_lock<std::mutex> lock(fLock);
              if (!fWake.wait_for(lock, after, [this] { return fDone; })) slow();
          }) {}
    ~SlowNotice() {
        {
            std::lock_guard<std::mutex> guard(fLock);
            fDone = true;
        }
        fWake.notify_all();
        fThread.join();
    }
    SlowNotice(const SlowNotice&) = delete;
    SlowNotice& operator=(const SlowNotice&) = delete;

private:
    std::mutex fLock;
    std::condition_variable fWake;
    bool fDone = false;
    std::thread fThread;
};

// "three", for the sentences; the figure beyond what a sentence spells.
std::string countWord(int count) {
    static const char* const kWords[] = {"no", "one", "two", "three", "four", "five"};
    return count >= 0 && count < 6 ? kWords[count] : std::to_string(count);
}

// The attempt of a contact text ("Attempting to contact reader 1"), -1 for any other text.
int contactAttempt(const std::string& text) {
    const size_t length = std::strlen(contract::kContactAttempt);
    if (text.compare(0, length, contract::kContactAttempt) != 0 || text.size() <= length ||
        text[length] != ' ')
        return -1;
    return std::atoi(text.c_str() + length + 1);
}

// The greeting at a noted speed waits longer: a run that ended mid-picture can leave the reader
// sending the rest of a block (4 KiB take two seconds at 19200 bps) before it hears anything.
constexpr std::chrono::milliseconds kNotedWait{3000};

}  // namespace

std::optional<std::string> notASerialPort(const std::string& device) {
    struct stat info {};
    if (device.empty() || stat(device.c_str(), &info) != 0) return std::nullopt;
    const char* what = S_ISREG(info.st_mode)    ? "a plain file"
                       : S_ISDIR(info.st_mode)  ? "a folder"
                       : S_ISFIFO(info.st_mode) ? "a pipe"
                       : S_ISSOCK(info.st_mode) ? "a socket"
                                                : nullptr;
    if (what != nullptr) return std::string("is not a serial port: it is ") + what;
    if (S_ISCHR(info.st_mode)) {
        // A character device that takes no line settings (/dev/null, /dev/zero).
        int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return std::nullopt;  // the open's own error tells more
        const bool terminal = isatty(fd) == 1;
        close(fd);
        if (!terminal)
            return std::string("is not a serial port: it is a device that is no terminal");
    }
    return std::nullopt;
}

std::string dialoutAdvice() {
    return "on Debian, join the dialout group (sudo adduser $USER dialout, then log in again)";
}

std::string openProblem(int error) {
    if (error == 0) return "it would not open for the plugin";
    std::string why = std::strerror(error);
    if (error == EACCES || error == EPERM) why += "; " + dialoutAdvice();
    return why;
}

bool dialoutApplies() {
    if (geteuid() == 0) return false;
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) return false;
    if (getegid() == dialout->gr_gid) return false;
    const int count = getgroups(0, nullptr);
    if (count < 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgroups(count, groups.data()) < 0) return false;
    return std::find(groups.begin(), groups.end(), dialout->gr_gid) == groups.end();
}

std::string noReaderSentence(const std::string& port, bool dialout) {
    std::string sentence = "No reader answered on " + port +
                           " at any speed; check that it is switched on and connected to this "
                           "port, or let zorv find look for it on every port";
    if (dialout) sentence += " (it sees only the ports you may open: " + dialoutAdvice() + ")";
    return sentence + ".";
}

void showConfigWindow(const PluginHost& host) {
    if (!display_available())
        throw failure(
            "There is no display to show the window on; save the settings with zorv config "
            "--port NAME --speed BPS instead.");
    const BRect screen = screen_frame();
    BPoint center((screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2);
    BWindow* window = host.api().configurePlugin(&center);
    if (window == nullptr) throw failure("The plugin did not make its window.");
    window->Show();
}

PluginHost::PluginHost(const std::string& pluginPath, ImportEvents& events)
    : fEvents(events), fLibrary(pluginPath) {
    fLooper = std::make_unique<DiagnosticLooper>(events);
    fLooper->Run();
    if (api().setMessageTarget(fLooper.get()) != 0) {
        fLooper.reset();
        throw failure("The plugin " + fLibrary.path() + " refused its message target.");
    }
}

PluginHost::~PluginHost() {
    closeSession();
    fLooper->sync();
    api().setMessageTarget(nullptr);
    fLooper.reset();
}

std::string PluginHost::where() const {
    return describePort(fSettings.port) + " at " + std::to_string(fSettings.bps()) + " bps";
}

void PluginHost::openSession(const PortSettings& settings) {
    fSettings = settings;
    fAtStartSpeed = true;
    fClaim.reset();
    fClaim = std::make_unique<PortClaim>(
        settings.port, [this](const std::string& sentence) { fEvents.notice(sentence); });
    const uint32_t start = settings::kStartRate.bps;
    // Short greetings of our own before the plugin's long ones: a port without a reader is told
    // in seconds, and a reader an earlier session left at another speed is set back first.
    const ProbeResult found = lookForReader(settings);
    switch (found.kind) {
        case ProbeResult::Kind::Answered:
            // At the start speed now, whatever a note said.
            if (tellIfFound(found) || found.bps == start) forgetSpeed(settings.port);
            break;
        case ProbeResult::Kind::Silent:
            failIfGone("Cannot reach the reader on " + describePort(settings.port));
            fClaim.reset();  // free for a search of every port
            throw NoReaderOnPort(noReaderSentence(describePort(settings.port), dialoutApplies()));
        case ProbeResult::Kind::Stopped:
            Stop::check();
            break;
        case ProbeResult::Kind::Busy:  // told by probe()
        case ProbeResult::Kind::CannotOpen:
            openFailed(settings, false);
    }

    OpenOutcome outcome = attemptOpen(settings);
    if (outcome == OpenOutcome::Open) return;
    if (outcome == OpenOutcome::SwitchFailed) {
        // The reader answered at the start speed; after the switch it listens at the new one
        // (most often so when a stop cut the switch short), or at the start speed still.
        ProbeResult back = probe(settings, {settings.bps(), start}, true);
        fAtStartSpeed =
            back.kind == ProbeResult::Kind::Answered && (back.bps == start || back.reset);
        if (fAtStartSpeed) forgetSpeed(settings.port);
        Stop::check();
        throw failure(speedNotTaken(settings));
    }
    Stop::check();
    openFailed(settings, outcome == OpenOutcome::NoAnswer);
}

ProbeResult PluginHost::lookForReader(const PortSettings& settings) {
    const uint32_t start = settings::kStartRate.bps;
    const std::optional<uint32_t> noted = notedSpeed(settings.port);
    ProbeResult found = probe(settings, {start});
    if (found.kind != ProbeResult::Kind::Silent) return found;
    // A session that never closed noted its speed: the reader is most likely there.
    if (noted && *noted != start) {
        found = probe(settings, {*noted}, false, kNotedWait);
        if (found.kind != ProbeResult::Kind::Silent) return found;
    }
    std::vector<uint32_t> others;
    for (uint32_t bps : speedsBut(start))
        if (bps != noted.value_or(0)) others.push_back(bps);
    return probe(settings, others);
}

PluginHost::OpenOutcome PluginHost::attemptOpen(const PortSettings& settings) {
    const std::string port = describePort(settings.port);
    fLooper->setObserver([this, port](const std::string& text) {
        int attempt = contactAttempt(text);
        if (attempt >= 0)
            fEvents.greeting(attempt, contract::kContactAttempts, port, settings::kStartRate.bps);
    });
    // Noted before the switch can happen, so a run that ends without closing leaves it.
    const bool hadNote = notedSpeed(settings.port).has_value();
    if (settings.bps() != settings::kStartRate.bps) noteSpeed(settings.port, settings.bps());
    size_t mark = fLooper->mark();
    int result = api().openCamera();
    // The plugin holds the session even when opening failed; closeCamera releases it.
    fSessionOpen = true;
    fLooper->sync();
    fLooper->setObserver(nullptr);
    if (result == 0) return OpenOutcome::Open;

    std::vector<std::string> texts = fLooper->since(mark);
    bool greeted = false;
    for (const std::string& text : texts)
        if (contactAttempt(text) >= 0) greeted = true;
    // Whatever the reader's state, the plugin's close cannot mend it: it steps a silent
    // reader through exchanges of ten transmissions at the start speed. The probe looks for
    // it instead, so the session is let go at once.
    dropSession();
    if (!greeted) {
        // The port was not ours: a note there is another run's.
        if (!hadNote) forgetSpeed(settings.port);
        return OpenOutcome::NotOpened;
    }
    if (hasText(texts, contract::kSpeedSwitched) || hasText(texts, contract::kSpeedNotTaken))
        return OpenOutcome::SwitchFailed;
    forgetSpeed(settings.port);  // nothing answered: nothing was switched
    return OpenOutcome::NoAnswer;
}

void PluginHost::dropSession() {
    BSerialPort::InterruptAll();
    api().closeCamera();
    BSerialPort::ClearInterrupt();
    fSessionOpen = false;
    fLooper->sync();
}

ProbeResult PluginHost::probe(const PortSettings& settings, const std::vector<uint32_t>& speeds,
                              bool closing, std::chrono::milliseconds wait) {
    ProbeOptions options;
    if (wait.count() > 0) options.replyWait = wait;
    options.honourStop = !closing;
    std::optional<CloseScope> scope;
    if (closing) scope.emplace();
    ProbeResult found = probeReader(settings.port, speeds, options);
    if (found.kind == ProbeResult::Kind::Busy)
        throw failure(inUseSentence(settings.port, found.holder));
    return found;
}

bool PluginHost::tellIfFound(const ProbeResult& found) {
    if (found.kind != ProbeResult::Kind::Answered || !found.reset) return false;
    const std::string start = std::to_string(settings::kStartRate.bps);
    fEvents.notice("The reader was left at " + std::to_string(found.bps) +
                   " bps by an earlier session; it is back at " + start + " bps.");
    return true;
}

std::string PluginHost::speedNotTaken(const PortSettings& settings) const {
    const std::string port = describePort(settings.port);
    std::string sentence = "The reader on " + port + " answered at " +
                           std::to_string(settings::kStartRate.bps) + " bps but did not take " +
                           std::to_string(settings.bps()) + " bps";
    const settings::Rate* lower = nullptr;
    for (const settings::Rate& rate : settings::kRates)
        if (rate.bps < settings.bps()) lower = &rate;
    if (lower == nullptr) return sentence + "; check the cable.";
    const std::string bps = std::to_string(lower->bps);
    return sentence + "; try a lower speed (zorv --speed " + bps +
           " check), and save it with zorv config --speed " + bps + ".";
}

void PluginHost::openFailed(const PortSettings& settings, bool greeted) {
    failIfGone("Cannot reach the reader on " + describePort(settings.port));
    const std::string port = describePort(settings.port);
    const std::string speed = std::to_string(settings.bps()) + " bps";
    const std::string start = std::to_string(settings::kStartRate.bps) + " bps";
    if (greeted)
        throw failure("The reader on " + port + " answered a short greeting at " + start +
                      " but none of the plugin's " + countWord(contract::kContactAttempts) +
                      " that open a session there; check the cable and try again.");
    if (settings.port.empty())
        throw failure("Cannot reach the reader at " + speed +
                      ": no serial port is chosen (save one with zorv config --port NAME).");
    if (settings.port[0] != '/' && BSerialPort::DevicePathFor(settings.port.c_str()).empty())
        throw failure("Cannot reach the reader at " + speed + ": there is no serial port named " +
                      settings.port + " on this machine (zorv ports lists the ones there are).");
    const std::string device =
        settings.port[0] == '/' ? settings.port : BSerialPort::DevicePathFor(settings.port.c_str());
    if (auto notSerial = notASerialPort(device))
        throw failure(port + " " + *notSerial + "; zorv ports lists the serial ports.");
    BSerialPort probe;
    status_t status = probe.Open(settings.port.c_str());
    if (status == B_BUSY) {
        BSerialPort::Holder holder;
        BSerialPort::FindHolder(settings.port.c_str(), &holder);
        throw failure(inUseSentence(settings.port, holder));
    }
    throw failure("Cannot reach the reader on " + port + " at " + speed +
                  ": the port cannot be opened (" + openProblem(status < 0 ? -status : 0) + ").");
}

bool PluginHost::closeSession() {
    if (!fSessionOpen) {
        fClaim.reset();
        return fAtStartSpeed;
    }
    fSessionOpen = false;
    size_t mark = fLooper->mark();
    {
        CloseScope closing;
        // Closing steps the reader back through empty exchanges; a silent reader makes the
        // first one wait out its transmissions.
        const std::string where = this->where();
        SlowNotice notice([this, where] { fEvents.closeIsSlow(where); }, std::chrono::seconds(5));
        api().closeCamera();
    }
    fLooper->sync();
    // A failed exchange in the close: the reader may not have heard the way back.
    const bool answered = !hasText(fLooper->since(mark), contract::kLinkFailed);
    fAtStartSpeed = answered || fSettings.bps() == settings::kStartRate.bps;
    if (answered) forgetSpeed(fSettings.port);
    fClaim.reset();
    return fAtStartSpeed;
}

bool PluginHost::abandonSession() {
    if (fSessionOpen) {
        dropSession();
        fAtStartSpeed = fSettings.bps() == settings::kStartRate.bps;
    }
    fClaim.reset();
    return fAtStartSpeed;
}

void PluginHost::failIfGone(const std::string& sentence) const {
    if (!fClaim) return;
    if (std::optional<std::string> gone = fClaim->goneCause())
        throw failure(sentence + ": " + *gone);
}

void PluginHost::readerStopped(const std::string& during) {
    // A stop ends the plugin's call as a reader gone quiet would.
    Stop::check();
    const std::string sentence = "The reader on " + where() + " stopped answering while " + during;
    const std::string device = fClaim ? fClaim->device() : std::string();
    if (std::optional<std::string> gone = fClaim ? fClaim->goneCause() : std::nullopt)
        throw ReaderLost(sentence + ": " + *gone, device, true);
    throw ReaderLost(sentence + ".", device, false);
}

void PluginHost::select(int number, const std::string& during) {
    // Fails only without a ready session.
    if (api().setCurrentPicture(number - 1) != 0) readerStopped(during);
}

bool PluginHost::linkFailedSince(size_t mark) {
    return hasText(fLooper->since(mark), contract::kLinkFailed);
}

int PluginHost::countPictures() {
    int count = 0;
    int result = api().getNumberofPics(count);
    fLooper->sync();  // its diagnostics reach the face before what follows
    if (result != 0) readerStopped("counting the pictures");
    return count;
}

std::string PluginHost::pictureName(int number) {
    const std::string during = "reading the name of picture " + std::to_string(number);
    select(number, during);
    char* raw = nullptr;
    int result = api().getImageName(raw);
    std::unique_ptr<char, decltype(&std::free)> name(raw, &std::free);
    fLooper->sync();
    if (result != 0) readerStopped(during);
    return name ? std::string(name.get()) : std::string();
}

Thumbnail PluginHost::thumbnail(int number) {
    const std::string during = "sending the thumbnail of picture " + std::to_string(number);
    size_t mark = fLooper->mark();
    select(number, during);
    BBitmap* raw = nullptr;
    int result = api().getThumbnail(raw);
    Thumbnail thumb{std::unique_ptr<BBitmap>(raw)};
    // The picture's selection is an exchange whose outcome the result does not include.
    if (result != 0 || linkFailedSince(mark)) readerStopped(during);
    if (thumb.bitmap &&
        (!thumb.bitmap->IsValid() ||
         (thumb.bitmap->ColorSpace() != B_RGB32 && thumb.bitmap->ColorSpace() != B_RGBA32) ||
         thumb.bitmap->Bits() == nullptr))
        thumb.bitmap.reset();
    return thumb;
}

void PluginHost::download(int number, const std::string& folder) {
    const std::string during = "sending picture " + std::to_string(number);
    size_t mark = fLooper->mark();
    select(number, during);
    int result = api().downloadPicture(BPath(folder.c_str()));
    std::vector<std::string> texts = fLooper->since(mark);
    // The result is -1 for a file that could not be made or written and for a broken transfer
    // alike; only the texts tell the disk from the reader.
    if (hasPrefix(texts, contract::kCannotCreateFile) ||
        hasPrefix(texts, contract::kCannotWriteFile))
        throw failure("Picture " + std::to_string(number) + " could not be written in " +
                      folder.substr(0, folder.rfind('/')) + "; is the disk full?");
    // A link failure anywhere in the transfer may have lost or doubled a block, also in the
    // exchanges whose outcome the result does not include.
    if (result != 0 || hasText(texts, contract::kLinkFailed) ||
        hasText(texts, contract::kStoreInitFailed))
        readerStopped(during);
}

}  // namespace zorv::importer
