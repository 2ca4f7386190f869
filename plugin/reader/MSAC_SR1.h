// The reader session: one connection to the serial Memory Stick reader, with its packet link
// and the picture operations. Internal to the plugin; the entry points forward to it.
#pragma once

#include "device/BSerialPort.h"
#include "interface/BBitmap.h"
#include "storage/BPath.h"
#include "support/BString.h"
#include "support/SupportDefs.h"

enum : int { PACKET_DATA_SIZE = 16384 };

// One packet, command or reply. `length` counts the data bytes (data[0] is the sequence code);
// a received frame also keeps its checksum byte at data[length] and the end byte after it.
struct _tagPacket {
    int32 length;
    unsigned char data[PACKET_DATA_SIZE];
    uint8 checksum;
};

// The receiver gives a frame up after this many bytes without its end (also while hunting
// for its start): well above the largest frame, even with every byte stuffed.
enum : int32 { MAX_UNENDED_FRAME_BYTES = 2 * static_cast<int32>(sizeof(_tagPacket)) };

class MSAC_SR1 {
public:
    MSAC_SR1(BString& portName, data_rate& speed);
    MSAC_SR1(const MSAC_SR1&) = delete;
    MSAC_SR1& operator=(const MSAC_SR1&) = delete;
    ~MSAC_SR1();

    // Session.
    int init();
    int setSpeed(data_rate rate);

    // Packet link. Converse is the one way to talk to the reader.
    int Converse(_tagPacket* reply, const unsigned char* command, int length);
    int MakePacket(_tagPacket* packet, const unsigned char* command, unsigned short length);
    uint8 CalcCheckSum(_tagPacket* packet);
    int WritePacket(_tagPacket* packet);
    int ReadCommByte(unsigned char* byte);
    _tagPacket* ReadPacket();
    int ReadCommsPacket(_tagPacket* reply);
    int CheckPacket(_tagPacket* reply);

    // Pictures. `answered`, when given, tells whether the reader could be asked at all, so a
    // count of 0 can be told from no answer.
    int getNumberOfPics(bool* answered = nullptr);
    int setCurrentPicture(int index);
    int getImageName(char*& name);
    int getThumbnail(BBitmap*& bitmap);
    int downloadPicture(BPath directory);
    int getImageSize(int& size);
    int getImageDate(char*& date);
    int deletePicture();

    // Makes the port that init opens; tests put a scripted line here.
    static BSerialPort* (*portFactory)();
    static BSerialPort* DefaultPortFactory();

    BSerialPort* serialPort;
    BString portName;
    data_rate portSpeed;
    int32 numberOfPics;
    int32 currentPicture;
    int32 sequenceIndex;
    // True once init has greeted the reader; the picture operations need it.
    bool ready;
    // Whether the last Converse received any frame at all, good or bad: a failed exchange
    // without one means the reader is not answering.
    bool frameReceived;

private:
    void AdvanceSequence();
    // Set while the destructor closes: setSpeed then stops at a reader that is silent.
    bool closing;
    // The picture number on the wire, currentPicture + 1; false (with a text) when the session
    // is not ready or the number does not fit 1..255.
    bool PictureNumber(unsigned char* number);
};
