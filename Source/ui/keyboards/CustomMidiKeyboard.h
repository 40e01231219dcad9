// An on-screen manual: 61 keys (36..96) drawn with the console's key artwork, played with the
// mouse, and the routing menu on a right click.
#pragma once

#include "KeyboardRoutingMenu.h"
#include "OrganKeysComponent.h"

class CustomMidiKeyboard : public OrganKeysComponent
{
public:
    static constexpr int lowestKey = 36, highestKey = 96;
    static constexpr float keyWidth = 22.22f;
    static constexpr float blackKeyLength = 0.62f;

    CustomMidiKeyboard(juce::MidiKeyboardState& state, int manual);

    int getManual() const { return manual; }

    KeyboardRoutingMenu::Access routing;
    std::function<void(int manual)> onDetectChannel;
    std::function<void(int manual)> onRoutingChanged; // after a menu choice was committed

    void showContextMenu();
    void handleContextMenuResult(int id);

    void mouseDown(const juce::MouseEvent& event) override;

protected:
    void drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver) override;
    void drawBlackNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver) override;

private:
    KeyboardRoutingMenu::Access committing() const;

    int manual;
};
