// The pairing dialog on the console's remote: one window however often it is asked for, the
// secret it shows is the one the server takes, New Code replaces it, Copy and Save PNG, the
// window closes when a phone pairs; and a picture of it for looking at.
#include "ConsoleRemote.h"
#include "pinned_language.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "message_loop.h"
#include "remote_client.h"
#include "test_display.h"

namespace
{
using velmora_test::RawClient;
using velmora_test::typeOfLine;
using velmora_test::waitFor;

// Binds a socket with the port left at 0, asks which port the system gave it, and closes it again.
// The dialog shows the port as part of its text, so the tests need a real number before the server
// starts.
int sparePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, (const sockaddr*) &address, sizeof address);
    ::getsockname(fd, (sockaddr*) &address, &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The server is not started here: opening the dialog does that, so the port, address and
// environment can still be changed by a test before showPairingDialog().
class PairingDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        velmora_test::ignoreXErrors();
        // A run that was cut short may have left its folder behind, and the tests count on the
        // desktop folder not existing yet.
        folder.deleteRecursively();
        ConsoleRemote::Actions actions;
        actions.currentBank = [] { return 1; };
        remote = std::make_unique<ConsoleRemote>(state, inbox, actions);
        remote->port = sparePort();
        remote->bindAddress = "127.0.0.1";
        // The private 192.168 address is listed second on purpose: the dialog is expected to
        // prefer it to the first one.
        remote->dialogEnvironment.addresses = [] { return juce::StringArray { "10.0.0.5", "192.168.0.7" }; };
        remote->dialogEnvironment.desktop = [this] { return folder.getChildFile("Desktop"); };
    }
    void TearDown() override
    {
        remote.reset();
        folder.deleteRecursively();
    }

    // Needs an open window, since the pointer is null when there is none. Tests check for that
    // before the first use.
    velmora::QRCodeDialogContent& content() { return remote->getPairingWindow()->getContent(); }

    ::testing::AssertionResult pairWith(RawClient& client, const juce::String& secret)
    {
        // Sends the given secret and looks only at the first line of the answer; the state that
        // follows a success is left unread.
        if (!client.connectTo(remote->getServer().getPort())
            || !client.sendLine(R"({"type":"connect","secret":")" + secret.toStdString() + "\"}"))
            return ::testing::AssertionFailure() << "could not connect";
        const auto line = client.nextLine();
        return line && typeOfLine(*line) == "connected" ? ::testing::AssertionSuccess()
                                                        : ::testing::AssertionFailure() << line.value_or("(none)");
    }

    juce::ScopedJuceInitialiser_GUI gui;

    velmora_test::PinnedLanguage language;
    ConsoleState state;
    std::shared_ptr<ControlInbox> inbox = ControlInbox::create();
    std::unique_ptr<ConsoleRemote> remote;
    juce::File folder = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("velmora_pairing_test");
};

TEST_F(PairingDialogTest, TheDialogShowsTheSecretTheServerTakesAndClosesWhenAPhonePairs)
{
    remote->getIndicator().onClick(); // the lamp opens it
    ASSERT_NE(remote->getPairingWindow(), nullptr);
    // Kept as a plain pointer, to compare with the window found after asking a second time.
    auto* window = remote->getPairingWindow();
    remote->showPairingDialog();
    EXPECT_EQ(remote->getPairingWindow(), window); // one window

    const juce::String port(remote->port);
    // The text to scan is address, port and secret joined by colons.
    EXPECT_EQ(content().getPayload(), "192.168.0.7:" + port + ":" + content().getSecret());
    EXPECT_TRUE(remote->getServer().isRunning());

    // A picture of the dialog, for looking at.
    const auto artefacts = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts");
    artefacts.createDirectory();
    const auto shot = artefacts.getChildFile("velmora_pairing_dialog.png");
    // A JUCE file stream adds to the end of an existing file, so the last run's picture is removed
    // first.
    shot.deleteFile();
    {
        juce::FileOutputStream out(shot);
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(content().createComponentSnapshot(content().getLocalBounds()), out));
    }

    // New Code, twice: each secret differs, and only the latest pairs.
    const juce::String first = content().getSecret();
    // triggerClick only posts the click; the secret changes when the posted messages have run.
    content().getNewCodeButton().triggerClick();
    ASSERT_TRUE(velmora_test::runPosted());
    const juce::String second = content().getSecret();
    content().getNewCodeButton().triggerClick();
    ASSERT_TRUE(velmora_test::runPosted());
    const juce::String latest = content().getSecret();
    EXPECT_NE(first, second);
    EXPECT_NE(second, latest);
    // Both earlier codes must be refused, not just the one before the latest.
    for (const auto& old : { first, second })
    {
        RawClient refused;
        EXPECT_FALSE(pairWith(refused, old));
    }
    RawClient phone;
    ASSERT_TRUE(pairWith(phone, latest));
    // Closing happens on the message thread after the pairing, so it can come later than the
    // phone's "connected" line.
    EXPECT_TRUE(waitFor([this] { return remote->getPairingWindow() == nullptr; }));
    EXPECT_TRUE(remote->getIndicator().isConnected());
}

TEST_F(PairingDialogTest, CopyAndSavePngAndClose)
{
    remote->showPairingDialog();
    ASSERT_NE(remote->getPairingWindow(), nullptr);

    content().getCopyButton().triggerClick();
    ASSERT_TRUE(velmora_test::runPosted());
    // The clipboard must hold the whole pairing text, not the secret alone.
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), content().getPayload());
    EXPECT_EQ(content().getCopyButton().getButtonText(), "Copied!");

    // The desktop folder is missing: it is made, and the picture goes there, for its owner only.
    content().getSaveButton().triggerClick();
    ASSERT_TRUE(velmora_test::runPosted());
    const auto picture = folder.getChildFile("Desktop").getChildFile("velmora_qr.png");
    ASSERT_TRUE(picture.existsAsFile());
    const juce::Image image = juce::ImageFileFormat::loadFrom(picture);
    // The picture must be square and at least 400 pixels wide.
    EXPECT_GE(image.getWidth(), 400);
    EXPECT_EQ(image.getWidth(), image.getHeight());
    struct stat info {};
    ASSERT_EQ(::stat(picture.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: 0600 lets the owner read and
    // write and gives nobody else access, as the picture contains the secret.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(content().getStatus().startsWith("Saved: " + picture.getFullPathName()));
    // The message must also mention the secret, so the user knows what the saved picture holds.
    EXPECT_TRUE(content().getStatus().contains("secret"));
    EXPECT_EQ(content().getSaveButton().getButtonText(), "Saved!");

    content().getCloseButton().triggerClick();
    EXPECT_TRUE(waitFor([this] { return remote->getPairingWindow() == nullptr; }));
}

TEST_F(PairingDialogTest, WithoutANetworkAddressItShowsLoopbackAndWarns)
{
    // Replaces the fixture's addresses before the dialog opens, leaving only the loopback ones.
    remote->dialogEnvironment.addresses = [] { return juce::StringArray { "127.0.0.1", "::1" }; };
    remote->showPairingDialog();
    ASSERT_NE(remote->getPairingWindow(), nullptr);
    EXPECT_TRUE(content().getPayload().startsWith("127.0.0.1:"));
    EXPECT_EQ(content().getStatus(), "Warning: No network IP found!");
    // The warning does not stop the dialog from drawing a code for the loopback address.
    EXPECT_TRUE(content().getCode().hasCode());
}
} // namespace
