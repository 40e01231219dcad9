/*
 * Records timed MIDI notes and controllers into a take, plays the take back by polling, and
 * converts it to and from a standard MIDI file. One lock guards the take, the held keys, the clock
 * and the record and playback state. Recording and loading both fill the same event list, whose
 * times are seconds from the start of the take. Playback walks that list with an index:
 * collectDueEvents hands out copies of what has fallen due, and dispatch turns such a list into
 * callbacks without taking the lock.
 */
#include "MidiRecorder.h"

#include <algorithm>
#include <cmath>

namespace
{
// The same tempo in two units: this one times a loaded file until its first tempo event, the next
// is written into saved files.
constexpr double DEFAULT_SECONDS_PER_QUARTER = 0.5; // 120 quarter notes per minute
constexpr int DEFAULT_TEMPO_MICROSECONDS = 500000;

// Notes and control changes with whole, in-range data: a file's running status can hand on
// data bytes with the top bit set.
bool isKept(const juce::MidiMessage& m)
{
    // The size is tested first because the data bytes are read below; program changes, pitch bends
    // and system messages fail here.
    if (!(m.isNoteOnOrOff() || m.isController()) || m.getRawDataSize() != 3)
        return false;
    const auto* data = m.getRawData();
    return data[1] < 0x80 && data[2] < 0x80;
}

// Note-offs first at equal times, so a key struck again on the same tick sounds.
bool playsBefore(const juce::MidiMessage& a, const juce::MidiMessage& b)
{
    // JUCE counts a note-on with velocity 0 as a note-off, so such a release also goes first.
    return a.isNoteOff() && b.isNoteOn();
}
} // namespace

MidiRecorder::MidiRecorder() : clock([] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }) {}

// The start times of a take and of playback are readings of this clock, so a clock with another
// origin must not be swapped in while either runs.
void MidiRecorder::setClock(std::function<double()> secondsNow)
{
    const juce::ScopedLock scoped(lock);
    clock = std::move(secondsNow);
}

// ---------------------------------------------------------------------------------------------
// Recording

void MidiRecorder::startRecording()
{
    const juce::ScopedLock scoped(lock);
    events.clear();
    for (auto& channel : held)
        channel.reset();
    recording = true;
    recordStartTime = now();
}

// Keys still down get their release at the moment of the stop, so a take never ends with a hanging
// note. A second stop finds recording false and adds nothing.
void MidiRecorder::stopRecording()
{
    const juce::ScopedLock scoped(lock);
    if (!recording)
        return;
    closeHeldNotes(now() - recordStartTime);
    recording = false;
}

// The caller holds the lock. MIDI channels run from 1 to 16 and the array from 0 to 15, hence the
// minus one.
void MidiRecorder::closeHeldNotes(double time)
{
    for (int channel = 1; channel <= 16; ++channel)
        for (int note = 0; note < 128; ++note)
            if (held[(size_t) channel - 1].test((size_t) note))
                events.push_back({ juce::MidiMessage::noteOff(channel, note), time });
    for (auto& keys : held)
        keys.reset();
}

// Keeps one bit per channel and key. An all-notes-off or all-sound-off controller empties its
// channel, so the stop adds no releases for keys it already silenced.
void MidiRecorder::track(const juce::MidiMessage& message)
{
    const int channel = message.getChannel();
    if (channel < 1 || channel > 16 || !isKept(message))
        return;
    auto& keys = held[(size_t) channel - 1];
    if (message.isNoteOn())
        keys.set((size_t) message.getNoteNumber());
    else if (message.isNoteOff())
        keys.reset((size_t) message.getNoteNumber());
    else if (message.isAllNotesOff() || message.isAllSoundOff())
        keys.reset();
}

// The time is taken from the clock on arrival, not from the message's own timestamp. One release
// per channel and key makes 16 * 128 = 2048 at most, so even a full take stays within maxEvents
// after the stop. A release refused by a full take leaves its key marked as held, and the stop
// then closes it.
void MidiRecorder::recordEvent(const juce::MidiMessage& message)
{
    const juce::ScopedLock scoped(lock);
    // Room is kept for the releases the stop may add. A take holds what playback plays.
    if (!recording || !isKept(message) || events.size() + 16 * 128 >= maxEvents)
        return;
    events.push_back({ message, now() - recordStartTime });
    track(message);
}

// ---------------------------------------------------------------------------------------------
// Playback

void MidiRecorder::startPlayback()
{
    const juce::ScopedLock scoped(lock);
    if (events.empty())
        return;
    playing = true;
    playIndex = 0;
    playStartTime = now();
}

// Returns whether playback was running.
bool MidiRecorder::stopPlayback()
{
    const juce::ScopedLock scoped(lock);
    const bool was = playing;
    playing = false;
    playIndex = 0;
    return was;
}

void MidiRecorder::clear()
{
    const juce::ScopedLock scoped(lock);
    recording = false;
    playing = false;
    playIndex = 0;
    events.clear();
    for (auto& keys : held)
        keys.reset();
}

void MidiRecorder::setTempo(float factor)
{
    const juce::ScopedLock scoped(lock);
    // NaN reads as normal speed.
    tempo = std::isnan(factor) ? 1.0f : juce::jlimit(minTempo, maxTempo, factor);
}

float MidiRecorder::getTempo() const
{
    const juce::ScopedLock scoped(lock);
    return tempo;
}

bool MidiRecorder::isRecording() const
{
    const juce::ScopedLock scoped(lock);
    return recording;
}

bool MidiRecorder::isPlaying() const
{
    const juce::ScopedLock scoped(lock);
    return playing;
}

int MidiRecorder::getNumEvents() const
{
    const juce::ScopedLock scoped(lock);
    return (int) events.size();
}

double MidiRecorder::getDuration() const
{
    const juce::ScopedLock scoped(lock);
    // Events are kept in time order, so the last one, added releases included, gives the length.
    return events.empty() ? 0.0 : events.back().time;
}

std::vector<MidiRecorder::RecordedEvent> MidiRecorder::getEvents() const
{
    const juce::ScopedLock scoped(lock);
    return events;
}

std::vector<juce::MidiMessage> MidiRecorder::collectDueEvents(bool* reachedEnd)
{
    std::vector<juce::MidiMessage> due;
    if (reachedEnd != nullptr)
        *reachedEnd = false;
    const juce::ScopedLock scoped(lock);
    if (!playing || events.empty())
        return due;
    // Tempo scales the elapsed time, not the stored times: at factor 2, an event at 3 s falls due
    // 1.5 s after the start.
    const double position = (now() - playStartTime) * tempo;
    // A late poll returns everything that fell due since the previous one, in order. The walk
    // stops at the first event still ahead, which relies on ascending times.
    while (playIndex < events.size() && events[playIndex].time <= position)
        due.push_back(events[playIndex++].message);
    // The end is reported once, by the call that hands out the last events; later calls return
    // early because playing is false.
    if (playIndex >= events.size())
    {
        playing = false;
        playIndex = 0;
        if (reachedEnd != nullptr)
            *reachedEnd = true;
    }
    return due;
}

// Channel 1 becomes manual 0. A release reaches onNote as velocity 0, its own release velocity
// being dropped, and an empty callback skips its kind of message.
void MidiRecorder::dispatch(const std::vector<juce::MidiMessage>& messages, const PlayedNote& onNote,
                            const PlayedControl& onControl)
{
    for (const auto& m : messages)
    {
        const int manual = m.getChannel() - 1;
        if (m.isNoteOn())
        {
            if (onNote)
                onNote(manual, m.getNoteNumber(), m.getVelocity());
        }
        else if (m.isNoteOff())
        {
            if (onNote)
                onNote(manual, m.getNoteNumber(), 0);
        }
        else if (m.isController() && onControl)
            onControl(manual, m.getControllerNumber(), m.getControllerValue());
    }
}

// ---------------------------------------------------------------------------------------------
// Files

juce::MemoryBlock MidiRecorder::toMidiFileData(const std::vector<RecordedEvent>& take)
{
    juce::MidiMessageSequence sequence;
    sequence.addEvent(juce::MidiMessage::tempoMetaEvent(DEFAULT_TEMPO_MICROSECONDS), 0.0);
    for (const auto& e : take)
    {
        juce::MidiMessage m(e.message);
        // Times are rounded to whole ticks, so a saved and reloaded take can differ by a fraction
        // of a tick.
        m.setTimeStamp(std::round(e.time * ticksPerSecond));
        sequence.addEvent(m);
    }
    sequence.sort();
    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarterNote);
    file.addTrack(sequence);
    juce::MemoryOutputStream out;
    if (!file.writeTo(out, 1))
        return {};
    return out.getMemoryBlock();
}

bool MidiRecorder::saveToFile(const juce::File& target) const
{
    const auto take = getEvents(); // a copy: live MIDI keeps recording meanwhile
    if (take.empty())
        return false;
    const auto data = toMidiFileData(take);
    if (data.isEmpty())
        return false;
    // The take goes to a temporary file first, so a failed write leaves an existing target as it
    // was.
    juce::TemporaryFile temporary(target);
    {
        // This scope closes the stream before the temporary file replaces the target; Windows can
        // refuse to move a file that is still open.
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk() || !out.write(data.getData(), data.getSize()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

// Every failure returns before anything is added to out, so out is then empty. A readable file
// without notes or controllers succeeds, also with an empty out.
MidiRecorder::LoadResult MidiRecorder::parse(const void* data, size_t size, std::vector<RecordedEvent>& out)
{
    out.clear();
    if ((juce::int64) size > maxFileBytes)
        return { false, "The file is too large for a MIDI recording." };
    // The stream reads the caller's bytes in place, without copying them.
    juce::MemoryInputStream stream(data, size, false);
    juce::MidiFile file;
    // Releases are added below in one pass; JUCE's own matching can take quadratic time.
    if (!file.readFrom(stream, false))
        return { false, "The file is not a readable MIDI file." };
    const int division = file.getTimeFormat();
    if (division <= 0)
        return { false, division == 0 ? "The file's time division is zero."
                                      : "The file is timed in frames (time code), which is not supported." };

    struct Timed
    {
        double tick;
        // Points into the tracks of file, which must stay alive and unchanged until the walk below
        // is done.
        const juce::MidiMessage* message;
    };
    std::vector<Timed> merged;
    for (int t = 0; t < file.getNumTracks(); ++t)
    {
        const auto* trackEvents = file.getTrack(t);
        for (int i = 0; i < trackEvents->getNumEvents(); ++i)
        {
            const auto& m = trackEvents->getEventPointer(i)->message;
            // Tempo events are kept from every track because they set the timing of all the
            // others.
            if (!isKept(m) && !m.isTempoMetaEvent())
                continue;
            if (merged.size() >= maxEvents)
                return { false, "The file holds too many events." };
            merged.push_back({ m.getTimeStamp(), &m });
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const Timed& a, const Timed& b) {
        if (a.tick != b.tick)
            return a.tick < b.tick;
        return playsBefore(*a.message, *b.message);
    });

    // One walk along the tempo map of every track.
    double seconds = 0.0, lastTick = 0.0;
    double secondsPerTick = DEFAULT_SECONDS_PER_QUARTER / division;
    std::array<std::bitset<128>, 16> down;
    out.reserve(merged.size());
    for (const auto& e : merged)
    {
        // Time is added before a tempo event takes effect, so the ticks leading up to it count at
        // the old tempo. With 480 ticks per quarter at 0.5 s, tick 960 falls at 1.0 s; if the
        // tempo there becomes 0.25 s per quarter, tick 1440 falls at 1.25 s.
        seconds += (e.tick - lastTick) * secondsPerTick;
        lastTick = e.tick;
        const auto& m = *e.message;
        if (m.isTempoMetaEvent())
        {
            secondsPerTick = m.getTempoSecondsPerQuarterNote() / division;
            continue;
        }
        juce::MidiMessage copy(m);
        // The time lives in the event's seconds from here on, so the tick stamp is cleared.
        copy.setTimeStamp(0.0);
        out.push_back({ copy, seconds });
        auto& keys = down[(size_t) m.getChannel() - 1];
        if (m.isNoteOn())
            keys.set((size_t) m.getNoteNumber());
        else if (m.isNoteOff())
            keys.reset((size_t) m.getNoteNumber());
    }
    // Notes the file never releases end at the time of the last merged event, which may be a tempo
    // event.
    for (int channel = 1; channel <= 16; ++channel)
        for (int note = 0; note < 128; ++note)
            if (down[(size_t) channel - 1].test((size_t) note))
                out.push_back({ juce::MidiMessage::noteOff(channel, note), seconds });
    return { true, {} };
}

MidiRecorder::LoadResult MidiRecorder::loadFromFile(const juce::File& file)
{
    if (!file.existsAsFile())
        return { false, "The file does not exist." };
    // Checked before reading, so an oversized file is never brought into memory.
    if (file.getSize() > maxFileBytes)
        return { false, "The file is too large for a MIDI recording." };
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return { false, "The file could not be read." };
    // Reading and parsing run without the lock and into a local list, so a file that fails leaves
    // the current take, and any recording or playback, untouched.
    std::vector<RecordedEvent> loaded;
    auto result = parse(data.getData(), data.getSize(), loaded);
    if (!result.ok)
        return result;
    // Recording and playback end in the same locked section that replaces the list, because
    // playIndex and the held keys belong to the old take.
    const juce::ScopedLock scoped(lock);
    recording = false;
    playing = false;
    playIndex = 0;
    for (auto& keys : held)
        keys.reset();
    events = std::move(loaded);
    return result;
}
