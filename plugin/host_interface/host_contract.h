// What the plugin and its host agree on beyond the entry points' signatures: the diagnostic
// texts the host acts on, the counts that bound how long a silent reader holds a call, and
// the settings file both of them read. The plugin posts these exact texts; the host compares
// with them only where an entry point's result cannot tell what happened.
#pragma once

#include <string>

namespace zorv::contract {

// Posted by every exchange with the reader that gave up: the reader stopped answering, or
// answered wrongly for the whole of an exchange. A call that ignores an exchange's outcome
// (setSpeed, the first command of a thumbnail or a download) still returns 0 after it.
inline constexpr char kLinkFailed[] = "Converse: Failed to read packet.";
// Posted with the attempt (0, 1, 2) as "Attempting to contact reader N" before each greeting.
inline constexpr char kContactAttempt[] = "Attempting to contact reader";
// Posted once the local port is at the new speed; a kLinkFailed after it means the reader did
// not follow.
inline constexpr char kSpeedSwitched[] = "SetDataRate";
// openCamera: the reader answered the greeting at 9600 bps but not at the new speed; the port
// is back at 9600 and the result is -1.
inline constexpr char kSpeedNotTaken[] = "Leaving openCamera - unable to set speed!";
// getNumberofPics: the picture store or the count did not answer (the result is -1 as well).
inline constexpr char kInitImageFailed[] = "Init Image Failed\n";
inline constexpr char kImageCountFailed[] = "SendImageCount Failed";
// downloadPicture: the reader's picture store did not answer (the transfer goes on).
inline constexpr char kStoreInitFailed[] = "store init failed";
// downloadPicture: the file for the picture could not be made or written, posted as
// "Unable to create file PATH" and "Unable to write file PATH". The result is -1 for these
// and for a broken transfer alike; only the text tells the disk from the reader.
inline constexpr char kCannotCreateFile[] = "Unable to create file";
inline constexpr char kCannotWriteFile[] = "Unable to write file";

// downloadPicture: the reader sent more than any stick holds without an end mark; the result
// is -1 and the partial file is gone.
inline constexpr char kDownloadTooLarge[] =
    "Download stopped: more than 128 MiB without an end mark";

// downloadPicture: the leaf of the file it writes into the folder it is given, "Image N" with
// N the picture's number (from 1).
inline constexpr char kPictureLeafPrefix[] = "Image ";
inline std::string pictureLeaf(int number) {
    return kPictureLeafPrefix + std::to_string(number);
}

// Greetings in openCamera before it gives up.
inline constexpr int kContactAttempts = 3;
// Transmissions of one command before an exchange gives up (kLinkFailed).
inline constexpr int kTransmissionsPerExchange = 10;

// The settings file, a leaf in the user's settings directory. (The macro is for joining it
// to literals.)
#define ZORV_SETTINGS_FILE "zorv.kodakdc210.prefs"
inline constexpr char kSettingsFileName[] = ZORV_SETTINGS_FILE;

}  // namespace zorv::contract
