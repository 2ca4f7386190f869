// The reader session: opening the port, greeting the reader, switching speed, closing.
#include <memory>
#include <new>

#include "host_interface/diagnostics.h"
#include "host_interface/host_contract.h"
#include "kernel/OS.h"
#include "reader/MSAC_SR1.h"
#include "reader/reader_protocol.h"
#include "settings/rates.h"

namespace {

enum : int { CONTACT_ATTEMPTS = zorv::contract::kContactAttempts };
// Seven exchanges bring the sequence index back to 0 when each builds one packet; the limit
// keeps a reader that answers with wrong codes (each rebuild moves the index on) from holding
// the close up for ever.
enum : int { MAX_DRAIN_EXCHANGES = 8 };

// The id the reader knows a rate by; that of the start rate for a rate it does not know.
unsigned char RateId(data_rate rate) {
    const zorv::settings::Rate* entry = zorv::settings::RateForDataRate(rate);
    return entry != nullptr ? entry->rateId : zorv::settings::kStartRate.rateId;
}

}  // namespace

BSerialPort* MSAC_SR1::DefaultPortFactory() {
    return new (std::nothrow) BSerialPort;
}

BSerialPort* (*MSAC_SR1::portFactory)() = &MSAC_SR1::DefaultPortFactory;

MSAC_SR1::MSAC_SR1(BString& name, data_rate& rate)
    : serialPort(nullptr),
      portName(),
      portSpeed(B_0_BPS),
      numberOfPics(0),
      currentPicture(0),
      sequenceIndex(0),
      ready(false),
      frameReceived(false),
      closing(false) {
    debug("MSAC_SR1 instantiated");
    portName = name;
    portSpeed = rate;
    debug("Set portsettings to", portName);
    debug("Set portspeed to", static_cast<int>(portSpeed));
}

int MSAC_SR1::init() {
    ready = false;
    delete serialPort;
    serialPort = portFactory != nullptr ? portFactory() : nullptr;
    if (serialPort == nullptr) return -1;

    serialPort->SetDataRate(B_9600_BPS);
    serialPort->SetFlowControl(0);
    serialPort->SetBlocking(true);
    serialPort->SetTimeout(3000000);
    if (serialPort->Open(portName.String()) < 0) return -1;

    std::unique_ptr<_tagPacket> reply(new (std::nothrow) _tagPacket());
    if (reply == nullptr) return -1;
    for (int attempt = 0; attempt < CONTACT_ATTEMPTS; ++attempt) {
        debug(zorv::contract::kContactAttempt, attempt);
        sequenceIndex = 0;
        if (Converse(reply.get(), ContactReader, sizeof ContactReader) == 0) {
            // The session's own copy of the speed: the window thread may change the global
            // after the session was made.
            if (setSpeed(portSpeed) != 0) {
                // The reader did not answer at the new speed: back to where it started, so
                // that a reader that kept 9600 can still be closed the normal way.
                debug(zorv::contract::kSpeedNotTaken);
                serialPort->SetDataRate(B_9600_BPS);
                return -1;
            }
            debug("Leaving openCamera - no errors");
            ready = true;
            return 0;
        }
        snooze(2000);
    }
    debug("Error opening camera!");
    return -1;
}

int MSAC_SR1::setSpeed(data_rate rate) {
    debug("Setting transfer speed to requested rate: ", static_cast<int>(rate));
    const unsigned char rateId = RateId(rate);
    debug("rate id", static_cast<int>(rateId));
    SetTransferRate[3] = rateId;

    std::unique_ptr<_tagPacket> reply(new (std::nothrow) _tagPacket());
    if (reply == nullptr) return -1;
    // Told at the old line speed; the empty exchange then runs at the new one and is the
    // check that both sides took it. A failed rate command alone proves nothing: a reader
    // that took the rate but whose reply was lost already listens at the new speed, so the
    // port follows all the same and the empty exchange decides.
    debug("SetTransferRate");
    const int told = Converse(reply.get(), SetTransferRate, sizeof SetTransferRate);
    if (told != 0 && !frameReceived && closing) {
        debug(kReaderSilentAtClose);
        return -1;
    }
    debug(zorv::contract::kSpeedSwitched);
    if (serialPort != nullptr) serialPort->SetDataRate(rate);
    debug("Sending EmptyPacket");
    const int answered = Converse(reply.get(), EmptyPacket, sizeof EmptyPacket);
    snooze(50000);
    return answered == 0 ? 0 : -1;
}

MSAC_SR1::~MSAC_SR1() {
    debug("closing connection");
    if (serialPort != nullptr) {
        closing = true;
        std::unique_ptr<_tagPacket> reply(new (std::nothrow) _tagPacket());
        // The reader expects the next session to start the sequence afresh. A reader that
        // answered nothing at all to one exchange is not there: each further exchange would
        // only cost ten time-outs.
        bool answering = true;
        for (int i = 0; reply != nullptr && sequenceIndex != 0 && i < MAX_DRAIN_EXCHANGES; ++i) {
            if (Converse(reply.get(), EmptyPacket, sizeof EmptyPacket) != 0 && !frameReceived) {
                answering = false;
                break;
            }
        }
        if (answering)
            setSpeed(B_9600_BPS);
        else
            debug(kReaderSilentAtClose);
        serialPort->SetDataRate(B_9600_BPS);
        serialPort->Close();
        delete serialPort;
        serialPort = nullptr;
    }
    debug("closeCamera complete");
}
