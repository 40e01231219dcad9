// The organ console in a real window on the test display, over a real engine playing on the
// JACK dummy server: the fixture the console tests share. It opens the window, waits for the
// loading overlay, and offers mouse gestures at console
// coordinates, the engine's controller-function values and screenshots.
#pragma once

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

#include "VelmoraAudioEngine.h"
#include "VelmoraUIComponent.h"
#include "config.h"
#include "message_loop.h"
#include "midicfg.h"
#include "modules.h"
#include "temporary_home.h"
#include "test_display.h"
#include "velmora_engine_internal.h"

namespace velmora_test {

class ConsoleWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // What the application does as a standalone program: X errors (properties a missing
        // window manager does not know) are not fatal.
        ignoreXErrors();
        bool found = false;
        for (const auto &device : facade.listOutputDevices())
            if (device.hostApi.containsIgnoreCase("JACK")) {
                ASSERT_TRUE(facade.initialize(48000, 256, device.name, device.hostApi, false, 0));
                found = true;
                break;
            }
        if (!found)
            GTEST_SKIP() << "no JACK output device: the JACK dummy server is not running";
        facade.start();
        ASSERT_TRUE(facade.isRunning());
        // The console's language as a player left it: the tests read its words.
        if (const juce::String code = consoleLanguage(); code.isNotEmpty()) {
            juce::XmlElement preferences("PROPERTIES");
            auto *value = preferences.createNewChildElement("VALUE");
            value->setAttribute("name", "language");
            value->setAttribute("val", code);
            const auto file = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
                                  .getChildFile("VelmoraUI/VelmoraUI.settings");
            ASSERT_TRUE(file.getParentDirectory().createDirectory());
            ASSERT_TRUE(file.replaceWithText(preferences.toString()));
        }
        facade.onNoteOn = [this](int channel, int note, int) {
            const juce::ScopedLock locked(notesLock);
            notes.add(channel * 128 + note);
        };
        openWindow();
    }

    void TearDown() override
    {
        window.reset();
        console = nullptr;
        facade.onNoteOn = nullptr;
        facade.stop();
    }

    // Called once the console is in its window and settled, before the test goes on.
    virtual void consoleOpened() {}
    // The language saved before the console opens; empty saves none (the locale decides).
    virtual juce::String consoleLanguage() const { return "en"; }
    // The start-up overlay shows (not in safe mode).
    virtual bool expectsStartupOverlay() const { return true; }

    void openWindow()
    {
        window = std::make_unique<juce::DocumentWindow>("Velmora console test", juce::Colours::black, 0);
        window->setUsingNativeTitleBar(true);
        window->setContentOwned(console = new VelmoraUIComponent(facade), true);
        window->setTopLeftPosition(40, 40);
        window->setVisible(true);
        window->toFront(true);
        // The start-up overlay would take the clicks for 5.3 s.
        if (expectsStartupOverlay()) {
            ASSERT_TRUE(waitFor([this] { return console->getLoadingOverlay().isVisible(); }));
            console->getLoadingOverlay().hide();
        }
        consoleOpened();
    }

    juce::Array<int> takeNotes()
    {
        const juce::ScopedLock locked(notesLock);
        return std::exchange(notes, {});
    }

    // The last value the engine's controller mapping handed a control function.
    int32_t *functionSlot(const char *name)
    {
        return &velmora_engine_get_modules(facade.getEngineHandle())->state->function_values[controlFunctionIndex(name)];
    }
    int32_t functionValue(const char *name) { return *functionSlot(name); }

    // A mouse event at console coordinates, through the window's peer as the system sends it.
    void mouseAt(juce::Point<int> position, juce::ModifierKeys buttons)
    {
        auto *peer = console->getPeer();
        ASSERT_NE(peer, nullptr);
        const auto inPeer = peer->getComponent().getLocalPoint(console, position.toFloat());
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inPeer, buttons,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    }

    void click(juce::Point<int> position, bool right = false)
    {
        const juce::ModifierKeys button(right ? juce::ModifierKeys::rightButtonModifier
                                              : juce::ModifierKeys::leftButtonModifier);
        mouseAt(position, {});
        mouseAt(position, button);
        mouseAt(position, {});
    }

    // A left click at a point of a child, in the child's coordinates.
    void click(juce::Component &child, juce::Point<int> inChild) { click(console->getLocalPoint(&child, inChild)); }

    void drag(juce::Point<int> from, juce::Point<int> by)
    {
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        mouseAt(from, {});
        mouseAt(from, left);
        for (int step = 1; step <= 10; ++step)
            mouseAt(from + by * step / 10, left);
        mouseAt(from + by, {});
    }

    juce::Point<int> centreOf(juce::Component &c)
    {
        return console->getLocalArea(c.getParentComponent(), c.getBounds()).getCentre();
    }

    static juce::File artefactFolder()
    {
        auto folder = juce::File(VELMORA_BINARY_DIR).getChildFile("test-artefacts");
        folder.createDirectory();
        return folder;
    }

    void saveScreenshot(const juce::String &name)
    {
        const auto image = console->createComponentSnapshot(console->getLocalBounds(), true, 1.0f);
        const auto file = artefactFolder().getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
    }

    juce::ScopedJuceInitialiser_GUI gui;
    TemporaryHome home{"console_home"};
    VelmoraAudioEngine facade;
    std::unique_ptr<juce::DocumentWindow> window;
    VelmoraUIComponent *console = nullptr;
    juce::CriticalSection notesLock;
    juce::Array<int> notes; // channel * 128 + note, as the facade received them
};

} // namespace velmora_test
