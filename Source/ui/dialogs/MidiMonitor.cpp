/*
 * Shows incoming MIDI messages as lines of text, with a device filter, a pause and a clear button.
 * Messages arrive on MIDI threads and are only copied into a bounded queue under a lock. A timer
 * on the message thread empties that queue, filters and formats what it took, and appends it to
 * the view in one go. Everything but the queue belongs to the message thread. The component
 * observes the manager from its constructor to its destructor, so the manager must outlive it.
 */
#include "MidiMonitor.h"

#include "MidiMonitorText.h"

#include "midi/MidiInputManager.h"

namespace
{
const juce::Colour VIEW_BACKGROUND(0xff101010), WINDOW_BACKGROUND(0xff1a1a1a), TEXT(0xfff0e6d2),
    LINE_TEXT(0xffd8f0c8);
const Texts::Section words { "midi_monitor" };
} // namespace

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

    // Id 1 is kept for "all devices", and timerCallback and retranslate rely on that; the open
    // devices get ids from 2 on.
    deviceFilter.addItem(words("allDevices"), 1);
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

    // Room for a full queue is made beforehand, so push_back on a MIDI thread never has to grow
    // the vector.
    pending.reserve((size_t) maxPending);
    // MIDI threads: a copy into the queue and nothing else.
    inputManager.onMonitorMessage = [this](const juce::String& deviceName, const juce::MidiMessage& message) {
        const juce::ScopedLock scoped(pendingLock);
        // Once the queue is full, further messages are dropped until the next tick empties it.
        if ((int) pending.size() < maxPending)
            pending.push_back({ deviceName, message });
    };
    retranslate();
    status.setText(words("waiting"), juce::dontSendNotification);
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
    // The memory is reserved before the lock is taken: the swap gives this empty vector to the
    // queue and the filled one to us, so MIDI threads wait only briefly. The queue is emptied
    // while paused too; otherwise old messages would show up on resuming.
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

    // An empty filter stands for all devices. Filtering is by name and only for new messages;
    // lines already in the view stay.
    const juce::String filter = deviceFilter.getSelectedId() == 1 ? juce::String() : deviceFilter.getText();
    // Read once per tick, so every line of a batch carries the same time, that of the display
    // rather than of the arrival.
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
    // If a batch of 30 would take the count past the limit, the older lines go and the view holds
    // just those 30.
    if (lineCount > maxLines)
    {
        // The view starts again and counts what it shows now.
        view.clear();
        lineCount = added;
    }
    // A click in the view can move the caret even though it is read-only, so it is put back at the
    // end before the text is inserted.
    view.moveCaretToEnd();
    view.insertTextAtCaret(text);
    status.setText(juce::String(lineCount) + " " + words("messages"), juce::dontSendNotification);
}

void MidiMonitorComponent::retranslate()
{
    deviceLabel.setText(words("device"), juce::dontSendNotification);
    // Read before the item's text changes: the combo box reports an id only while its shown text
    // matches the item, so afterwards it could return 0. Selecting the id again refreshes the
    // shown text.
    const int chosen = deviceFilter.getSelectedId();
    deviceFilter.changeItemText(1, words("allDevices"));
    deviceFilter.setSelectedId(chosen, juce::dontSendNotification);
    pauseButton.setButtonText(words("pause"));
    clearButton.setButtonText(words("clear"));
    status.setText(lineCount > 0 ? juce::String(lineCount) + " " + words("messages") : words("waiting"),
                   juce::dontSendNotification);
    // There is no window yet when the constructor calls this; the dialog sets its own first title.
    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName(words("title"));
}

void MidiMonitorComponent::clear()
{
    view.clear();
    lineCount = 0;
    status.setText(words("cleared"), juce::dontSendNotification);
}

void MidiMonitorComponent::paint(juce::Graphics& g)
{
    g.fillAll(WINDOW_BACKGROUND);
}

void MidiMonitorComponent::resized()
{
    auto area = getLocalBounds().reduced(10);
    auto top = area.removeFromTop(26);
    // Fixed widths are cut from both ends and the filter takes the rest: at a width of 420 it gets
    // 400 - 60 - 70 - 6 - 70 - 10 = 184.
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
    : juce::DocumentWindow(words("title"), WINDOW_BACKGROUND, juce::DocumentWindow::closeButton)
{
    setUsingNativeTitleBar(true);
    // The window owns the component through setContentOwned and deletes it; monitor is just a
    // pointer to it. The constructor does not show the window, which is left to the caller.
    monitor = new MidiMonitorComponent(manager);
    setContentOwned(monitor, true);
    setResizable(true, false);
    setResizeLimits(420, 260, 10000, 10000);
    centreWithSize(MidiMonitorComponent::defaultWidth, MidiMonitorComponent::defaultHeight);
}

void MidiMonitorDialog::closeButtonPressed()
{
    // Without a callback the window is only hidden: the component lives on, and its timer and
    // observer keep running.
    if (onCloseRequested)
        onCloseRequested();
    else
        setVisible(false);
}
