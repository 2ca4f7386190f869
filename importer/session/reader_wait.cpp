/*
 * Waits until a reader answers on a device path, a stop comes or the time limit passes. One loop
 * alternates between greeting the reader while its node is there and sleeping in poll, which udev
 * events, changes in the device's folder, an interruption or the nearest due time can end. Events
 * only prompt a fresh look at the node; their contents are thrown away. The result carries a speed
 * only when the reader answered.
 */
#include "importer/session/reader_wait.h"

#include <libudev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "device/BSerialPort.h"
#include "durable/folders.h"
#include "importer/session/probe.h"
#include "importer/session/stop.h"
#include "importer/translation.h"

namespace zorv::importer {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// udev's monitor of tty devices; empty where udev does not run (a container), where the
// folder's watch alone tells.
class TtyMonitor {
public:
    TtyMonitor() {
        fUdev = udev_new();
        if (fUdev == nullptr) return;
        // The "udev" source reports a device after udev's rules have run, whereas the folder watch
        // can wake as soon as the node is made.
        fMonitor = udev_monitor_new_from_netlink(fUdev, "udev");
        if (fMonitor == nullptr) return;
        if (udev_monitor_filter_add_match_subsystem_devtype(fMonitor, "tty", nullptr) < 0 ||
            udev_monitor_enable_receiving(fMonitor) < 0) {
            udev_monitor_unref(fMonitor);
            fMonitor = nullptr;
        }
    }
    ~TtyMonitor() {
        if (fMonitor != nullptr) udev_monitor_unref(fMonitor);
        if (fUdev != nullptr) udev_unref(fUdev);
    }
    TtyMonitor(const TtyMonitor&) = delete;
    TtyMonitor& operator=(const TtyMonitor&) = delete;

    // Gives -1 without a monitor; poll skips negative descriptors, so the caller needs no special
    // case.
    int fd() const { return fMonitor != nullptr ? udev_monitor_get_fd(fMonitor) : -1; }
    void drain() {
        if (fMonitor == nullptr) return;
        while (udev_device* device = udev_monitor_receive_device(fMonitor))
            udev_device_unref(device);
    }

private:
    udev* fUdev = nullptr;
    udev_monitor* fMonitor = nullptr;
};

// inotify on the folder the device path is in: a node or link made, moved in or removed.
class FolderWatch {
public:
    explicit FolderWatch(const std::string& device) {
        // Non-blocking, because drain reads until nothing is left and would otherwise hang on the
        // last read.
        fFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fFd < 0) return;
        if (inotify_add_watch(fFd, durable::folderOf(device).c_str(),
                              IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE) < 0) {
            close(fFd);
            fFd = -1;
        }
    }
    ~FolderWatch() {
        if (fFd >= 0) close(fFd);
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    int fd() const { return fFd; }
    void drain() {
        char events[4096];
        while (fFd >= 0 && read(fFd, events, sizeof events) > 0) {
        }
    }

private:
    int fFd = -1;
};

// stat follows links, so a link whose target has gone counts as absent, as does a plain file at
// that path.
bool nodeThere(const std::string& device) {
    struct stat info {};
    return stat(device.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

}  // namespace

ReaderWaitResult waitForReader(const std::string& device, const ReaderWaitOptions& options) {
    std::optional<Clock::time_point> deadline;
    if (options.limit) deadline = Clock::now() + *options.limit;
    std::vector<uint32_t> speeds = allSpeeds();
    if (options.firstBps) {
        // Taken out of the list before it goes in front, so no speed is greeted twice in a pass.
        speeds = speedsBut(*options.firstBps);
        speeds.insert(speeds.begin(), *options.firstBps);
    }
    TtyMonitor monitor;
    FolderWatch watch(device);
    // The node is looked at first and after each event only.
    bool there = nodeThere(device);
    // When the next greeting is due while the node is there: at once the first time.
    Clock::time_point probeDue = Clock::now();
    for (;;) {
        if (Stop::requested() || BSerialPort::Interrupted())
            return {ReaderWaitResult::Kind::Stopped, 0};
        const Clock::time_point now = Clock::now();
        // Tested before the greeting, so a limit of zero times out without a probe. A probe
        // already under way is not cut short by the deadline.
        if (deadline && now >= *deadline) return {ReaderWaitResult::Kind::TimedOut, 0};
        if (there && now >= probeDue) {
            ProbeOptions probe;
            // Half the default wait, spent on each speed in turn: a silent pass over five speeds
            // takes about 1 s.
            probe.replyWait = milliseconds(200);
            ProbeResult found = probeReader(device, speeds, probe);
            if (found.kind == ProbeResult::Kind::Answered)
                return {ReaderWaitResult::Kind::Back, found.bps};
            if (found.kind == ProbeResult::Kind::Stopped)
                return {ReaderWaitResult::Kind::Stopped, 0};
            // Silent, busy and unopenable ports all come here and are tried again. The pause
            // counts from the end of the probe, so a slow pass does not use it up.
            probeDue = Clock::now() + options.probeAgain;
            there = nodeThere(device);
            continue;
        }
        // Sleep until an event, a stop, the next greeting or the deadline.
        int timeout = -1;
        auto until = [&](Clock::time_point when) {
            // The cast drops fractions: with 0.4 ms left it gives 0, and poll would spin until the
            // time came. One more millisecond sleeps just past it.
            const long left = std::chrono::duration_cast<milliseconds>(when - now).count() + 1;
            // The cap of 2^30 ms, about 12 days, keeps the value within an int; a longer wait
            // simply goes round the loop again.
            const int bounded = static_cast<int>(std::max(0L, std::min(left, 1L << 30)));
            timeout = timeout < 0 ? bounded : std::min(timeout, bounded);
        };
        // With no node no greeting is due, and without a deadline either the timeout stays -1:
        // poll then sleeps until a descriptor wakes it.
        if (there) until(probeDue);
        if (deadline) until(*deadline);
        pollfd fds[3] = {{monitor.fd(), POLLIN, 0},
                         {watch.fd(), POLLIN, 0},
                         {BSerialPort::InterruptDescriptor(), POLLIN, 0}};
        // A timeout or a signal goes back to the top, where stop, deadline and due greeting are
        // checked again.
        if (poll(fds, 3, timeout) <= 0) continue;
        // poll reports a descriptor for as long as it is readable, so an interruption left in
        // place would end each later sleep at once.
        if ((fds[2].revents & POLLIN) != 0 && !Stop::requested() && !BSerialPort::Interrupted()) {
            // Left over from an interruption that was cleared.
            BSerialPort::ClearInterrupt();
        }
        if ((fds[0].revents | fds[1].revents) != 0) {
            // Both are emptied before the node is looked at: a change after the look then leaves a
            // new event and wakes the next poll.
            monitor.drain();
            watch.drain();
            // Only a change from absent to present brings the greeting forward; other events in
            // the folder leave the pause between probes as it was.
            const bool was = there;
            there = nodeThere(device);
            // A node that came back is greeted at once.
            if (there && !was) probeDue = Clock::now();
        }
    }
}

std::string waitingSentence(const std::string& device) {
    return fill(tr("Waiting for the reader on {1} to come back (Ctrl-C stops) …"), {device});
}

}  // namespace zorv::importer
