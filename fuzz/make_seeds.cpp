// Writes the seed corpora: fuzz/corpus/<target>/, a handful of small inputs per target, each
// a meaningful case in that target's input format. Run after changing a format:
//   cmake --build build/fuzz-clang --target zorv_fuzz_seeds && build/fuzz-clang/bin/zorv_fuzz_seeds
//   fuzz/corpus
#include <sys/stat.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "fuzz_files.h"
#include "fuzz_wire.h"

namespace {

using zorv::fuzz::Bytes;
using zorv::fuzz::frameOf;

std::string gRoot;

void put(const char* target, const char* name, const Bytes& bytes) {
    const std::string directory = gRoot + "/" + target;
    if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST) {
        perror(directory.c_str());
        exit(1);
    }
    if (!zorv::fuzz::writeWholeFile(directory + "/" + name, bytes)) {
        perror(name);
        exit(1);
    }
}

void putText(const char* target, const char* name, const std::string& text) {
    put(target, name, Bytes(text.begin(), text.end()));
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// ---- JPEG pictures

struct JpegOptions {
    int width = 8;
    int height = 8;
    J_COLOR_SPACE space = JCS_GRAYSCALE;
    bool progressive = false;
    bool subsample = false;  // 4:2:0
    int restartRows = 0;
};

Bytes jpeg(const JpegOptions& options) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(options.width);
    cinfo.image_height = static_cast<JDIMENSION>(options.height);
    cinfo.in_color_space = options.space;
    cinfo.input_components = options.space == JCS_GRAYSCALE ? 1 : options.space == JCS_CMYK ? 4 : 3;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    if (options.space == JCS_RGB) {
        const int factor = options.subsample ? 2 : 1;
        cinfo.comp_info[0].h_samp_factor = factor;
        cinfo.comp_info[0].v_samp_factor = factor;
    }
    if (options.progressive) jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = options.restartRows;
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(options.width * cinfo.input_components));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<JSAMPLE>((i * 37 + cinfo.next_scanline * 11) & 0xFF);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    Bytes bytes(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return bytes;
}

void thumbnailSeeds() {
    const char* t = "thumbnail_decoder";
    put(t, "gray_8x8", jpeg({}));
    JpegOptions color;
    color.width = color.height = 16;
    color.space = JCS_RGB;
    color.subsample = true;
    put(t, "color_16x16_420", jpeg(color));
    JpegOptions progressive = color;
    progressive.width = 24;
    progressive.height = 8;
    progressive.progressive = true;
    put(t, "progressive_24x8", jpeg(progressive));
    JpegOptions cmyk;
    cmyk.space = JCS_CMYK;
    put(t, "cmyk_adobe_8x8", jpeg(cmyk));
    JpegOptions restarts = color;
    restarts.width = restarts.height = 32;
    restarts.restartRows = 1;
    put(t, "restart_markers_32x32", jpeg(restarts));
    JpegOptions big = color;
    big.width = big.height = 64;
    const Bytes whole = jpeg(big);
    put(t, "cut_off_64x64",
        Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
}

// ---- frame_receiver: head byte (mode, number of read sizes), read sizes, [setup, command],
// port input.

enum : uint8_t { kReadPacketMode = 0, kReadCommsPacketMode = 1, kConverseMode = 2 };
enum : uint8_t { kTimeout = 0, kWholeRead = 254, kError = 255 };

Bytes receiverInput(uint8_t mode, const Bytes& sizes, const Bytes& rest) {
    Bytes input{static_cast<uint8_t>(mode | ((sizes.size() - 1) << 2))};
    return cat({input, sizes, rest});
}

Bytes converseSetup(int sequenceIndex, const Bytes& command) {
    return cat(
        {{static_cast<uint8_t>((sequenceIndex / 2) | ((command.size() - 1) << 3))}, command});
}

void frameReceiverSeeds() {
    const char* t = "frame_receiver";
    const Bytes countReply = {0x20, 0x02, 0x01, 0x00, 0x00, 0x05};
    put(t, "one_frame_one_read", receiverInput(kReadPacketMode, {kWholeRead}, frameOf(countReply)));
    put(t, "stuffed_bytes_one_byte_reads",
        receiverInput(kReadPacketMode, {1}, frameOf({0x20, 0x7D, 0x01, 0xC0, 0xC1, 0x05})));
    // Noise before the start byte, then two frames in one read: the second comes from the
    // buffer without a read.
    put(t, "noise_then_two_frames",
        receiverInput(kReadCommsPacketMode, {kWholeRead},
                      cat({{0x7D, 0xC1, 0x00, 0x42}, frameOf(countReply), frameOf({0x42, 0x10})})));
    // The receiver's extra escapes (7D 01, 7D 07, 7D 41) and a raw C0 inside a body, then a
    // frame that one read brings partly; a time-out while hunting, an error right after 7D.
    put(t, "receiver_escapes_and_gaps",
        receiverInput(kReadPacketMode, {15, 5, kTimeout, 3, kError},
                      cat({{0xC0, 0x20, 0x7D, 0x01, 0x7D, 0x07, 0x7D, 0x41, 0xC0, 0x55, 0xC1},
                           frameOf(countReply),
                           {0xC0, 0x20, 0x7D}})));
    put(t, "empty_body",
        receiverInput(kReadPacketMode, {kWholeRead}, cat({{0xC0, 0xC1}, frameOf({0x20})})));
    // A body longer than the data area is dropped; the frame after it still comes.
    put(t, "body_over_data_area",
        receiverInput(kReadPacketMode, {kWholeRead},
                      cat({{0xC0}, Bytes(16400, 0x11), {0x00, 0xC1}, frameOf(countReply)})));
    // More bytes than the receiver takes without an end (twice the packet record, 32784):
    // hunting for the start, and after a start, in reads of 256 and of 100 bytes. The rest of
    // the read that brought the last byte taken is dropped; a frame after it still comes.
    const size_t kPastTheBound = 33100;
    put(t, "unended_hunt",
        receiverInput(kReadPacketMode, {kWholeRead},
                      cat({Bytes(kPastTheBound, 0x55), frameOf(countReply), frameOf(countReply)})));
    put(t, "unended_body",
        receiverInput(
            kReadCommsPacketMode, {100},
            cat({{0xC0}, Bytes(kPastTheBound, 0x11), frameOf(countReply), frameOf(countReply)})));

    const Bytes contact = {0x00, 0x01, 0x01, 0x53, 0x4F, 0x4E, 0x59, 0x20, 0x20, 0x20, 0x20, 0x20};
    put(t, "converse_good_reply",
        receiverInput(kConverseMode, {kWholeRead},
                      cat({converseSetup(0, contact), frameOf({0x20, 0x01, 0x01})})));
    // From index 4 the command goes out as 44 and the reply should carry 64: a bad checksum
    // (resend request), a resend marker (the same frame again), a wrong code (rebuilt as 66,
    // reply 86), then the good reply.
    const Bytes bad = frameOf({0x64, 0x00}, 0x00);
    put(t, "converse_retries",
        receiverInput(kConverseMode, {kWholeRead, kTimeout},
                      cat({converseSetup(4, {0x00}), bad, frameOf({0x81}), frameOf({0x00}),
                           frameOf({0x86})})));
    put(t, "converse_silent_reader",
        receiverInput(kConverseMode + 1, {kTimeout}, converseSetup(14, {0x00, 0x02, 0x01})));
}

// ---- picture_replies: operations, each followed by the replies it consumes.

enum : uint8_t { kCount = 0, kName = 1, kThumbnail = 2, kDownload = 3 };
enum : uint8_t { kMissingFolder = 1, kTrailingSlash = 2 };
// kIndexes in the target: 0, 1, 6, 41, 254, 255, -1, 1000.
uint8_t Operation(uint8_t operation, uint8_t indexChoice) {
    return static_cast<uint8_t>(operation | (indexChoice << 2));
}
enum : uint8_t {
    kGood = 0,
    kGoodLastDownloadBlock = 1,
    kGoodLastThumbnailBlock = 2,
    kGoodUnpadded = 3,
    kBadChecksum = 4,
    kWrongCode = 5,
    kAskResend = 6,
    kRaw = 7,
};
// Read sizes in the target: whole, 1, 2, 5, 16, 100, 255, 256.

Bytes reply(uint8_t kind, const Bytes& body, uint8_t chunkChoice = 0) {
    Bytes reply{static_cast<uint8_t>(kind | (chunkChoice << 3))};
    if (body.size() <= 253) {
        reply.push_back(static_cast<uint8_t>(body.size()));
    } else {
        reply.push_back(0xFF);
        reply.push_back(static_cast<uint8_t>(body.size() & 0xFF));
        reply.push_back(static_cast<uint8_t>(body.size() >> 8));
    }
    return cat({reply, body});
}

Bytes ack(const Bytes& command) {
    return reply(kGood, command);
}

void pictureSeeds() {
    const char* t = "picture_replies";
    const Bytes rateAck = ack({0x01, 0x03});
    const Bytes storeAck = ack({0x02, 0x02, 0x00});
    const Bytes name = cat({{0x02, 0x30, 0x00, 0x00}, text("DSC00001.JPG"), {0x00}});

    put(t, "count_then_name",
        cat({{Operation(kCount, 0)},
             rateAck,
             storeAck,
             ack({0x02, 0x01, 0x00, 0x00, 0x05}),
             {Operation(kName, 0)},
             reply(kGood, name)}));

    // The thumbnail: FF D8 FF from the plugin, the rest of the JPEG from data[583] of the
    // first block and data[7] of the second, which carries the end mark in data[4].
    JpegOptions gray;
    const Bytes picture = jpeg(gray);
    const Bytes rest(picture.begin() + 3, picture.end());
    const size_t half = rest.size() / 2;
    Bytes first(582, 0xD9);
    first[0] = 0x02;
    first[1] = 0x30;
    first.insert(first.end(), rest.begin(), rest.begin() + static_cast<long>(half));
    Bytes second = {0x02, 0x30, 0x00, 0x03, 0x00, 0x00};
    second.insert(second.end(), rest.begin() + static_cast<long>(half), rest.end());
    put(t, "thumbnail_two_blocks",
        cat({{Operation(kThumbnail, 0)},
             storeAck,
             reply(kGood, name),
             reply(kGood, first, 6),
             reply(kGood, second)}));

    // Picture 2 in three blocks: data from 11, then from 7; the last has data[3] = 3.
    Bytes block1 = cat({{0x02, 0x31, 0x00}, Bytes(7, 0xEE), text("first block ")});
    Bytes block2 = cat({{0x02, 0x31, 0x00}, Bytes(3, 0xEE), {0xC0, 0x7D, 0xC1}, text(" 2 ")});
    Bytes block3 = cat({{0x02, 0x31, 0x03}, Bytes(3, 0xEE), text("last")});
    put(t, "download_three_blocks",
        cat({{Operation(kDownload, 1)},
             reply(kGood, name),
             storeAck,
             reply(kGood, block1, 1),
             reply(kGood, block2, 3),
             reply(kGood, block3)}));

    Bytes only = cat({{0x02, 0x31, 0x03}, Bytes(7, 0xEE), text("only block")});
    // The link's troubles on the way: a bad checksum, a wrong code, a request to resend, a
    // reader that says nothing for a while.
    put(t, "download_through_link_faults",
        cat({{Operation(kDownload, 0)},
             reply(kBadChecksum, name),
             reply(kGood, name),
             reply(kWrongCode, {0x02, 0x02}),
             reply(kRaw, {}),
             storeAck,
             reply(kAskResend, {}),
             reply(kGood, only)}));

    // Into a folder that does not exist: refused before a word to the reader. Then into the
    // scratch folder written with a trailing slash.
    put(t, "download_folder_variants",
        cat({{static_cast<uint8_t>(Operation(kDownload, 0) | kMissingFolder << 5)},
             {static_cast<uint8_t>(Operation(kDownload, 0) | kTrailingSlash << 5)},
             reply(kGood, name),
             storeAck,
             reply(kGood, only)}));

    // A name without NUL ends at the last data byte; a reply too short for the field gives
    // an empty name.
    put(t, "names_without_nul_and_short",
        cat({{Operation(kName, 2)},
             reply(kGood, cat({{0x02, 0x30, 0x00, 0x00}, text("NO_NUL")})),
             {Operation(kName, 3)},
             reply(kGood, {0x02, 0x30})}));

    // Raw bytes: noise and a frame with a stale code before the real reply.
    put(t, "raw_noise_before_count",
        cat({{Operation(kCount, 0)},
             rateAck,
             reply(kRaw, cat({{0x00, 0x7D, 0xC1}, frameOf({0x20, 0x02, 0x02, 0x00})})),
             storeAck,
             ack({0x02, 0x01, 0x00, 0x00, 0xFF})}));

    // Picture numbers that do not fit their byte are refused without a word to the reader.
    put(t, "index_out_of_range",
        cat({{Operation(kName, 5)},
             {Operation(kDownload, 6)},
             {Operation(kThumbnail, 7)},
             {Operation(kCount, 0)}}));

    // A thumbnail whose end mark never comes stops after a thousand blocks.
    Bytes endless = {Operation(kThumbnail, 0)};
    endless.insert(endless.end(), storeAck.begin(), storeAck.end());
    const Bytes selected = reply(kGood, name);
    endless.insert(endless.end(), selected.begin(), selected.end());
    for (int i = 0; i < 1000; ++i) endless.insert(endless.end(), {kGood, 0});
    put(t, "thumbnail_without_end_mark", endless);
}

// ---- settings_store: settings files as they are.

void settingsSeeds() {
    const char* t = "settings_store";
    putText(t, "plugin_defaults", "2 line(s):\nserialport = serial1\nspeed = 4\n");
    putText(t, "other_key_kept_in_place",
            "3 line(s):\nspeed = 0\nlang = en\nserialport = serial2\n");
    putText(t, "crlf_and_spaces", "2 line(s):\r\nkey  =  value \r\nspeed = 4\r\n");
    putText(t, "bare_count_no_final_lf", "3\na = b = c\n=\nempty =");
    putText(t, "fewer_lines_than_counted", "5 line(s):\nx=1\n");
    putText(t, "empty_store", "0 line(s):\n");
    putText(t, "no_header", "serialport = serial1\n");
    putText(t, "duplicates_over_capacity",
            "12 line(s):\nk1 = 1\nk2 = 2\nk1 = again\nk3 = 3\nk4 = 4\nk5 = 5\nk6 = 6\nk7 = "
            "7\nk8 = 8\nk9 = 9\nserialport = lost\nspeed = 2\n");
    putText(t, "over_the_limits",
            "4 line(s):\nlong = " + std::string(130, '0') + "\nvalue = " + std::string(64, '0') +
                "\nkeykeykeykeykeykeykeykeykeykeykey = " + std::string(35, '0') + "\nspeed = 3\n");
    putText(t, "typed_values",
            "5 line(s):\nflag = 1\nratio = 2.5\nbig = 123456789\nword = yes\nserialport = \n");
    put(t, "nul_in_line",
        cat({text("2 line(s):\nspeed = -1\nserialport = a"), {0x00}, text("b\n")}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    gRoot = argv[1];
    thumbnailSeeds();
    frameReceiverSeeds();
    pictureSeeds();
    settingsSeeds();
    return 0;
}
