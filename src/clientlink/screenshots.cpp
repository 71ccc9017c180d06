// Receiving, saving and opening screenshots.
#include "clientlink/screenshots.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "clientlink/client_session.h"
#include "clientlink/snapshots.h"
#include "engine/scanner_engine.h"
#include "platform/file_io.h"

namespace qvr {

// Collects one image from the client, stores it under an unused file name and opens it if it
// starts like a JPEG. ReceiveScreenshot drives the steps: the transfer reports through its flags,
// where received decides whether anything is saved and goOn whether the session continues when
// nothing is. An incomplete image is logged but still saved, and a failed save does not end the
// session.
ScreenshotTransfer ReceiveScreenshotData(ClientSession& session) {
    ScreenshotTransfer t;
    ClientFrame frame;
    if (session.Receive(frame) != 0 || frame.type != MSG_SCREENSHOT_HEADER) {
        t.goOn = false;
        return t;
    }
    // A header of the wrong length or an oversized S gives up only this picture: goOn stays true,
    // unlike for a frame of the wrong type.
    if (frame.length != 4) return t;
    const uint32_t size = ReadU32(frame.payload);
    if (size >= SCREENSHOT_LIMIT) return t;
    // Room for one frame beyond S: the last frame may carry more than is missing.
    std::vector<uint8_t> buffer(size + FRAME_PAYLOAD_MAX, 0);
    size_t have = 0;
    while (session.engine.running.load() && have < size) {
        int r = session.Receive(frame);
        if (r != 0) {
            // A stop while waiting keeps what came; any other failure drops it.
            if (session.engine.running.load()) return t;
            break;
        }
        if (frame.type != MSG_SCREENSHOT_DATA) {
            t.goOn = false;
            return t;
        }
        // A length that is no whole number of blocks stays as it came: the image then fails its JPEG check.
        (void)Decipher(session.cipher, frame.payload, frame.length);
        std::memcpy(buffer.data() + have, frame.payload, frame.length);
        have += frame.length;
    }
    t.received = true;
    // Overshoot counts as incomplete too: with S = 1000 and two frames of 600 bytes, have ends at
    // 1200, though the image is cut to 1000 bytes.
    t.complete = have == size;
    // Bytes past S are not part of the image; missing bytes stay zero.
    buffer.resize(size);
    t.image = std::move(buffer);
    return t;
}

bool LooksLikeJpeg(const std::vector<uint8_t>& image) {
    return image.size() >= 3 && image[0] == 0xFF && image[1] == 0xD8 && image[2] == 0xFF;
}

int SaveScreenshot(const std::string& folder, std::string_view playerName, const std::vector<uint8_t>& image,
                   std::string* path) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string stem = folder + "/" + FilterScreenshotName(playerName);
    for (int number = 1; number < 100000; ++number) {
        std::string candidate = number == 1 ? stem + ".jpg" : stem + "-" + std::to_string(number) + ".jpg";
        // An exclusive create: never replace a file, one that appeared in the
        // meantime included (the C runtime's "x" mode is not on every system).
        const int fd = platform::CreateExclusive(candidate, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        std::FILE* f = ::fdopen(fd, "wb");
        if (!f) {
            ::close(fd);
            return -1;
        }
        bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
        ok = std::fclose(f) == 0 && ok;
        if (!ok) return -1;
        if (path) *path = candidate;
        return 0;
    }
    return -1;
}

bool ReceiveScreenshot(ClientSession& session) {
    ScreenshotTransfer t = ReceiveScreenshotData(session);
    if (!t.received) return t.goOn;
    ScannerEngine& engine = session.engine;
    const std::string name = session.sessionName.str();
    if (!t.complete) engine.Log("Screen Shot Failed From %s", name.c_str());
    std::string path;
    if (SaveScreenshot(engine.DataPath("screenshots"), name, t.image, &path) != 0) {
        engine.Log("Screen Shot Failed - %s", name.c_str());
        return true;
    }
    engine.Log("Screen Shot Recieved - %s", name.c_str());
    if (LooksLikeJpeg(t.image)) {
        // The screenshot is saved; a desktop that cannot show it changes nothing.
        (void)engine.desktop().OpenFile(path);
        if (t.complete) engine.ReportScreenshot(session.slot, session.matchedAddress ? session.matchedAddress : session.peerAddress,
                                                name, std::move(t.image));
    } else
        engine.Log("Screen Shot from %s is not a picture and was not opened", name.c_str());
    return true;
}

}  // namespace qvr
