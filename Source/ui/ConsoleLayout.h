// Where every child sits on the 1200 x 690 console.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace ConsoleLayout
{
constexpr int width = 1200, height = 690;
constexpr int menuHeight = 25;
constexpr int drawbarWidth = 26; // the drawbar picture scaled to 100 pixels high, truncated
constexpr int drawbarTop = 100, drawbarHeight = 220;
constexpr int knobTop = 70, knobSize = 55;
constexpr int tabTop = 215, tabWidth = 30, tabHeight = 60, tabSpacing = 33;

// The drawbar band: a 69-pixel column before the upper drawbars, 20 between the groups,
// then the percussion tabs.
constexpr int bandColumn = 69, groupGap = 20, bandTail = 138;
constexpr int bandWidth = bandColumn + 9 * drawbarWidth + groupGap + 3 * drawbarWidth + groupGap + 9 * drawbarWidth
                          + bandTail;
constexpr int bandStart = (width - bandWidth) / 2 + 23;
constexpr int upperDrawbarX = bandStart + bandColumn;
constexpr int pedalDrawbarX = upperDrawbarX + 9 * drawbarWidth + groupGap;
constexpr int lowerDrawbarX = pedalDrawbarX + 3 * drawbarWidth + groupGap;
constexpr int percussionX = lowerDrawbarX + 9 * drawbarWidth + 66;
constexpr int vibratoX = bandStart - 57;

constexpr int knobColumns[5] = { 325, 395, 465, 535, 605 };
constexpr int tonalKnobColumns[5] = { 750, 820, 890, 960, 1030 };

// Slots of the preset strips and keyboards (added by their own components).
inline juce::Rectangle<int> saveButton() { return { 118, 305, 35, 20 }; }
inline juce::Rectangle<int> bankSelector() { return { 158, 305, 80, 20 }; }
inline juce::Rectangle<int> presetOptionsButton() { return { 243, 305, 25, 20 }; }
inline juce::Rectangle<int> upperPresetKeyboard() { return { 118, 330, 161, 120 }; }
inline juce::Rectangle<int> upperKeyboard() { return { 284, 330, 800, 120 }; }
inline juce::Rectangle<int> lowerPresetKeyboard() { return { 118, 455, 161, 120 }; }
inline juce::Rectangle<int> lowerKeyboard() { return { 284, 455, 800, 120 }; }
inline juce::Rectangle<int> pedalKeyboard() { return { 438, 610, 492, 80 }; }
inline juce::Rectangle<int> leslieSwitch() { return { 294, 585, 120, 20 }; }
inline juce::Rectangle<int> panicButton() { return { 675, 82, 60, 30 }; }
inline juce::Rectangle<int> connectionIndicator() { return { 1175, 5, 20, 20 }; }
} // namespace ConsoleLayout
