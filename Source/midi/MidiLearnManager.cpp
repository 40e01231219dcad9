/*
 * Routes incoming MIDI messages through a list of bindings: a pending learn takes the message
 * first, then the first matching binding, and a note left over goes to the unmapped-note observer.
 * Edits change the list under lock, release it and only then save, because saving takes fileLock
 * first and lock inside it; the opposite order could deadlock. Automatic saves do nothing until
 * attachFile has set the target file. A binding learned away from the message thread is saved by a
 * job posted there, or by the destructor if that job has not run.
 */
#include "MidiLearnManager.h"

#include <cmath>

#include "console/ControlTable.h"
#include "persistence/UserFiles.h"
#include "persistence/XmlGuard.h"

#if JUCE_MODULE_AVAILABLE_juce_events
#include <juce_events/juce_events.h>
#endif

namespace
{
bool inRange(int value, int low, int high) { return value >= low && value <= high; }

// Checks the stored form, where channels count from 0, so 15 passes and 16 does not. The range
// 0..3 spans MessageKind and has to grow with it.
bool isValid(const MidiLearnManager::MidiMapping& m)
{
    return inRange(m.MidiChannel, 0, 15) && inRange(m.MessageType, 0, 3) && inRange(m.MidiNumber, 0, 127);
}

// The kind of a message for matching and learning, or -1 for one that is never bound.
int kindOf(const juce::MidiMessage& message)
{
    if (message.isController())
        return MidiLearnManager::controllerMessage;
    if (message.isNoteOn())
        return MidiLearnManager::noteOnMessage;
    if (message.isNoteOff()) // includes a note-on with velocity 0
        return MidiLearnManager::noteOffMessage;
    if (message.isProgramChange())
        return MidiLearnManager::programChangeMessage;
    return -1;
}

// Gives 0..127 for the kinds that carry a value. A note-off gives 0, and a program change gives
// its own number, so a binding on program 64 yields 64 each time it fires.
int rawValueOf(const juce::MidiMessage& message, int kind)
{
    switch (kind)
    {
        case MidiLearnManager::controllerMessage: return message.getControllerValue();
        case MidiLearnManager::noteOnMessage: return message.getVelocity();
        case MidiLearnManager::programChangeMessage: return message.getProgramChangeNumber();
        default: return 0;
    }
}

juce::Array<MidiLearnManager::Element> buildElements()
{
    juce::Array<MidiLearnManager::Element> elements;
    for (const auto& row : Controls::rows())
        if (row.learnable)
            elements.add({ row.key, row.displayName, row.learnDefault.channel, row.learnDefault.controller });
    return elements;
}
} // namespace

bool MidiLearnManager::MidiMapping::operator==(const MidiMapping& other) const
{
    return ElementId == other.ElementId && sameMessageAs(other) && Inverted == other.Inverted;
}

bool MidiLearnManager::MidiMapping::sameMessageAs(const MidiMapping& other) const
{
    return MidiChannel == other.MidiChannel && MessageType == other.MessageType && MidiNumber == other.MidiNumber;
}

const juce::Array<MidiLearnManager::Element>& MidiLearnManager::getElements()
{
    // Built on the first call, and the language makes that initialisation thread-safe, so the
    // returned reference can be used from the message thread and a MIDI thread alike.
    static const juce::Array<Element> elements = buildElements();
    return elements;
}

juce::String MidiLearnManager::getDisplayName(const juce::String& elementId)
{
    for (const auto& element : getElements())
        if (elementId == element.id)
            return element.displayName;
    return elementId;
}

juce::File MidiLearnManager::getDefaultMappingsFile()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Velmora")
        .getChildFile("midi_mappings.xml");
}

MidiLearnManager::MidiLearnManager() : weakSelf(this) {}

MidiLearnManager::~MidiLearnManager()
{
    onMappedValue = nullptr;
    onMappingLearned = nullptr;
    onUnmappedNote = nullptr;
    // The exchange lets only one side do the write: whichever of this destructor and the posted
    // job sees true first saves, and the other finds false.
    if (savePending.exchange(false))
        saveIfAttached();
}

// ---------------------------------------------------------------------------------------------
// Learning

void MidiLearnManager::startLearning(const juce::String& elementId)
{
    const juce::ScopedLock scoped(lock);
    learningElement = elementId;
    learning = true;
}

void MidiLearnManager::cancelLearning()
{
    const juce::ScopedLock scoped(lock);
    learning = false;
    learningElement.clear();
}

bool MidiLearnManager::isLearning() const
{
    const juce::ScopedLock scoped(lock);
    return learning;
}

juce::String MidiLearnManager::getLearningElement() const
{
    const juce::ScopedLock scoped(lock);
    return learningElement;
}

// ---------------------------------------------------------------------------------------------
// The list

int MidiLearnManager::indexOf(const juce::Array<MidiMapping>& list, const juce::String& elementId)
{
    for (int i = 0; i < list.size(); ++i)
        if (list.getReference(i).ElementId == elementId)
            return i;
    return -1;
}

void MidiLearnManager::storeIn(juce::Array<MidiMapping>& list, const MidiMapping& mapping)
{
    // A known element is overwritten in place and keeps its position. Position matters because
    // handleMidiMessage stops at the first match: if setMapping gave two elements the same
    // message, the earlier one answers.
    const int index = indexOf(list, mapping.ElementId);
    if (index >= 0)
        list.set(index, mapping);
    else
        list.add(mapping);
}

void MidiLearnManager::setMapping(const MidiMapping& mapping)
{
    {
        const juce::ScopedLock scoped(lock);
        storeIn(mappings, mapping);
    }
    saveIfAttached();
}

void MidiLearnManager::setMapping(const juce::String& elementId, int messageType, int channel, int number)
{
    // Channel here is already 0..15. Inversion is reset to false, even if the element's previous
    // mapping had it on.
    setMapping(MidiMapping { elementId, channel, messageType, number, false });
}

void MidiLearnManager::assignMapping(const MidiMapping& mapping)
{
    assignWithoutSaving(mapping);
    saveIfAttached();
}

void MidiLearnManager::assignWithoutSaving(const MidiMapping& mapping)
{
    const juce::ScopedLock scoped(lock);
    // Other elements lose this message before the mapping is stored. If A holds controller 7 on
    // channel 0 and B is assigned the same, A's entry goes and B's is set. The element's own entry
    // is spared so that storeIn can replace it in place.
    mappings.removeIf([&mapping](const MidiMapping& m) {
        return m.ElementId != mapping.ElementId && m.sameMessageAs(mapping);
    });
    storeIn(mappings, mapping);
}

void MidiLearnManager::setInverted(const juce::String& elementId, bool inverted)
{
    {
        const juce::ScopedLock scoped(lock);
        const int index = indexOf(mappings, elementId);
        // An element without a mapping has nothing to invert: no entry is created and no save is
        // made.
        if (index < 0)
            return;
        mappings.getReference(index).Inverted = inverted;
    }
    saveIfAttached();
}

void MidiLearnManager::removeMapping(const juce::String& elementId)
{
    {
        const juce::ScopedLock scoped(lock);
        const int index = indexOf(mappings, elementId);
        if (index < 0)
            return;
        mappings.remove(index);
    }
    saveIfAttached();
}

std::optional<MidiLearnManager::MidiMapping> MidiLearnManager::getMapping(const juce::String& elementId) const
{
    const juce::ScopedLock scoped(lock);
    const int index = indexOf(mappings, elementId);
    if (index < 0)
        return std::nullopt;
    return mappings[index];
}

juce::Array<MidiLearnManager::MidiMapping> MidiLearnManager::getAllMappings() const
{
    const juce::ScopedLock scoped(lock);
    return mappings;
}

std::optional<MidiLearnManager::MidiMapping> MidiLearnManager::findControllerMapping(int channel0, int number) const
{
    const juce::ScopedLock scoped(lock);
    for (const auto& m : mappings)
        if (m.MessageType == controllerMessage && m.MidiChannel == channel0 && m.MidiNumber == number)
            return m;
    return std::nullopt;
}

// The empty list is saved too. It is written as a root without children, which parseMappings
// accepts, so the defaults do not come back at the next start.
void MidiLearnManager::clearAllMappings()
{
    {
        const juce::ScopedLock scoped(lock);
        mappings.clear();
    }
    saveIfAttached();
}

juce::Array<MidiLearnManager::MidiMapping> MidiLearnManager::getDefaultMappings()
{
    juce::Array<MidiMapping> defaults;
    // Table channels are 1..16 with 0 for no default, while mappings store 0..15: a default on
    // channel 1 is stored as 0, and a row with 0 is left out.
    for (const auto& element : getElements())
        if (element.defaultChannel > 0)
            defaults.add({ element.id, element.defaultChannel - 1, controllerMessage, element.defaultController, false });
    return defaults;
}

void MidiLearnManager::resetToDefaults()
{
    {
        const juce::ScopedLock scoped(lock);
        mappings = getDefaultMappings();
    }
    saveIfAttached();
}

MidiLearnManager::MidiMapping MidiLearnManager::getDefaultMapping(const juce::String& elementId)
{
    for (const auto& m : getDefaultMappings())
        if (m.ElementId == elementId)
            return m;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Messages

void MidiLearnManager::handleMidiMessage(const juce::MidiMessage& message)
{
    const int kind = kindOf(message);
    const int channel = message.getChannel(); // 1..16, 0 for system messages

    // Results are copied out under the lock and acted on after it is released, so an observer may
    // call back into this class, and the save can take fileLock first.
    std::optional<MidiMapping> learned;
    std::optional<MidiMapping> matched;
    {
        const juce::ScopedLock scoped(lock);
        if (learning)
        {
            if (kind < 0 || channel < 1)
                return; // not bindable: the learn stays pending
            // For a bindable kind, the byte after the status byte is the controller, note or
            // program number. Controller 7 on channel 1 is therefore stored as channel 0, number
            // 7. Learning ends here, under the same lock, so one learn consumes one message.
            learned = MidiMapping { learningElement, channel - 1, kind, message.getRawData()[1], false };
            learning = false;
            learningElement.clear();
        }
        else if (kind >= 0)
        {
            for (const auto& m : mappings)
                if (m.MidiChannel + 1 == channel && m.MessageType == kind && m.MidiNumber == message.getRawData()[1])
                {
                    matched = m;
                    break;
                }
        }
    }

    if (learned)
    {
        // The list is updated before the observer runs, so an observer that reads the mappings
        // already finds the new one. The learned message itself is not passed on as a value or as
        // an unmapped note.
        assignWithoutSaving(*learned);
        saveOnMessageThread();
        onMappingLearned(*learned);
        return;
    }
    // A match with an empty ElementId counts as no binding, so a note matching such an entry still
    // reaches onUnmappedNote.
    if (matched && matched->ElementId.isNotEmpty())
    {
        // Scales 0..127 to 0..1: controller value 64 becomes about 0.504 and 127 becomes 1.
        // Inversion is not applied here; the observer gets the flag inside the mapping.
        const float v = juce::jlimit(0.0f, 1.0f, (float) rawValueOf(message, kind) / 127.0f);
        onMappedValue(*matched, v);
        return;
    }
    if (kind == noteOnMessage || kind == noteOffMessage)
        onUnmappedNote(channel - 1, message.getNoteNumber(), kind == noteOnMessage ? (int) message.getVelocity() : 0);
}

// ---------------------------------------------------------------------------------------------
// The file

std::optional<juce::Array<MidiLearnManager::MidiMapping>> MidiLearnManager::parseMappings(const juce::String& xmlText)
{
    const auto root = XmlGuard::parseUntrustedXml(xmlText);
    if (root == nullptr)
        return std::nullopt;
    // The reader forgives a document cut short; a file cut short is not one we wrote.
    const bool isClosed = xmlText.trimEnd().endsWith(">")
                          && (root->getNumChildElements() == 0 || xmlText.contains("</" + root->getTagName()));
    // A text such as "<MidiMappings><Mapping/>" ends in ">" but has no closing root tag, so it is
    // refused. A root without children needs no closing tag and gives an empty list, which is
    // different from nullopt.
    if (!isClosed)
        return std::nullopt;
    juce::Array<MidiMapping> list;
    int read = 0;
    for (auto* child : root->getChildIterator())
    {
        // Counts every child, including those skipped as invalid, so the work stays bounded: child
        // 1025 ends the loop and the entries read so far are kept.
        if (++read > maxMappings)
            break;
        MidiMapping m;
        m.ElementId = child->getStringAttribute("ElementId");
        m.MidiChannel = child->getIntAttribute("MidiChannel", 0);
        m.MessageType = child->getIntAttribute("MessageType", 0);
        m.MidiNumber = child->getIntAttribute("MidiNumber", 0);
        m.Inverted = child->getBoolAttribute("Inverted", false);
        // storeIn rather than add, so a repeated element overwrites its earlier entry and the list
        // holds one mapping per element.
        if (isValid(m))
            storeIn(list, m);
    }
    return list;
}

bool MidiLearnManager::loadFromXml(const juce::File& file)
{
    juce::String text;
    if (UserFiles::readText(file, text, maxFileBytes) != UserFiles::ReadStatus::ok)
        return false;
    auto parsed = parseMappings(text);
    if (!parsed)
        return false;
    // Reading and parsing are done before the lock is taken, so a MIDI thread waits only for the
    // swap, and a failed load has touched nothing.
    const juce::ScopedLock scoped(lock);
    mappings = std::move(*parsed);
    return true;
}

bool MidiLearnManager::saveToXml(const juce::File& file) const
{
    // Taken before the list is copied: a second writer waits here and then copies the newer list,
    // so an older copy cannot land last. saveIfAttached already holds this lock when it calls;
    // juce::CriticalSection is re-entrant.
    const juce::ScopedLock writing(fileLock);
    const auto root = createMappingsXml(getAllMappings());
    if (!file.getParentDirectory().createDirectory().wasOk())
        return false;
    juce::TemporaryFile temporary(file);
    return root->writeTo(temporary.getFile()) && temporary.overwriteTargetFileWithTemporary();
}

std::unique_ptr<juce::XmlElement> MidiLearnManager::createMappingsXml(const juce::Array<MidiMapping>& list)
{
    auto root = std::make_unique<juce::XmlElement>("MidiMappings");
    for (const auto& m : list)
    {
        auto* child = root->createNewChildElement("Mapping");
        child->setAttribute("ElementId", m.ElementId);
        child->setAttribute("MidiChannel", m.MidiChannel);
        child->setAttribute("MessageType", m.MessageType);
        child->setAttribute("MidiNumber", m.MidiNumber);
        child->setAttribute("Inverted", m.Inverted ? 1 : 0);
    }
    return root;
}

void MidiLearnManager::attachFile(const juce::File& file)
{
    // The file is attached only at the end, so loading or installing defaults triggers no save.
    // When the file is missing, the defaults stay in memory until the first change writes them.
    if (!loadFromXml(file))
    {
        {
            const juce::ScopedLock scoped(lock);
            mappings = getDefaultMappings();
        }
        if (file.existsAsFile())
        {
            // An earlier unreadable file keeps its place: this one takes the next free name.
            juce::File aside = file.getSiblingFile(file.getFileName() + ".bad");
            // For midi_mappings.xml the names tried are midi_mappings.xml.bad, then
            // midi_mappings.xml.2.bad, then midi_mappings.xml.3.bad.
            for (int n = 2; aside.exists(); ++n)
                aside = file.getSiblingFile(file.getFileName() + "." + juce::String(n) + ".bad");
            // Not set aside: leave it alone rather than save over it.
            if (!file.moveFileTo(aside))
                return;
        }
    }
    const juce::ScopedLock writing(fileLock);
    attachedFile = file;
}

juce::File MidiLearnManager::getAttachedFile() const
{
    const juce::ScopedLock writing(fileLock);
    return attachedFile;
}

void MidiLearnManager::saveIfAttached() const
{
    const juce::ScopedLock writing(fileLock);
    if (attachedFile != juce::File())
        saveToXml(attachedFile);
}

void MidiLearnManager::saveOnMessageThread()
{
#if JUCE_MODULE_AVAILABLE_juce_events
    // A MIDI thread may serve every input: the disk write waits for the message thread. The
    // save writes the list as it is then, so a later edit is never undone by it.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages != nullptr && !messages->isThisTheMessageThread())
    {
        // Set before posting, so the job cannot run ahead of the flag. If two learns post two jobs
        // before either runs, the first saves both mappings and the second finds false.
        savePending = true;
        // The job captures a weak reference, not this, because it may run after the manager has
        // been destroyed; the reference is then null and the job does nothing.
        juce::MessageManager::callAsync([self = weakSelf] {
            if (self != nullptr && self->savePending.exchange(false))
                self->saveIfAttached();
        });
        return;
    }
#endif
    // No message loop to run the job (a tool, the fuzz target): write here.
    saveIfAttached();
}
