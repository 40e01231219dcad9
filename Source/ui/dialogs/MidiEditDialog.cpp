/*
 * Lets the user edit one control's MIDI mapping in a modal box and hands the result to the learn
 * manager. showMidiEditDialog turns the current mapping into text fields and passes them to a
 * prompt, which answers later through a callback. On OK, mappingFromFields turns the typed texts
 * back into a mapping, which is then assigned. Since the box does not block, the callbacks hold
 * copies or a weak reference instead of references to the caller's arguments. Channels are 1 to 16
 * in the box and 0 to 15 in the mapping.
 */
#include "MidiEditDialog.h"

#include "i18n/Texts.h"

namespace
{
// Combo box ids count from 1 in the order the items are added, so these must follow the order of
// the "invert" items below.
constexpr int comboNormal = 1, comboInverted = 2;

// Leading digits of the text, held to the range; 64-bit so that a long number cannot wrap.
int numberIn(const juce::String& text, int lo, int hi)
{
    // "200" in the range 0 to 127 gives 127, "12abc" gives 12, and an empty text reads as 0 before
    // it is held to the range.
    return (int) juce::jlimit<juce::int64>(lo, hi, text.trim().getLargeIntValue());
}
} // namespace

MidiEditPrompt defaultMidiEditPrompt()
{
    return [](const juce::String& displayName, const MidiEditFields& initial,
              std::function<void(std::optional<MidiEditFields>)> reply) {
        const Texts::Section text { "mapping_editor" };
        auto* window = new juce::AlertWindow(text("title"), text("message") + "\n" + displayName,
                                             juce::MessageBoxIconType::NoIcon);
        window->addTextEditor("cc", initial.controllerText, text("number"));
        window->addTextEditor("channel", initial.channelText, text("channel"));
        window->addComboBox("invert", { text("normal"), text("inverted") }, text("invert"));
        window->getComboBoxComponent("invert")->setSelectedId(initial.inverted ? comboInverted : comboNormal,
                                                              juce::dontSendNotification);
        window->addButton(Texts::get("messages", "okButton"), 1, juce::KeyPress(juce::KeyPress::returnKey));
        window->addButton(Texts::get("messages", "cancelButton"), 0, juce::KeyPress(juce::KeyPress::escapeKey));
        // The modal manager deletes the box once this callback has run.
        window->enterModalState(true, juce::ModalCallbackFunction::create([window, reply](int result) {
                                    // Only the OK button returns 1; Cancel, Escape or any other
                                    // dismissal answers with no fields.
                                    if (result != 1)
                                    {
                                        reply(std::nullopt);
                                        return;
                                    }
                                    reply(MidiEditFields { window->getTextEditorContents("cc"),
                                                           window->getTextEditorContents("channel"),
                                                           window->getComboBoxComponent("invert")->getSelectedId()
                                                               == comboInverted });
                                }),
                                true);
    };
}

MidiLearnManager::MidiMapping mappingFromFields(const juce::String& identifier, const MidiEditFields& fields)
{
    MidiLearnManager::MidiMapping m;
    m.ElementId = identifier;
    m.MessageType = MidiLearnManager::controllerMessage;
    m.MidiNumber = numberIn(fields.controllerText, 0, 127);
    // Held to 1..16 before the subtraction, so an empty channel reads as 0, becomes 1 and is
    // stored as 0; "16" is stored as 15.
    m.MidiChannel = numberIn(fields.channelText, 1, 16) - 1;
    m.Inverted = fields.inverted;
    return m;
}

void showMidiEditDialog(MidiLearnManager& manager, const juce::String& identifier, const juce::String& displayName,
                        std::function<void()> onApplied, const MidiEditPrompt& prompt)
{
    const auto current = manager.getMapping(identifier);
    // A control without a mapping starts at controller 0, channel 1, not inverted; OK without a
    // change then assigns exactly that.
    const MidiEditFields initial { juce::String(current ? current->MidiNumber : 0),
                                   juce::String(current ? current->MidiChannel + 1 : 1),
                                   current && current->Inverted };
    juce::WeakReference<MidiLearnManager> weakManager(&manager);
    prompt(displayName, initial, [weakManager, identifier, onApplied](std::optional<MidiEditFields> answer) {
        // The manager is looked up only when the answer comes, as it may have gone by then. In
        // that case, as on Cancel, onApplied does not run either.
        auto* target = weakManager.get();
        if (!answer || target == nullptr)
            return;
        // One call stores the mapping with its inversion and writes the file once; the
        // controller leaves any other control it was bound to, as after a learn.
        target->assignMapping(mappingFromFields(identifier, *answer));
        if (onApplied)
            onApplied();
    });
}
