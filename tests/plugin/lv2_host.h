// A small LV2 host on lilv for the plugin tests: loads the bundle from the build tree,
// instantiates the organ at a rate, sends MIDI and parameter changes through its atom input at
// frame offsets, runs it in blocks of a chosen size and keeps what it played.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lv2_test
{
// Finds the plugin in the bundle and also begins the URI of each parameter, which is this, a colon
// and the parameter's key.
constexpr const char* PLUGIN_URI = "https://velmora.invalid/lv2/organ";
// Told to the plugin as its longest block and used as the length of each audio buffer, so the
// block size given to play() must be from 1 to this.
constexpr uint32_t MAX_BLOCK = 4096;
// Size of the atom input and of the notify buffer, also told to the plugin as the sequence size.
constexpr size_t ATOM_BYTES = 64 * 1024;

// One URID table for the whole process, as a host has.
class Urids
{
public:
    // Built on first use and shared by all instances, so an id means the same URI in the host code
    // and in the plugin.
    static Urids& get()
    {
        static Urids table;
        return table;
    }

    // Returns the id a URI already has, or gives it the next one. Both steps happen under the
    // lock, so two threads asking for the same new URI get the same id.
    LV2_URID map(const char* uri)
    {
        std::lock_guard<std::mutex> hold(lock);
        auto found = ids.find(uri);
        if (found != ids.end())
            return found->second;
        names.emplace_back(uri);
        // The name is already appended, so the first URI gets 1. LV2 keeps 0 to mean no URID, and
        // it is never given out.
        const auto id = (LV2_URID) names.size();
        ids.emplace(uri, id);
        return id;
    }

    const char* unmap(LV2_URID id)
    {
        std::lock_guard<std::mutex> hold(lock);
        // Ids start at 1 and the vector at 0, hence the subtraction. An id that was not given out,
        // 0 included, gives null.
        return id >= 1 && id <= names.size() ? names[id - 1].c_str() : nullptr;
    }

    // LV2 takes plain C functions, so these lambdas capture nothing and get the table back from
    // the handle.
    LV2_URID_Map mapFeature { this, [](LV2_URID_Map_Handle h, const char* uri) { return ((Urids*) h)->map(uri); } };
    LV2_URID_Unmap unmapFeature { this, [](LV2_URID_Unmap_Handle h, LV2_URID id) { return ((Urids*) h)->unmap(id); } };

private:
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names; // stable: only appended, strings keep their buffers
};

// What the host sends at a frame: a MIDI message or a parameter's new value.
struct Event
{
    // Counted from the instance's first frame across all calls of play(), not from the start of
    // the current call.
    int64_t frame;
    std::vector<uint8_t> midi; // empty for a parameter
    // The key only; writeInput() adds the plugin's URI in front.
    std::string parameter;
    float value = 0.0f;

    // The channel counts from 0 and a velocity of 0 makes a note-off: channel 2 gives status 0x92
    // with velocity 100 and 0x82 with velocity 0.
    static Event note(int64_t frame, int channel, int key, int velocity)
    {
        return { frame, { (uint8_t) ((velocity > 0 ? 0x90 : 0x80) | channel), (uint8_t) key, (uint8_t) velocity }, {}, 0 };
    }
    static Event control(int64_t frame, int channel, int controller, int value)
    {
        return { frame, { (uint8_t) (0xB0 | channel), (uint8_t) controller, (uint8_t) value }, {}, 0 };
    }
    // Leaves the MIDI bytes empty, which is how writeInput() tells a parameter from a message.
    static Event set(int64_t frame, const std::string& key, float v) { return { frame, {}, key, v }; }
};

// Owns the lilv world and looks the plugin up in it. An Instance keeps a reference to its World,
// so the World must live longer.
class World
{
public:
    explicit World(const char* bundlePath)
    {
        world = lilv_world_new();
        // A bundle is a directory: its URI ends with a slash.
        const std::string directory = std::string(bundlePath) + "/";
        LilvNode* bundle = lilv_new_file_uri(world, nullptr, directory.c_str());
        lilv_world_load_bundle(world, bundle);
        lilv_node_free(bundle);
        LilvNode* uri = lilv_new_uri(world, PLUGIN_URI);
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
        lilv_node_free(uri);
    }
    ~World() { lilv_world_free(world); }
    // A copy would free the same lilv world a second time.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    LilvWorld* world = nullptr;
    // Belongs to the world and is not freed separately. Null when the bundle does not hold the
    // plugin.
    const LilvPlugin* plugin = nullptr;
};

// One running copy of the plugin together with all the memory its ports point to. Check ok() after
// construction, then call play() or settle(), which fill the input, reset the notify buffer and
// run the plugin, in that order.
class Instance
{
public:
    // The options and features are complete before the plugin is instantiated, and its ports are
    // connected before it is activated. If the plugin is missing or refuses to start, the instance
    // stays null and ok() returns false.
    Instance(World& w, double sampleRate) : world(w), rate(sampleRate)
    {
        auto& urids = Urids::get();
        const LV2_URID atomInt = urids.map(LV2_ATOM__Int);
        maxBlock = (int32_t) MAX_BLOCK;
        minBlock = 1;
        sequenceSize = (int32_t) ATOM_BYTES;
        // An option holds the address of its value, so these values are members and not locals:
        // the same list is handed out again when state is saved or restored.
        options[0] = { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &maxBlock };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &minBlock };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__sequenceSize), sizeof(int32_t), atomInt, &sequenceSize };
        // The zeroed entry marks the end of the options.
        options[3] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };
        mapFeature = { LV2_URID__map, &urids.mapFeature };
        unmapFeature = { LV2_URID__unmap, &urids.unmapFeature };
        // Promises the plugin that no run is longer than the maximum block length given in the
        // options.
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        optionsFeature = { LV2_OPTIONS__options, options };
        features[0] = &mapFeature;
        features[1] = &unmapFeature;
        features[2] = &boundedFeature;
        features[3] = &optionsFeature;
        // The feature list ends at a null pointer.
        features[4] = nullptr;

        midiEvent = urids.map(LV2_MIDI__MidiEvent);
        patchSet = urids.map(LV2_PATCH__Set);
        patchProperty = urids.map(LV2_PATCH__property);
        patchValue = urids.map(LV2_PATCH__value);
        atomSequence = urids.map(LV2_ATOM__Sequence);
        atomChunk = urids.map(LV2_ATOM__Chunk);
        lv2_atom_forge_init(&forge, &urids.mapFeature);

        if (world.plugin == nullptr)
            return;
        instance = lilv_plugin_instantiate(world.plugin, rate, features);
        if (instance == nullptr)
            return;
        connectPorts();
        lilv_instance_activate(instance);
    }

    ~Instance()
    {
        // Null after a failed start, when there is nothing to deactivate or free.
        if (instance != nullptr)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
    }
    // The plugin and the option list hold addresses inside this object, so a copy would point into
    // the original and free its instance twice.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // runBlock() reads outputs 0 and 1 without checking, so anything but two audio outputs has to
    // be caught here before playing.
    bool ok() const { return instance != nullptr && audioOut.size() == 2 && atomInPort >= 0; }

    // Plays `frames` frames in blocks of `block`, sending each event in the block that holds its
    // frame; appends the left and right output to left/right.
    void play(int64_t frames, int block, const std::vector<Event>& events)
    {
        for (int64_t start = 0; start < frames; start += block)
        {
            // The last block takes what is left: 1000 frames in blocks of 256 run as 256, 256, 256
            // and 232.
            const auto n = (uint32_t) std::min<int64_t>(block, frames - start);
            writeInput(events, playedFrames + start, n);
            prepareNotify();
            runBlock(n);
        }
        // Moved on only after the loop, because the loop adds its own start to it to get the
        // absolute frame.
        playedFrames += frames;
    }

    // A block of no frames: the events take effect without time passing.
    void settle(const std::vector<Event>& events)
    {
        std::vector<Event> now;
        for (auto e : events)
        {
            // Whatever frame the event carried, it is moved to the present one so that it falls
            // into the window below.
            e.frame = playedFrames;
            now.push_back(e);
        }
        // The window is one frame long although the run has none: with a length of 0, writeInput()
        // would leave out every event.
        writeInput(now, playedFrames, 1);
        prepareNotify();
        runBlock(0);
    }

    LilvInstance* handle() const { return instance; }
    LV2_Feature* const* featureList() { return features; }

    // Everything played since construction, over all calls of play(); nothing here empties them.
    std::vector<float> left, right;
    // Calls of run() so far.
    int64_t runs = 0;
    // Called just before and just after each run().
    void (*aroundRun)(bool entering) = nullptr;

private:
    // Sorts the ports by class and direction, so the tests depend on no port numbers, and gives
    // each control its default value.
    void connectPorts()
    {
        LilvWorld* w = world.world;
        LilvNode* audio = lilv_new_uri(w, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(w, LV2_CORE__ControlPort);
        LilvNode* atom = lilv_new_uri(w, LV2_ATOM__AtomPort);
        LilvNode* input = lilv_new_uri(w, LV2_CORE__InputPort);
        const uint32_t ports = lilv_plugin_get_num_ports(world.plugin);
        // Sized once before the loop, since the plugin is handed the addresses of single elements
        // and these must not move afterwards.
        controls.assign(ports, 0.0f);
        for (uint32_t i = 0; i < ports; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index(world.plugin, i);
            const bool isInput = lilv_port_is_a(world.plugin, port, input);
            if (lilv_port_is_a(world.plugin, port, audio))
            {
                if (!isInput)
                {
                    audioOut.push_back(i);
                    outputs.emplace_back(MAX_BLOCK, 0.0f);
                }
            }
            else if (lilv_port_is_a(world.plugin, port, atom))
            {
                if (isInput)
                {
                    atomInPort = (int) i;
                    lilv_instance_connect_port(instance, i, atomIn.data());
                }
                else
                {
                    atomOutPort = (int) i;
                    lilv_instance_connect_port(instance, i, atomOut.data());
                }
            }
            else if (lilv_port_is_a(world.plugin, port, control))
            {
                LilvNode* def = nullptr;
                lilv_port_get_range(world.plugin, port, &def, nullptr, nullptr);
                // A control that states no default starts at 0.
                controls[i] = def != nullptr ? lilv_node_as_float(def) : 0.0f;
                lilv_node_free(def);
                lilv_instance_connect_port(instance, i, &controls[i]);
            }
        }
        // Connected after the loop: the vector no longer moves.
        for (size_t k = 0; k < audioOut.size(); ++k)
            lilv_instance_connect_port(instance, audioOut[k], outputs[k].data());
        lilv_node_free(audio);
        lilv_node_free(control);
        lilv_node_free(atom);
        lilv_node_free(input);
    }

    // Writes the events of one block as an atom sequence. They go in as listed, so the caller must
    // list them in order of frame.
    void writeInput(const std::vector<Event>& events, int64_t blockStart, uint32_t n)
    {
        // Starts again at the front of the buffer, so no event of the block before is sent twice.
        lv2_atom_forge_set_buffer(&forge, atomIn.data(), atomIn.size());
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (const Event& e : events)
        {
            // The start belongs to the block and the end does not: with blocks of 256, an event at
            // frame 256 is left out of the first block and opens the second at offset 0.
            if (e.frame < blockStart || e.frame >= blockStart + n)
                continue;
            // Times in the sequence count from the start of the block: frame 300 in the block that
            // starts at 256 is sent as 44.
            lv2_atom_forge_frame_time(&forge, e.frame - blockStart);
            if (!e.midi.empty())
            {
                lv2_atom_forge_atom(&forge, (uint32_t) e.midi.size(), midiEvent);
                lv2_atom_forge_write(&forge, e.midi.data(), (uint32_t) e.midi.size());
                continue;
            }
            const std::string uri = std::string(PLUGIN_URI) + ":" + e.parameter;
            LV2_Atom_Forge_Frame object;
            // A parameter change is a patch Set object with two entries, the parameter's URID as
            // the property and a float as the value.
            lv2_atom_forge_object(&forge, &object, 0, patchSet);
            lv2_atom_forge_key(&forge, patchProperty);
            lv2_atom_forge_urid(&forge, Urids::get().map(uri.c_str()));
            lv2_atom_forge_key(&forge, patchValue);
            lv2_atom_forge_float(&forge, e.value);
            // Closes the object; otherwise the next event would be counted as part of it.
            lv2_atom_forge_pop(&forge, &object);
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }

    // Needed before each run, because the plugin replaces this header with that of its own output.
    // Before the run, the size tells it how much room there is: 65536 bytes less the 8 of the
    // header, so 65528.
    void prepareNotify()
    {
        auto* out = reinterpret_cast<LV2_Atom*>(atomOut.data());
        out->size = (uint32_t) (atomOut.size() - sizeof(LV2_Atom));
        out->type = atomChunk;
    }

    void runBlock(uint32_t n)
    {
        // The hooks enclose the plugin's run alone, so the growth of the output vectors below
        // stays outside what they observe.
        if (aroundRun != nullptr)
            aroundRun(true);
        lilv_instance_run(instance, n);
        if (aroundRun != nullptr)
            aroundRun(false);
        ++runs;
        // Only the first n frames are new, the rest of the buffer is left from longer blocks. A
        // run of 0 frames appends nothing.
        left.insert(left.end(), outputs[0].begin(), outputs[0].begin() + n);
        right.insert(right.end(), outputs[1].begin(), outputs[1].begin() + n);
    }

    World& world;
    double rate;
    LilvInstance* instance = nullptr;
    int32_t maxBlock = 0, minBlock = 0, sequenceSize = 0;
    LV2_Options_Option options[4] {};
    LV2_Feature mapFeature {}, unmapFeature {}, boundedFeature {}, optionsFeature {};
    LV2_Feature* features[5] {};
    LV2_Atom_Forge forge {};
    LV2_URID midiEvent = 0, patchSet = 0, patchProperty = 0, patchValue = 0, atomSequence = 0, atomChunk = 0;

    // Port numbers of the audio outputs; entry k belongs to buffer k in outputs.
    std::vector<uint32_t> audioOut;
    std::vector<std::vector<float>> outputs;
    std::vector<float> controls;
    // Atoms must start on an 8-byte boundary, which an array of bytes alone does not promise.
    alignas(8) std::array<uint8_t, ATOM_BYTES> atomIn {};
    alignas(8) std::array<uint8_t, ATOM_BYTES> atomOut {};
    // Stays -1 when the plugin has no such port; ok() asks for the input only.
    int atomInPort = -1, atomOutPort = -1;
    // The absolute frame at which the next play() starts; settle() does not move it.
    int64_t playedFrames = 0;
};

// Saves an instance's state through the plugin's state interface, as a host saving a session.
inline LilvState* saveState(World& w, Instance& i)
{
    // An instance that failed to start has no state, so the caller gets null.
    if (i.handle() == nullptr)
        return nullptr;
    // The callback gives no port values, so the state holds what the plugin itself stores. The
    // caller owns the result and frees it with lilv_state_free.
    return lilv_state_new_from_instance(
        w.plugin, i.handle(), &Urids::get().mapFeature, nullptr, nullptr, nullptr, nullptr,
        [](const char*, void*, uint32_t*, uint32_t*) -> const void* { return nullptr; }, nullptr,
        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, i.featureList());
}

// With no function for setting ports, only the plugin's own restore takes place. The instance must
// have started, as its handle is not checked here.
inline void restoreState(LilvState* state, Instance& i)
{
    lilv_state_restore(state, i.handle(), nullptr, nullptr, 0, i.featureList());
}
} // namespace lv2_test
