#include "MidiMonitor.h"

#include "midi/MidiInputManager.h"

namespace
{
const juce::Colour VIEW_BACKGROUND(0xff101010), WINDOW_BACKGROUND(0xff1a1a1a), TEXT(0xfff0e6d2),
    LINE_TEXT(0xffd8f0c8);
const char* const ALL_DEVICES = "All devices";
constexpr int DEVICE_COLUMN = 20;
constexpr size_t MAX_RAW_BYTES = 8;

juce::String padLeft(int value, int width)
{
    return juce::String(value).paddedLeft(' ', width);
}

int dataByte(const uint8_t* data, size_t size, size_t index)
{
    return index < size ? (data[index] & 0x7f) : 0;
}

juce::String raw(const uint8_t* data, size_t size)
{
    juce::String text("Raw:");
    for (size_t i = 0; i < std::min(size, MAX_RAW_BYTES); ++i)
        text << " " << juce::String::toHexString((int) data[i]).paddedLeft('0', 2).toUpperCase();
    return text;
}

bool hasChannel(const uint8_t* data, size_t size)
{
    return size > 0 && data[0] >= 0x80 && data[0] < 0xf0;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Lines

juce::String MidiMonitorText::noteName(int note)
{
    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    note = juce::jlimit(0, 127, note);
    return juce::String(names[note % 12]) + juce::String(note / 12 - 1);
}

juce::String MidiMonitorText::describe(const uint8_t* data, size_t size)
{
    if (size == 0)
        return raw(data, size);
    const int status = data[0];
    if (status == 0xf0)
        return "SysEx (" + juce::String((juce::int64) size) + " bytes)";
    if (!hasChannel(data, size))
        return raw(data, size);
    // A channel message cut short says what arrived rather than guessing the rest.
    const size_t expected = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 2 : 3;
    if (size < expected)
        return raw(data, size);
    const int first = dataByte(data, size, 1), second = dataByte(data, size, 2);
    switch (status & 0xf0)
    {
        case 0x90:
            if (second > 0)
                return "Note On  " + padLeft(first, 3) + " (" + noteName(first) + ")  vel " + juce::String(second);
            [[fallthrough]];
        case 0x80:
            return "Note Off " + padLeft(first, 3) + " (" + noteName(first) + ")";
        case 0xa0:
            return "Aftertouch note " + juce::String(first) + " = " + juce::String(second);
        case 0xb0:
            return "CC " + padLeft(first, 3) + " = " + juce::String(second);
        case 0xc0:
            return "Program Change " + juce::String(first);
        case 0xd0:
            return "Channel Pressure " + juce::String(first);
        default: // 0xe0
            return "Pitch Bend " + juce::String(first | (second << 7));
    }
}

juce::String MidiMonitorText::line(const juce::String& time, const juce::String& deviceName, const uint8_t* data,
                                   size_t size)
{
    juce::String text = time + " | ";
    if (deviceName.isNotEmpty())
        text << deviceName.substring(0, DEVICE_COLUMN).paddedRight(' ', DEVICE_COLUMN) << " | ";
    if (hasChannel(data, size))
        text << "Ch " << padLeft((data[0] & 0x0f) + 1, 2) << " | ";
    else
        text << "      | ";
    return text + describe(data, size);
}

// ---------------------------------------------------------------------------------------------
// Component

MidiMonitorComponent::MidiMonitorComponent(MidiInputManager& manager) : inputManager(manager)
{
    for (auto* label : { &deviceLabel, &status })
    {
        label->setColour(juce::Label::textColourId, TEXT);
        addAndMakeVisible(*label);
    }
    status.setFont(juce::Font(11.0f));

    deviceFilter.addItem(ALL_DEVICES, 1);
    int id = 2;
    for (const auto& name : inputManager.getOpenDeviceNames())
        deviceFilter.addItem(name, id++);
    deviceFilter.setSelectedId(1, juce::dontSendNotification);
    addAndMakeVisible(deviceFilter);

    pauseButton.setClickingTogglesState(true);
    pauseButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(0xffff8000));
    addAndMakeVisible(pauseButton);
    clearButton.onClick = [this] { clear(); };
    addAndMakeVisible(clearButton);

    view.setMultiLine(true);
    view.setReadOnly(true);
    view.setScrollbarsShown(true);
    view.setCaretVisible(false);
    view.setFont(juce::Font(juce::Font::getDefaultMonospacedFontName(), 13.0f, juce::Font::plain));
    view.setColour(juce::TextEditor::backgroundColourId, VIEW_BACKGROUND);
    view.setColour(juce::TextEditor::textColourId, LINE_TEXT);
    view.setColour(juce::TextEditor::outlineColourId, juce::Colour(0xff404040));
    addAndMakeVisible(view);

    pending.reserve((size_t) maxPending);
    // MIDI threads: a copy into the queue and nothing else.
    inputManager.onMonitorMessage = [this](const juce::String& deviceName, const juce::MidiMessage& message) {
        const juce::ScopedLock scoped(pendingLock);
        if ((int) pending.size() < maxPending)
            pending.push_back({ deviceName, message });
    };
    setSize(defaultWidth, defaultHeight);
    startTimer(tickMs);
}

MidiMonitorComponent::~MidiMonitorComponent()
{
    // Under the observer's lock: once this returns no MIDI thread is inside the observer.
    inputManager.onMonitorMessage = nullptr;
    stopTimer();
}

void MidiMonitorComponent::timerCallback()
{
    std::vector<Entry> taken;
    taken.reserve((size_t) maxPending);
    {
        const juce::ScopedLock scoped(pendingLock);
        taken.swap(pending);
        pending.reserve((size_t) maxPending);
    }
    // What arrives while paused is never shown.
    if (taken.empty() || pauseButton.getToggleState())
        return;

    const juce::String filter = deviceFilter.getSelectedId() == 1 ? juce::String() : deviceFilter.getText();
    const juce::String time = currentTime();
    juce::String text;
    int added = 0;
    for (const auto& entry : taken)
    {
        if (filter.isNotEmpty() && entry.deviceName != filter)
            continue;
        text << MidiMonitorText::line(time, entry.deviceName, entry.message.getRawData(),
                                      (size_t) entry.message.getRawDataSize())
             << "\r\n";
        ++added;
    }
    if (added == 0)
        return;
    lineCount += added;
    if (lineCount > maxLines)
    {
        // The view starts again and counts what it shows now.
        view.clear();
        lineCount = added;
    }
    view.moveCaretToEnd();
    view.insertTextAtCaret(text);
    status.setText(juce::String(lineCount) + " message(s)", juce::dontSendNotification);
}

void MidiMonitorComponent::clear()
{
    view.clear();
    lineCount = 0;
    status.setText("Cleared", juce::dontSendNotification);
}

void MidiMonitorComponent::paint(juce::Graphics& g)
{
    g.fillAll(WINDOW_BACKGROUND);
}

void MidiMonitorComponent::resized()
{
    auto area = getLocalBounds().reduced(10);
    auto top = area.removeFromTop(26);
    deviceLabel.setBounds(top.removeFromLeft(60));
    clearButton.setBounds(top.removeFromRight(70));
    top.removeFromRight(6);
    pauseButton.setBounds(top.removeFromRight(70));
    top.removeFromRight(10);
    deviceFilter.setBounds(top);
    area.removeFromTop(8);
    status.setBounds(area.removeFromBottom(20));
    area.removeFromBottom(4);
    view.setBounds(area);
}

// ---------------------------------------------------------------------------------------------
// Window

MidiMonitorDialog::MidiMonitorDialog(MidiInputManager& manager)
    : juce::DocumentWindow("MIDI Monitor (debug)", WINDOW_BACKGROUND, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    monitor = new MidiMonitorComponent(manager);
    setContentOwned(monitor, true);
    setResizable(true, false);
    setResizeLimits(420, 260, 10000, 10000);
    centreWithSize(MidiMonitorComponent::defaultWidth, MidiMonitorComponent::defaultHeight);
}

void MidiMonitorDialog::closeButtonPressed()
{
    if (onCloseRequested)
        onCloseRequested();
    else
        setVisible(false);
}
