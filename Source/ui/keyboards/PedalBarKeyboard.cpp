/*
 * Draws the pedalboard and plays it with the mouse through a shared MidiKeyboardState. Two bit
 * sets carry the state: pressed decides what is lit, whoever caused it, while mouseHeld marks the
 * pedals that dragging or letting go must release. press() and release() update both and send the
 * note to the state, whose listener calls also set pressed for notes from elsewhere. The popup
 * button opens the routing menu and plays nothing. The key state must outlive this component.
 */
#include "PedalBarKeyboard.h"

#include "widgets/ConsoleArtwork.h"

namespace
{
const juce::Colour PEDAL_BACKGROUND(0xff1a1a1a);
const juce::Colour FALLBACK_OUTLINE(0xff808080);
} // namespace

PedalBarKeyboard::PedalBarKeyboard(juce::MidiKeyboardState& keyState) : state(keyState)
{
    setName("PedalBarKeyboard");
    for (int i = 0; i < keyCount; ++i)
    {
        const int pitch = (lowestNote + i) % 12;
        // The wide gap follows E and B, where no black key lies between the neighbours. All 25
        // pedals with their gaps take 25 * 12.5 + 4 * 20 + 21 * 5 = 497.5.
        gapAfter[(size_t) i] = pitch == 4 || pitch == 11 ? 20.0f : 5.0f;
    }
    // The order must match the index computed in paint(): 2 for black plus 1 for pressed.
    pictures = { ConsoleArtwork::pedalKey(false, false), ConsoleArtwork::pedalKey(false, true),
                 ConsoleArtwork::pedalKey(true, false), ConsoleArtwork::pedalKey(true, true) };
    state.addListener(this);
}

PedalBarKeyboard::~PedalBarKeyboard() { state.removeListener(this); }

bool PedalBarKeyboard::isBlack(int key)
{
    const int pitch = (lowestNote + key) % 12;
    return pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10;
}

float PedalBarKeyboard::keyStart(int key) const
{
    // Sums the widths because the gaps differ: key 4 starts at 70 and, with its gap of 20, key 5
    // at 102.5.
    float x = 0.0f;
    for (int i = 0; i < key && i < keyCount; ++i)
        x += keyWidth + gapAfter[(size_t) i];
    return x;
}

int PedalBarKeyboard::keyAt(float x) const
{
    float start = 0.0f;
    for (int i = 0; i < keyCount; ++i)
    {
        const float end = start + keyWidth + gapAfter[(size_t) i];
        if (x >= start && x < end)
            return i;
        start = end;
    }
    return -1;
}

void PedalBarKeyboard::press(int key)
{
    if (key < 0 || key >= keyCount)
        return;
    // Marked as held even if the pedal is already lit by another source; in that case no second
    // note-on is sent.
    mouseHeld.set((size_t) key);
    if (!pressed[(size_t) key])
    {
        // Set before noteOn(), which calls handleNoteOn() on this same object; setting the bit
        // twice is harmless.
        pressed.set((size_t) key);
        state.noteOn(1, lowestNote + key, 1.0f);
    }
    repaint();
}

void PedalBarKeyboard::release(int key)
{
    if (key < 0 || key >= keyCount)
        return;
    mouseHeld.reset((size_t) key);
    pressed.reset((size_t) key);
    state.noteOff(1, lowestNote + key, 0.0f);
    repaint();
}

void PedalBarKeyboard::mouseDown(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
    {
        showContextMenu();
        return;
    }
    press(keyAt(event.position.x));
}

void PedalBarKeyboard::mouseDrag(const juce::MouseEvent& event)
{
    if (event.mods.isPopupMenu())
        return;
    const int key = keyAt(event.position.x);
    // Old pedals are released before the new one sounds. The test is on mouseHeld, so pedals lit
    // by other sources are left alone, and beyond the board's ends key is -1 and the held ones are
    // released.
    for (int i = 0; i < keyCount; ++i)
        if (i != key && mouseHeld[(size_t) i])
            release(i);
    if (key >= 0 && !mouseHeld[(size_t) key])
        press(key);
}

void PedalBarKeyboard::mouseUp(const juce::MouseEvent&)
{
    // Every pedal the mouse holds, not only the one under the pointer: a release beyond
    // either end of the board must not leave a pedal sounding.
    for (int i = 0; i < keyCount; ++i)
        if (mouseHeld[(size_t) i])
            release(i);
}

void PedalBarKeyboard::handleNoteOn(juce::MidiKeyboardState*, int, int note, float)
{
    // The state can carry notes outside the board, and set() on a bitset throws for an index out
    // of range. The channel is ignored.
    if (note < lowestNote || note > highestNote)
        return;
    pressed.set((size_t) (note - lowestNote));
    repaint();
}

void PedalBarKeyboard::handleNoteOff(juce::MidiKeyboardState*, int, int note, float)
{
    if (note < lowestNote || note > highestNote)
        return;
    pressed.reset((size_t) (note - lowestNote));
    repaint();
}

void PedalBarKeyboard::showContextMenu() { KeyboardRoutingMenu::show(*this, manual, true, routing, onDetectChannel); }

void PedalBarKeyboard::handleContextMenuResult(int id)
{
    KeyboardRoutingMenu::handleResult(id, manual, routing, onDetectChannel);
}

void PedalBarKeyboard::paint(juce::Graphics& g)
{
    g.fillAll(PEDAL_BACKGROUND);
    const float height = (float) getHeight();
    for (int i = 0; i < keyCount; ++i)
    {
        const juce::Rectangle<float> area(keyStart(i), 0.0f, keyWidth, height);
        const bool black = isBlack(i), down = pressed[(size_t) i];
        // A pressed black pedal takes picture 2 + 1 = 3.
        const juce::Image& picture = pictures[(size_t) ((black ? 2 : 0) + (down ? 1 : 0))];
        if (picture.isValid())
        {
            g.drawImage(picture, area, juce::RectanglePlacement::stretchToFit);
            continue;
        }
        // Without a picture, a pressed pedal is filled grey whatever its own colour.
        g.setColour(down ? FALLBACK_OUTLINE : (black ? juce::Colours::black : juce::Colours::white));
        g.fillRect(area);
        g.setColour(FALLBACK_OUTLINE);
        g.drawRect(area, 1.0f);
    }
}
