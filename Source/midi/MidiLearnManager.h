// MIDI learn: the list of bindings from incoming MIDI messages to console controls
// ("elements"), learning a binding from the next message, turning a bound message into a
// value 0..1 for its element, and the mappings file under the user's data folder.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <optional>

#include "LockedObserver.h"

class MidiLearnManager
{
public:
    enum MessageKind
    {
        controllerMessage = 0,
        noteOnMessage = 1,
        noteOffMessage = 2,
        programChangeMessage = 3
    };

    struct MidiMapping
    {
        juce::String ElementId; // empty = no mapping
        int MidiChannel = 0;    // 0..15
        int MessageType = controllerMessage;
        int MidiNumber = 0; // controller, note or program number, 0..127
        bool Inverted = false;

        bool operator==(const MidiMapping& other) const;
        bool operator!=(const MidiMapping& other) const { return !(*this == other); }
        // Same channel, kind and number: the two answer the same message.
        bool sameMessageAs(const MidiMapping& other) const;
    };

    // One console element (a learnable row of the control table): its identifier, the name
    // the MIDI controls page shows and its default controller (channel 1..16, or 0 for none).
    struct Element
    {
        const char* id;
        const char* displayName;
        int defaultChannel;
        int defaultController;
    };
    static const juce::Array<Element>& getElements();
    // The display name of an element; the identifier itself for one not in the table.
    static juce::String getDisplayName(const juce::String& elementId);

    // Bounds on what the mappings file may hold.
    static constexpr juce::int64 maxFileBytes = 1 << 20;
    static constexpr int maxMappings = 1024;

    // Velmora/midi_mappings.xml under the user's application-data folder.
    static juce::File getDefaultMappingsFile();

    MidiLearnManager();
    // Writes a learned mapping whose posted save has not run yet.
    ~MidiLearnManager();

    // Called on the thread that handles the message (a MIDI thread); observers post on.
    LockedObserver<const MidiMapping&, float> onMappedValue;
    LockedObserver<const MidiMapping&> onMappingLearned;
    LockedObserver<int, int, int> onUnmappedNote; // channel 0..15, note, velocity

    void startLearning(const juce::String& elementId);
    void cancelLearning();
    bool isLearning() const;
    juce::String getLearningElement() const;

    // Replaces the element's mapping (else appends it). Other elements keep theirs.
    void setMapping(const MidiMapping& mapping);
    void setMapping(const juce::String& elementId, int messageType, int channel, int number);
    // Stores the mapping and takes its message away from any other element, so that the
    // newly bound control is the one that answers. Used by learning and mapping edits.
    void assignMapping(const MidiMapping& mapping);
    void setInverted(const juce::String& elementId, bool inverted);
    void removeMapping(const juce::String& elementId);
    std::optional<MidiMapping> getMapping(const juce::String& elementId) const;
    juce::Array<MidiMapping> getAllMappings() const;
    // The first controller mapping on that channel (0..15) and number, as handleMidiMessage
    // would find it.
    std::optional<MidiMapping> findControllerMapping(int channel0, int number) const;

    void clearAllMappings();
    void resetToDefaults();
    // The element's default; a mapping with an empty ElementId when it has none.
    static MidiMapping getDefaultMapping(const juce::String& elementId);
    static juce::Array<MidiMapping> getDefaultMappings();

    // Any thread: learns from the message while learning, else hands a bound message's
    // value to onMappedValue, and a note no mapping took to onUnmappedNote.
    void handleMidiMessage(const juce::MidiMessage& message);

    // Replaces the list with the file's mappings; false (list unchanged) when the file is
    // missing, too large or not a mappings document.
    bool loadFromXml(const juce::File& file);
    // Writes the whole list through a temporary file and a rename; true once it is in place.
    bool saveToXml(const juce::File& file) const;

    // Start-up: loads the file, or installs the defaults when it is missing or unreadable
    // (an unreadable file is renamed with a ".bad" suffix so that no save overwrites it, and
    // one that cannot be renamed is never saved over); from then on every change of the list
    // is saved to it at once.
    void attachFile(const juce::File& file);
    juce::File getAttachedFile() const;

    // The reader behind loadFromXml: the mappings of a document, or nothing when the text
    // is not one. Out-of-range entries are skipped; later entries of an element win.
    static std::optional<juce::Array<MidiMapping>> parseMappings(const juce::String& xmlText);
    // The document saveToXml writes for a list.
    static std::unique_ptr<juce::XmlElement> createMappingsXml(const juce::Array<MidiMapping>& list);

private:
    static int indexOf(const juce::Array<MidiMapping>& list, const juce::String& elementId);
    static void storeIn(juce::Array<MidiMapping>& list, const MidiMapping& mapping);
    void assignWithoutSaving(const MidiMapping& mapping);
    void saveIfAttached() const;
    // From a MIDI thread: the file is written on the message thread instead.
    void saveOnMessageThread();

    // Guards the list and the learning state; never held while an observer runs.
    mutable juce::CriticalSection lock;
    bool learning = false;
    juce::String learningElement;
    juce::Array<MidiMapping> mappings;

    // Serialises writers of the file, so the last change is the one that lands.
    mutable juce::CriticalSection fileLock;
    juce::File attachedFile;
    std::atomic<bool> savePending { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE(MidiLearnManager)
    // Made at construction, so that a MIDI thread only copies it.
    juce::WeakReference<MidiLearnManager> weakSelf;

    JUCE_DECLARE_NON_COPYABLE(MidiLearnManager)
};
