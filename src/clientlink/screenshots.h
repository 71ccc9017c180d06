// Screenshots: the picture of a player's screen that the client sends on the
// operator's request, saved as a new JPEG file in the folder screenshots and
// opened for viewing.
//
// DESIGN. Transfer (frames of client_frame.h): the scanner sends
// ScreenshotRequest (45); the client answers ScreenshotHeader (46, exactly
// 4 bytes: u32 image size S, below 409600, not enciphered) and then
// ScreenshotData frames (47, each enciphered by itself) until S bytes have
// come. Runs on the session's own worker; a screenshot file is only ever
// created new, so sessions never overwrite each other's pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvr {

struct ClientSession;

inline constexpr uint32_t SCREENSHOT_LIMIT = 409600;  // sizes from this on are refused

// What a transfer gave.
struct ScreenshotTransfer {
    bool goOn = true;        // false: the session ends
    bool received = false;   // an image is to be saved (possibly incomplete)
    bool complete = false;   // exactly S bytes arrived
    std::vector<uint8_t> image;  // S bytes, zero-filled where nothing arrived
};

// Receives ScreenshotHeader and the data frames after a ScreenshotRequest.
ScreenshotTransfer ReceiveScreenshotData(ClientSession& session);

// Saves an image as a new file folder/<filtered name>.jpg, or <name>-2.jpg,
// -3 ... when taken, creating the folder when missing. Returns 0 and the
// path, or -1 when no file could be created.
[[nodiscard]] int SaveScreenshot(const std::string& folder, std::string_view playerName,
                                 const std::vector<uint8_t>& image, std::string* path);

// True when the bytes begin with the JPEG signature FF D8 FF.
bool LooksLikeJpeg(const std::vector<uint8_t>& image);

// The whole screenshot step of the session cycle: transfer, save, log, open.
// Returns whether the session may go on.
bool ReceiveScreenshot(ClientSession& session);

}  // namespace qvr
