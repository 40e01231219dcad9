/*
 * Joins the playing manuals and the two preset keyboards to the console state, the MIDI inputs and
 * the preset files. Played keys go from the KeyStates to the note handlers, while MIDI notes and
 * programs for presets pass through the inbox and come back by handlePresetNote() and
 * handlePresetProgram(). Presets, drawbar pages and snapshots are turned into changes by
 * ConsoleRecords and applied to the state with their origin. File work runs through asynchronous
 * questions whose callbacks check a weak reference first. Routing edits and channel detection do
 * nothing until connectMidi() has run.
 */
#include "ConsoleKeyboards.h"

#include "ConsoleLayout.h"
#include "ManualConfig.h"
#include "UserFiles.h"
#include "VelmoraAudioEngine.h"
#include "console/ConsoleRecords.h"
#include "console/ControlInbox.h"
#include "i18n/Texts.h"
#include "midi/MidiInputManager.h"

namespace
{
const juce::Colour BUTTON_GREY(0xff404040);
const juce::Colour SAVE_ORANGE(0xffff8000);
// Indexed by manual number: 0 upper, 1 lower, 2 pedal, the same numbering as the routing array.
const char* const MANUAL_KEYS[] = { "manual.upper", "manual.lower", "manual.pedal" };
// The presets' and keyboards' texts ("text" names the files' contents here).
const Texts::Section words { "presets" };

juce::File documentsFolder() { return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory); }
} // namespace

ConsoleKeyboards::ConsoleKeyboards(ConsoleState& consoleState, KeyStates& keys, VelmoraAudioEngine& engine)
    : state(consoleState), keyStates(keys), upperKeyboard(keys.upper, 0), lowerKeyboard(keys.lower, 1),
      pedalKeyboard(keys.pedal), upperNoteHandler(engine, 0), lowerNoteHandler(engine, 1), pedalNoteHandler(engine, 2),
      upperPresetKeyboard(ManualType::Upper, &programLibrary), lowerPresetKeyboard(ManualType::Lower, &programLibrary)
{
    // A page recalled before anything was stored in it therefore sets each of its drawbars to 8.
    for (auto& pages : drawbarPages)
        for (auto& page : pages)
            page.fill(8);
    // One file serves both manuals and is read once for each; when none is found, the library is
    // left as it was constructed.
    if (const juce::File programs = ProgramLibrary::findProgramFile(); programs != juce::File())
    {
        programLibrary.readFile(programs, ManualType::Upper);
        programLibrary.readFile(programs, ManualType::Lower);
    }

    // The chooser is a member because launchAsync() returns at once and the object has to live
    // until the answer comes. A new request replaces the earlier chooser. On cancel the result is
    // an empty File, which the callers test for.
    chooseFile = [this](const FileRequest& request, std::function<void(juce::File)> done) {
        activeChooser = std::make_unique<juce::FileChooser>(request.title, request.start, request.pattern);
        // The overwrite question comes later, once the extension is settled.
        const int flags = (request.saving ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode)
                          | juce::FileBrowserComponent::canSelectFiles;
        activeChooser->launchAsync(flags, [done](const juce::FileChooser& chooser) { done(chooser.getResult()); });
    };
    // The box returns at once and answers later: 1 is the first button, and anything else, such as
    // Cancel, counts as no.
    askToReplacePresets = [](const juce::String& bankName, int held, std::function<void(bool)> done) {
        juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, words("importTitle"),
                                           words("replaceHeld").replace("{bank}", bankName).replace("{count}", juce::String(held)),
                                           words("replace"), Texts::get("messages", "cancelButton"), nullptr,
                                           juce::ModalCallbackFunction::create([done](int result) { done(result == 1); }));
    };
    askToReplace = [](const juce::File& file, std::function<void(bool)> done) {
        juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, words("replaceFileTitle"),
                                           words("fileExists") + "\n" + file.getFullPathName() + "\n\n"
                                               + words("replaceQuestion"),
                                           words("replace"), Texts::get("messages", "cancelButton"), nullptr,
                                           juce::ModalCallbackFunction::create([done](int result) { done(result == 1); }));
    };
    // The callback runs only for the create button; cancelling ends without a call, so callers
    // must not wait for one.
    askBankName = [](std::function<void(juce::String)> done) {
        auto* window = new juce::AlertWindow(words("newBankTitle"), words("newBankText"), juce::MessageBoxIconType::NoIcon);
        window->addTextEditor("bankName", words("newBankDefault"), words("bankName"));
        window->addButton(words("create"), 1, juce::KeyPress(juce::KeyPress::returnKey));
        window->addButton(Texts::get("messages", "cancelButton"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
        // The last argument makes the window delete itself once the callback has returned, so the
        // raw pointer is still valid inside it and must not be deleted there.
        window->enterModalState(true, juce::ModalCallbackFunction::create([window, done](int result) {
                                    if (result == 1)
                                        done(window->getTextEditorContents("bankName"));
                                }),
                                true);
    };

    // The handlers are members registered by address, so the destructor has to take them off
    // again.
    keyStates.upper.addListener(&upperNoteHandler);
    keyStates.lower.addListener(&lowerNoteHandler);
    keyStates.pedal.addListener(&pedalNoteHandler);

    saveButton.setClickingTogglesState(true);
    saveButton.setColour(juce::TextButton::buttonColourId, BUTTON_GREY);
    saveButton.setColour(juce::TextButton::buttonOnColourId, SAVE_ORANGE);
    saveButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    saveButton.setColour(juce::TextButton::textColourOnId, juce::Colours::white);
    // The click has already flipped the button, so its toggle state is what the player asked for.
    saveButton.onClick = [this] { setSaveMode(saveButton.getToggleState()); };
    bankSelector.setColour(juce::ComboBox::backgroundColourId, BUTTON_GREY);
    bankSelector.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    bankSelector.setColour(juce::ComboBox::outlineColourId, juce::Colour(0xff606060));
    bankSelector.onChange = [this] { selectBank(bankSelector.getSelectedId()); };
    presetOptionsButton.setColour(juce::TextButton::buttonColourId, BUTTON_GREY);
    presetOptionsButton.setColour(juce::TextButton::textColourOffId, juce::Colours::white);
    presetOptionsButton.onClick = [this] { showPresetOptionsMenu(); };

    // The preset keyboards reach the state and the message boxes through these callbacks. Most
    // pass the manual along, so the same lambdas serve both keyboards.
    for (PresetKeyboard* keys : { &upperPresetKeyboard, &lowerPresetKeyboard })
    {
        keys->getCurrentState = [this](ManualType m) { return captureState(m); };
        keys->onApplyPreset = [this](ManualType m, const PresetData& p) { applyPreset(m, p); };
        keys->onCancel = [this](ManualType m) { cancelPreset(m); };
        keys->onStoreDrawbarPage = [this](ManualType m, int page) { storeDrawbarPage(m, page); };
        keys->onRecallDrawbarPage = [this](ManualType m, int page) { recallDrawbarPage(m, page); };
        keys->onSaveModeFinished = [this, keys] { saveModeFinished(*keys); };
        keys->showMessage = [this](juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text) {
            showMessage(icon, title, text);
        };
    }
    retranslate();

    // One accessor is enough for the three manuals, since its read and commit take the manual's
    // number.
    const auto access = routingAccess();
    const auto detect = [this](int manual) { detectChannel(manual); };
    for (CustomMidiKeyboard* keyboard : { &upperKeyboard, &lowerKeyboard })
    {
        keyboard->routing = access;
        keyboard->onDetectChannel = detect;
    }
    pedalKeyboard.routing = access;
    pedalKeyboard.onDetectChannel = detect;
}

// The weak references are cleared first, so a dialog answered from now on finds no object. Then
// the MIDI callbacks go and the routing is saved, and last the note handlers are taken off the key
// states before they are destroyed.
ConsoleKeyboards::~ConsoleKeyboards()
{
    masterReference.clear();
    disconnectMidi();
    keyStates.upper.removeListener(&upperNoteHandler);
    keyStates.lower.removeListener(&lowerNoteHandler);
    keyStates.pedal.removeListener(&pedalNoteHandler);
}

// The parent shows these components without owning them; they stay members here. The same holds
// for the two methods below.
void ConsoleKeyboards::addManualsTo(juce::Component& parent)
{
    parent.addAndMakeVisible(upperKeyboard);
    parent.addAndMakeVisible(lowerKeyboard);
    parent.addAndMakeVisible(pedalKeyboard);
}

void ConsoleKeyboards::addPresetStripTo(juce::Component& parent)
{
    parent.addAndMakeVisible(saveButton);
    parent.addAndMakeVisible(bankSelector);
    parent.addAndMakeVisible(presetOptionsButton);
}

void ConsoleKeyboards::addPresetKeyboardsTo(juce::Component& parent)
{
    parent.addAndMakeVisible(upperPresetKeyboard);
    parent.addAndMakeVisible(lowerPresetKeyboard);
}

void ConsoleKeyboards::layOut()
{
    upperKeyboard.setBounds(ConsoleLayout::upperKeyboard());
    lowerKeyboard.setBounds(ConsoleLayout::lowerKeyboard());
    pedalKeyboard.setBounds(ConsoleLayout::pedalKeyboard());
    saveButton.setBounds(ConsoleLayout::saveButton());
    bankSelector.setBounds(ConsoleLayout::bankSelector());
    presetOptionsButton.setBounds(ConsoleLayout::presetOptionsButton());
    upperPresetKeyboard.setBounds(ConsoleLayout::upperPresetKeyboard());
    lowerPresetKeyboard.setBounds(ConsoleLayout::lowerPresetKeyboard());
}

// ---------------------------------------------------------------------------------------------
// MIDI and routing

void ConsoleKeyboards::connectMidi(MidiInputManager& inputs,
                                   std::array<ManualMidiRouting, ManualMidiRouting::numManuals>& routing,
                                   const std::shared_ptr<ControlInbox>& inbox)
{
    // Kept as plain pointers: the input manager has to live until disconnectMidi(), and the
    // routing array for as long as a routing menu may read it.
    midiInputs = &inputs;
    manualRouting = &routing;
    const auto saved = ManualConfig::load(); // read before taking the lock MIDI threads wait on
    {
        const juce::ScopedLock locked(inputs.getRoutingLock());
        routing = saved;
    }
    // MIDI threads: into the inbox, which the console empties on the message thread.
    const std::weak_ptr<ControlInbox> weakInbox = inbox;
    // A weak pointer, so the callbacks don't keep the inbox alive; a note that arrives after it
    // has gone is dropped.
    inputs.onNoteOnReceived = [weakInbox](int channel0, int note, int velocity) {
        if (auto target = weakInbox.lock())
            target->postPresetNote(channel0, note, velocity);
    };
    inputs.onProgramChangeForPresets = [weakInbox](int channel0, int program) {
        if (auto target = weakInbox.lock())
            target->postPresetProgram(channel0, program);
    };
}

// Both preset keyboards are offered the note with its channel; nothing is filtered here.
void ConsoleKeyboards::handlePresetNote(int channel0, int note, int velocity)
{
    upperPresetKeyboard.handleMidiNote(channel0, note, velocity);
    lowerPresetKeyboard.handleMidiNote(channel0, note, velocity);
}

void ConsoleKeyboards::handlePresetProgram(int channel0, int program)
{
    upperPresetKeyboard.handleProgramChange(channel0, program);
    lowerPresetKeyboard.handleProgramChange(channel0, program);
}

// Takes off the callbacks set by connectMidi() and detectChannel() and saves the routing. The
// pointer is cleared at the end, so a second call, such as the destructor's after an explicit one,
// returns at once and does not write the file again.
void ConsoleKeyboards::disconnectMidi()
{
    if (midiInputs == nullptr)
        return;
    midiInputs->onNoteOnReceived = nullptr;
    midiInputs->onProgramChangeForPresets = nullptr;
    midiInputs->onChannelDetected = nullptr;
    midiInputs->onChannelDetectTimeout = nullptr;
    if (manualRouting != nullptr)
        ManualConfig::save(*manualRouting);
    midiInputs = nullptr;
}

// The returned functions hold a weak reference, so a menu that outlives this object can still call
// them: reading then gives the manual's default and committing does nothing.
KeyboardRoutingMenu::Access ConsoleKeyboards::routingAccess()
{
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    KeyboardRoutingMenu::Access access;
    access.read = [weakThis](int manual) {
        auto* self = weakThis.get();
        if (self == nullptr || self->manualRouting == nullptr)
            return ManualMidiRouting::defaultFor(manual);
        // Reading clamps the number, so 5 reads the pedal at index 2, whereas commitRouting()
        // refuses a number out of range instead of changing another manual.
        return (*self->manualRouting)[(size_t) juce::jlimit(0, 2, manual)];
    };
    access.commit = [weakThis](int manual, const ManualMidiRouting& r) {
        if (auto* self = weakThis.get())
            self->commitRouting(manual, r);
    };
    // The devices are listed anew on each call, so one plugged in since the last call appears.
    access.deviceNames = [] {
        juce::StringArray names;
        for (const auto& device : juce::MidiInput::getAvailableDevices())
            names.add(device.name);
        return names;
    };
    return access;
}

// The one place where routing edits are stored, from the menu and from channel detection alike. It
// needs connectMidi() to have run, and it stores the sanitised form of what it is given.
void ConsoleKeyboards::commitRouting(int manual, const ManualMidiRouting& routing)
{
    if (manualRouting == nullptr || midiInputs == nullptr || manual < 0 || manual > 2)
        return;
    {
        // The lock covers just the change in memory. The file is written after it is released, so
        // MIDI threads don't wait for the disk.
        const juce::ScopedLock locked(midiInputs->getRoutingLock());
        (*manualRouting)[(size_t) manual] = ManualConfig::sanitised(routing);
    }
    ManualConfig::save(*manualRouting);
}

// Sets up what happens on a hit and on a timeout, arms the detection and tells the player. There
// is one pair of callbacks, so a request for another manual replaces the earlier one.
void ConsoleKeyboards::detectChannel(int manual)
{
    if (midiInputs == nullptr || manualRouting == nullptr || manual < 0 || manual > 2)
        return;
    const juce::String name = words(MANUAL_KEYS[manual]);
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    midiInputs->onChannelDetected = [weakThis, manual, name](const juce::String& device, int channel) {
        auto* self = weakThis.get();
        if (self == nullptr || self->manualRouting == nullptr)
            return;
        // Starts from a copy of the current routing, so the fields other than channel and device
        // are kept.
        ManualMidiRouting r = (*self->manualRouting)[(size_t) manual];
        r.midiChannel = channel;
        r.midiDevice = device;
        self->commitRouting(manual, r);
        self->showMessage(juce::MessageBoxIconType::InfoIcon, words("detectedTitle"),
                          words("detectedText").replace("{manual}", name).replace("{device}", device)
                              .replace("{channel}", juce::String(channel)));
    };
    midiInputs->onChannelDetectTimeout = [weakThis, name] {
        if (auto* self = weakThis.get())
            self->showMessage(juce::MessageBoxIconType::WarningIcon, words("timeoutTitle"),
                              words("timeoutText").replace("{manual}", name));
    };
    // Armed after both callbacks are in place, so a note played at once already finds them.
    midiInputs->armChannelDetect();
    showMessage(juce::MessageBoxIconType::InfoIcon, words("detectTitle"), words("detectText").replace("{manual}", name));
}

// ---------------------------------------------------------------------------------------------
// Presets

void ConsoleKeyboards::setSaveMode(bool armed)
{
    // Set without notification, since this also runs from the button's own click and when a preset
    // keyboard finishes saving. The button and both keyboards must agree on the mode.
    saveButton.setToggleState(armed, juce::dontSendNotification);
    upperPresetKeyboard.setSaveArmed(armed);
    lowerPresetKeyboard.setSaveArmed(armed);
}

// Whichever keyboard finished, both are disarmed: one press of the button allows one save, on
// either manual.
void ConsoleKeyboards::saveModeFinished(PresetKeyboard&) { setSaveMode(false); }

void ConsoleKeyboards::retranslate()
{
    saveButton.setButtonText(words("set"));
    rebuildBankSelector();
}

// Rebuilds the list in the current language and keeps the selection, which must be read before
// clear() loses it. The names come from the upper keyboard alone, so both keyboards need the same
// banks in the same order; showNewBankDialog() adds to both for that reason.
void ConsoleKeyboards::rebuildBankSelector()
{
    const int previous = bankSelector.getSelectedId();
    bankSelector.clear(juce::dontSendNotification);
    const juce::StringArray names = upperPresetKeyboard.getBankNames();
    // Ids are the bank index plus one, since ComboBox reserves 0: the third bank, index 2, has id
    // 3. The limit keeps them within 1 to 99, the range selectBank() takes for banks, so the
    // action ids must lie outside it.
    for (int i = 0; i < names.size() && i < 99; ++i)
        bankSelector.addItem(i == 0 ? words("bankA") : i == 1 ? words("bankB") : names[i], i + 1);
    bankSelector.addSeparator();
    bankSelector.addItem(words("exportBank"), exportBankId);
    bankSelector.addItem(words("importBank"), importBankId);
    bankSelector.addSeparator();
    bankSelector.addItem(words("newBank"), newBankId);
    // On the first run nothing was selected, so previous is 0 and the first bank is chosen. No
    // notification is sent, or a mere relabelling would run selectBank().
    bankSelector.setSelectedId(previous >= 1 && previous <= names.size() ? previous : 1, juce::dontSendNotification);
}

// The selector mixes banks and actions. Ids 1 to 99 choose a bank on both manuals, where setBank()
// counts from 0, so id 3 becomes bank 2; the other known ids start an action and leave
// currentBankId alone.
void ConsoleKeyboards::selectBank(int id)
{
    if (id >= 1 && id <= 99)
    {
        currentBankId = id;
        upperPresetKeyboard.setBank(id - 1);
        lowerPresetKeyboard.setBank(id - 1);
        return;
    }
    if (id == newBankId)
        showNewBankDialog();
    else if (id == exportBankId)
        exportCurrentBank();
    else if (id == importBankId)
        importBankToCurrentSlot();
    // Without this the box would go on showing the action's name, and choosing the same action
    // again would be no change. rebuildBankSelector() also relies on finding a real bank selected
    // here.
    bankSelector.setSelectedId(currentBankId, juce::dontSendNotification);
}

PresetData ConsoleKeyboards::captureState(ManualType manual) const
{
    return ConsoleRecords::capturePreset(state, manual);
}

void ConsoleKeyboards::applyPreset(ManualType manual, const PresetData& p)
{
    state.apply(ConsoleRecords::presetChanges(manual, p), Origin::preset);
}

// Cancelling applies the drawbars of a default PresetData and nothing else of it, so the manual's
// other settings stay as they are.
void ConsoleKeyboards::cancelPreset(ManualType manual)
{
    state.apply(ConsoleRecords::drawbarChanges(manual, PresetData().drawbars), Origin::preset);
}

// Pages exist for the upper and lower manuals; a pedal request is ignored, because the manual is
// used as the array index. The page is clamped to 0 or 1, so 2 means the second page.
void ConsoleKeyboards::storeDrawbarPage(ManualType manual, int page)
{
    if (manual == ManualType::Pedal)
        return;
    drawbarPages[(size_t) manual][(size_t) juce::jlimit(0, 1, page)] = captureState(manual).drawbars;
}

// Applies the stored drawbars alone, with the same pedal and page rules as storeDrawbarPage().
void ConsoleKeyboards::recallDrawbarPage(ManualType manual, int page)
{
    if (manual == ManualType::Pedal)
        return;
    state.apply(ConsoleRecords::drawbarChanges(manual, drawbarPages[(size_t) manual][(size_t) juce::jlimit(0, 1, page)]),
                Origin::preset);
}

// Writes at once when nothing stands at the path, otherwise asks first. The write can thus run
// before this returns, much later, or not at all, so callers put their success and failure
// messages inside it.
void ConsoleKeyboards::writeWhenAllowed(const juce::File& file, std::function<void(const juce::File&)> write)
{
    if (!file.exists())
    {
        write(file);
        return;
    }
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    // The check also protects write functions that captured a plain this, as the one in
    // exportBankTo() does.
    askToReplace(file, [weakThis, file, write](bool replace) {
        if (replace && weakThis.get() != nullptr)
            write(file);
    });
}

void ConsoleKeyboards::exportCurrentBank()
{
    // Ids 1 and 2 are the two fixed banks; from 3 on, the suggested name is the same for each
    // custom bank.
    const juce::String stem = currentBankId == 1 ? "Bank_A" : currentBankId == 2 ? "Bank_B" : "Bank_Custom";
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    chooseFile({ words("exportTitle"), documentsFolder().getChildFile(stem + ".pres"), "*.pres", true },
               [weakThis](juce::File chosen) {
                   if (auto* self = weakThis.get(); self != nullptr && chosen != juce::File())
                       self->exportBankTo(chosen);
               });
}

void ConsoleKeyboards::exportBankTo(const juce::File& chosen)
{
    // The extension is settled before the existence check, so the replace question is about the
    // very file that will be written.
    const juce::File file = UserFiles::withExtension(chosen, ".pres");
    const int bank = currentBankId - 1;
    PresetJson::BankExport out;
    out.bankName = bank == 0 ? "Bank_A" : bank == 1 ? "Bank_B" : "Bank_Custom";
    // Collects the full bank for each manual, unused keys included. Keys count from 1 to
    // presetsPerBank while the bank index counts from 0.
    for (auto [keys, list] : { std::pair(&upperPresetKeyboard, &out.upperPresets), std::pair(&lowerPresetKeyboard, &out.lowerPresets) })
    {
        juce::Array<PresetData> presets;
        for (int key = 1; key <= PresetJson::presetsPerBank; ++key)
            presets.add(keys->getBanks().getPreset(bank, key));
        *list = presets;
    }
    // The text is made before any question is asked, so the file holds the bank as it was at this
    // moment, even if presets change while the question is open.
    const juce::String text = PresetJson::exportText(out, juce::Time::getCurrentTime());
    writeWhenAllowed(file, [this, text, name = out.bankName](const juce::File& target) {
        if (UserFiles::writeTextWhole(target, text))
            showMessage(juce::MessageBoxIconType::InfoIcon, words("exportedTitle"),
                        words("exportedText").replace("{bank}", name) + "\n" + target.getFullPathName());
        else
            showMessage(juce::MessageBoxIconType::WarningIcon, words("exportFailedTitle"),
                        words("exportFailedText") + "\n" + target.getFullPathName());
    });
}

// A cancelled chooser gives an empty File, which does not exist as a file, so it ends here without
// a message. The bank to fill is looked up after the choice, in importBankFrom().
void ConsoleKeyboards::importBankToCurrentSlot()
{
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    chooseFile({ words("importTitle"), documentsFolder(), "*.pres", false }, [weakThis](juce::File chosen) {
        if (auto* self = weakThis.get(); self != nullptr && chosen.existsAsFile())
            self->importBankFrom(chosen);
    });
}

// Checks in turn that the file can be read, that it holds presets and that the current bank can
// take them. Only then does it look for presets that would be replaced, so the player isn't asked
// about an import that can't happen. A missing file ends it silently.
void ConsoleKeyboards::importBankFrom(const juce::File& file)
{
    const juce::String title = words("importFailedTitle");
    juce::String text;
    const auto status = UserFiles::readText(file, text);
    if (status == UserFiles::ReadStatus::missing)
        return;
    if (status == UserFiles::ReadStatus::tooLarge)
    {
        showMessage(juce::MessageBoxIconType::WarningIcon, title,
                    words("tooLarge") + "\n" + file.getFullPathName());
        return;
    }
    // Any other read failure leaves no bank and ends in the same message as a text that holds no
    // presets.
    const auto bank = status == UserFiles::ReadStatus::ok ? PresetJson::readExport(text) : std::nullopt;
    if (!bank)
    {
        showMessage(juce::MessageBoxIconType::WarningIcon, title, words("notPresets"));
        return;
    }
    // Fixed before the question, so changing banks while it is open doesn't redirect the import.
    const int target = currentBankId - 1;
    if (target != 0 && target != 1)
    {
        // A custom bank is a name only; importing into it would store nothing.
        showMessage(juce::MessageBoxIconType::WarningIcon, title,
                    words("customBankImport"));
        return;
    }
    // The presets the import would replace: the player says whether they go.
    int held = 0;
    for (PresetKeyboard* keys : { &upperPresetKeyboard, &lowerPresetKeyboard })
        for (const PresetData& p : keys->getBanks().getSlots(target))
            held += p.isUsed() ? 1 : 0;
    // The count adds both manuals: three used upper keys and two used lower ones make 5. At 0 the
    // import goes ahead without a question.
    if (held == 0)
    {
        importBank(*bank, target);
        return;
    }
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    // The bank is copied into the callback, because the local one is gone when the answer arrives.
    askToReplacePresets(words(target == 0 ? "bankA" : "bankB"), held, [weakThis, imported = *bank, target](bool replace) {
        if (auto* self = weakThis.get(); self != nullptr && replace)
            self->importBank(imported, target);
    });
}

// Works as one step over both manuals: the old slots are kept, the new presets stored in memory,
// then the files written. If a write fails, the kept slots are stored and written again, so the
// two manuals don't end up half imported.
void ConsoleKeyboards::importBank(const PresetJson::BankExport& bank, int target)
{
    const juce::String title = words("importFailedTitle");
    int count = 0;
    // One manual's slots before the import; only manuals the file has a list for get an entry, so
    // a rollback touches no other.
    struct Change
    {
        PresetKeyboard* keys;
        PresetJson::BankSlots before;
    };
    std::vector<Change> changes;
    for (auto [keys, list] : { std::pair(&upperPresetKeyboard, &bank.upperPresets), std::pair(&lowerPresetKeyboard, &bank.lowerPresets) })
    {
        if (!*list)
            continue;
        changes.push_back({ keys, keys->getBanks().getSlots(target) });
        for (int i = 0; i < (*list)->size(); ++i)
        {
            // List positions count from 0 and keys from 1, so the first preset goes to key 1. A
            // list shorter than the bank leaves the remaining keys as they were.
            keys->getBanks().storePreset(target, i + 1, (*list)->getReference(i));
            ++count;
        }
    }
    bool written = true;
    // The save stands before the &&, so the second manual's file is written even when the first
    // one failed.
    for (const Change& c : changes)
        written = c.keys->getBanks().savePresetBanks() && written;
    if (!written)
    {
        // Every key and file goes back to what it held before the import.
        for (const Change& c : changes)
        {
            for (int key = 1; key <= PresetJson::presetsPerBank; ++key)
                c.keys->getBanks().storePreset(target, key, c.before[(size_t) (key - 1)]);
            c.keys->getBanks().savePresetBanks();
        }
        showMessage(juce::MessageBoxIconType::WarningIcon, title,
                    words("importWriteFailed") + "\n" + PresetBanks::getPresetsFolder().getFullPathName());
        return;
    }
    // The presets changed inside the banks, so the keyboards are told to redraw.
    upperPresetKeyboard.repaint();
    lowerPresetKeyboard.repaint();
    showMessage(juce::MessageBoxIconType::InfoIcon, words("importedTitle"),
                words("importedText")
                    .replace("{bank}", bank.bankName)
                    .replace("{target}", words(target == 0 ? "bankA" : "bankB"))
                    .replace("{count}", juce::String(count)));
}

// Adds the bank name to both manuals or to neither. Blank names are dropped without a message,
// after trimming. The limit is checked on the upper list alone, which suffices while the two lists
// grow together.
void ConsoleKeyboards::showNewBankDialog()
{
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    askBankName([weakThis](juce::String entered) {
        auto* self = weakThis.get();
        const juce::String name = entered.trim();
        if (self == nullptr || name.isEmpty())
            return;
        PresetBanks& upper = self->upperPresetKeyboard.getBanks();
        PresetBanks& lower = self->lowerPresetKeyboard.getBanks();
        if (upper.getCustomBanks().size() >= PresetBanks::maxCustomBanks)
        {
            self->showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"),
                              words("tooManyBanks").replace("{count}", juce::String(PresetBanks::maxCustomBanks)));
            return;
        }
        // Copies taken before the names are added, since the rollback below puts the lists back
        // from them.
        const juce::StringArray upperBefore = upper.getCustomBanks(), lowerBefore = lower.getCustomBanks();
        upper.addCustomBank(name);
        lower.addCustomBank(name);
        // If the upper list can't be saved, the lower one isn't tried; the rollback rewrites both
        // files in either case.
        if (!upper.saveCustomBanks() || !lower.saveCustomBanks())
        {
            // Both lists, in memory and on disk, go back to what they were.
            upper.setCustomBanks(upperBefore);
            lower.setCustomBanks(lowerBefore);
            upper.saveCustomBanks();
            lower.saveCustomBanks();
            self->showMessage(juce::MessageBoxIconType::WarningIcon, Texts::get("messages", "errorTitle"),
                              words("bankNotCreated").replace("{bank}", name) + "\n"
                                  + PresetBanks::getPresetsFolder().getFullPathName());
            return;
        }
        for (PresetKeyboard* keys : { &self->upperPresetKeyboard, &self->lowerPresetKeyboard })
            if (keys->onBankListChanged)
                keys->onBankListChanged();
        // Rebuilding keeps the current selection, so the new bank is listed but not switched to.
        self->rebuildBankSelector();
        self->showMessage(juce::MessageBoxIconType::InfoIcon, words("bankCreatedTitle"),
                          words("bankCreatedText").replace("{bank}", name));
    });
}

// The menu opens without waiting, so the choice comes back through a weak reference. A dismissed
// menu arrives here too, with id 0. The function passed to apply() opens the dialog for a note
// range typed in by the player.
void ConsoleKeyboards::showPresetOptionsMenu()
{
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    PresetOptionsMenu::build(upperPresetKeyboard, lowerPresetKeyboard)
        .showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&presetOptionsButton), [weakThis](int id) {
            if (auto* self = weakThis.get())
                PresetOptionsMenu::apply(id, self->upperPresetKeyboard, self->lowerPresetKeyboard,
                                         [self](PresetKeyboard& k, const juce::String& name) {
                                             self->showCustomNoteRangeDialog(&k, name);
                                         });
        });
}

// Asks for the lowest and highest note, starting from the keyboard's present range; anything but
// OK leaves that range alone.
void ConsoleKeyboards::showCustomNoteRangeDialog(PresetKeyboard* keyboard, const juce::String& manualName)
{
    if (keyboard == nullptr)
        return;
    auto* window = new juce::AlertWindow(words("rangeTitle").replace("{manual}", manualName), words("rangeText"),
                                         juce::MessageBoxIconType::QuestionIcon);
    window->addTextEditor("noteMin", juce::String(keyboard->noteMin), words("noteMin"));
    window->addTextEditor("noteMax", juce::String(keyboard->noteMax), words("noteMax"));
    window->addButton(Texts::get("messages", "okButton"), 1, juce::KeyPress(juce::KeyPress::returnKey));
    window->addButton(Texts::get("messages", "cancelButton"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
    // The keyboard may be gone by the time the window is answered, so it is held by a pointer that
    // turns null with it. The window itself is deleted after the callback returns.
    juce::Component::SafePointer<PresetKeyboard> safeKeyboard(keyboard);
    window->enterModalState(true, juce::ModalCallbackFunction::create([window, safeKeyboard](int result) {
                                if (result != 1 || safeKeyboard == nullptr)
                                    return;
                                // The fields hold free text, so each is trimmed and passed through
                                // toIntInRange() before setNoteRange() sees it.
                                auto number = [window](const char* field) {
                                    return UserFiles::toIntInRange(juce::var(window->getTextEditorContents(field).trim()),
                                                                   0, -1000, 1000);
                                };
                                safeKeyboard->setNoteRange(number("noteMin"), number("noteMax"));
                                safeKeyboard->repaint();
                            }),
                            true);
}

// ---------------------------------------------------------------------------------------------
// Snapshots

ConfigurationSnapshot ConsoleKeyboards::captureSnapshot() const { return ConsoleRecords::captureSnapshot(state); }

// The whole snapshot goes in as one apply under its own origin, which lets listeners such as the
// amp window tell it from their own changes.
void ConsoleKeyboards::applySnapshot(const ConfigurationSnapshot& s)
{
    state.apply(ConsoleRecords::snapshotChanges(s), Origin::snapshot);
}

bool ConsoleKeyboards::saveConfiguration(const juce::File& file) const { return captureSnapshot().save(file); }

// Applies nothing unless the file loads, so a false result means the console is unchanged. It
// shows no message; the dialog below does that.
bool ConsoleKeyboards::loadConfiguration(const juce::File& file)
{
    const auto snapshot = ConfigurationSnapshot::load(file);
    if (!snapshot)
        return false;
    applySnapshot(*snapshot);
    return true;
}

// Up to two questions follow each other, the file and then its replacement, and each answer checks
// the weak reference again. Unlike a bank export, the console is captured at the moment of
// writing, so changes made while the questions were open are saved too.
void ConsoleKeyboards::showSaveConfigDialog()
{
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    chooseFile({ words("saveConfigTitle"), documentsFolder(), "*.dmd", true }, [weakThis](juce::File chosen) {
        auto* self = weakThis.get();
        if (self == nullptr || chosen == juce::File())
            return;
        self->writeWhenAllowed(UserFiles::withExtension(chosen, ".dmd"), [weakThis](const juce::File& file) {
            auto* me = weakThis.get();
            if (me == nullptr)
                return;
            if (me->saveConfiguration(file))
                me->showMessage(juce::MessageBoxIconType::InfoIcon, words("configSavedTitle"),
                                words("configSavedText") + "\n" + file.getFullPathName());
            else
                me->showMessage(juce::MessageBoxIconType::WarningIcon, words("configSaveFailedTitle"),
                                words("configSaveFailedText") + "\n" + file.getFullPathName());
        });
    });
}

// A cancelled choice or a file that isn't there ends silently; a file that exists but can't be
// loaded gets the failure message.
void ConsoleKeyboards::showLoadConfigDialog()
{
    juce::WeakReference<ConsoleKeyboards> weakThis(this);
    chooseFile({ words("loadConfigTitle"), documentsFolder(), "*.dmd", false }, [weakThis](juce::File chosen) {
        auto* self = weakThis.get();
        if (self == nullptr || !chosen.existsAsFile())
            return;
        if (self->loadConfiguration(chosen))
            self->showMessage(juce::MessageBoxIconType::InfoIcon, words("configLoadedTitle"),
                              words("configLoadedText") + "\n" + chosen.getFullPathName());
        else
            self->showMessage(juce::MessageBoxIconType::WarningIcon, words("configLoadFailedTitle"),
                              words("configLoadFailedText") + "\n" + chosen.getFullPathName());
    });
}
