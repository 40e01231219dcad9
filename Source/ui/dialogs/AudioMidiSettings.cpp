/*
 * Shows the audio and MIDI choices in combo boxes, a slider and a check list, and carries them out
 * on Apply. The constructor fills the lists first, then lays the engine's values, the saved
 * settings and the running output over each other, and keeps what the controls ended up showing as
 * the mark for later changes. Apply compares against that mark, opens the MIDI inputs, restarts
 * the engine if needed and then writes the settings. Picking a driver type refills the device box,
 * so a type has to be chosen before a device. The window class at the end only hosts the component
 * and passes on the close request.
 */
#include "AudioMidiSettings.h"

#include <iostream>

#include "MidiMonitor.h"
#include "VelmoraAudioEngine.h"
#include "midi/MidiInputManager.h"

namespace
{
// Looks words up in this dialog's own section; messages shared with other dialogs go through
// Texts::get with their section named.
const Texts::Section text { "audio_midi_dialog" };
} // namespace

namespace
{
const juce::Colour DIALOG(0xff2b2b2b), PANEL(0xff353535), TEXT(0xfff0e6d2), ACCENT(0xff00aaff),
    WARM(0xffff8000), DIM(0xffa89f90);

// The position in these tables plus one is the combo box item id, so an entry inserted in the
// middle shifts the ids after it, and the default ids below must follow.
constexpr int SAMPLE_RATES[] = { 44100, 48000, 88200, 96000 };
constexpr int BUFFER_SIZES[] = { 64, 128, 256, 512, 1024, 2048 };
constexpr int DEFAULT_RATE_ID = 2;   // 48000 Hz
constexpr int DEFAULT_BUFFER_ID = 4; // 512 samples

// Gives the item id for a value, counted from 1 because a ComboBox keeps 0 for "nothing selected".
// 88200 is the third rate and gives 3; 192000 is not listed and gives the fallback, 2, which shows
// 48000.
template <size_t N>
int idOf(const int (&values)[N], int value, int fallbackId)
{
    for (size_t i = 0; i < N; ++i)
        if (values[i] == value)
            return (int) i + 1;
    return fallbackId;
}

// The way back from id to value. An id outside the table, such as the 0 of an empty box, is
// replaced before indexing: for the buffer sizes 0 becomes 4, and values[3] is 512. The fallback
// itself is not checked, so it must be a valid id.
template <size_t N>
int valueOf(const int (&values)[N], int id, int fallbackId)
{
    if (id < 1 || id > (int) N)
        id = fallbackId;
    return values[id - 1];
}

// std::endl flushes, so the line announcing a restart is out before the restart begins.
void log(const juce::String& line)
{
    std::cout << line << std::endl;
}

// JACK when a server runs (its devices are listed only then), else ALSA; elsewhere the lowest
// latency driver the system offers.
int preferredTypeIndex(const juce::StringArray& types)
{
    // The wanted names form the outer loop, so their order decides and not the order of the list:
    // for { "ALSA", "JACK" } the result is 1. Without a match it is 0, which names an entry only
    // if the list has one; the caller checks that first.
    for (const char* wanted : { "JACK", "ALSA", "ASIO", "WASAPI", "DirectSound" })
        for (int i = 0; i < types.size(); ++i)
            if (types[i].containsIgnoreCase(wanted))
                return i;
    return 0;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// MIDI input rows

void MidiInputListBoxModel::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    // A ListBox also paints the blank rows below the last item, so row can lie past the end of the
    // devices.
    if (row < 0 || row >= devices.size())
        return;
    const bool isChecked = checked.count(row) > 0;
    if (selected || isChecked)
        g.fillAll(ACCENT.withAlpha(isChecked ? 0.22f : 0.12f));

    // The box is centred in the row: with a row height of 24 it starts 4 pixels down. Its 16
    // pixels and the left margin of 8 end at 24, which leaves 8 before the name at 32.
    const auto box = juce::Rectangle<float>(8.0f, (float) (height - 16) / 2.0f, 16.0f, 16.0f);
    g.setColour(TEXT.withAlpha(0.8f));
    g.drawRoundedRectangle(box, 3.0f, 1.5f);
    if (isChecked)
    {
        g.setColour(WARM);
        g.fillRoundedRectangle(box.reduced(3.0f), 2.0f);
    }
    const auto& name = devices.getReference(row).name;
    g.setColour(TEXT);
    g.setFont(14.0f);
    g.drawText(juce::String(row) + " - " + (name.isEmpty() ? text("unnamed") : name), 32, 0, width - 36,
               height, juce::Justification::centredLeft, true);
}

void MidiInputListBoxModel::listBoxItemClicked(int row, const juce::MouseEvent&)
{
    if (row < 0 || row >= devices.size())
        return;
    // erase returns how many entries it removed, so 0 means the row was not checked and the click
    // checks it. Checks are held by row number and therefore belong to the current order of
    // devices.
    if (!checked.erase(row))
        checked.insert(row);
    if (onChanged)
        onChanged();
}

// ---------------------------------------------------------------------------------------------
// Construction

AudioMidiSettingsComponent::AudioMidiSettingsComponent(VelmoraAudioEngine& facade, MidiInputManager& inputs)
    : engine(facade), inputManager(inputs)
{
    // Set as a replaceable function so that apply can be run without a real engine. Apply relies
    // on the result: false makes it go back to the previous configuration and leave the saved
    // audio fields alone.
    restartEngine = [this](const AudioChoice& c) {
        return engine.reinitialize(c.sampleRate, c.bufferSize, c.deviceName, c.deviceType, c.exclusive, c.latencyMs);
    };

    title.setFont(juce::Font(20.0f, juce::Font::bold));
    for (auto* section : { &audioSection, &midiSection })
    {
        section->setFont(juce::Font(15.0f, juce::Font::bold));
        section->setColour(juce::Label::textColourId, ACCENT);
    }
    for (auto* label : { &title, &audioSection, &sampleRateLabel, &bufferSizeLabel, &deviceLabel, &typeLabel,
                         &latencyLabel, &latencyValue, &infoLabel, &midiSection })
    {
        if (label != &audioSection && label != &midiSection)
            label->setColour(juce::Label::textColourId, TEXT);
        addAndMakeVisible(*label);
    }
    // Has to come after the loop, which has just given this label the ordinary text colour.
    infoLabel.setColour(juce::Label::textColourId, DIM);
    infoLabel.setFont(juce::Font(12.5f));
    infoLabel.setJustificationType(juce::Justification::topLeft);

    for (size_t i = 0; i < std::size(SAMPLE_RATES); ++i)
        sampleRateBox.addItem(juce::String(SAMPLE_RATES[i]) + " Hz", (int) i + 1);
    // Only the bare number for now; retranslate adds the unit in the current language and needs
    // these items to exist by then.
    for (size_t i = 0; i < std::size(BUFFER_SIZES); ++i)
        bufferSizeBox.addItem(juce::String(BUFFER_SIZES[i]), (int) i + 1);
    for (auto* box : { &sampleRateBox, &bufferSizeBox, &deviceBox, &typeBox })
        addAndMakeVisible(*box);

    // The first selection is made without a notification, so typeChanged does not run here. The
    // device box stays empty until loadChoice fills it further down.
    const juce::StringArray types = engine.getDeviceTypes();
    typeBox.addItemList(types, 1);
    typeBox.onChange = [this] { typeChanged(); };
    if (!types.isEmpty())
        typeBox.setSelectedItemIndex(preferredTypeIndex(types), juce::dontSendNotification);

    // Exclusive mode is a WASAPI stream option; other drivers have nothing like it.
    exclusiveToggle.setEnabled(false);
    addAndMakeVisible(exclusiveToggle);
    // Gives the labels, buttons and buffer sizes their first words. Later calls come from the
    // language follower.
    retranslate();

    latencySlider.setRange(1.0, 50.0, 1.0);
    latencySlider.setValue(10.0, juce::dontSendNotification);
    latencySlider.onValueChange = [this] { updateLatencyLabel(); };
    latencySlider.setColour(juce::Slider::trackColourId, WARM.withAlpha(0.8f));
    latencySlider.setColour(juce::Slider::backgroundColourId, juce::Colour(0xff1e1e1e));
    latencySlider.setColour(juce::Slider::thumbColourId, TEXT);
    addAndMakeVisible(latencySlider);

    midiList.setRowHeight(MidiInputListBoxModel::rowHeight);
    midiList.setColour(juce::ListBox::backgroundColourId, PANEL);
    midiList.setColour(juce::ListBox::outlineColourId, juce::Colour(0xff606060));
    midiList.setOutlineThickness(1);
    // The model knows nothing of the list that shows it, so a changed check reaches the screen
    // through this callback.
    midiModel.onChanged = [this] { midiList.repaint(); };
    // Must be filled before loadMidiChoice runs, which looks the saved names up in this list.
    midiModel.devices = inputManager.listDevices();
    midiList.updateContent();
    addAndMakeVisible(midiList);

    refreshButton.onClick = [this] { refreshMidiDevices(); };
    monitorButton.onClick = [this] { openMonitor(); };
    applyButton.onClick = [this] { apply(); };
    // The handler is looked up at the click and not now, because the owner sets it after
    // construction.
    cancelButton.onClick = [this] {
        if (onCloseRequested)
            onCloseRequested();
    };
    for (auto* button : { &refreshButton, &monitorButton, &applyButton, &cancelButton })
        addAndMakeVisible(*button);
    applyButton.setColour(juce::TextButton::buttonColourId, ACCENT.darker(0.6f));

    // What plays now, unless the saved settings say otherwise.
    AudioChoice current { engine.getSampleRate(), engine.getBufferSize(), engine.getOutputDeviceName(),
                          engine.getDeviceType(), engine.getExclusiveMode(), engine.getLatencyMs() };
    // No latency asked for: the slider shows its usual starting point.
    if (current.latencyMs <= 0)
        current.latencyMs = AudioChoice().latencyMs;
    AppSettings saved;
    if (settingsManager.settingsFileExists())
    {
        // The saved settings replace the engine's values as a whole, latency included, so the
        // starting point set above counts only when no settings file exists.
        saved = settingsManager.loadSettings();
        current = { saved.sampleRate,   saved.bufferSize,    saved.outputDevice,
                    saved.audioAPI,     saved.exclusiveMode, saved.targetLatency };
        loadMidiChoice(saved);
    }
    // What actually runs, whatever was saved or asked for.
    if (const auto running = engine.getRunningOutput())
    {
        // The running output overrides rate, buffer, type and device. The exclusive flag and the
        // latency keep the saved or asked value.
        current.sampleRate = running->sampleRate;
        current.bufferSize = running->bufferSize;
        current.deviceType = running->hostApi;
        current.deviceName = running->device;
    }
    loadChoice(current);
    // Read back from the controls instead of copying current, because loading can alter a value: a
    // rate of 192000 shows as 48000, and a missing device as the first of its type. Compared with
    // current, such a replacement would look like a change made by the user.
    opened = readAudioChoice();
    setSize(defaultWidth, defaultHeight);
}

AudioMidiSettingsComponent::~AudioMidiSettingsComponent()
{
    // The monitor leaves the input manager with its window.
    monitorWindow.reset();
}

// Rebuilds what depends on the driver type: the devices listed under it and whether exclusive mode
// can be chosen. An empty type lets every device through. The earlier device choice is lost, so a
// caller that wants a certain device selects it afterwards, as loadChoice does.
void AudioMidiSettingsComponent::typeChanged()
{
    const juce::String type = typeBox.getText();
    deviceBox.clear(juce::dontSendNotification);
    int id = 1;
    for (const auto& device : engine.listOutputDevices())
        if (type.isEmpty() || device.hostApi.equalsIgnoreCase(type))
            deviceBox.addItem(device.name, id++);
    // Selects the first device of the type; if none was listed, id 1 matches nothing and the box
    // stays empty.
    deviceBox.setSelectedId(1, juce::dontSendNotification);
    exclusiveToggle.setEnabled(type.containsIgnoreCase("WASAPI"));
    // A tick left over from WASAPI is taken out, so coming back to WASAPI later starts with
    // exclusive mode off.
    if (!exclusiveToggle.isEnabled())
        exclusiveToggle.setToggleState(false, juce::dontSendNotification);
}

// Selects the entry that fits a type name and refreshes the devices in any case. If the name is
// empty or fits nothing, the type selected before stays, which at the start is the preferred one.
void AudioMidiSettingsComponent::selectType(const juce::String& type)
{
    if (type.isNotEmpty())
        for (int i = 0; i < typeBox.getNumItems(); ++i)
        {
            // Either name may contain the other, so "WASAPI" finds "Windows WASAPI" and the other
            // way round. The first entry that fits wins.
            const juce::String entry = typeBox.getItemText(i);
            if (entry.equalsIgnoreCase(type) || entry.containsIgnoreCase(type) || type.containsIgnoreCase(entry))
            {
                typeBox.setSelectedItemIndex(i, juce::dontSendNotification);
                break;
            }
        }
    typeChanged();
}

// Puts a choice into the controls without notifications. The type goes before device and exclusive
// mode, since selecting it refills the device box, clears its selection and decides whether the
// toggle is enabled.
void AudioMidiSettingsComponent::loadChoice(const AudioChoice& choice)
{
    sampleRateBox.setSelectedId(idOf(SAMPLE_RATES, choice.sampleRate, DEFAULT_RATE_ID), juce::dontSendNotification);
    bufferSizeBox.setSelectedId(idOf(BUFFER_SIZES, choice.bufferSize, DEFAULT_BUFFER_ID), juce::dontSendNotification);
    selectType(choice.deviceType);
    // A device that is not listed leaves the first one selected, as typeChanged set it. With equal
    // names the last one ends up selected.
    for (int i = 0; i < deviceBox.getNumItems(); ++i)
        if (deviceBox.getItemText(i) == choice.deviceName)
            deviceBox.setSelectedItemIndex(i, juce::dontSendNotification);
    if (exclusiveToggle.isEnabled())
        exclusiveToggle.setToggleState(choice.exclusive, juce::dontSendNotification);
    // Limited to the slider's range, so a stored 200 shows as 50. The silent setValue does not
    // call onValueChange, hence the label update after it.
    latencySlider.setValue(juce::jlimit(1, 50, choice.latencyMs), juce::dontSendNotification);
    updateLatencyLabel();
}

// Turns the saved inputs into checked rows. With auto-detect nothing is checked, and that is also
// how apply reads an empty list: as auto-detect.
void AudioMidiSettingsComponent::loadMidiChoice(const AppSettings& settings)
{
    midiModel.checked.clear();
    if (settings.autoDetectMidi)
        return;
    // By name first, so a device plugged back in at another place is found again; an entry
    // saved without a name keeps its place in the list.
    for (int i = 0; i < settings.midiInputIds.size(); ++i)
    {
        // The ids and names are parallel lists. If there are fewer names than ids, StringArray
        // returns an empty string for the missing ones, and the entry is then treated as one
        // without a name.
        const juce::String name = settings.midiInputNames[i];
        int row = -1;
        for (int r = 0; r < midiModel.devices.size() && name.isNotEmpty(); ++r)
            if (midiModel.devices.getReference(r).name == name)
            {
                row = r;
                break;
            }
        // Only for entries without a name. A named device that is not plugged in stays unchecked,
        // because its old place may now belong to another device. A negative id is dropped by the
        // test below.
        if (name.isEmpty() && settings.midiInputIds[i] < midiModel.devices.size())
            row = settings.midiInputIds[i];
        if (row >= 0)
            midiModel.checked.insert(row);
    }
    midiList.updateContent();
    midiList.repaint();
}

void AudioMidiSettingsComponent::updateLatencyLabel()
{
    latencyValue.setText(juce::String((int) latencySlider.getValue()) + " ms", juce::dontSendNotification);
}

// Reads the controls into a choice and changes nothing. Both the mark taken at opening and the
// choice in apply come from here, so the two can be compared field by field.
AudioChoice AudioMidiSettingsComponent::readAudioChoice() const
{
    AudioChoice choice;
    choice.sampleRate = valueOf(SAMPLE_RATES, sampleRateBox.getSelectedId(), DEFAULT_RATE_ID);
    choice.bufferSize = valueOf(BUFFER_SIZES, bufferSizeBox.getSelectedId(), DEFAULT_BUFFER_ID);
    choice.deviceName = deviceBox.getText();
    choice.deviceType = typeBox.getText();
    choice.exclusive = exclusiveToggle.isEnabled() && exclusiveToggle.getToggleState();
    choice.latencyMs = (int) latencySlider.getValue();
    return choice;
}

// ---------------------------------------------------------------------------------------------
// Buttons

void AudioMidiSettingsComponent::refreshMidiDevices()
{
    midiModel.devices = inputManager.listDevices();
    // The checks are row numbers of the old list and could point at other devices in the new one.
    // Applying after a refresh without checking anything therefore means auto-detect.
    midiModel.checked.clear();
    midiList.updateContent();
    midiList.repaint();
    inputManager.detectAndOpenAllMidiDevices();
    log("[Velmora] MIDI devices refreshed and connected");
}

void AudioMidiSettingsComponent::openMonitor()
{
    // The function given to show builds the window and receives the close action, which becomes
    // the monitor's own close request.
    monitorWindow.show([this](std::function<void()> close) {
        auto window = std::make_unique<MidiMonitorDialog>(inputManager);
        window->onCloseRequested = close;
        return window;
    });
}

// Runs in a fixed order: check the format, open the MIDI inputs, restart the audio, save, report.
// A rejected format returns before anything is touched. A failed restart does not undo the MIDI
// part, which is already open and is saved all the same.
void AudioMidiSettingsComponent::apply()
{
    const AudioChoice choice = readAudioChoice();
    juce::Array<int> midiIds;
    juce::StringArray midiNames;
    for (int row : midiModel.checked)
        if (row < midiModel.devices.size())
        {
            midiIds.add(row);
            midiNames.add(midiModel.devices.getReference(row).name);
        }

    // Silent audio starts again on Apply, changed or not (a JACK server back, a device plugged in).
    const bool audioChanged = choice != opened || !engine.isRunning();
    if (audioChanged && !engine.isFormatSupported(engine.findOutputDevice(choice.deviceName, choice.deviceType),
                                                  choice.sampleRate))
    {
        showMessage(juce::MessageBoxIconType::WarningIcon, text("unsupportedTitle"),
                    text("unsupportedText").replace("{device}", choice.deviceName).replace("{rate}", juce::String(choice.sampleRate)));
        return;
    }
    log("[Velmora] Apply clicked");
    log(juce::String("  Audio changed: ") + (audioChanged ? "YES" : "NO"));

    // No checked row means every input is left to auto-detection. Otherwise it is switched off
    // first, and the inputs are opened by name, since the ids are only places in this list.
    if (midiNames.isEmpty())
        inputManager.setAutoDetect(true);
    else
    {
        inputManager.setAutoDetect(false);
        inputManager.openDevicesByName(midiNames);
    }

    // The record to save: the MIDI choice always, the audio choice only once it plays.
    AppSettings record = settingsManager.loadSettings();
    // The record was just loaded from the file, so fields this dialog does not show, such as the
    // expression range, are written back unchanged.
    record.midiInputIds = midiIds;
    record.midiInputNames = midiNames;
    record.autoDetectMidi = midiNames.isEmpty();

    bool restarted = false;
    if (audioChanged)
    {
        // Taken before the attempt and from the engine, not from opened, which holds what the
        // controls showed and may differ from what was really set.
        const AudioChoice previous { engine.getSampleRate(),     engine.getBufferSize(),    engine.getOutputDeviceName(),
                                     engine.getDeviceType(),     engine.getExclusiveMode(), engine.getLatencyMs() };
        log("[Velmora] Restarting audio engine...");
        // The disabled state also tells retranslate which word the button should carry, so state
        // and text are changed together.
        applyButton.setEnabled(false);
        applyButton.setButtonText(text("restarting"));
        restarted = restartEngine(choice);
        if (!restarted)
            restartEngine(previous); // the configuration that played before plays again
        applyButton.setButtonText(text("apply"));
        applyButton.setEnabled(true);
    }
    // Unchanged audio or a successful restart writes the shown values. After a failed restart the
    // fields keep what was loaded from the file, so the next start does not try the choice that
    // failed.
    if (!audioChanged || restarted)
    {
        record.sampleRate = choice.sampleRate;
        record.bufferSize = choice.bufferSize;
        record.outputDevice = choice.deviceName;
        record.audioAPI = choice.deviceType;
        record.deviceId = engine.findOutputDevice(choice.deviceName, choice.deviceType);
        record.exclusiveMode = choice.exclusive;
        record.targetLatency = choice.latencyMs;
    }
    // Saved before the failure is reported, so the MIDI choice is kept even when the audio part
    // did not work.
    const bool saved = settingsManager.saveSettings(record);

    if (audioChanged && !restarted)
    {
        // The choices stay in the dialog for another try.
        showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"), text("applyFailed"));
        return;
    }
    if (!saved)
    {
        showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"), text("saveFailed"));
        return;
    }
    if (restarted)
    {
        // The new choice becomes the mark, so another Apply with the same controls does not
        // restart the engine again.
        opened = choice;
        if (onAudioRestarted)
        {
            log("[Velmora] Notifying parent of audio restart...");
            onAudioRestarted();
        }
    }
    else
        log("[Velmora] Audio unchanged - no restart needed");
    // Comes last because the owner may delete the dialog in answer to it; no member may be used
    // afterwards.
    if (onCloseRequested)
        onCloseRequested();
}

// ---------------------------------------------------------------------------------------------
// Painting and layout

void AudioMidiSettingsComponent::paint(juce::Graphics& g)
{
    g.fillAll(DIALOG);
    // Two warm panels behind the audio and MIDI groups.
    for (const auto* section : { &audioSection, &midiSection })
    {
        // The panels are measured from the labels and the list that resized has placed, so they
        // follow the layout without numbers of their own. Each starts 2 pixels below its heading
        // and ends 8 below its last control.
        const auto top = (float) section->getBottom() + 2.0f;
        const auto bottom = section == &audioSection ? (float) infoLabel.getBottom() + 8.0f
                                                      : (float) midiList.getBottom() + 8.0f;
        const juce::Rectangle<float> panel(12.0f, top, (float) getWidth() - 24.0f, bottom - top);
        g.setGradientFill(juce::ColourGradient(PANEL.brighter(0.08f), 0.0f, top, PANEL.darker(0.15f), 0.0f, bottom,
                                               false));
        g.fillRoundedRectangle(panel, 8.0f);
        g.setColour(WARM.withAlpha(0.35f));
        g.drawRoundedRectangle(panel, 8.0f, 1.0f);
    }
}

void AudioMidiSettingsComponent::resized()
{
    // Strips are cut from the top, then from the bottom, and the MIDI list gets what is left. At
    // the default 500 by 700 the area is 672 high; 370 go to the top and 86 to the bottom, which
    // leaves 216 for the list, or nine rows of 24.
    auto area = getLocalBounds().reduced(20, 14);
    title.setBounds(area.removeFromTop(32));
    area.removeFromTop(4);
    audioSection.setBounds(area.removeFromTop(24));
    area.removeFromTop(8);
    auto inner = [](juce::Rectangle<int> r) { return r.reduced(10, 0); };
    // Takes area by reference, so each call moves on by 36 pixels: 28 for the line and 8 for the
    // gap. The calls below thus set the order on screen.
    const auto row = [&](juce::Label& label, juce::Component& control) {
        auto line = inner(area.removeFromTop(28));
        label.setBounds(line.removeFromLeft(130));
        control.setBounds(line);
        area.removeFromTop(8);
    };
    row(typeLabel, typeBox);
    row(deviceLabel, deviceBox);
    row(sampleRateLabel, sampleRateBox);
    row(bufferSizeLabel, bufferSizeBox);
    exclusiveToggle.setBounds(inner(area.removeFromTop(26)));
    area.removeFromTop(6);
    {
        auto line = inner(area.removeFromTop(28));
        latencyLabel.setBounds(line.removeFromLeft(130));
        latencyValue.setBounds(line.removeFromRight(60));
        latencySlider.setBounds(line);
    }
    area.removeFromTop(4);
    infoLabel.setBounds(inner(area.removeFromTop(40)));
    // The audio panel reaches 8 pixels into this gap, so 14 remain before the MIDI heading.
    area.removeFromTop(22);
    midiSection.setBounds(area.removeFromTop(24));
    area.removeFromTop(8);

    auto buttons = area.removeFromBottom(34);
    area.removeFromBottom(10);
    auto tools = area.removeFromBottom(30);
    area.removeFromBottom(12);
    midiList.setBounds(inner(area));
    tools = inner(tools);
    // Half the width less 4 on this side, and the gap of 8 below, make both buttons equal: 216
    // each at the default width of 500.
    refreshButton.setBounds(tools.removeFromLeft(tools.getWidth() / 2 - 4));
    tools.removeFromLeft(8);
    monitorButton.setBounds(tools);
    cancelButton.setBounds(buttons.removeFromRight(110));
    buttons.removeFromRight(10);
    applyButton.setBounds(buttons.removeFromRight(110));
}

void AudioMidiSettingsComponent::retranslate()
{
    const std::pair<juce::Label*, const char*> labels[] = {
        { &title, "title" },           { &audioSection, "audio" },       { &sampleRateLabel, "sampleRate" },
        { &bufferSizeLabel, "bufferSize" }, { &deviceLabel, "device" },  { &typeLabel, "api" },
        { &latencyLabel, "latency" },  { &midiSection, "midiInputs" },
    };
    for (auto [label, id] : labels)
        label->setText(text(id), juce::dontSendNotification);
    // The box shows its choice in the new words too (read before: the old words no longer match).
    const int bufferChoice = bufferSizeBox.getSelectedId();
    for (size_t i = 0; i < std::size(BUFFER_SIZES); ++i)
        bufferSizeBox.changeItemText((int) i + 1, juce::String(BUFFER_SIZES[i]) + " " + text("samples"));
    bufferSizeBox.setSelectedId(bufferChoice, juce::dontSendNotification);
    exclusiveToggle.setButtonText(text("exclusive"));
    // The hint depends on the drivers present: without WASAPI it says so, with WASAPI but no ASIO
    // it names that, and with both it stays empty.
    const juce::String types = engine.getDeviceTypes().joinIntoString(" ");
    infoLabel.setText(!types.containsIgnoreCase("WASAPI") ? text("infoNoWasapi")
                      : !types.containsIgnoreCase("ASIO") ? text("infoNoAsio")
                                                          : juce::String(),
                      juce::dontSendNotification);
    refreshButton.setButtonText(text("refresh"));
    monitorButton.setButtonText(text("monitor"));
    applyButton.setButtonText(text(applyButton.isEnabled() ? "apply" : "restarting"));
    cancelButton.setButtonText(Texts::get("messages", "cancelButton"));
    midiList.repaint();
    // During construction the component has no parent yet, so this finds nothing; the window takes
    // its first title from its own constructor.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName(text("title"));
}

// ---------------------------------------------------------------------------------------------
// Window

AudioMidiSettingsDialog::AudioMidiSettingsDialog(VelmoraAudioEngine& facade, MidiInputManager& inputs)
    : juce::DocumentWindow(text("title"), DIALOG, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    // The raw pointer is only for access: setContentOwned hands the component to the window, which
    // deletes it. It is valid for as long as the content stays in place.
    settings = new AudioMidiSettingsComponent(facade, inputs);
    setContentOwned(settings, true);
    centreWithSize(AudioMidiSettingsComponent::defaultWidth, AudioMidiSettingsComponent::defaultHeight);
}

void AudioMidiSettingsDialog::closeButtonPressed()
{
    // Without an owner's handler the window is only hidden and keeps its controls as they were.
    if (onCloseRequested)
        onCloseRequested();
    else
        setVisible(false);
}
