/*
 * Plays one octave of preset keys: a press applies, stores or cancels a registration, or switches
 * between two drawbar pages. Clicks on the drawn keys travel through keyState and handleNoteOn(),
 * while MIDI notes and program changes are mapped to a key number directly. Both routes end in
 * pressKey(), which updates saveArmed, selectedKey, currentPage and showingPage and informs the
 * console through callbacks; tints and lamps are painted from the first three. PresetOptionsMenu
 * edits the reception settings of two such keyboards.
 */
#include "PresetKeyboard.h"

#include "i18n/Texts.h"

#include "ProgramLibrary.h"
#include "widgets/ConsoleArtwork.h"

namespace
{
const juce::Colour SAVE_ORANGE(0xffff8000);
const juce::Colour PAGE_GREEN(0xff00cc00);
const juce::Colour BLACK_KEY(0xff2a2a2a);
const juce::Colour WHITE_OUTLINE(0xff555555);
const juce::Colour BLACK_OUTLINE(0xff808080);
constexpr float LAMP_SIZE = 5.0f;
// Lamp centres by key number, in pixels across the 161-wide keyboard.
const float LAMP_X[12] = { 7, 21, 34, 47, 60, 74, 88, 101, 114, 127, 140, 154 };

struct LampColours
{
    juce::Colour fill, highlight, outline;
};
const LampColours ORANGE_LAMP { juce::Colour(0xffff6600), juce::Colour(0xaaffdd88), juce::Colour(0xffaa4400) };
const LampColours RED_LAMP { juce::Colour(0xffff0000), juce::Colour(0xaaffaaaa), juce::Colour(0xffaa0000) };
} // namespace

// The drawn octave: ivory and ebony keys, tinted orange where a preset is stored and green
// for the current drawbar page.
class PresetKeyboard::Keys : public OrganKeysComponent
{
public:
    // Shows notes 60 to 71. As 60 is a multiple of 12, note % 12 is the key number used by the
    // rest of the class.
    Keys(PresetKeyboard& keyboard)
        : OrganKeysComponent(keyboard.keyState, lowestVisibleKey, lowestVisibleKey + 11, PresetKeyboard::keyWidth, 0.6f), owner(keyboard)
    {
    }

private:
    // Preset and page keys do not overlap, so the order of the tests is free. The green follows
    // currentPage alone and therefore stays while a preset is selected.
    juce::Colour tintOf(int key, juce::Colour normal) const
    {
        if (key >= 1 && key <= 9 && owner.banks.getPreset(key).isUsed())
            return SAVE_ORANGE;
        if (key == pageAKey + owner.currentPage)
            return PAGE_GREEN;
        return normal;
    }

    void drawWhiteNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver) override
    {
        ConsoleArtwork::drawWhiteKey(g, area, isDown, isOver, tintOf(note % 12, juce::Colour(0xfff6efdc)));
        g.setColour(WHITE_OUTLINE);
        g.drawRect(area, 1.0f);
    }

    void drawBlackNote(int note, juce::Graphics& g, juce::Rectangle<float> area, bool isDown, bool isOver) override
    {
        ConsoleArtwork::drawBlackKey(g, area, isDown, isOver, tintOf(note % 12, BLACK_KEY));
        g.setColour(BLACK_OUTLINE);
        g.drawRect(area, 1.0f);
    }

    PresetKeyboard& owner;
};

PresetKeyboard::PresetKeyboard(ManualType manualType, ProgramLibrary* library)
    : manual(manualType), programLibrary(library), banks(manualType)
{
    setName("PresetKeyboard_" + getManualName(manual));
    // The keys must exist before setSize(), which calls resized() and so places them. The width of
    // 161 is seven white keys of 23.
    keys = std::make_unique<Keys>(*this);
    addAndMakeVisible(*keys);
    keyState.addListener(this);
    setSize(161, manual == ManualType::Pedal ? 80 : 120);
    loadPresetBanks();
}

// keys is the last member and so is destroyed first, which lets it remove its own listener while
// keyState still exists.
PresetKeyboard::~PresetKeyboard() { keyState.removeListener(this); }

// -1 falls back to the manual's enum value, used as a zero-based channel.
int PresetKeyboard::getMidiChannel() const { return midiChannel >= 0 ? midiChannel : (int) manual; }

void PresetKeyboard::setNoteRange(int newMin, int newMax)
{
    noteMin = juce::jlimit(0, 127, newMin);
    // Limits the range to twelve notes, one per key: (36, 60) becomes 36..47, (120, 140) becomes
    // 120..127 and (50, 40) becomes 50..50.
    noteMax = newMax < noteMin ? noteMin : juce::jmin(newMax, noteMin + 11, 127);
}

bool PresetKeyboard::handleMidiNote(int channel, int note, int velocity)
{
    if (!receiveNotes || channel != getMidiChannel() || note < noteMin || note > noteMax)
        return false;
    // The key is the distance from noteMin, not the pitch class: with noteMin 24, note 30 presses
    // key 6.
    const int key = note - noteMin;
    if (key < 0 || key > 11)
        return false;
    // Velocity 0, a note-off in MIDI, is reported as taken but presses nothing.
    if (velocity > 0)
        pressKey(key, (float) velocity / 127.0f);
    return true;
}

bool PresetKeyboard::handleProgramChange(int channel, int program)
{
    if (!receiveProgramChange || channel != getMidiChannel() || program < 0 || program > 8)
        return false;
    // Programs 0..8 select presets 1..9.
    pressKey(program + 1);
    return true;
}

// A click on the drawn C# arrives as note 61, and 61 % 12 is preset key 1.
void PresetKeyboard::handleNoteOn(juce::MidiKeyboardState*, int, int note, float velocity)
{
    pressKey(note % 12, velocity);
}

// The velocity has no effect. While saveArmed is set, a preset key stores and cancel just disarms,
// leaving selection and page as they were; page keys work as usual and keep it armed.
void PresetKeyboard::pressKey(int key, float)
{
    // Leaving the page for a preset or for cancel keeps the page's registration for its key.
    const auto leavePage = [this] {
        // Stored only while the page is on show; otherwise a preset's registration would overwrite
        // the page.
        if (showingPage && onStoreDrawbarPage)
            onStoreDrawbarPage(manual, currentPage);
        showingPage = false;
    };
    if (key == cancelKey)
    {
        if (saveArmed)
        {
            saveArmed = false;
            if (onSaveModeFinished)
                onSaveModeFinished();
        }
        else
        {
            leavePage();
            selectedKey = -1;
            if (onCancel)
                onCancel(manual);
        }
    }
    else if (key >= 1 && key <= 9)
    {
        if (saveArmed)
            saveCurrentToPreset(key);
        else
        {
            // Has to run before the callbacks below, while the drawbars still hold the page.
            leavePage();
            const PresetData preset = banks.getPreset(key);
            // An empty preset key is selected too, but cancels the registration as there is
            // nothing to apply.
            selectedKey = key;
            if (preset.isUsed() && onApplyPreset)
                onApplyPreset(manual, preset);
            else if (!preset.isUsed() && onCancel)
                onCancel(manual);
        }
    }
    else if (key == pageAKey || key == pageBKey)
    {
        selectedKey = -1;
        const int page = key - pageAKey;
        // The page shown stays; any other, or the page after a preset, comes back.
        if (page != currentPage || !showingPage)
        {
            // The old page is stored under its own number before currentPage moves on and the
            // recall replaces the drawbars. From page 0, key B stores 0 and recalls 1; after a
            // preset, either page key recalls without storing.
            if (showingPage && onStoreDrawbarPage)
                onStoreDrawbarPage(manual, currentPage);
            currentPage = page;
            showingPage = true;
            if (onRecallDrawbarPage)
                onRecallDrawbarPage(manual, page);
        }
    }
    repaint();
}

// Save mode ends on each path, also for a key outside 1..9, which stores nothing.
void PresetKeyboard::saveCurrentToPreset(int key)
{
    if (key >= 1 && key <= 9)
    {
        if (banks.isCustomBankSelected())
        {
            // A custom bank is a name only: there is nowhere to keep the preset.
            showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"),
                        Texts::get("presets", "customBankSave").replace("{key}", juce::String(key)));
        }
        else
        {
            // With no getCurrentState callback, a default PresetData is stored.
            PresetData preset = getCurrentState ? getCurrentState(manual) : PresetData();
            preset.name = "Preset " + juce::String(key);
            // Copied before storePreset() overwrites the slot, so that a failed write can be
            // undone.
            const PresetData previous = banks.getPreset(key);
            banks.storePreset(key, preset);
            const juce::String bankName = Texts::get("presets", banks.getCurrentBank() == 0 ? "bankA" : "bankB");
            if (banks.savePresetBanks())
                showMessage(juce::MessageBoxIconType::InfoIcon, Texts::get("presets", "savedTitle"),
                            Texts::get("presets", "savedText").replace("{key}", juce::String(key)).replace("{bank}", bankName));
            else
            {
                banks.storePreset(key, previous); // the key keeps what its file still holds
                showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"),
                            Texts::get("presets", "notSaved").replace("{key}", juce::String(key)) + "\n"
                                + banks.getBankFile(banks.getCurrentBank()).getFullPathName());
            }
        }
        // showingPage is left alone: saving applies no other registration, so a page on show can
        // still be stored when it is left.
        selectedKey = key;
    }
    saveArmed = false;
    repaint();
    if (onSaveModeFinished)
        onSaveModeFinished();
}

juce::Component& PresetKeyboard::getKeysComponent() { return *keys; }

void PresetKeyboard::resized() { keys->setBounds(getLocalBounds()); }

// Runs after the child keys are painted, which would otherwise cover the lamps and the save frame.
void PresetKeyboard::paintOverChildren(juce::Graphics& g)
{
    // Black keys take 0.6 of the height, so the lamps sit halfway down them: y is 36 at height
    // 120.
    const float y = (float) getHeight() * 0.6f * 0.5f;
    for (int key = 0; key < 12; ++key)
    {
        const LampColours* lit = nullptr;
        // In save mode all nine preset lamps light up as possible targets. Otherwise the selected
        // preset's lamp is lit or, with none selected, the current page's in red.
        if (saveArmed ? (key >= 1 && key <= 9) : key == selectedKey && key >= 1 && key <= 9)
            lit = &ORANGE_LAMP;
        else if (!saveArmed && selectedKey < 1 && key == pageAKey + currentPage)
            lit = &RED_LAMP;
        const auto lamp = juce::Rectangle<float>(LAMP_SIZE, LAMP_SIZE).withCentre({ LAMP_X[key], y });
        if (lit != nullptr)
        {
            g.setColour(juce::Colour(0x88000000));
            g.fillEllipse(lamp.translated(1.0f, 1.0f));
            g.setColour(lit->fill);
            g.fillEllipse(lamp);
            g.setColour(lit->outline);
            g.drawEllipse(lamp, 0.5f);
            g.setColour(lit->highlight);
            g.fillEllipse(lamp.getX() + 1.0f, lamp.getY() + 0.8f, 2.0f, 2.0f);
        }
        else if (key != cancelKey)
        {
            // Unlit lamps are grey; the cancel key has none.
            g.setColour(juce::Colour(0x44000000));
            g.fillEllipse(lamp.translated(1.0f, 1.0f));
            g.setColour(juce::Colour(0xff555555));
            g.fillEllipse(lamp);
            g.setColour(juce::Colour(0xff333333));
            g.drawEllipse(lamp, 0.5f);
        }
    }
    if (saveArmed)
    {
        g.setColour(SAVE_ORANGE);
        g.drawRect(getLocalBounds(), 3);
    }
}

namespace PresetOptionsMenu
{
namespace
{
struct Range
{
    int id, min, max;
    const char* text;
};
// Each range covers twelve notes, so setNoteRange() takes it unchanged.
const Range RANGES[] = { { 2, 12, 23, "C0-B0 (12-23)" },
                         { 3, 24, 35, "C1-B1 (24-35)" },
                         { 4, 36, 47, "C2-B2 (36-47)" },
                         { 5, 48, 59, "C3-B3 (48-59)" },
                         { 6, 60, 71, "C4-B4 (60-71)" } };
// The id of 24..35, which is also the initial noteMin and noteMax of a PresetKeyboard.
constexpr int DEFAULT_RANGE = 3;
const Texts::Section text { "preset_menu" };

// Items use offset + 1 to offset + 26, so offsets of 0 and 100 keep the two keyboards' ids apart.
// apply() relies on the same numbers.
juce::PopupMenu menuFor(const PresetKeyboard& k, int offset)
{
    juce::PopupMenu m;
    m.addItem(offset + 1, text("receiveNotes"), true, k.receiveNotes);
    m.addItem(offset + 8, text("receivePrograms"), true, k.receiveProgramChange);
    m.addSeparator();
    m.addSectionHeader(text("range").replace("{range}", juce::String(k.noteMin) + "-" + juce::String(k.noteMax)));
    // A custom range that equals none of these leaves them all unticked; the header above still
    // shows it.
    for (const Range& r : RANGES)
        m.addItem(offset + r.id, r.id == DEFAULT_RANGE ? juce::String(r.text) + " - " + text("default") : r.text, true,
                  k.noteMin == r.min && k.noteMax == r.max);
    m.addItem(offset + 7, text("custom"));
    m.addSeparator();
    m.addSectionHeader(text("midiChannel"));
    m.addItem(offset + 10, text(k.getManual() == ManualType::Upper ? "defaultChannel1" : "defaultChannel2"), true,
              k.midiChannel == -1);
    // Channels are held from 0 but labelled from 1: item 14 stands for channel 3 and reads 4.
    for (int c = 0; c < 16; ++c)
        m.addItem(offset + 11 + c, text("channel") + " " + juce::String(c + 1), true, k.midiChannel == c);
    return m;
}
} // namespace

juce::PopupMenu build(const PresetKeyboard& upper, const PresetKeyboard& lower)
{
    juce::PopupMenu menu;
    menu.addSubMenu(text("upper"), menuFor(upper, 0));
    menu.addSubMenu(text("lower"), menuFor(lower, 100));
    return menu;
}

// Splits the id at 100: 114 means item 14 of the lower keyboard and sets its midiChannel to 3. A
// number that matches no item changes no setting.
void apply(int id, PresetKeyboard& upper, PresetKeyboard& lower,
           const std::function<void(PresetKeyboard&, const juce::String&)>& onCustomRange)
{
    if (id <= 0)
        return;
    PresetKeyboard& k = id >= 100 ? lower : upper;
    const int item = id >= 100 ? id - 100 : id;
    if (item == 1)
        k.receiveNotes = !k.receiveNotes;
    else if (item == 8)
        k.receiveProgramChange = !k.receiveProgramChange;
    else if (item == 7)
    {
        // The range is not changed here; the callback receives the keyboard it is meant for.
        if (onCustomRange)
            onCustomRange(k, Texts::get("presets", id >= 100 ? "manual.lower" : "manual.upper"));
    }
    else if (item == 10)
        k.midiChannel = -1;
    else if (item >= 11 && item <= 26)
        k.midiChannel = item - 11;
    else
        for (const Range& r : RANGES)
            if (r.id == item)
                k.setNoteRange(r.min, r.max);
    k.repaint();
}
} // namespace PresetOptionsMenu
