/*
 * A byte script stands in for the serial port: the session's writes are split into frames, each
 * frame goes to the line's callback while the line is open, and a reader model there queues its
 * answer on the same line. The answer is therefore waiting before the write returns, and the next
 * read takes it from the queue without any real delay. Port, reader and test share one line
 * object, which holds the queue, the records and the current speed. Diagnostics travel separately,
 * through a looper with its own thread, so its results are read only after a sync with that
 * thread.
 */
#include "reader/scripted_line.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "app/BMessage.h"
#include "host_interface/entry_points.h"

namespace zorv::test {

// Spaces may stand only between bytes, since the two characters after one are parsed together: "02
// 30 00" gives three bytes. Text that is not hexadecimal makes std::stoul throw.
Bytes hex(const std::string& text) {
    Bytes bytes;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

std::string toHex(const Bytes& bytes) {
    std::string text;
    char buffer[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Four characters are the longest output: a space, two digits and the terminating zero.
        snprintf(buffer, sizeof buffer, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += buffer;
    }
    return text;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---- ScriptedLine

void ScriptedLine::chunks(const Bytes& bytes, size_t size) {
    // `size` must be above zero, or `at` never advances. Ten bytes at size 4 become reads of 4, 4
    // and 2.
    for (size_t at = 0; at < bytes.size(); at += size) {
        const size_t end = std::min(bytes.size(), at + size);
        chunk(Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end)));
    }
}

std::vector<Bytes> ScriptedLine::framesData() const {
    std::vector<Bytes> all;
    for (const Bytes& frame : frames) {
        Bytes data = unframe(frame);
        // The checksum is the last byte of an unframed frame; an empty result has none to drop.
        if (!data.empty()) data.pop_back();
        all.push_back(data);
    }
    return all;
}

// Queued reads, the time-out count, the port counters and a partly received frame all stay.
void ScriptedLine::clearRecords() {
    writeCalls.clear();
    frames.clear();
    events.clear();
    readSizes.clear();
}

void ScriptedLine::Record(const std::string& event) {
    events.push_back(event);
    if (echo != nullptr) {
        BMessage message(Collector::kPortEvent);
        message.AddString("event", event.c_str());
        echo->PostMessage(&message);
    }
}

void ScriptedLine::written(const Bytes& bytes) {
    for (uint8_t byte : bytes) {
        // The splitter keeps its state between calls, so a frame may be spread over several
        // writes.
        if (!fSplitter.feed(byte)) continue;
        const Bytes frame = fSplitter.frame();
        frames.push_back(frame);
        if (echo != nullptr) {
            BMessage message(Collector::kPortEvent);
            message.AddString("event", ("frame " + toHex(frame)).c_str());
            echo->PostMessage(&message);
        }
        // A frame written to a closed line is still recorded, but nobody answers it.
        if (open && onFrame) onFrame(frame);
    }
}

// ---- ScriptedPort

ScriptedPort::ScriptedPort(std::shared_ptr<ScriptedLine> line) : fLine(std::move(line)) {
    ++fLine->portsMade;
    ++fLine->portsAlive;
}

ScriptedPort::~ScriptedPort() {
    --fLine->portsAlive;
    fLine->open = false;
    fLine->Record("destroyed");
}

status_t ScriptedPort::Open(const char* portName) {
    fLine->Record(std::string("Open ") + (portName != nullptr ? portName : "(null)"));
    fLine->open = fLine->openResult >= 0;
    return fLine->openResult;
}

void ScriptedPort::Close() {
    fLine->Record("Close");
    fLine->open = false;
}

ssize_t ScriptedPort::Read(void* buffer, size_t count) {
    fLine->readSizes.push_back(count);
    // Checked before the interruption, so a read refused here leaves the queue as it was.
    if (!fLine->open && fLine->failReadsWhenClosed) return B_NO_INIT;
    // As the real port: nothing waits, and what was on its way is dropped.
    if (Interrupted()) {
        fLine->reads.clear();
        return B_INTERRUPTED;
    }
    if (fLine->reads.empty()) {
        // Counts only reads that found the queue empty; a step queued by timeout() returns 0
        // further down and leaves this alone.
        ++fLine->timeouts;
        return 0;
    }
    // Copied, because pop_front destroys the element.
    ReadStep step = fLine->reads.front();
    fLine->reads.pop_front();
    if (step.result <= 0) return step.result;
    const size_t n = std::min(count, step.bytes.size());
    memcpy(buffer, step.bytes.data(), n);
    // The rest goes back to the front, ahead of later steps: a 10-byte chunk read 4 bytes at a
    // time gives 4, 4 and 2.
    if (n < step.bytes.size())
        fLine->reads.push_front(
            {1, Bytes(step.bytes.begin() + static_cast<long>(n), step.bytes.end())});
    return static_cast<ssize_t>(n);
}

ssize_t ScriptedPort::Write(const void* buffer, size_t count) {
    // An interrupted write leaves no record and reaches no reader.
    if (Interrupted()) return B_INTERRUPTED;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    Bytes written(bytes, bytes + count);
    fLine->writeCalls.push_back(written);
    // Runs the frame callback at once, so replies are queued before this call returns. On a closed
    // line the bytes are recorded although the result is an error.
    fLine->written(written);
    return fLine->open ? static_cast<ssize_t>(count) : static_cast<ssize_t>(B_NO_INIT);
}

status_t ScriptedPort::SetDataRate(data_rate rate) {
    fLine->Record("SetDataRate " + std::to_string(static_cast<int>(rate)));
    fLine->rate = rate;
    return B_OK;
}

void ScriptedPort::SetFlowControl(uint32 flags) {
    fLine->Record("SetFlowControl " + std::to_string(flags));
}

status_t ScriptedPort::SetBlocking(bool blocking) {
    fLine->Record(std::string("SetBlocking ") + (blocking ? "true" : "false"));
    return B_OK;
}

status_t ScriptedPort::SetTimeout(bigtime_t microseconds) {
    fLine->Record("SetTimeout " + std::to_string(microseconds));
    return B_OK;
}

// ---- factory, link sessions

namespace {
// The factory is a plain function pointer and cannot carry a line, so the line is kept here.
// Scopes must not overlap: the end of one empties this for all.
std::shared_ptr<ScriptedLine> gFactoryLine;
BSerialPort* makeScriptedPort() {
    return new ScriptedPort(gFactoryLine);
}
}  // namespace

PortFactoryScope::PortFactoryScope(std::shared_ptr<ScriptedLine> line)
    : fPrevious(MSAC_SR1::portFactory) {
    gFactoryLine = std::move(line);
    MSAC_SR1::portFactory = &makeScriptedPort;
}

PortFactoryScope::~PortFactoryScope() {
    MSAC_SR1::portFactory = fPrevious;
    gFactoryLine.reset();
}

void LinkSessionDeleter::operator()(MSAC_SR1* session) const {
    delete session->serialPort;
    // Cleared so that deleting the session cannot meet the freed port.
    session->serialPort = nullptr;
    delete session;
}

LinkSession makeLinkSession(std::shared_ptr<ScriptedLine> line) {
    BString name("scripted");
    data_rate rate = B_115200_BPS;
    LinkSession session(new MSAC_SR1(name, rate));
    session->serialPort = new ScriptedPort(line);
    session->serialPort->Open("scripted");
    // Drops the records of the set-up, such as the Open above, so a test sees only its own calls.
    line->clearRecords();
    return session;
}

void drainReceiveState() {
    BLooper* saved = msgtarget;
    // No target while draining, and until the temporary session is gone, so none of this reaches a
    // test's collector.
    msgtarget = nullptr;
    {
        LinkSession session = makeLinkSession(std::make_shared<ScriptedLine>());
        unsigned char byte = 0;
        // The fresh line has nothing queued, so the bytes read here can only be leftovers; the
        // loop ends with the first result other than 1.
        while (session->ReadCommByte(&byte) == 1) {
        }
    }
    msgtarget = saved;
}

// ---- FakeReader

FakeReader::FakeReader(std::shared_ptr<ScriptedLine> line) : fLine(std::move(line)) {
    // The callback holds a bare pointer to this reader, which must outlive the last frame written
    // to the line. A second reader on the same line replaces the first.
    fLine->onFrame = [this](const Bytes& frame) { onFrame(frame); };
}

void FakeReader::onFrame(const Bytes& frame) {
    Bytes data = unframe(frame);
    // The shortest valid frame is a code and its checksum.
    if (data.size() < 2 || checksum(Bytes(data.begin(), data.end() - 1)) != data.back()) {
        ++badFrames;
        return;
    }
    data.pop_back();
    if (modelSpeed && fLine->rate != speed) {
        ++badFrames;  // bytes at another speed are noise to the reader
        return;
    }
    received.push_back(data);
    // Numbers count the frames that passed the checks above, resend requests included. If frame 1
    // is a command and its reply is spoiled, the resend request is frame 2.
    const int number = static_cast<int>(received.size());
    if (silentFrom > 0 && number >= silentFrom) return;
    const auto found = faults.find(number);
    // An entry in `faults` wins even when it is None, which lets one frame through while
    // `otherFrames` spoils the rest.
    const Fault fault = found != faults.end() ? found->second : otherFrames;
    if (fault == Fault::Silent) return;
    // The command is not carried out: `commands`, the block positions and the last reply stay
    // unchanged, so sending it again starts afresh.
    if (fault == Fault::AskResend) {
        Bytes again = frameOf({0x81});
        chunk > 0 ? fLine->chunks(again, chunk) : fLine->chunk(again);
        return;
    }

    Bytes reply;
    if (data[0] == 0x81) {
        // A repeat bypasses Answer, so the block position does not move and a lost block comes
        // again instead of the next one.
        if (fLastReply.empty()) return;
        reply = fLastReply;
    } else {
        const Bytes command(data.begin() + 1, data.end());
        // A refused command leaves the last reply in place, so a resend request after it brings
        // the answer to an earlier command.
        if (answerIf && !answerIf(command)) return;
        commands.push_back(command);
        std::optional<Bytes> custom = replyFor ? replyFor(command) : std::nullopt;
        Bytes body = custom ? *custom : Answer(command);
        // Sized at once: GCC 12 at -O2 takes an insert after a one-byte vector for a copy out
        // of bounds (-Warray-bounds).
        Bytes replyData(1 + body.size());
        replyData[0] = replyCode(data[0]);
        std::copy(body.begin(), body.end(), replyData.begin() + 1);
        reply = frameOf(replyData);
        // Stored before the faults below are applied, so a resend after a spoiled reply delivers
        // the good frame.
        fLastReply = reply;
    }
    if (fault == Fault::BadChecksum) {
        Bytes data2 = unframe(reply);
        const uint8_t good = data2.back();
        data2.pop_back();
        // One more than the right value is always wrong, even when 0xFF wraps to 0x00.
        reply = frameOf(data2, static_cast<uint8_t>(good + 1));
    } else if (fault == Fault::WrongCode) {
        Bytes data2 = unframe(reply);
        data2.pop_back();
        // Flipping one bit guarantees a different code, while the new frame still gets a matching
        // checksum.
        data2[0] = static_cast<uint8_t>(data2[0] ^ 0x10);
        reply = frameOf(data2);
    }
    chunk > 0 ? fLine->chunks(reply, chunk) : fLine->chunk(reply);
    // Its reply went out at the old speed; it listens at the new one from now on.
    if (modelSpeed && !keepsSpeed && data[0] != 0x81 && data.size() == 4 && data[1] == 0x01 &&
        data[2] == 0x03) {
        // The command's last byte is an index into this table: 4 selects 115200, and 5 or more
        // falls back to 9600. Frames left unanswered returned earlier and change no speed.
        const data_rate rates[] = {B_9600_BPS, B_19200_BPS, B_38400_BPS, B_57600_BPS, B_115200_BPS};
        speed = data[3] < 5 ? rates[data[3]] : B_9600_BPS;
    }
}

// Builds the reply body without its code. For both kinds of picture data, the six-byte command
// selects a picture and rewinds it, and the three-byte form fetches the next block.
Bytes FakeReader::Answer(const Bytes& command) {
    if (command.empty()) return {};
    const Bytes selectImage = hex("02 30 00");
    const Bytes selectDownload = hex("02 31 00");
    if (command.size() >= 2 && command[0] == 0x02 && command[1] == 0x01)
        return {0x02, 0x01, 0x00, 0x00, static_cast<uint8_t>(count)};
    if (command.size() == 6 && Bytes(command.begin(), command.begin() + 3) == selectImage) {
        const int n = command[3];
        fThumbnailPicture = n;
        fThumbnailNext = 0;
        Bytes body{0x02, 0x30, 0x00, 0x00};
        // Looked up with count first, so an unknown number gives an empty name and adds no
        // picture.
        const std::string name = pictures.count(n) ? pictures[n].name : "";
        body.insert(body.end(), name.begin(), name.end());
        body.push_back(0x00);
        return body;
    }
    if (command.size() == 6 && Bytes(command.begin(), command.begin() + 3) == selectDownload) {
        fDownloadPicture = command[3];
        // No return here: the download's selecting command already brings the first block, unlike
        // the thumbnail's, which brings only the name.
        fDownloadNext = 0;
    }
    const bool download = (command.size() == 6 || command.size() == 3) &&
                          Bytes(command.begin(), command.begin() + 3) == selectDownload;
    if (download) {
        const std::vector<Bytes>& blocks = pictures[fDownloadPicture].blocks;
        const bool first = command.size() == 6;
        const size_t index = fDownloadNext++;
        // With two blocks, index 0 gives mark 0 and index 1 gives mark 3. A picture without
        // blocks, or a request past the end, gets a header alone with mark 3.
        const bool last = index + 1 >= blocks.size();
        Bytes body{0x02, 0x31, static_cast<uint8_t>(last ? 3 : 0)};
        // The header is 10 bytes in the first reply and 6 in later ones; bytes after the mark are
        // filler.
        body.resize(first ? 10 : 6, 0xEE);
        if (index < blocks.size())
            body.insert(body.end(), blocks[index].begin(), blocks[index].end());
        return body;
    }
    if (command.size() == 3 && command == selectImage) {
        const Picture& picture = pictures[fThumbnailPicture];
        const size_t index = fThumbnailNext++;
        // Without `thumbnailEnds`, requests past the last block keep getting bare headers with
        // mark 0.
        const bool last = picture.thumbnailEnds && index + 1 >= picture.thumbnail.size();
        // Header filler that breaks the JPEG if any of it is taken for picture data.
        Bytes body(index == 0 ? 582 : 6, 0xD9);
        body[0] = 0x02;
        body[2] = 0x00;
        body[1] = 0x30;
        body[3] = static_cast<uint8_t>(last ? 3 : 0);
        if (index < picture.thumbnail.size())
            body.insert(body.end(), picture.thumbnail[index].begin(),
                        picture.thumbnail[index].end());
        return body;
    }
    // Greeting, rate, store: an acknowledgement that repeats the command's first bytes.
    return Bytes(command.begin(),
                 command.begin() + static_cast<long>(std::min<size_t>(3, command.size())));
}

// ---- Collector

Collector::Collector() : BLooper("collector") {}

Collector::~Collector() {
    // Done here because the looper's thread uses the mutex and vectors, which are destroyed before
    // the base class destructor runs.
    StopLooper();
}

void Collector::MessageReceived(BMessage* message) {
    std::lock_guard<std::mutex> guard(lock);
    if (message->what == kSync) {
        ++syncsSeen;
    } else if (message->what == kPortEvent) {
        const char* event = "";
        message->FindString("event", &event);
        receivedLog.push_back(std::string("port: ") + event);
    } else {
        const char* text = nullptr;
        const char* plugname = nullptr;
        message->FindString(ZORV_DEBUG_FIELD, &text);
        message->FindString(ZORV_PLUGNAME_FIELD, &plugname);
        // These three vectors grow together, so one index describes one message; missing fields
        // become "(none)" to keep them aligned. Port events enter only the log.
        whats.push_back(message->what);
        receivedTexts.push_back(text != nullptr ? text : "(none)");
        plugnames.push_back(plugname != nullptr ? plugname : "(none)");
        receivedLog.push_back(receivedTexts.back());
    }
    changed.notify_all();
}

// Posts a marker behind the earlier messages and waits for its turn. Call it without holding
// `lock`, and not from the looper's own thread, which would wait for itself until the time-out.
void Collector::sync() {
    int64_t token;
    {
        std::lock_guard<std::mutex> guard(lock);
        token = ++syncsPosted;
    }
    PostMessage(kSync);
    std::unique_lock<std::mutex> guard(lock);
    // At least, not equal: another thread's later marker may already have been counted. The wait
    // releases the mutex so that MessageReceived can proceed.
    if (!changed.wait_for(guard, std::chrono::seconds(10), [&] { return syncsSeen >= token; }))
        throw std::runtime_error("collector did not catch up");
}

std::vector<std::string> Collector::texts() {
    sync();
    std::lock_guard<std::mutex> guard(lock);
    return receivedTexts;
}

std::vector<std::string> Collector::log() {
    sync();
    std::lock_guard<std::mutex> guard(lock);
    return receivedLog;
}

void Collector::clear() {
    // Without this, messages still under way would arrive after the clearing and count for the
    // next check.
    sync();
    std::lock_guard<std::mutex> guard(lock);
    receivedTexts.clear();
    receivedLog.clear();
    plugnames.clear();
    whats.clear();
}

int32 Collector::count(const std::string& text) {
    int32 n = 0;
    // Only whole texts match, and texts() has already synced.
    for (const std::string& seen : texts()) n += seen == text;
    return n;
}

}  // namespace zorv::test
