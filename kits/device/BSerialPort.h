// A serial line over a Linux terminal device (termios), raw: 8 data bits, no parity, one stop
// bit, no echo and no translation of any byte value.
//
// Device names: CountDevices/GetDeviceName list the machine's serial ports as serial1,
// serial2, ... in a stable order; Open takes such a name or an absolute device path (a
// pseudo-terminal included). The environment variable ZORV_SERIAL_PORTS, a colon-separated
// list of absolute device paths, replaces the machine's listing (serial1 is its first entry;
// set but empty, there are no ports; relative entries and repeats are skipped). Without it
// the listing is USB adapters (ttyUSB*, ttyACM*), then the machine's UARTs that exist
// (ttyS*, ttyAMA*, ...), then Bluetooth links, each kind by number.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "support/SupportDefs.h"

enum data_rate {
    B_0_BPS = 0,
    B_50_BPS,
    B_75_BPS,
    B_110_BPS,
    B_134_BPS,
    B_150_BPS,
    B_200_BPS,
    B_300_BPS,
    B_600_BPS,
    B_1200_BPS,
    B_1800_BPS,
    B_2400_BPS,
    B_4800_BPS,
    B_9600_BPS = 13,
    B_19200_BPS = 14,
    B_38400_BPS = 15,
    B_57600_BPS = 16,
    B_115200_BPS = 17,
    B_230400_BPS = 18,
};

enum : uint32 {
    B_SOFTWARE_CONTROL = 0x00000001,
    B_HARDWARE_CONTROL = 0x00000002,
};

// Bits per second of a data_rate, 0 for B_0_BPS or an unknown value.
uint32 data_rate_to_bps(data_rate rate);
// The data_rate for a number of bits per second, B_0_BPS when there is none.
data_rate bps_to_data_rate(uint32 bps);

class BSerialPort {
public:
    BSerialPort();
    BSerialPort(const BSerialPort&) = delete;
    BSerialPort& operator=(const BSerialPort&) = delete;
    virtual ~BSerialPort();  // closes

    // Opens a listed name (serial1, ...) or an absolute path. Settings made before apply from
    // the opening. The device's descriptor (not negative) on success, a negative status on
    // failure: B_ENTRY_NOT_FOUND for a name that is not listed or a path that does not
    // exist, -ENOTTY for a device that is not a terminal, B_PERMISSION_DENIED, ... An open
    // port is closed first. Input that was waiting before the opening is discarded.
    //
    // The port is taken for this program alone: TIOCEXCL and flock(LOCK_EX) on the device.
    // A device another program holds fails with B_BUSY at once, and its line settings and
    // input are left as they were (FindHolder tells who holds it).
    virtual status_t Open(const char* portName);
    // Hands any gathered output to the device, puts back the line settings the device had
    // before Open, releases it and closes. Safe when not open.
    virtual void Close();

    // Makes every port's waits end at once, in any thread, until ClearInterrupt: Read
    // returns B_INTERRUPTED without waiting, Write drops its bytes (B_INTERRUPTED), Drain and
    // the drain of SetDataRate do not wait (the rate is still set). Async-signal-safe: meant
    // to be called from a signal handler.
    static void InterruptAll();
    // Ends an interruption; output gathered before it has been dropped. Each port's next Read
    // or Write first drops the input that was on its way (until the line is quiet 50 ms).
    static void ClearInterrupt();
    static bool Interrupted();
    // Readable after an interruption, for a wait of one's own that polls other descriptors
    // too; -1 where it could not be made.
    static int InterruptDescriptor();

    // Waits for input according to SetBlocking/SetTimeout; returns as soon as some bytes have
    // arrived: their count, 0 when none came within the time-out, a negative status when the
    // device failed or went away.
    virtual ssize_t Read(void* buffer, size_t count);
    // Queues bytes for the line in call order. Consecutive writes may be gathered and handed
    // to the device in one write, no later than the next Read, SetDataRate, Close or Drain.
    // The count queued, or a negative status.
    virtual ssize_t Write(const void* buffer, size_t count);
    // Hands gathered output to the device and waits until it has left.
    virtual status_t Drain();

    // Output written before is drained at the old rate first. Before Open, it applies from
    // the opening on. B_BAD_VALUE (and no change) for B_0_BPS or a value not in data_rate.
    virtual status_t SetDataRate(data_rate rate);
    data_rate DataRate() const { return fRate; }
    // 0: neither hardware nor software flow control.
    virtual void SetFlowControl(uint32 flags);
    uint32 FlowControl() const { return fFlowControl; }
    virtual status_t SetBlocking(bool blocking);
    virtual status_t SetTimeout(bigtime_t microseconds);
    bigtime_t Timeout() const { return fTimeout; }

    // The machine's serial ports (or ZORV_SERIAL_PORTS); works on a port never opened.
    virtual int32 CountDevices();
    // Name `index` (from 0) into `name`, at most `size` bytes with the terminating zero.
    // B_BAD_VALUE for an index outside the list, B_NAME_TOO_LONG when it does not fit (the
    // name is then not written).
    virtual status_t GetDeviceName(int32 index, char* name, size_t size = B_OS_NAME_LENGTH);

    // The device path that a name opens (an absolute path stands for itself); empty when the
    // name is not listed.
    static std::string DevicePathFor(const char* portName);
    // The listing as (name, device path, description) — description may be empty.
    struct DeviceInfo {
        std::string name;
        std::string path;
        std::string description;
        // What udev tells of the device; empty, or -1, where it does not apply or is unknown.
        std::string driver;        // the kernel driver: ftdi_sio, cdc_acm, serial, ...
        std::string vendorId;      // USB vendor id, four hex digits
        std::string vendorName;    // the adapter's maker string, else the USB database's name
        std::string productId;     // USB product id, four hex digits
        std::string productName;   // the adapter's product string, else the database's name
        std::string serialNumber;  // the adapter's serial number string
        std::string byIdPath;      // the stable /dev/serial/by-id/... link to the device
        int latencyTimerMs = -1;   // the USB adapter's latency_timer
    };
    static std::vector<DeviceInfo> ListDevices();

    // Who holds a device, where /proc shows it: the process with a flock on it (/proc/locks),
    // else one that has it open (/proc/*/fd), other than this one. False when none is found.
    struct Holder {
        int32 pid = -1;
        std::string command;  // /proc/PID/comm, empty when unreadable
        int32 parent = -1;    // its parent's pid, -1 when unknown (filled in by FindOpenHolders)
        // It also has the master side of this pseudo-terminal open: it is the line's far end.
        bool farEnd = false;
    };
    static bool FindHolder(const char* portName, Holder* holder);
    // Every process but this one that has the device open, as /proc/*/fd shows it to this
    // user (as fuser(1) sees them), with or without a lock.
    static std::vector<Holder> FindOpenHolders(const char* portName);

    // Whether the driver took the request for low latency at Open (read back after asking).
    bool LowLatency() const { return fLowLatency; }
    // A USB serial adapter's latency timer in ms (its sysfs latency_timer), read now; -1 when
    // the port is not open or its device has none.
    int32 LatencyTimer() const;
    // The same for the tty named `ttyName` (ttyUSB0) under `sysClassTty` (/sys/class/tty).
    static int32 LatencyTimerOf(const char* sysClassTty, const char* ttyName);

    // Whether a Read, Write or Drain on the device `path` failed since it was last opened as a
    // device that went away fails (EIO, ENXIO, ENODEV, a hangup): told so also when its node is
    // back by the time one asks (an adapter plugged straight back in). Any object's, any thread.
    static bool WentAway(const char* path);

    bool IsOpen() const { return fFd >= 0; }
    int FileDescriptor() const { return fFd; }
    const std::string& DevicePath() const { return fDevicePath; }

private:
    status_t ApplySettings();
    status_t FlushGathered();
    status_t WriteAll(const unsigned char* data, size_t size);
    status_t WaitSent();
    // Waits up to `timeoutMs` for `events` on the device, or for an interruption; the poll
    // result, B_INTERRUPTED, or a negative status.
    int WaitFor(short events, int timeoutMs, short* revents);
    void Release();
    void DropStaleTraffic();
    // Notes the device as gone (see WentAway) when `error` (an errno) says so; returns the
    // status for it.
    status_t Failed(int error);
    void NoteGone();

    int fFd = -1;
    std::string fDevicePath;
    data_rate fRate = B_9600_BPS;
    uint32 fFlowControl = B_HARDWARE_CONTROL;
    bool fBlocking = true;
    bigtime_t fTimeout = -1;  // < 0: wait without limit
    std::vector<unsigned char> fGathered;
    std::vector<DeviceInfo> fListing;  // cached for CountDevices/GetDeviceName on one object
    bool fListed = false;
    int fSavedSerialFlags = -1;  // the driver's flags before Open asked for low latency
    bool fLowLatency = false;
    uint32 fInterruptionsSeen = 0;  // input is stale when an interruption came since
    bool fHaveSavedTermios = false;
    struct termios fSavedTermios;  // the line settings before Open
};
