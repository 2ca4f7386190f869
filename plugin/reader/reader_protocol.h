// The bytes of the reader's protocol: frame marks, escapes, the sequence code table and every
// command the plugin sends. Byte 0 of each command is a placeholder for the sequence code.
#pragma once

#include "support/SupportDefs.h"

extern const unsigned char PacketCodes[2];       // C0 starts a frame, C1 ends it
extern const unsigned char ESC_START_STRING[2];  // 7D E0: a C0 inside a frame
extern const unsigned char ESC_END_STRING[2];    // 7D E1: a C1 inside a frame
extern const unsigned char ESC_ESC_STRING[2];    // 7D 5D: a 7D inside a frame

// Sixteen sequence codes and the end mark 0xFF, which is never used as a code.
extern const unsigned char SequenceCodes[17];

enum : unsigned char {
    PACKET_START = 0xC0,
    PACKET_END = 0xC1,
    PACKET_ESCAPE = 0x7D,
    SEQUENCE_END_MARK = 0xFF,
    RESEND_MARKER = 0x81,  // first data byte of "send your last packet again"
};

// Verdicts of MSAC_SR1::CheckPacket.
enum : int {
    PACKET_GOOD = 0,
    PACKET_CHECKSUM_INVALID = 0x40,
    PACKET_SEQUENCE_MISMATCH = 0x41,
    PACKET_RESEND_REQUESTED = 0x43,
};

// Session commands.
extern const unsigned char ContactReader[12];
// The reader is told the rate id in byte 3. Written by setSpeed and kept for every later
// session: the picture count sends it again as it stands.
extern unsigned char SetTransferRate[4];
extern const unsigned char EmptyPacket[1];

// Picture commands. SelectImage and SelectDownload carry the picture number in byte 4.
extern const unsigned char InitImageStore[19];
extern const unsigned char SendImageCount[3];
extern const unsigned char SelectImage[7];
extern const unsigned char SelectDownload[7];
extern const unsigned char NextThumbnailBlock[4];
extern const unsigned char NextDownloadBlock[4];

enum : int { PICTURE_NUMBER_BYTE = 4 };

// More than any stick this reader takes: a download that passes it without its end mark is
// stopped.
enum : int64 { MAX_DOWNLOAD_BYTES = 128ll * 1024 * 1024 };
// Thumbnails are about 160 x 120; a header that claims more than this a side is refused.
enum : uint32 { MAX_THUMBNAIL_SIDE = 2048 };

// Diagnostic texts of the mends beyond the reader's own protocol.
constexpr const char kReaderSilentAtClose[] =
    "closing: the reader does not answer, no further exchanges";
