#include "plugin_host.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "device/BSerialPort.h"
#include "errors.h"
#include "host_interface/host_contract.h"
#include "interface/BWindow.h"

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

}  // namespace

void showConfigWindow(const PluginHost& host) {
    if (!display_available())
        throw Failure(
            "There is no display to show the window on; save the settings with zorv config "
            "--port NAME --speed BPS instead.");
    const BRect screen = screen_frame();
    BPoint center((screen.left + screen.right) / 2, (screen.top + screen.bottom) / 2);
    BWindow* window = host.api().configurePlugin(&center);
    if (window == nullptr) throw Failure("The plugin did not make its window.");
    window->Show();
}

std::string describePort(const std::string& port) {
    if (port.empty() || port[0] == '/') return port.empty() ? "(no port)" : port;
    std::string path = BSerialPort::DevicePathFor(port.c_str());
    return path.empty() ? port : port + " (" + path + ")";
}

PluginHost::PluginHost(const std::string& pluginPath, ImportEvents& events)
    : fEvents(events), fLibrary(pluginPath) {
    fLooper = std::make_unique<DiagnosticLooper>(events);
    fLooper->Run();
    if (api().setMessageTarget(fLooper.get()) != 0) {
        fLooper.reset();
        throw Failure("The plugin " + fLibrary.path() + " refused its message target.");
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
    const std::string port = describePort(settings.port);
    fLooper->setObserver([this, port](const std::string& text) {
        int attempt = contactAttempt(text);
        if (attempt >= 0)
            fEvents.greeting(attempt, contract::kContactAttempts, port, settings::kStartRate.bps);
    });
    size_t mark = fLooper->mark();
    int result = api().openCamera();
    // The plugin holds the session even when opening failed; closeCamera releases it.
    fSessionOpen = true;
    fLooper->sync();
    fLooper->setObserver(nullptr);
    std::vector<std::string> texts = fLooper->since(mark);

    if (result != 0) {
        bool greeted = false;
        for (const std::string& text : texts)
            if (contactAttempt(text) >= 0) greeted = true;
        if (greeted) {
            // The reader never answered, so it is still at its start speed and nothing needs
            // undoing; closing would step a silent reader back through up to nine exchanges of
            // ten transmissions each, minutes of waiting. The session stays with the plugin,
            // which stays loaded, and the port closes when the process exits.
            fSessionOpen = false;
            fLibrary.keepLoaded();
        } else {
            closeSession();
        }
        openFailed(settings, greeted);
    }

    // The reader answered at the start speed; a link failure after the local switch means it
    // did not follow to the new speed (setSpeed returns 0 either way).
    bool switched = false;
    for (const std::string& text : texts) {
        if (trimmed(text) == contract::kSpeedSwitched) switched = true;
        if (switched && trimmed(text) == contract::kLinkFailed)
            throw Failure("The reader on " + port + " answered at " +
                          std::to_string(settings::kStartRate.bps) + " bps but not after the " +
                          "switch to " + std::to_string(settings.bps()) +
                          " bps; try a lower speed with --speed.");
    }
}

void PluginHost::openFailed(const PortSettings& settings, bool greeted) {
    const std::string port = describePort(settings.port);
    const std::string speed = std::to_string(settings.bps()) + " bps";
    const std::string start = std::to_string(settings::kStartRate.bps) + " bps";
    if (greeted)
        throw Failure("The reader on " + port + " did not answer any of " +
                      countWord(contract::kContactAttempts) + " greetings at " + start +
                      " (the speed every session starts at, before switching to " + speed +
                      "); check that it is connected, switched on and on this port.");
    if (settings.port.empty())
        throw Failure("Cannot reach the reader at " + speed +
                      ": no serial port is chosen (save one with zorv config --port NAME).");
    if (settings.port[0] != '/' && BSerialPort::DevicePathFor(settings.port.c_str()).empty())
        throw Failure("Cannot reach the reader at " + speed + ": there is no serial port named " +
                      settings.port + " on this machine (zorv ports lists the ones there are).");
    BSerialPort probe;
    status_t status = probe.Open(settings.port.c_str());
    std::string why = status < 0 ? std::strerror(-status) : "it would not open for the plugin";
    throw Failure("Cannot reach the reader on " + port + " at " + speed +
                  ": the port cannot be opened (" + why + ").");
}

void PluginHost::closeSession() {
    if (!fSessionOpen) return;
    fSessionOpen = false;
    {
        // Closing steps the reader back through empty exchanges; a silent reader makes each
        // one wait out its transmissions.
        const std::string where = this->where();
        SlowNotice notice([this, where] { fEvents.closeIsSlow(where); }, std::chrono::seconds(5));
        api().closeCamera();
    }
    fLooper->sync();
}

void PluginHost::readerStopped(const std::string& during) {
    throw Failure("The reader on " + where() + " stopped answering while " + during + ".");
}

void PluginHost::select(int number, const std::string& during) {
    // Fails only without a ready session.
    if (api().setCurrentPicture(number - 1) != 0) readerStopped(during);
}

bool PluginHost::linkFailedSince(size_t mark) {
    fLooper->sync();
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
    fLooper->sync();
    std::vector<std::string> texts = fLooper->since(mark);
    // The result is -1 for a file that could not be made or written and for a broken transfer
    // alike; only the texts tell the disk from the reader.
    if (hasPrefix(texts, contract::kCannotCreateFile) ||
        hasPrefix(texts, contract::kCannotWriteFile))
        throw Failure("Picture " + std::to_string(number) + " could not be written in " +
                      folder.substr(0, folder.rfind('/')) + "; is the disk full?");
    // A link failure anywhere in the transfer may have lost or doubled a block, also in the
    // exchanges whose outcome the result does not include.
    if (result != 0 || hasText(texts, contract::kLinkFailed) ||
        hasText(texts, contract::kStoreInitFailed))
        readerStopped(during);
}

}  // namespace zorv::importer
