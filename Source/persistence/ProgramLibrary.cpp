/*
 * Reads a text of numbered programs into one list of presets per manual. readText gathers the
 * lines of an entry until its closing brace, slotFor turns the program number into a slot of the
 * requested manual, and parseEntry reads the key=value pairs into a record. Entries belonging to
 * another manual are passed over, so the same text can be read once for each manual. Lists are
 * added to, not cleared, and getPreset hands out copies.
 */
#include "ProgramLibrary.h"

#include "UserFiles.h"

namespace
{
const char* const PROGRAM_FILE_PATH = "third_party/pgm/default.pgm";

// Text after "key" up to the next comma or closing brace, trimmed; empty when absent.
juce::String valueOf(const juce::String& entry, const juce::String& key)
{
    const int at = entry.indexOf(key);
    if (at < 0)
        return {};
    const juce::String rest = entry.substring(at + key.length());
    // With no stop character the value runs to the end of the entry; otherwise the nearer stop
    // wins, so "on, percvol=soft }" gives "on".
    int end = rest.length();
    for (const juce::juce_wchar stop : { (juce::juce_wchar) ',', (juce::juce_wchar) '}' })
        if (const int i = rest.indexOfChar(stop); i >= 0)
            end = juce::jmin(end, i);
    return rest.substring(0, end).trim();
}

// A double-quoted text right after "key", when there is one.
std::optional<juce::String> quotedValueOf(const juce::String& entry, const juce::String& key)
{
    const int at = entry.indexOf(key);
    if (at < 0)
        return std::nullopt;
    const juce::String rest = entry.substring(at + key.length()).trimStart();
    if (!rest.startsWithChar('"'))
        return std::nullopt;
    // The search starts at 1 to step over the opening quote. Commas and braces inside the quotes
    // do not end the text here, as they would in valueOf.
    const int close = rest.indexOfChar(1, '"');
    if (close < 0)
        return std::nullopt;
    return rest.substring(1, close);
}

bool isOneOf(const juce::String& value, std::initializer_list<const char*> spellings)
{
    // The comparison is exact and case-sensitive, so "On" does not match "on".
    for (const char* s : spellings)
        if (value == s)
            return true;
    return false;
}

// "key=" matched only where no letter precedes it, so "perc=" does not find "...rperc=".
juce::String keyValue(const juce::String& entry, const char* key)
{
    int from = 0;
    const juce::String k(key);
    while ((from = entry.indexOf(from, k)) >= 0)
    {
        // The character before the match decides. In "upperc=on, perc=off" the first "perc="
        // follows a letter and is passed over, and the second gives "off".
        if (from == 0 || !juce::CharacterFunctions::isLetter(entry[from - 1]))
            return valueOf(entry.substring(from), k);
        from += k.length();
    }
    return {};
}
} // namespace

ProgramLibrary::ProgramLibrary() = default;

juce::String ProgramLibrary::listName(ManualType manual) { return getManualName(manual) + " Default"; }

juce::File ProgramLibrary::findProgramFile()
{
    // The folder of the executable is tried before the working folder, so a copy beside the
    // program wins. An empty File means neither was found.
    const juce::File nextToProgram = juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                                         .getParentDirectory()
                                         .getChildFile(PROGRAM_FILE_PATH);
    if (nextToProgram.existsAsFile())
        return nextToProgram;
    const juce::File belowWorkingFolder =
        juce::File::getCurrentWorkingDirectory().getChildFile(PROGRAM_FILE_PATH);
    return belowWorkingFolder.existsAsFile() ? belowWorkingFolder : juce::File();
}

bool ProgramLibrary::readFile(const juce::File& file, ManualType manual)
{
    juce::String text;
    if (UserFiles::readText(file, text) != UserFiles::ReadStatus::ok)
        return false;
    // The count of stored entries is dropped: true means the file was read, even if no entry
    // fitted this manual.
    readText(text, manual);
    return true;
}

int ProgramLibrary::slotFor(ManualType manual, int n)
{
    // Each manual's program numbers map onto slots 0..11: upper 82..93, lower 64..75. The pedals
    // join two ranges, 61..63 to slots 0..2 and 2..10 to slots 3..11. Other numbers give -1, which
    // readText skips.
    switch (manual)
    {
        case ManualType::Upper: return n >= 82 && n <= 93 ? n - 82 : -1;
        case ManualType::Lower: return n >= 64 && n <= 75 ? n - 64 : -1;
        case ManualType::Pedal:
            if (n >= 61 && n <= 63)
                return n - 61;
            return n >= 2 && n <= 10 ? n + 1 : -1;
    }
    return -1;
}

PresetData ProgramLibrary::parseEntry(const juce::String& entry, int programNumber)
{
    PresetData p;
    const auto name = quotedValueOf(entry, "name=");
    // An entry without a quoted name gets one from its number, so it counts as used; a name quoted
    // as empty stays empty and does not.
    p.name = name ? *name : "Preset " + juce::String(programNumber);
    // The quoted form is tried first because it may hold commas, at which keyValue would stop.
    if (const auto quoted = quotedValueOf(entry, "drawbars="))
        PresetJson::parseDrawbarString(*quoted, p.drawbars);
    else if (entry.contains("drawbars="))
        PresetJson::parseDrawbarString(keyValue(entry, "drawbars="), p.drawbars);

    const std::initializer_list<const char*> on { "on", "yes", "true", "enabled" };
    p.percOn = isOneOf(keyValue(entry, "perc="), on);
    p.percSoft = isOneOf(keyValue(entry, "percvol="), { "soft", "low", "lo" });
    p.percFast = isOneOf(keyValue(entry, "percspeed="), { "fast", "high", "hi" });
    p.perc3rd = isOneOf(keyValue(entry, "percharm="), { "third", "3rd", "high", "hi" });
    const juce::String vibrato = keyValue(entry, "vibrato=");
    const char* const modes[] = { "v1", "v2", "v3", "c1", "c2", "c3" };
    // An absent or unknown spelling leaves noVibratoChange in place; "c1" is mode 4 and becomes
    // selector position 0.
    for (int mode = 1; mode <= 6; ++mode)
        if (vibrato == modes[mode - 1])
            p.vibratoPosition = PresetJson::vibratoModeToPosition(mode);
    p.vibratoUpper = isOneOf(keyValue(entry, "vibratoupper="), on);
    p.vibratoLower = isOneOf(keyValue(entry, "vibratolower="), on);
    // A speed matching none of the lists below keeps the record's default, 1.
    const juce::String speed = keyValue(entry, "rotaryspeed=");
    if (isOneOf(speed, { "stop", "stopped", "zero", "break" }))
        p.rotarySpeed = 0;
    else if (isOneOf(speed, { "chorale", "slow", "low", "lo" }))
        p.rotarySpeed = 1;
    else if (isOneOf(speed, { "tremolo", "fast", "high", "hi" }))
        p.rotarySpeed = 2;
    p.overdriveOn = isOneOf(keyValue(entry, "overdrive="), on);
    const juce::String mix = keyValue(entry, "reverbmix=");
    // An absent mix keeps the default 0. The number is a fraction, so 0.25 stays as it is and 40
    // is limited to 1.0.
    if (mix.isNotEmpty())
        p.reverbMix = (float) juce::jlimit(0.0, 1.0, mix.getDoubleValue());
    return p;
}

int ProgramLibrary::readText(const juce::String& text, ManualType manual)
{
    int stored = 0;
    auto store = [&](const juce::String& entry) {
        // The text before the brace is the program number: "82 { name=..." gives 82, which is slot
        // 0 of the upper manual.
        const juce::String number = entry.upToFirstOccurrenceOf("{", false, false).trim();
        // Program numbers are small; longer digit runs would overflow the integer reader.
        if (number.isEmpty() || number.length() > 6 || !number.containsOnly("0123456789"))
            return;
        const int n = number.getIntValue();
        const int slot = slotFor(manual, n);
        if (slot < 0 || slot >= slotsPerList)
            return;
        // A repeated number overwrites the earlier entry, and both are counted in the result.
        lists[(size_t) manual][(size_t) slot] = parseEntry(entry.fromFirstOccurrenceOf("{", true, false), n);
        ++stored;
    };

    juce::StringArray lines;
    lines.addLines(text);
    juce::String pending;
    bool inEntry = false;
    for (auto line : lines)
    {
        line = line.trim();
        // Blank and # lines are skipped inside an entry too, so they can stand between its pairs.
        if (line.isEmpty() || line.startsWithChar('#'))
            continue;
        if (!inEntry && line.containsChar('{'))
        {
            pending = line;
            // An entry closed on its opening line is complete at once and is stored below in the
            // same pass.
            inEntry = !line.containsChar('}');
        }
        else if (inEntry)
        {
            // The joining space keeps a key at the start of this line from directly following a
            // letter, which keyValue would take for part of a longer key.
            pending << ' ' << line;
            inEntry = !line.containsChar('}');
        }
        else
            continue;
        // Storing waits for the closing brace, so an entry still open when the text ends is
        // dropped.
        if (!inEntry)
            store(pending);
    }
    return stored;
}

PresetData ProgramLibrary::getPreset(ManualType manual, int slot) const
{
    const int list = (int) manual;
    // The cast value is checked as well, since an enum can be given a number outside its named
    // values.
    if (list < 0 || list > 2 || slot < 0 || slot >= slotsPerList)
        return {};
    return lists[(size_t) list][(size_t) slot];
}
