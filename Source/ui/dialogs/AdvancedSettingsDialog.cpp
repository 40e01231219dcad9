/*
 * Builds the window that edits the rotary parameters: one caption and slider for each row of the
 * Rotary table, arranged in titled groups. A moved slider sends its value through a throttle to
 * the shared RotaryParameters, unless its row takes effect only at an audio restart; those values
 * stay on the slider until applyToParameters. The owner calls setParameters, then
 * loadFromParameters, which also keeps the snapshot that restoreParameters puts back. Presets are
 * written from the sliders and read back into them, and file choosers, questions and messages all
 * go through seams.
 */
#include "AdvancedSettingsDialog.h"

#include "SteppedSlider.h"

#include <cmath>
#include <iterator>

namespace
{
const juce::Colour BACKGROUND(0xff2b2b2b);
const juce::Colour ACCENT(0xff00aaff);
const juce::Colour WAITING(0xffffb74d); // captions of values waiting for a restart
const char* const SECTION = "leslie_dialog";

// A titled box around a run of consecutive parameter ids, from first to first + count - 1, placed
// in one of three columns.
struct Group
{
    const char* id;
    const char* english;
    int first, count, column;
};
// Layout finds sliders by first + i, so each group's ids must stay consecutive in the Rotary
// enumeration. Groups sharing a column stack in table order: speed sits above spatial, and their 8
// + 6 rows are the 14 that resized() divides by. A new parameter needs a place in a count here, or
// its slider is created but never given bounds.
const Group GROUPS[6] = {
    { "group.hornFilterA", "Horn Filter A", Rotary::hornFilterAType, 4, 0 },
    { "group.hornFilterB", "Horn Filter B", Rotary::hornFilterBType, 4, 0 },
    { "group.drumFilter", "Drum Filter", Rotary::drumFilterType, 4, 1 },
    { "group.hornComb", "Horn Comb Filters", Rotary::combFeedbackA, 4, 1 },
    { "group.speed", "Speed & Acceleration", Rotary::hornRpmSlow, 8, 2 },
    { "group.spatial", "Spatial Parameters", Rotary::hornRadius, 6, 2 },
};
// The constructor pairs these with buttons by index, so the order has to match the saveButton,
// resetButton, cancelButton, savePresetButton and loadPresetButton indices.
const char* const BUTTON_IDS[5][2] = { { "button.save", "Save" },
                                       { "button.reset", "Reset" },
                                       { "button.cancel", "Cancel" },
                                       { "button.savePreset", "Save Preset" },
                                       { "button.loadPreset", "Load Preset" } };

juce::String captionId(const Rotary::Row& r) { return juce::String(r.section) + "." + r.name; }

int decimalsOf(double step) { return step >= 1.0 ? 0 : step >= 0.1 ? 1 : 2; }
} // namespace

// ---------------------------------------------------------------------------------------------
// ThrottledParameterUpdater

void ThrottledParameterUpdater::update(float value)
{
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xfffffff0 to 0x10
    // gives 32.
    const juce::uint32 now = juce::Time::getMillisecondCounter();
    const juce::uint32 elapsed = now - lastDelivery;
    // The first value goes out whatever the counter reads, because hasDelivered is still false.
    if (hasDelivered && elapsed < (juce::uint32) interval)
    {
        // Only the newest waiting value is kept; intermediate ones are overwritten.
        pendingValue = value;
        isPending = true;
        // The wait is what remains since the last delivery, not a full interval, so a steady drag
        // cannot keep postponing it. With an interval of 50 ms and a delivery 30 ms ago, the timer
        // runs for 20 ms.
        startTimer(juce::jmax(1, interval - (int) elapsed));
        return;
    }
    // This also clears an older waiting value, so a timer still running finds nothing to send and
    // just stops.
    deliver(value);
}

// Sends a waiting value now instead of when the timer fires; with nothing waiting it only stops
// the timer.
void ThrottledParameterUpdater::flush()
{
    stopTimer();
    if (isPending)
        deliver(pendingValue);
}

void ThrottledParameterUpdater::timerCallback()
{
    // JUCE timers repeat, so it is stopped after one shot; the next early update starts it again.
    stopTimer();
    if (isPending)
        deliver(pendingValue);
}

void ThrottledParameterUpdater::deliver(float value)
{
    // The state is settled before the callback runs, so an update made from inside the callback is
    // throttled like any other.
    isPending = false;
    hasDelivered = true;
    lastDelivery = juce::Time::getMillisecondCounter();
    callback(value);
}

// ---------------------------------------------------------------------------------------------
// Construction

AdvancedSettingsDialog::AdvancedSettingsDialog(LanguageManager& languageManager) : language(languageManager)
{
    heading = text("heading", "Advanced Leslie/Whirl Settings");
    for (size_t g = 0; g < std::size(GROUPS); ++g)
    {
        groups[g] = std::make_unique<juce::GroupComponent>(GROUPS[g].id, text(GROUPS[g].id, GROUPS[g].english));
        groups[g]->setColour(juce::GroupComponent::outlineColourId, juce::Colour(0xff5a5a5a));
        groups[g]->setColour(juce::GroupComponent::textColourId, ACCENT);
        addAndMakeVisible(*groups[g]);
    }
    for (const auto& r : Rotary::rows())
    {
        // Rows that wait for a restart get an asterisk, the warning colour and a tooltip, and no
        // updater.
        const bool waits = r.road == Rotary::Road::restart;
        auto caption = std::make_unique<juce::Label>(r.name, text(captionId(r), r.caption) + (waits ? " *" : ""));
        caption->setJustificationType(juce::Justification::centredLeft);
        caption->setColour(juce::Label::textColourId, waits ? WAITING : juce::Colours::white);
        addAndMakeVisible(*caption);

        auto slider = std::make_unique<SteppedSlider>(r.step);
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 80, 20);
        // The range comes before the value because a slider limits its value to the range it has
        // at that moment.
        slider->setRange(r.minimum, r.maximum);
        slider->setNumDecimalPlacesToDisplay(decimalsOf(r.step));
        slider->setValue(r.defaultValue, juce::dontSendNotification);
        slider->setColour(juce::Slider::thumbColourId, waits ? WAITING : ACCENT);
        slider->setColour(juce::Slider::trackColourId, juce::Colour(0xff6a6a6a));
        slider->addListener(this);
        if (waits)
            slider->setTooltip(text("restartTooltip", "Applied at the next audio restart"));
        addAndMakeVisible(*slider);

        // The lambda looks up parameters at delivery time, so the dialog can be built before
        // setParameters; a value delivered while it is null is dropped. Restart rows leave their
        // updater null, which every loop over updaters has to check.
        if (!waits)
            updaters[(size_t) r.id] = std::make_unique<ThrottledParameterUpdater>(
                [this, id = r.id](float v) {
                    if (parameters != nullptr)
                        parameters->set(id, v);
                },
                throttleMs);
        captions[(size_t) r.id] = std::move(caption);
        sliders[(size_t) r.id] = std::move(slider);
    }
    restartNote.setText(text("restartNote", "* Applied at the next audio restart (Tuning & Crosstalk Apply, or Audio/MIDI settings)."),
                        juce::dontSendNotification);
    restartNote.setColour(juce::Label::textColourId, WAITING);
    restartNote.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(restartNote);

    for (size_t b = 0; b < buttons.size(); ++b)
    {
        buttons[b] = std::make_unique<juce::TextButton>(text(BUTTON_IDS[b][0], BUTTON_IDS[b][1]));
        addAndMakeVisible(*buttons[b]);
    }
    // The owner closes the window (which deletes this) through its slot, after the click.
    buttons[saveButton]->onClick = [this] {
        if (onSave)
            onSave();
    };
    buttons[resetButton]->onClick = [this] { resetControls(); };
    buttons[cancelButton]->onClick = [this] {
        if (onCancel)
            onCancel();
    };
    buttons[savePresetButton]->onClick = [this] { savePreset(); };
    buttons[loadPresetButton]->onClick = [this] { loadPreset(); };
    // Stays last: setSize calls resized(), which dereferences every group, caption, slider and
    // button.
    setSize(width, height);
}

// Flushing can still write to parameters, so that object must outlive the dialog or be detached
// first with setParameters(nullptr).
AdvancedSettingsDialog::~AdvancedSettingsDialog()
{
    // The last dragged value always arrives.
    for (auto& u : updaters)
        if (u != nullptr)
            u->flush();
}

juce::String AdvancedSettingsDialog::text(const juce::String& id, const juce::String& english) const
{
    return language.getTextOr(SECTION, id, english);
}

// ---------------------------------------------------------------------------------------------
// Parameters

void AdvancedSettingsDialog::setParameters(RotaryParameters* p) { parameters = p; }

// Takes the snapshot for restoreParameters and shows it. The sliders are set without notification,
// so values just read are not sent back through the updaters.
void AdvancedSettingsDialog::loadFromParameters()
{
    if (parameters == nullptr)
        return;
    opened = parameters->getAll();
    for (const auto& r : Rotary::rows())
        sliders[(size_t) r.id]->setValue(opened[(size_t) r.id], juce::dontSendNotification);
    repaint();
}

// Flushes before writing the whole set. Otherwise a dragged value still waiting when Reset was
// pressed would arrive after setAll and overwrite the default that the slider shows.
void AdvancedSettingsDialog::applyToParameters()
{
    for (auto& u : updaters)
        if (u != nullptr)
            u->flush();
    if (parameters == nullptr)
        return;
    Rotary::Values shown {};
    for (const auto& r : Rotary::rows())
        shown[(size_t) r.id] = sliders[(size_t) r.id]->getValue();
    parameters->setAll(shown);
}

// Moves the sliders only, without notification; the defaults reach the parameters with
// applyToParameters.
void AdvancedSettingsDialog::resetControls()
{
    for (const auto& r : Rotary::rows())
        sliders[(size_t) r.id]->setValue(r.defaultValue, juce::dontSendNotification);
    repaint();
}

// Undoes live changes by writing back the whole snapshot, so loadFromParameters must have run
// before.
void AdvancedSettingsDialog::restoreParameters()
{
    // Waiting values would arrive after the restore.
    for (auto& u : updaters)
        if (u != nullptr)
            u->flush();
    if (parameters != nullptr)
        parameters->setAll(opened);
}

// Reached by user moves and by the synchronous notifications of loadPreset. Restart rows have no
// updater, so their value simply stays on the slider.
void AdvancedSettingsDialog::sliderValueChanged(juce::Slider* slider)
{
    for (const auto& r : Rotary::rows())
        if (sliders[(size_t) r.id].get() == slider)
        {
            if (updaters[(size_t) r.id] != nullptr)
                updaters[(size_t) r.id]->update((float) slider->getValue());
            return;
        }
}

// ---------------------------------------------------------------------------------------------
// Presets

LesliePreset AdvancedSettingsDialog::presetFromControls() const
{
    LesliePreset preset;
    preset.name = "Custom Preset";
    preset.description = "User-created Leslie preset";
    for (const auto& r : Rotary::rows())
        preset.set(r.id, sliders[(size_t) r.id]->getValue());
    return preset;
}

void AdvancedSettingsDialog::savePreset()
{
    const juce::File documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    // The chooser and the questions may answer after the window is gone, so each callback holds a
    // weak reference and checks it before touching the dialog.
    juce::WeakReference<AdvancedSettingsDialog> self(this);
    seams.chooseFile({ text("savePresetTitle", "Save Leslie Preset"), documents, "*.les", true }, [self](juce::File chosen) {
        if (self == nullptr || chosen == juce::File())
            return;
        // The name is settled before anyone is asked about replacing it.
        const juce::File file = chosen.withFileExtension(".les");
        auto nameThenWrite = [self, file] {
            if (self == nullptr)
                return;
            self->seams.ask(self->text("presetNameTitle", "Preset Name"),
                            self->text("presetNameText", "Enter a name for this preset:"), self->text("ok", "OK"),
                            self->text("button.cancel", "Cancel"), [self, file](bool ok) {
                                if (self != nullptr && ok)
                                    self->writePreset(file);
                            });
        };
        // The check uses the final name, since forcing the extension can lead to a different file
        // from the one chosen: "soft.txt" becomes "soft.les".
        if (!file.exists())
            return nameThenWrite();
        self->seams.ask(self->text("replaceTitle", "Replace File"),
                        self->text("replaceText", "The file already exists:") + "\n" + file.getFullPathName() + "\n\n"
                            + self->text("replaceQuestion", "Do you want to replace it?"),
                        self->text("replace", "Replace"), self->text("button.cancel", "Cancel"),
                        [nameThenWrite](bool replace) {
                            if (replace)
                                nameThenWrite();
                        });
    });
}

// The slider values are collected here, after the questions are answered, not when the button was
// pressed.
void AdvancedSettingsDialog::writePreset(const juce::File& file)
{
    if (!presetFromControls().saveToFile(file))
    {
        seams.showMessage(juce::MessageBoxIconType::WarningIcon, text("saveFailedTitle", "Save Failed"),
                          text("saveFailedText", "Unable to save preset."));
        return;
    }
    // Remembered only once the file is written, so a failed save leaves the last preset path as it
    // was.
    LeslieSettings::setLastPresetPath(file, settingsFile);
    seams.showMessage(juce::MessageBoxIconType::InfoIcon, text("savedTitle", "Preset Saved"),
                      text("savedText", "Preset saved successfully:") + "\n" + file.getFullPathName());
}

void AdvancedSettingsDialog::loadPreset()
{
    const juce::File documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    juce::WeakReference<AdvancedSettingsDialog> self(this);
    seams.chooseFile({ text("loadPresetTitle", "Load Leslie Preset"), documents, "*.les", false }, [self](juce::File file) {
        if (self == nullptr || file == juce::File())
            return;
        auto& d = *self;
        const auto loaded = LesliePreset::fromFile(file);
        // A file that cannot be read leaves the sliders and the remembered path untouched.
        if (!loaded.preset)
        {
            d.seams.showMessage(juce::MessageBoxIconType::WarningIcon, d.text("loadFailedTitle", "Load Failed"),
                                d.text("loadFailedText", "Unable to load preset:") + "\n" + loaded.error);
            return;
        }
        // What a running engine takes is heard at once (throttled); the rest waits for Save.
        for (const auto& r : Rotary::rows())
            d.sliders[(size_t) r.id]->setValue(loaded.preset->get(r.id), r.road == Rotary::Road::restart
                                                                              ? juce::dontSendNotification
                                                                              : juce::sendNotificationSync);
        LeslieSettings::setLastPresetPath(file, d.settingsFile);
        d.seams.showMessage(juce::MessageBoxIconType::InfoIcon, d.text("loadedTitle", "Preset Loaded"),
                            d.text("loadedText", "Preset loaded successfully:") + "\n" + loaded.preset->name + "\n\n"
                                + loaded.preset->description);
    });
}

// ---------------------------------------------------------------------------------------------
// Painting and layout

void AdvancedSettingsDialog::paint(juce::Graphics& g)
{
    g.fillAll(BACKGROUND);
    g.setColour(juce::Colours::white);
    g.setFont(18.0f);
    // The 40 pixels match the strip resized() takes off the top before placing anything.
    g.drawText(heading, getLocalBounds().removeFromTop(40), juce::Justification::centred);
}

void AdvancedSettingsDialog::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop(40);
    area.reduce(20, 20);
    auto buttonRow = area.removeFromBottom(50).withSizeKeepingCentre(area.getWidth(), 30);
    restartNote.setBounds(area.removeFromBottom(24));
    area.removeFromBottom(6);

    // The last column takes whatever the integer divisions leave, so its entry here is unused: a
    // width of 1000 gives 333, 333 and 334.
    const int columnWidth[3] = { area.getWidth() / 3, (area.getWidth() - area.getWidth() / 3) / 2, 0 };
    juce::Rectangle<int> columns[3];
    columns[0] = area.removeFromLeft(columnWidth[0]);
    columns[1] = area.removeFromLeft(columnWidth[1]);
    columns[2] = area;
    // Rows as tall as the fullest column allows.
    constexpr int groupHeader = 28, groupGap = 12;
    // Sized for the third column, which holds the most rows: two groups with 38 pixels of header
    // and padding each, one gap of 12, and 14 rows. A height of 620 gives (620 - 88) / 14 = 38;
    // from 704 upwards the limit of 44 applies.
    const int rowHeight = juce::jmin(44, (columns[2].getHeight() - 2 * (groupHeader + 10) - groupGap) / 14);
    for (size_t g = 0; g < std::size(GROUPS); ++g)
    {
        auto& column = columns[GROUPS[g].column];
        // Taking each box off the column's top leaves the remainder for the next group in the same
        // column.
        auto box = column.removeFromTop(groupHeader + 10 + GROUPS[g].count * rowHeight).reduced(6, 0);
        column.removeFromTop(groupGap);
        groups[g]->setBounds(box);
        auto inner = box.reduced(12, 0);
        inner.removeFromTop(groupHeader);
        for (int i = 0; i < GROUPS[g].count; ++i)
        {
            auto row = inner.removeFromTop(rowHeight);
            const int id = GROUPS[g].first + i;
            // The caption gets two fifths of the row, at most 170 pixels: 120 of 300. The slider
            // takes what is left.
            captions[(size_t) id]->setBounds(row.removeFromLeft(juce::jmin(170, row.getWidth() * 2 / 5)));
            // Trims the slider to about 26 pixels high and centres it: a 44-pixel row loses 9
            // above and 9 below. Rows lower than 26 are used whole.
            sliders[(size_t) id]->setBounds(row.reduced(0, juce::jmax(0, (rowHeight - 26) / 2)));
        }
    }

    // Five buttons and four gaps of 10 share the row, which is why 40 is subtracted: a width of
    // 540 gives 100 each.
    const int buttonWidth = juce::jmin(150, (buttonRow.getWidth() - 40) / 5);
    // Both are copies of the same row, filled from opposite ends; the width limit above keeps them
    // from meeting.
    auto left = buttonRow, right = buttonRow;
    buttons[loadPresetButton]->setBounds(left.removeFromLeft(buttonWidth));
    left.removeFromLeft(10);
    buttons[savePresetButton]->setBounds(left.removeFromLeft(buttonWidth));
    // Placed from the right edge inwards, so the buttons read Save, Reset, Cancel from left to
    // right.
    buttons[cancelButton]->setBounds(right.removeFromRight(buttonWidth));
    right.removeFromRight(10);
    buttons[resetButton]->setBounds(right.removeFromRight(buttonWidth));
    right.removeFromRight(10);
    buttons[saveButton]->setBounds(right.removeFromRight(buttonWidth));
}
