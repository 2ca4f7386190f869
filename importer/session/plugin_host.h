// The session driver: the loaded plugin with its message target, and at most one open reader
// session. All plugin calls are made from the thread that owns this object, one at a time (a
// window runs it on a worker thread). Each operation checks the entry point's result first and
// looks at the plugin's diagnostics (host_interface/host_contract.h) only where the result
// cannot tell what happened.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "importer/session/diagnostics.h"
#include "importer/errors.h"
#include "importer/events.h"
#include "importer/session/plugin_library.h"
#include "importer/session/port_claim.h"
#include "importer/session/probe.h"
#include "importer/session/settings.h"

namespace zorv::importer {

// One picture's thumbnail as fetched.
struct Thumbnail {
    std::unique_ptr<BBitmap> bitmap;  // null when the bytes did not decode
};

class PluginHost {
public:
    // Loads the plugin at `pluginPath` and makes a looper of ours its message target. The
    // events must outlive this object. Throws CommandError when the plugin cannot be loaded.
    PluginHost(const std::string& pluginPath, ImportEvents& events);
    // Closes the session if one is open, waits for every diagnostic, clears the target.
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    const EntryPoints& api() const { return fLibrary.api(); }
    const std::string& pluginPath() const { return fLibrary.path(); }

    // openCamera with these settings in force (the caller made sure the plugin reads them:
    // saved, or OneOffSettings). First the importer's own short greetings look for the reader
    // at the start speed, then at the speed a note gives, then at the others; one found at
    // another speed is set back (a notice). Only a reader that answered them is greeted by the
    // plugin (those greetings come as events). Throws NoReaderOnPort when nothing answered,
    // CommandError (one sentence) when the reader cannot be reached otherwise or the port is
    // in use, StopRequested on a stop (the session is closed then).
    void openSession(const PortSettings& settings);
    // The normal close. Whether the reader is at its start speed now, as far as is known.
    bool closeSession();
    // Ends a session whose reader was lost without the close's exchanges, each of which would
    // wait out a silent reader; the port is free at once. Whether the reader is at its start
    // speed, as far as is known: only when the session was at it.
    bool abandonSession();
    // Whether the reader was at its start speed after the last close or failed opening.
    bool readerAtStartSpeed() const { return fAtStartSpeed; }
    // "serial1 (/dev/ttyS0) at 115200 bps"
    std::string where() const;
    const PortSettings& settings() const { return fSettings; }

    // The picture operations, each failing with one sentence when the reader stops
    // answering. Numbers count from 1.
    int countPictures();
    std::string pictureName(int number);
    Thumbnail thumbnail(int number);
    // Downloads picture `number` into `folder` (as "Image N"); throws when the transfer broke
    // or the file could not be written.
    void download(int number, const std::string& folder);

private:
    enum class OpenOutcome {
        Open,
        NotOpened,     // the plugin could not open the port
        NoAnswer,      // no greeting was answered
        SwitchFailed,  // the greeting was, the empty exchange at the new speed was not
    };
    // One openCamera; on failure the session is dropped.
    OpenOutcome attemptOpen(const PortSettings& settings);
    // closeCamera with every wait of the port cut short: the port is free at once.
    void dropSession();
    // The importer's own greetings (session/probe.h); `closing`: while a stopped run closes. Throws
    // the in-use sentence for a port another program holds.
    // `wait`: for each answer, 0 for the probe's own.
    ProbeResult probe(const PortSettings& settings, const std::vector<uint32_t>& speeds,
                      bool closing = false,
                      std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // The short greetings before the plugin's: at the start speed, at a noted speed (with the
    // longer wait a reader still sending needs), at the others.
    ProbeResult lookForReader(const PortSettings& settings);
    // Tells of a reader found at another speed and set back; whether it was.
    bool tellIfFound(const ProbeResult& found);
    std::string speedNotTaken(const PortSettings& settings) const;
    [[noreturn]] void readerStopped(const std::string& during);
    void select(int number, const std::string& during);
    bool linkFailedSince(size_t mark);
    [[noreturn]] void openFailed(const PortSettings& settings, bool greeted);
    // Throws `sentence` with why, for a port whose device node went away, if it did.
    void failIfGone(const std::string& sentence) const;

    ImportEvents& fEvents;
    PluginLibrary fLibrary;
    std::unique_ptr<DiagnosticLooper> fLooper;
    bool fSessionOpen = false;
    bool fAtStartSpeed = true;
    PortSettings fSettings;
    // The port is ours from before the first greeting until the session is closed.
    std::unique_ptr<PortClaim> fClaim;
};

// openSession's failure when nothing answered on the port at any speed (the plugin was not
// asked to greet).
class NoReaderOnPort : public CommandError {
public:
    explicit NoReaderOnPort(const std::string& sentence) : CommandError(kExitFailure, sentence) {}
};
// "No reader answered on serial1 (/dev/ttyS0) at any speed; check ..., or let zorv find look
// for it on every port.", with the dialout advice when `dialout`.
std::string noReaderSentence(const std::string& port, bool dialout);
// Whether ports may be closed to the user for want of the dialout group: it is there, the user
// is not root and not in it.
bool dialoutApplies();
// "on Debian, join the dialout group (sudo adduser $USER dialout, then log in again)"
std::string dialoutAdvice();
// Why the device at `device` cannot be a serial port ("is not a serial port: it is a plain
// file"), nullopt when it may be one or is not there.
std::optional<std::string> notASerialPort(const std::string& device);
// Why a port did not open, from the errno of its open (0: unknown), with the dialout hint for
// a port the user may not open.
std::string openProblem(int error);
// Shows the plugin's "Communication Properties" window in the middle of the screen; it deletes
// itself when it quits (wait_for_windows_closed() waits for that). Throws CommandError when
// there is no display to show it on or the plugin made none.
void showConfigWindow(const PluginHost& host);

struct SessionOptions;
// The plugin of these options, loaded, without a session: for what needs no reader (its
// version, its configuration window).
std::unique_ptr<PluginHost> loadPlugin(const SessionOptions& options, ImportEvents& events);

}  // namespace zorv::importer
