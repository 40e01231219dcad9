// The console's menus: what each menu holds and which items work, the About box and the user
// manual through their seams, and the rule that reuses or replaces a dialog window.
#include "console_window.h"

#include "AppVersion.h"
#include "AudioStart.h"
#include "ConsoleLookAndFeel.h"
#include "ConsoleRemote.h"
#include "dialogs/WindowSlot.h"
#include "midi/MidiInputManager.h"
#include "midi/MidiLearnManager.h"
#include "startup/SafeModeSettings.h"

namespace
{
using velmora_test::waitFor;

struct Message
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

class ConsoleMenusTest : public velmora_test::ConsoleWindowTest
{
protected:
    void consoleOpened() override
    {
        console->showMessage = [this](juce::MessageBoxIconType icon, const juce::String& t, const juce::String& x) {
            messages.push_back({ icon, t, x });
        };
        console->openWithSystem = [this](const juce::File& f) {
            opened.add(f);
            return openerPresent;
        };
    }

    // What the menu bar shows: "text" or "text (disabled)", per menu.
    juce::StringArray menuItems(int index)
    {
        juce::StringArray shown;
        const auto menu = console->getMenus().getMenuForIndex(index, {});
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                continue;
            shown.add(item.text + (item.isEnabled ? "" : " (disabled)"));
        }
        return shown;
    }

    std::vector<Message> messages;
    juce::Array<juce::File> opened;
    bool openerPresent = true;
};

TEST_F(ConsoleMenusTest, EveryMenuAndWhichItemsWork)
{
    EXPECT_EQ(console->getMenus().getMenuBarNames(), (juce::StringArray { "Options", "Record", "Advanced", "Help" }));
    const juce::StringArray expected[] = {
        { "Audio/MIDI...", "MIDI Controls...", "Show QR Code (Android Controller)...",
          "Save Configuration...", "Load Configuration...", "Language" },
        { "Recording & Metronome..." },
        { "Leslie Settings...", "Amp & Cabinet...", "Tuning & Crosstalk..." },
        { "VelmoraV3 Help (F1)", "User Manual...", "About VelmoraV3..." },
    };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(menuItems(i), expected[i]) << i;
    // An item the menus do not have does nothing, even when asked directly.
    EXPECT_FALSE(console->getMenus().perform(999));
    saveScreenshot("console_menus.png");
}

TEST_F(ConsoleMenusTest, AboutAndTheUserManual)
{
    ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::about));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "About VelmoraV3");
    EXPECT_EQ(messages[0].icon, juce::MessageBoxIconType::InfoIcon);
    EXPECT_TRUE(messages[0].text.startsWith(juce::String("VelmoraV3 ") + AppVersion::text()
                                            + "\nProfessional ToneWheel Emulator\n\n\nSpecial Thanks To:\n\n"));

    struct Case
    {
        const char* name;
        bool fileThere, opener;
        const char* title; // the message, or null
    };
    const Case cases[] = {
        { "the manual opens", true, true, nullptr },
        { "no opener on the system", true, false, "Error" },
        { "no manual beside the program", false, true, "Help File Not Found" },
    };
    const juce::File manual = home.folder().getChildFile("resources/help.html");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        messages.clear();
        opened.clear();
        manual.deleteFile();
        if (c.fileThere) {
            ASSERT_TRUE(manual.create().wasOk());
        }
        console->userManual = manual;
        openerPresent = c.opener;
        ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::userManual));
        EXPECT_EQ(opened, c.fileThere ? juce::Array<juce::File> { manual } : juce::Array<juce::File> {});
        if (c.title == nullptr)
            EXPECT_TRUE(messages.empty());
        else
        {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].title, c.title);
            EXPECT_TRUE(messages[0].text.contains(manual.getFullPathName()));
        }
    }
}

// The controls page and the help from their menu items (F1 too): one window each, reused while
// open; its close button closes it through the console; the page's edits reach the learn manager.
TEST_F(ConsoleMenusTest, TheControlsPageAndTheHelpOpenOnceAndCloseThroughTheConsole)
{
    auto& menus = console->getMenus();
    ASSERT_TRUE(menus.perform(ConsoleMenus::midiControls));
    auto* controls = console->getControlsWindow();
    ASSERT_NE(controls, nullptr);
    ASSERT_TRUE(menus.perform(ConsoleMenus::midiControls));
    EXPECT_EQ(console->getControlsWindow(), controls);
    EXPECT_NE(controls->getPage().findRow("reverb"), nullptr);

    // Edit from the page: the console's editor, answered here, then the page shows it.
    console->midiEditPrompt = [](const juce::String&, const MidiEditFields&, std::function<void(std::optional<MidiEditFields>)> reply) {
        reply(MidiEditFields { "200", "0", true });
    };
    controls->getPage().onEdit("reverb", "Reverb");
    const auto mapping = console->getMidiLearnManager().getMapping("reverb");
    ASSERT_TRUE(mapping.has_value());
    EXPECT_EQ(mapping->MidiNumber, 127);
    EXPECT_EQ(mapping->MidiChannel, 0);
    EXPECT_TRUE(mapping->Inverted);

    juce::Component::SafePointer<juce::Component> gone(controls);
    controls->closeButtonPressed();
    EXPECT_FALSE(controls->isVisible());
    EXPECT_TRUE(waitFor([&] { return gone == nullptr; }));
    EXPECT_EQ(console->getControlsWindow(), nullptr);

    EXPECT_TRUE(console->keyPressed(juce::KeyPress(juce::KeyPress::F1Key)));
    auto* help = console->getHelpWindow();
    ASSERT_NE(help, nullptr);
    help->setVisible(false); // Escape hides it; the menu shows one again
    ASSERT_TRUE(menus.perform(ConsoleMenus::help));
    ASSERT_NE(console->getHelpWindow(), nullptr);
    EXPECT_TRUE(console->getHelpWindow()->isVisible());
}

// Open twice: one window, brought to front. Hidden (Escape), then asked for: a new one. Closed
// from its own button: gone once the click is over.
TEST(WindowSlotTest, ReusesReplacesAndClosesThroughItsOwner)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    velmora_test::ignoreXErrors();
    WindowSlot slot;
    int made = 0;
    juce::TextButton* closeButton = nullptr;
    const auto make = [&](std::function<void()> close) -> std::unique_ptr<juce::Component> {
        ++made;
        auto window = std::make_unique<juce::DocumentWindow>("Dialog", juce::Colours::darkgrey, 0);
        auto* button = new juce::TextButton("Close");
        button->onClick = close;
        button->setSize(200, 100);
        window->setContentOwned(button, true);
        closeButton = button;
        return window;
    };
    auto& first = slot.show(make);
    auto& again = slot.show(make);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(made, 1);

    first.setVisible(false);
    slot.show(make);
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(slot.isOpen());

    juce::Component::SafePointer<juce::Component> window(slot.get());
    closeButton->triggerClick(); // posted click, like the mouse's
    EXPECT_TRUE(waitFor([&] { return window == nullptr; }));
    EXPECT_EQ(slot.get(), nullptr);
    EXPECT_FALSE(slot.isOpen());
}
} // namespace

namespace
{
// A start in safe mode: the default device at the safe buffer size and rate, whatever the
// settings say; outside safe mode, the saved configuration or the defaults.
TEST(AudioStartTest, SafeModeOpensTheDefaultDeviceAtItsSafeSizeAndRate)
{
    AppSettings saved;
    saved.sampleRate = 44100;
    saved.bufferSize = 128;
    saved.outputDevice = "Studio Interface";
    saved.audioAPI = "ALSA";
    SafeModeSettings normal, safe;
    safe.active = true;
    struct Case
    {
        const char* name;
        const AppSettings* settings;
        const SafeModeSettings* mode;
        int rate, buffer;
        const char* device;
        bool fitsTheDevice; // a device that refuses these plays at its own rate and a size it takes
    };
    const Case cases[] = {
        { "first start", nullptr, &normal, 48000, 256, "", true },
        { "saved settings", &saved, &normal, 44100, 128, "Studio Interface", false },
        { "safe mode over saved settings", &saved, &safe, 44100, 2048, "", true },
        { "safe mode on a first start", nullptr, &safe, 44100, 2048, "", true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const AudioStart start = AudioStart::choose(c.settings, *c.mode);
        EXPECT_EQ(start.sampleRate, c.rate);
        EXPECT_EQ(start.bufferSize, c.buffer);
        EXPECT_EQ(start.device, c.device);
        EXPECT_EQ(start.fromSettings, c.settings != nullptr);
        EXPECT_EQ(start.fitsTheDevice, c.fitsTheDevice);
    }
}

// In safe mode the console opens no MIDI device by itself, shows no start-up animation, and
// its Options menu can leave safe mode for the next start (saved at once).
class SafeModeConsoleTest : public velmora_test::ConsoleWindowTest
{
protected:
    void SetUp() override
    {
        SafeModeSettings::instance().enableSafeMode();
        velmora_test::ConsoleWindowTest::SetUp();
    }
    void TearDown() override
    {
        velmora_test::ConsoleWindowTest::TearDown();
        SafeModeSettings::instance().reload();
    }
    bool expectsStartupOverlay() const override { return false; }
};

TEST_F(SafeModeConsoleTest, AppliesItsOptionsAndCanBeLeft)
{
    EXPECT_FALSE(console->getLoadingOverlay().isVisible());
    EXPECT_FALSE(console->getMidiInputManager().isAutoDetect());
    std::vector<juce::String> titles;
    console->showMessage = [&](juce::MessageBoxIconType, const juce::String& t, const juce::String&) { titles.push_back(t); };
    // The remote stays off for this session: no dialog, no server.
    ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::qrCode));
    EXPECT_EQ(console->getRemote().getPairingWindow(), nullptr);
    EXPECT_FALSE(console->getRemote().getServer().isRunning());
    ASSERT_TRUE(console->getMenus().perform(ConsoleMenus::leaveSafeMode));
    EXPECT_EQ(titles, (std::vector<juce::String> { "Safe Mode", "Safe Mode" }));
    SafeModeSettings fromDisk;
    fromDisk.reload();
    EXPECT_FALSE(fromDisk.active);
    EXPECT_FALSE(console->getMenus().perform(ConsoleMenus::leaveSafeMode)); // the item is gone

}
} // namespace

namespace
{
// A message box in the console's look: its icon wholly inside the box, in a column of its own
// left of the title; and a new bank's name narrowed in the bank selector rather than cut.
TEST(ConsoleLookAndFeelTest, MessageBoxesAndTheBankSelectorFit)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    velmora_test::ignoreXErrors();
    ConsoleLookAndFeel look;
    const juce::File artefacts = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts");
    artefacts.createDirectory();
    for (const auto type : { juce::MessageBoxIconType::WarningIcon, juce::MessageBoxIconType::InfoIcon,
                             juce::MessageBoxIconType::QuestionIcon })
    {
        juce::AlertWindow box("Error", "Impossible d'ecrire le fichier:\n/home/player/Documents/Bank_A.pres", type);
        box.setLookAndFeel(&look);
        box.addButton("OK", 1);
        box.setSize(420, 170);
        const auto image = box.createComponentSnapshot(box.getLocalBounds(), true, 1.0f);
        // The icon column is drawn, and nothing of it spills past the box's left edge.
        const auto body = image.getPixelAt(30, 66); // inside the shape, clear of its mark
        EXPECT_GT(body.getSaturation(), 0.3f) << (int) type;
        box.setLookAndFeel(nullptr);
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            const juce::File shot = artefacts.getChildFile("message_box.png");
            shot.deleteFile();
            juce::FileOutputStream out(shot);
            ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
        }
    }

    juce::ComboBox selector;
    selector.setLookAndFeel(&look);
    selector.addItem("My Bank", 3);
    selector.setSelectedId(3, juce::dontSendNotification);
    selector.setBounds(ConsoleLayout::bankSelector());
    selector.resized();
    const auto* label = dynamic_cast<juce::Label*>(selector.getChildComponent(0));
    ASSERT_NE(label, nullptr);
    const float needed = label->getFont().getStringWidthFloat("My Bank") * label->getMinimumHorizontalScale();
    EXPECT_LE(needed, (float) label->getBorderSize().subtractedFrom(label->getLocalBounds()).getWidth());
    selector.setLookAndFeel(nullptr);
}
} // namespace
