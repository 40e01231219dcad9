// The pedalboard: 25 pedals (24..48) with gaps after E and B, glissando by dragging, lit by
// its key state (mouse, MIDI and playback alike). Message thread.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <bitset>

#include "KeyboardRoutingMenu.h"

class PedalBarKeyboard : public juce::Component, public juce::MidiKeyboardState::Listener
{
public:
    static constexpr int lowestNote = 24, highestNote = 48;
    static constexpr int keyCount = highestNote - lowestNote + 1;
    static constexpr float keyWidth = 12.5f;
    static constexpr int manual = 2;

    explicit PedalBarKeyboard(juce::MidiKeyboardState& state);
    ~PedalBarKeyboard() override;

    std::function<void(int manual)> onDetectChannel;
    KeyboardRoutingMenu::Access routing;

    // The key at a horizontal position (its pedal plus the gap after it), or -1.
    int keyAt(float x) const;
    float keyStart(int key) const;
    bool isPressed(int key) const { return key >= 0 && key < keyCount && pressed[(size_t) key]; }
    static bool isBlack(int key);

    void showContextMenu();
    void handleContextMenuResult(int id);

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;

    void handleNoteOn(juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;
    void handleNoteOff(juce::MidiKeyboardState*, int midiChannel, int note, float velocity) override;

private:
    void press(int key);
    void release(int key);

    juce::MidiKeyboardState& state;
    std::array<float, keyCount> gapAfter;
    std::bitset<keyCount> pressed;   // lit, whoever pressed it
    std::bitset<keyCount> mouseHeld; // pressed by the mouse, released by it
    std::array<juce::Image, 4> pictures; // white, white pressed, black, black pressed
};
