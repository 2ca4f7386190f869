/*
 * Loads the plugin as a shared library and drives one reader session through it, turning failures
 * into one-sentence CommandErrors. The calls run on the caller's thread, while the plugin's
 * diagnostic texts arrive on a looper thread and pile up in one ordered list. An operation marks
 * its place in that list, calls the plugin, waits with sync() for the looper to catch up and
 * searches the texts since the mark, because failures are read from the texts as well as from
 * return values. The looper must run before it becomes the plugin's target and live until that
 * target is cleared.
 */
#include "plugin_host.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>

#include "device/BSerialPort.h"

namespace zorv::host {

// Compared with whole texts once their line ends are trimmed, so it must match the plugin's
// wording letter for letter; otherwise a broken link passes for success wherever no return value
// is checked.
const char* const kTextLinkFailed = "Converse: Failed to read packet.";

namespace {

constexpr uint32 kSyncMessage = 0x7a53594e;  // 'zSYN', ours: all earlier messages handled
// The attempt number follows this prefix directly and counts from 0, so the text ending in 1
// announces the second of the three greetings.
constexpr const char* kTextAttempt = "Attempting to contact reader ";

// Takes line ends off the tail only, so "Failed\r\n" becomes "Failed"; a text of nothing but line
// ends becomes empty.
std::string trimmed(const std::string& text) {
    size_t end = text.find_last_not_of("\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool hasText(const std::vector<std::string>& texts, const char* wanted) {
    for (const std::string& text : texts)
        if (trimmed(text) == wanted) return true;
    return false;
}

// True for a folder too, since stat succeeds on it; such a path gets past this check and is
// refused by dlopen.
bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    // readlink does not end its result with a null byte, so the path is built from the returned
    // length. For /opt/bin/zorv the folder is /opt/bin.
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(length));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Prints a line if it is still alive after `after`.
class SlowNotice {
public:
    // The wait ends early when the destructor sets fDone; the line is printed only if the full
    // time passes first. The predicate also covers a destructor that runs before the thread has
    // begun to wait.
    SlowNotice(Console& console, std::string text, std::chrono::milliseconds after)
        : fThread([this, &console, text = std::move(text), after] {
              std::unique_lock<std::mutex> lock(fLock);
              if (!fWake.wait_for(lock, after, [this] { return fDone; })) console.message(text);
          }) {}
    // The flag is set under the lock so the wake-up cannot fall between the thread's test and its
    // wait. Joining means that the line can no longer appear once the object is gone.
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
    // Declared last because the thread starts in the constructor and uses the lock, the condition
    // and the flag at once; members are built in declaration order.
    std::thread fThread;
};

}  // namespace

std::string defaultPluginPath() {
    const std::string folder = executableFolder();
    const std::string installed = folder + "/" ZORV_PLUGIN_INSTALL_REL "/" ZORV_PLUGIN_FILE;
    const std::string built = folder + "/../lib/" ZORV_PLUGIN_FILE;
    const std::string& found = fileExists(installed) ? installed : built;
    // realpath only serves to remove the ".." for display. It fails when the file does not exist,
    // and the plain path then goes on to the loader, whose error can name it.
    if (char* real = realpath(found.c_str(), nullptr)) {
        std::string tidy = real;
        std::free(real);
        return tidy;
    }
    return found;
}

// ---- PluginLibrary ----

PluginLibrary::PluginLibrary(const std::string& path) : fPath(path) {
    if (!fileExists(path))
        throw Failure("There is no plugin at " + path + " (give its path with --plugin PATH).");
    // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of in the
    // middle of a session.
    fHandle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (fHandle == nullptr) {
        const char* why = dlerror();
        throw Failure("Cannot load the plugin " + path + ": " + (why != nullptr ? why : "") + ".");
    }
    std::string missing;
    // Collects the names that are absent instead of stopping at the first, so one error lists them
    // all. The slot's own type gives the cast, which ties each pointer to its declaration.
    auto resolve = [&](auto& slot, const char* name) {
        void* symbol = dlsym(fHandle, name);
        if (symbol == nullptr) {
            missing += missing.empty() ? "" : ", ";
            missing += name;
            return;
        }
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
    };
    resolve(fApi.get_ZORV_API_Revision, "get_ZORV_API_Revision");
    resolve(fApi.getPluginVersion, "getPluginVersion");
    resolve(fApi.getSupportedCameras, "getSupportedCameras");
    resolve(fApi.getLevel3FunctionNames, "getLevel3FunctionNames");
    resolve(fApi.setMessageTarget, "setMessageTarget");
    resolve(fApi.openCamera, "openCamera");
    resolve(fApi.closeCamera, "closeCamera");
    resolve(fApi.configurePlugin, "configurePlugin");
    resolve(fApi.getNumberofPics, "getNumberofPics");
    resolve(fApi.setCurrentPicture, "setCurrentPicture");
    resolve(fApi.getImageName, "getImageName");
    resolve(fApi.getThumbnail, "getThumbnail");
    resolve(fApi.downloadPicture, "downloadPicture");
    resolve(fApi.getImageSize, "getImageSize");
    resolve(fApi.getImageDate, "getImageDate");
    resolve(fApi.deletePicture, "deletePicture");
    resolve(fApi.takePicture, "takePicture");
    if (!missing.empty()) {
        // A constructor that throws gets no destructor call, so the handle has to be released
        // here.
        dlclose(fHandle);
        fHandle = nullptr;
        throw Failure("The plugin " + path + " lacks the entry point" +
                      (missing.find(',') != std::string::npos ? "s " : " ") + missing + ".");
    }
}

PluginLibrary::~PluginLibrary() {
    if (fHandle != nullptr && !fKeepLoaded) dlclose(fHandle);
}

// ---- DiagnosticLooper ----

DiagnosticLooper::DiagnosticLooper(Console& console, bool verbose)
    : BLooper("zorv diagnostics"), fConsole(console), fVerbose(verbose) {}

// The thread must end before the lock, the list and the observer are destroyed, and these go
// before the base class destructor runs.
DiagnosticLooper::~DiagnosticLooper() {
    StopLooper();
}

void DiagnosticLooper::MessageReceived(BMessage* message) {
    if (message->what == ZORV_DEBUG_MESSAGE) {
        const char* text = nullptr;
        if (message->FindString(ZORV_DEBUG_FIELD, &text) != B_OK || text == nullptr) return;
        std::function<void(const std::string&)> observer;
        {
            std::lock_guard<std::mutex> guard(fLock);
            fTexts.emplace_back(text);
            // The observer is copied under the lock and called after it is released, so it may use
            // mark() or since() without deadlock.
            observer = fObserver;
        }
        if (fVerbose) fConsole.message(printable(trimmed(text)));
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

// Works because the looper handles messages in order: once it reaches this token, the texts posted
// earlier are already stored and observed. Calling it on the looper thread would block forever, as
// that thread would wait for itself.
void DiagnosticLooper::sync() {
    int32 token;
    {
        std::lock_guard<std::mutex> guard(fLock);
        token = ++fTokensPosted;
    }
    BMessage message(kSyncMessage);
    message.AddInt32("token", token);
    if (PostMessage(&message) != B_OK) return;
    std::unique_lock<std::mutex> lock(fLock);
    fSynced.wait(lock, [&] { return fTokensSeen >= token; });
}

// A mark is an index into a list that only grows, so it stays valid for the life of the looper.
size_t DiagnosticLooper::mark() const {
    std::lock_guard<std::mutex> guard(fLock);
    return fTexts.size();
}

std::vector<std::string> DiagnosticLooper::since(size_t mark) const {
    std::lock_guard<std::mutex> guard(fLock);
    if (mark >= fTexts.size()) return {};
    return std::vector<std::string>(fTexts.begin() + static_cast<std::ptrdiff_t>(mark),
                                    fTexts.end());
}

void DiagnosticLooper::setObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> guard(fLock);
    fObserver = std::move(observer);
}

// ---- PluginHost ----

std::string describePort(const std::string& port) {
    // An absolute path is its own device path and is shown as it is; a name that maps to no device
    // is shown alone.
    if (port.empty() || port[0] == '/') return port.empty() ? "(no port)" : port;
    std::string path = BSerialPort::DevicePathFor(port.c_str());
    return path.empty() ? port : port + " (" + path + ")";
}

PluginHost::PluginHost(const std::string& pluginPath, Console& console, bool verbose)
    : fConsole(console), fLibrary(pluginPath) {
    fLooper = std::make_unique<DiagnosticLooper>(console, verbose);
    fLooper->Run();
    api().setMessageTarget(fLooper.get());
}

// The order matters: closing may still post texts, sync() lets them arrive, and the target is
// cleared before the looper it points to is destroyed. The library is unloaded last, as a member
// declared before the looper.
PluginHost::~PluginHost() {
    closeSession();
    fLooper->sync();
    api().setMessageTarget(nullptr);
    fLooper.reset();
}

std::string PluginHost::where() const {
    return describePort(fSettings.port) + " at " + std::to_string(fSettings.bps()) + " bps";
}

void PluginHost::openSession(const PortSettings& settings, bool announceEveryAttempt) {
    fSettings = settings;
    const std::string port = describePort(settings.port);
    // Runs on the looper thread while openCamera blocks this one, which is how progress shows
    // during the wait. A text ending in 1 prints "attempt 2 of 3".
    fLooper->setObserver([this, port, announceEveryAttempt](const std::string& text) {
        if (text.compare(0, std::strlen(kTextAttempt), kTextAttempt) != 0) return;
        int attempt = std::atoi(text.c_str() + std::strlen(kTextAttempt));
        if (attempt == 0 && !announceEveryAttempt) return;
        if (attempt == 0)
            fConsole.message("Greeting the reader on " + port + " at 9600 bps (attempt 1 of 3).");
        else
            fConsole.message("No answer yet from the reader on " + port +
                             "; greeting it again (attempt " + std::to_string(attempt + 1) +
                             " of 3).");
    });
    size_t mark = fLooper->mark();
    int result = api().openCamera();
    // The plugin holds the session even when opening failed; closeCamera releases it.
    fSessionOpen = true;
    // Waits before the observer is removed, so that greetings still in the queue are announced and
    // their texts are in the list read next.
    fLooper->sync();
    fLooper->setObserver(nullptr);
    std::vector<std::string> texts = fLooper->since(mark);

    if (result != 0) {
        // A greeting in the texts proves the port opened, so the fault lies with the reader;
        // without one the port itself is examined below.
        bool greeted = false;
        for (const std::string& text : texts)
            if (text.compare(0, std::strlen(kTextAttempt), kTextAttempt) == 0) greeted = true;
        if (greeted) {
            // The reader never answered, so it is still at 9600 bps and nothing needs undoing;
            // closing would step a silent reader back through up to nine exchanges of ten
            // transmissions each, minutes of waiting. The session stays with the plugin, which
            // stays loaded, and the port closes when zorv exits a moment later.
            fSessionOpen = false;
            fLibrary.keepLoaded();
        } else {
            closeSession();
        }
        const std::string speed = std::to_string(settings.bps()) + " bps";
        if (greeted)
            throw Failure("The reader on " + port +
                          " did not answer any of three greetings at 9600 bps (the speed every "
                          "session starts at, before switching to " +
                          speed + "); check that it is connected, switched on and on this port.");
        if (settings.port.empty())
            throw Failure("Cannot reach the reader at " + speed +
                          ": no serial port is chosen (save one with zorv config --port NAME).");
        if (settings.port[0] != '/' && BSerialPort::DevicePathFor(settings.port.c_str()).empty())
            throw Failure("Cannot reach the reader at " + speed +
                          ": there is no serial port named " + settings.port +
                          " on this machine (zorv ports lists the ones there are).");
        // The plugin's result does not say why the port failed, so the host opens it once itself
        // to get the system's reason. A negative status is taken as a negated errno.
        BSerialPort probe;
        status_t status = probe.Open(settings.port.c_str());
        std::string why = status < 0 ? std::strerror(-status) : "it would not open for the plugin";
        throw Failure("Cannot reach the reader on " + port + " at " + speed +
                      ": the port cannot be opened (" + why + ").");
    }

    // The reader answered at 9600 bps; a link failure after the local switch means it did
    // not follow to the new speed.
    bool switched = false;
    // Order decides here: link failures before the "SetDataRate" text belong to the greeting and
    // are ignored. When this throws, the session is still marked open, so closeSession() will
    // close it later.
    for (const std::string& text : texts) {
        if (trimmed(text) == "SetDataRate") switched = true;
        if (switched && trimmed(text) == kTextLinkFailed)
            throw Failure("The reader on " + port + " answered at 9600 bps but not after the " +
                          "switch to " + std::to_string(settings.bps()) +
                          " bps; try a lower speed with --speed.");
    }
}

void PluginHost::closeSession() {
    if (!fSessionOpen) return;
    // Cleared before the call, so a later closeSession(), such as the destructor's, does not close
    // the camera twice.
    fSessionOpen = false;
    {
        // Closing steps the reader back through empty exchanges; a silent reader makes each
        // one wait out ten transmissions.
        SlowNotice notice(fConsole,
                          "The reader on " + where() +
                              " is slow to answer while the session closes; this can take a few "
                              "minutes (Ctrl-C ends zorv at once).",
                          std::chrono::seconds(5));
        api().closeCamera();
    }
    fLooper->sync();
}

void PluginHost::readerStopped(const std::string& during) {
    throw Failure("The reader on " + where() + " stopped answering while " + during + ".");
}

bool PluginHost::linkFailedSince(size_t mark) {
    fLooper->sync();
    return hasText(fLooper->since(mark), kTextLinkFailed);
}

// The return value is not used; the count stands unless one of two failure texts arrived during
// the call.
int PluginHost::countPictures() {
    size_t mark = fLooper->mark();
    int count = 0;
    api().getNumberofPics(count);
    fLooper->sync();
    std::vector<std::string> texts = fLooper->since(mark);
    if (hasText(texts, "Init Image Failed") || hasText(texts, "SendImageCount Failed"))
        readerStopped("counting the pictures");
    return count;
}

std::string PluginHost::pictureName(int number) {
    size_t mark = fLooper->mark();
    api().setCurrentPicture(number - 1);
    char* raw = nullptr;
    api().getImageName(raw);
    // Owns the plugin's malloc'ed string before the link check, so it is freed when
    // readerStopped() throws. A null name without a link failure becomes an empty string.
    std::unique_ptr<char, decltype(&std::free)> name(raw, &std::free);
    if (linkFailedSince(mark))
        readerStopped("reading the name of picture " + std::to_string(number));
    return name ? std::string(name.get()) : std::string();
}

Thumbnail PluginHost::thumbnail(int number) {
    size_t mark = fLooper->mark();
    api().setCurrentPicture(number - 1);
    BBitmap* raw = nullptr;
    int result = api().getThumbnail(raw);
    // Takes ownership first, so the bitmap is released if the next check throws.
    Thumbnail thumb{std::unique_ptr<BBitmap>(raw)};
    if (result != 0 || linkFailedSince(mark))
        readerStopped("sending the thumbnail of picture " + std::to_string(number));
    // Only 32-bit bitmaps with readable bits are passed on. Anything else becomes null, which
    // callers must expect, since it is not reported as an error.
    if (thumb.bitmap &&
        (!thumb.bitmap->IsValid() ||
         (thumb.bitmap->ColorSpace() != B_RGB32 && thumb.bitmap->ColorSpace() != B_RGBA32) ||
         thumb.bitmap->Bits() == nullptr))
        thumb.bitmap.reset();
    return thumb;
}

void PluginHost::download(int number, const std::string& folder) {
    size_t mark = fLooper->mark();
    api().setCurrentPicture(number - 1);
    int result = api().downloadPicture(BPath(folder.c_str()));
    fLooper->sync();
    std::vector<std::string> texts = fLooper->since(mark);
    // Looked for before the link failure, so a disk error is not blamed on the reader. The message
    // names the parent of the target folder: for /pics/part it says /pics.
    for (const std::string& text : texts)
        if (text.rfind("Unable to create file", 0) == 0 ||
            text.rfind("Unable to write file", 0) == 0)
            throw Failure("Picture " + std::to_string(number) + " could not be written in " +
                          folder.substr(0, folder.rfind('/')) + "; is the disk full?");
    // A link failure anywhere in the transfer may have lost or doubled a block.
    if (result != 0 || hasText(texts, kTextLinkFailed) || hasText(texts, "store init failed"))
        readerStopped("sending picture " + std::to_string(number));
}

}  // namespace zorv::host
