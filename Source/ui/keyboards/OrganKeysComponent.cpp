/*
 * Lays out a run of piano keys and turns mouse positions into notes on a shared MidiKeyboardState.
 * Presses go to the state and not to the screen: the state calls the listener methods, these queue
 * an asynchronous repaint, and paint() asks the state which keys are down, so notes from any
 * source look the same. getKeyArea() is the one source of geometry for both drawing and hit
 * testing. The state is held by reference and must outlive the component.
 */
#include "OrganKeysComponent.h"

namespace
{
constexpr float BLACK_WIDTH_PROPORTION = 0.7f;
// Where a black key sits across the white keys' boundary, per pitch class (in white keys).
float whiteKeysBefore(int note)
{
    // For a black key the entry is the boundary it straddles: C# and D both have 1, where D
    // begins.
    static constexpr float offsetInOctave[12] = { 0.0f, 1.0f, 1.0f, 2.0f, 2.0f, 3.0f, 4.0f, 4.0f, 5.0f, 5.0f, 6.0f, 6.0f };
    return (float) (note / 12) * 7.0f + offsetInOctave[note % 12];
}
} // namespace

OrganKeysComponent::OrganKeysComponent(juce::MidiKeyboardState& keyState, int lowest, int highest, float width,
                                       float blackLengthProportion)
    : state(keyState), lowestNote(lowest), highestNote(highest), keyWidth(width), blackLength(blackLengthProportion)
{
    state.addListener(this);
    // mouseMove() and mouseExit() request the hover repaints themselves.
    setRepaintsOnMouseActivity(false);
}

OrganKeysComponent::~OrganKeysComponent()
{
    state.removeListener(this);
    // Comes after the listener is removed, so that no new update can be queued once the pending
    // one is cancelled.
    cancelPendingUpdate();
}

bool OrganKeysComponent::isBlackNote(int note)
{
    // Adding 12 before the second modulo keeps negative notes in 0..11: -2 becomes 10.
    const int pitch = ((note % 12) + 12) % 12;
    return pitch == 1 || pitch == 3 || pitch == 6 || pitch == 8 || pitch == 10;
}

juce::Rectangle<float> OrganKeysComponent::getKeyArea(int note) const
{
    const float x = (whiteKeysBefore(note) - whiteKeysBefore(lowestNote)) * keyWidth;
    const float height = (float) getHeight();
    if (!isBlackNote(note))
        return { x, 0.0f, keyWidth, height };
    const float width = keyWidth * BLACK_WIDTH_PROPORTION;
    // Centred on the boundary. With lowest note 60 and 23-wide keys, note 61 has x = 23 and width
    // 16.1, so it starts at 14.95.
    return { x - width * 0.5f, 0.0f, width, height * blackLength };
}

int OrganKeysComponent::noteAt(juce::Point<float> p) const
{
    for (int pass = 0; pass < 2; ++pass)
        for (int note = lowestNote; note <= highestNote; ++note)
            if (isBlackNote(note) == (pass == 0) && getKeyArea(note).contains(p))
                return note;
    return -1;
}

void OrganKeysComponent::paint(juce::Graphics& g)
{
    // White keys in the first pass, black in the second, so the black ones end up on top; noteAt()
    // searches in the opposite order.
    for (int pass = 0; pass < 2; ++pass)
        for (int note = lowestNote; note <= highestNote; ++note)
        {
            const bool black = isBlackNote(note);
            if (black != (pass == 1))
                continue;
            // The mask 0xffff covers all 16 MIDI channels.
            const bool down = state.isNoteOnForChannels(0xffff, note);
            if (black)
                drawBlackNote(note, g, getKeyArea(note), down, note == hoverNote);
            else
                drawWhiteNote(note, g, getKeyArea(note), down, note == hoverNote);
        }
}

void OrganKeysComponent::pressAt(const juce::MouseEvent& event)
{
    const int note = noteAt(event.position);
    // A drag within one key must not strike it again, and one that stays outside the keys has
    // nothing to do.
    if (note == mouseNote)
        return;
    releaseMouseNote();
    if (note < 0)
        return;
    // Lower on the key sounds louder, as a finger pressing further in.
    const float length = getKeyArea(note).getHeight();
    // On a key 120 high, y = 30 gives 0.25. The lower limit keeps the velocity above 0, which MIDI
    // treats as a note-off.
    const float velocity = juce::jlimit(0.05f, 1.0f, length > 0.0f ? event.position.y / length : 1.0f);
    mouseNote = note;
    state.noteOn(midiChannel, note, velocity);
}

void OrganKeysComponent::releaseMouseNote()
{
    // mouseNote is cleared before noteOff() calls its listeners, so a repeated release finds
    // nothing to do.
    if (mouseNote >= 0)
        state.noteOff(midiChannel, std::exchange(mouseNote, -1), 0.0f);
}

void OrganKeysComponent::mouseDown(const juce::MouseEvent& event) { pressAt(event); }
void OrganKeysComponent::mouseDrag(const juce::MouseEvent& event) { pressAt(event); }
void OrganKeysComponent::mouseUp(const juce::MouseEvent&) { releaseMouseNote(); }

void OrganKeysComponent::mouseMove(const juce::MouseEvent& event)
{
    const int note = noteAt(event.position);
    if (note != hoverNote)
    {
        hoverNote = note;
        repaint();
    }
}

void OrganKeysComponent::mouseExit(const juce::MouseEvent&)
{
    hoverNote = -1;
    repaint();
}
