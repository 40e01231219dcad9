// The console's pictures, drawn in code: the cabinet with its openings, the knob, the three
// drawbar colours, the pedal keys, and the manual and preset keys. Each fixed-size picture is
// rendered once into a cached image of the size the widgets' geometry is built around.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ConsoleArtwork
{
enum class DrawbarColour
{
    brown,
    white,
    black
};

// Picture sizes in pixels; the widgets scale them to their own geometry.
constexpr int consoleWidth = 1891, consoleHeight = 974;
constexpr int knobWidth = 176, knobHeight = 162;
constexpr int drawbarWidth = 160, drawbarHeight = 600;
constexpr int pedalKeyWidth = 44, pedalWhiteKeyHeight = 620, pedalBlackKeyHeight = 427;

// Where the cabinet sits on the 1200 x 690 console: drawn at this offset, scaled by 0.6.
constexpr float consoleScale = 0.6f;
constexpr int consoleOffsetX = 32, consoleOffsetY = 30;

// The see-through areas of the cabinet, in console coordinates: every control the cabinet
// lies over shows through one of them.
const juce::Array<juce::Rectangle<int>>& consoleOpenings();

// The depth behind the openings, in console coordinates: painted on the console's background
// before the controls, so that what a control leaves uncovered looks like the inside of the
// cabinet rather than a flat fill.
void drawOpeningWells(juce::Graphics& g);

// The words engraved on the cabinet: the model line of the name plate and the names over the
// openings. The program engraves them in the player's language.
struct Engravings
{
    juce::String model { "TONEWHEEL CONSOLE" }, upper { "UPPER" }, pedal { "PEDAL" }, lower { "LOWER" },
        vibrato { "VIBRATO" }, percussion { "PERCUSSION" }, rotary { "ROTARY" };
    bool operator==(const Engravings& o) const
    {
        return model == o.model && upper == o.upper && pedal == o.pedal && lower == o.lower && vibrato == o.vibrato
            && percussion == o.percussion && rotary == o.rotary;
    }
};

// Painters: each draws its picture into any area of any graphics context.
void drawConsole(juce::Graphics& g, const Engravings& words = {}); // at 1891 x 974
void drawKnob(juce::Graphics& g, juce::Rectangle<float> area); // pointer straight up
void drawDrawbar(juce::Graphics& g, juce::Rectangle<float> area, DrawbarColour colour);
void drawPedalKey(juce::Graphics& g, juce::Rectangle<float> area, bool isBlack, bool isPressed);
// Manual and preset keys, at whatever size the keyboard lays them out; `base` tints the key
// (ivory and ebony by default, a lit preset key in its own colour).
void drawWhiteKey(juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                  juce::Colour base = juce::Colour(0xfff6efdc));
void drawBlackKey(juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver,
                  juce::Colour base = juce::Colour(0xff1c1714));

// The cached pictures (message thread): rendered at first use, the same image afterwards.
// The cabinet with these words (the last words asked for are kept).
juce::Image console(const Engravings& words = {});
juce::Image knob();
juce::Image drawbar(DrawbarColour colour);
juce::Image pedalKey(bool isBlack, bool isPressed);
} // namespace ConsoleArtwork
