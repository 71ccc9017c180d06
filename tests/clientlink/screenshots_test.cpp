// Screenshot transfers over a socket pair: file names, numbering, partial
// and refused transfers, and what is opened for viewing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "clientlink/screenshots.h"
#include "link_fixture.h"

namespace qvr {
namespace {

// Each test plays the client on fx.client: it queues a size header and image frames, then calls
// ReceiveScreenshot, mostly on the same thread, and checks the saved file, the log and the paths
// opened on the desktop. Start must come first, because it makes the session whose cipher the data
// helpers use. A true result does not mean a good picture, as cut, refused and unsaved transfers
// return true as well. False is expected where another message type arrives in place of the
// awaited frame.
class Screenshots : public ::testing::Test {
protected:
    void Start(const std::string& name) {
        fx.AddPlayer(0, name, test::Ip(10, 0, 0, 1), 1);
        session = fx.MakeSession(0);
    }
    void SendHeader(uint32_t size) {
        std::vector<uint8_t> p(4);
        WriteU32(p.data(), size);
        test::SendClientFrame(fx.client, MSG_SCREENSHOT_HEADER, p);
    }
    // Decipher changes the plain bytes in place, hence the parameter by value; the receiver turns
    // them back, as the saved files show. One call makes one frame, so a test can stop short of
    // the announced size or overrun it.
    void SendData(std::vector<uint8_t> part) {
        (void)Decipher(session->cipher, part.data(), part.size());
        test::SendClientFrame(fx.client, MSG_SCREENSHOT_DATA, part);
    }
    void SendImage(const std::vector<uint8_t>& image) {
        SendHeader(static_cast<uint32_t>(image.size()));
        test::SendEnciphered(fx.client, session->cipher, MSG_SCREENSHOT_DATA, image);
    }
    std::vector<uint8_t> Read(const std::string& relative) { return test::ReadFileBytes(fx.folder.Path() + "/" + relative); }
    // n must be at least 3, since the first three bytes become FF D8 FF, the start of a JPEG. The
    // others depend on position alone: byte 9 is 279 - 256 = 23.
    static std::vector<uint8_t> Jpeg(size_t n) {
        std::vector<uint8_t> j(n);
        for (size_t i = 0; i < n; ++i) j[i] = static_cast<uint8_t>(i * 31);
        j[0] = 0xFF;
        j[1] = 0xD8;
        j[2] = 0xFF;
        return j;
    }

    test::LinkFixture fx;
    std::unique_ptr<ClientSession> session;
};

TEST_F(Screenshots, SavedUnderTheFilteredNameThenNumbered) {
    Start("a/b:c");
    const std::vector<uint8_t> image = Jpeg(2500);
    SendImage(image);
    EXPECT_TRUE(ReceiveScreenshot(*session));
    SendImage(Jpeg(10));
    EXPECT_TRUE(ReceiveScreenshot(*session));
    EXPECT_EQ(Read("screenshots/a_b_c.jpg"), image);  // the first stays
    EXPECT_EQ(Read("screenshots/a_b_c-2.jpg").size(), 10u);
    EXPECT_EQ(fx.desktop.Opened(), (std::vector<std::string>{fx.folder.Path() + "/screenshots/a_b_c.jpg",
                                                               fx.folder.Path() + "/screenshots/a_b_c-2.jpg"}));
    EXPECT_EQ(fx.LogCount("Screen Shot Recieved - a/b:c"), 2);
}

TEST_F(Screenshots, FullStopStaysInScreenshotNames) {
    std::string path;
    ASSERT_EQ(SaveScreenshot(fx.folder.Path() + "/shots", "ver1.2", Jpeg(4), &path), 0);
    EXPECT_EQ(path, fx.folder.Path() + "/shots/ver1.2.jpg");
}

TEST_F(Screenshots, StopMidTransferSavesTheImageZeroFilled) {
    Start("Sam");
    std::vector<uint8_t> image = Jpeg(3000);
    SendHeader(3000);
    SendData(std::vector<uint8_t>(image.begin(), image.begin() + 1024));
    std::thread stopper([&] {
        // Gives the receiver time to take the 1024 bytes and wait for more before the flag falls.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fx.engine->running = false;
    });
    EXPECT_TRUE(ReceiveScreenshot(*session));
    stopper.join();
    std::vector<uint8_t> saved = Read("screenshots/Sam.jpg");
    // The announced size fixes the file's length, so the 3000 - 1024 = 1976 bytes that never came
    // are zeros. This is an ASSERT because the next lines step 1024 bytes into the buffer.
    ASSERT_EQ(saved.size(), 3000u);
    EXPECT_TRUE(std::equal(image.begin(), image.begin() + 1024, saved.begin()));
    EXPECT_TRUE(std::all_of(saved.begin() + 1024, saved.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(fx.LogHas("Screen Shot Failed From Sam"));
}

TEST_F(Screenshots, BadAnswersEndTheSessionOrAreIgnored) {
    Start("Sam");
    test::SendClientFrame(fx.client, 89, std::vector<uint8_t>(8, 0));  // a report instead of the header
    EXPECT_FALSE(ReceiveScreenshot(*session));

    // A size equal to the limit is already refused, so no data frame follows.
    SendHeader(SCREENSHOT_LIMIT);
    EXPECT_TRUE(ReceiveScreenshot(*session));
    test::SendClientFrame(fx.client, MSG_SCREENSHOT_HEADER, {1, 2, 3});
    EXPECT_TRUE(ReceiveScreenshot(*session));

    SendHeader(100);
    test::SendClientFrame(fx.client, 89, std::vector<uint8_t>(8, 0));  // not a data frame
    EXPECT_FALSE(ReceiveScreenshot(*session));
    // The folder appears only with a save, and none of these four transfers got that far.
    EXPECT_FALSE(std::filesystem::exists(fx.folder.Path() + "/screenshots"));
}

TEST_F(Screenshots, AnOverlongLastFrameIsCutAndLogged) {
    Start("Sam");
    SendHeader(10);
    SendData(Jpeg(16));
    EXPECT_TRUE(ReceiveScreenshot(*session));
    const std::vector<uint8_t> sent = Jpeg(16);
    EXPECT_EQ(Read("screenshots/Sam.jpg"), std::vector<uint8_t>(sent.begin(), sent.begin() + 10));
    EXPECT_TRUE(fx.LogHas("Screen Shot Failed From Sam"));
}

TEST_F(Screenshots, BytesThatAreNoPictureAreKeptButNotOpened) {
    Start("Sam");
    SendImage(std::vector<uint8_t>(64, 'M'));
    EXPECT_TRUE(ReceiveScreenshot(*session));
    EXPECT_EQ(Read("screenshots/Sam.jpg").size(), 64u);
    EXPECT_TRUE(fx.desktop.Opened().empty());
    EXPECT_TRUE(fx.LogHas("Screen Shot from Sam is not a picture"));
}

TEST_F(Screenshots, AnUncreatableFileIsLogged) {
    Start("Sam");
    // A plain file takes the folder's path, so nothing can be created below it.
    std::ofstream(fx.folder.Path() + "/screenshots") << "x";
    SendImage(Jpeg(8));
    EXPECT_TRUE(ReceiveScreenshot(*session));
    EXPECT_TRUE(fx.LogHas("Screen Shot Failed - Sam"));
    EXPECT_TRUE(fx.desktop.Opened().empty());
}

}  // namespace
}  // namespace qvr
