// A horizontal run of piano keys on a MidiKeyboardState: lays out white and black keys,
// presses them with the mouse (velocity from how low on the key the click lands, a drag
// moves the note) and repaints whenever the state's keys change. Subclasses draw the keys.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

class OrganKeysComponent : public juce::Component,
                           public juce::MidiKeyboardState::Listener,
                           private juce::AsyncUpdater
{
public:
    OrganKeysComponent(juce::MidiKeyboardState& state, int lowestNote, int highestNote, float keyWidth,
                       float blackLengthProportion);
    ~OrganKeysComponent() override;

    int getLowestNote() const { return lowestNote; }
    int getHighestNote() const { return highestNote; }
    void setMidiChannel(int channel) { midiChannel = channel; }
    juce::MidiKeyboardState& getState() { return state; }

    static bool isBlackNote(int note);
    juce::Rectangle<float> getKeyArea(int note) const;
    // Black keys first, as they lie over the white ones; -1 outside every key.
    int noteAt(juce::Point<float> position) const;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;

    void handleNoteOn(juce::MidiKeyboardState*, int, int, float) override { triggerAsyncUpdate(); }
    void handleNoteOff(juce::MidiKeyboardState*, int, int, float) override { triggerAsyncUpdate(); }

protected:
    virtual void drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver) = 0;
    virtual void drawBlackNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver) = 0;

private:
    void handleAsyncUpdate() override { repaint(); }
    void pressAt(const juce::MouseEvent& event);
    void releaseMouseNote();

    juce::MidiKeyboardState& state;
    int lowestNote, highestNote;
    float keyWidth, blackLength;
    int midiChannel = 1;
    int mouseNote = -1; // the note the mouse holds
    int hoverNote = -1;
};
