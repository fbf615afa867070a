// A plain LV2 host for the tests, with no framework of its own: it loads the built bundle, finds
// the ports by their symbols in its dsp.ttl, and connects the audio and control ports, and the
// atom input only when asked, as the simple hosts do that set plug-ins through control ports
// (PipeWire's filter-chain among them).

#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace plainhost
{
// Maps each URI to a small integer for the plug-in's URID map feature and for the host's own
// lookups.
struct UridMap
{
    // A URI already in ids keeps its id, because emplace does not replace an existing entry. A new
    // URI gets the count before insertion plus one, so ids run 1, 2, 3 and are never 0, which LV2
    // keeps for "no URID". For example "a" gets 1, "b" gets 2, and "a" again gets 1.
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }

    LV2_URID operator() (const std::string& uri) { return map (this, uri.c_str()); }

    // Holds every URI mapped so far, by both the host and the plug-in.
    std::map<std::string, LV2_URID> ids;
    // The handle is this object, so the map calls the plug-in makes land in the same ids the host
    // reads.
    LV2_URID_Map feature { this, map };
};

// Every render block has this many samples. This is also the largest block announced to the
// plug-in.
constexpr int blockLength = 256;
// A full render is 200 × 256 = 51200 samples per channel, about 1.07 s at 48 kHz.
constexpr int blocks = 200;
constexpr double sampleRate = 48000.0;
// Size in bytes of the atom input buffer. It is also announced to the plug-in as the sequence
// size.
constexpr uint32_t sequenceCapacity = 8192;

struct Port
{
    uint32_t index = 0;
    bool audio = false, control = false, input = false, atom = false, optional = false;
    // Zero unless the port's description has an lv2:default.
    float defaultValue = 0.0f;
};

// A file that can't be opened gives an empty string, which later makes the regex searches fail.
inline std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every port of the plug-in's dsp.ttl by symbol. JUCE writes one port description per
// "[ ... ]" in the lv2:port list; the first starts after "lv2:port [".
inline std::map<std::string, Port> readPorts (const std::string& dspTtl)
{
    std::map<std::string, Port> ports;
    // The ten characters of "lv2:port [" are skipped below, so the body starts just inside the
    // first bracket.
    const auto list = dspTtl.find ("lv2:port [");

    if (list == std::string::npos)
        return ports;

    // Splits the list at each "] , [", with any whitespace between the brackets.
    static const std::regex separator (R"(\]\s*,\s*\[)");
    const auto body = dspTtl.substr (list + 10);

    // Submatch -1 yields the text between separators, giving one port description per step. The
    // last piece also carries whatever follows the list.
    for (std::sregex_token_iterator it (body.begin(), body.end(), separator, -1), end; it != end; ++it)
    {
        const std::string block = *it;
        std::smatch index, symbol, value;

        // A piece without both an index and a symbol is not a port and is skipped.
        if (! std::regex_search (block, index, std::regex (R"(lv2:index\s+(\d+))"))
            || ! std::regex_search (block, symbol, std::regex (R"(lv2:symbol\s+\"([^\"]+)\")")))
            continue;

        Port port;
        port.index = (uint32_t) std::stoul (index[1]);
        // Each flag is set if its keyword appears anywhere in the port's block.
        port.audio = block.find ("lv2:AudioPort") != std::string::npos;
        port.control = block.find ("lv2:ControlPort") != std::string::npos;
        port.atom = block.find ("atom:AtomPort") != std::string::npos;
        port.input = block.find ("lv2:InputPort") != std::string::npos;
        port.optional = block.find ("lv2:connectionOptional") != std::string::npos;

        if (std::regex_search (block, value, std::regex (R"(lv2:default\s+([-+0-9.eE]+))")))
            port.defaultValue = std::stof (value[1]);

        // If a symbol appears twice, the later port replaces the earlier one.
        ports[symbol[1]] = port;
    }

    return ports;
}

// The plug-in's library and descriptor, loaded once for every instance the cases make.
struct Plugin
{
    std::string bundle, uri;
    std::map<std::string, Port> ports;
    const LV2_Descriptor* descriptor = nullptr;
    void* library = nullptr;
    std::string error;

    // The trailing "/" lets every file name be appended straight to bundle, and is also what
    // instantiate receives as the bundle path.
    Plugin (std::string bundleIn, std::string uriIn) : bundle (std::move (bundleIn) + "/"), uri (std::move (uriIn))
    {
        std::smatch binary;
        const auto manifest = readFile (bundle + "manifest.ttl");

        // The binary's file name is taken from the manifest's lv2:binary.
        if (! std::regex_search (manifest, binary, std::regex (R"(lv2:binary\s+<([^>]+)>)")))
        {
            error = "the manifest in " + bundle + " names no binary";
            return;
        }

        ports = readPorts (readFile (bundle + "dsp.ttl"));
        // RTLD_NOW resolves every symbol at load time, so a missing symbol shows up here as a null
        // handle and not later during a run.
        library = dlopen ((bundle + binary[1].str()).c_str(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
        {
            error = std::string ("can not load the plug-in: ") + dlerror();
            return;
        }

        auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));

        // Asks the library for descriptors 0, 1, 2… until one has the requested URI or the list
        // ends. If no URI matches, or the library has no lv2_descriptor, descriptor is left null.
        for (uint32_t i = 0; entry != nullptr && (descriptor = entry (i)) != nullptr; ++i)
            if (uri == descriptor->URI)
                break;

        if (descriptor == nullptr)
            error = "the bundle has no plug-in " + uri;
    }
};

// One instance with its port buffers, as a plain host keeps them. Control inputs start at
// their defaults (the values a host gives a port it is not told to set).
struct Instance
{
    Instance (Plugin& pluginIn, bool connectAtomInput) : plugin (pluginIn)
    {
        const int32_t maxBlock = blockLength, minBlock = 1, sequenceSize = (int32_t) sequenceCapacity;
        // The list ends with an all-zero entry. Each value is a 32-bit atom:Int, read through the
        // pointers given here.
        options = { { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &minBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), urids (LV2_ATOM__Int), &sequenceSize },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

        const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
        // Declares that every run length stays within the announced minimum and maximum. The
        // feature carries no data.
        const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // The feature list is null-terminated, as instantiate requires.
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        handle = plugin.descriptor->instantiate (plugin.descriptor, sampleRate, plugin.bundle.c_str(), features);

        // When instantiate fails, no port is connected and the destructor does nothing.
        if (handle == nullptr)
            return;

        for (const auto& [symbol, port] : plugin.ports)
        {
            if (port.audio)
            {
                // Buffers are keyed by symbol. A std::map never moves its elements, so the pointer
                // handed to connect_port stays valid as more ports are added.
                auto& buffer = (port.input ? inputs : outputs)[symbol];
                buffer.resize (blockLength);
                plugin.descriptor->connect_port (handle, port.index, buffer.data());
            }
            else if (port.control)
            {
                // The plug-in reads this value through the pointer on every run, so tests change a
                // setting just by writing to controls.
                controls[symbol] = port.defaultValue;
                plugin.descriptor->connect_port (handle, port.index, &controls[symbol]);
            }
            else if (port.atom && port.input && connectAtomInput)
            {
                // An instance made without the atom input leaves eventsIn empty, which clearEvents
                // then treats as having nothing to clear.
                eventsIn.resize (sequenceCapacity);
                plugin.descriptor->connect_port (handle, port.index, eventsIn.data());
            }
        }

        if (plugin.descriptor->activate != nullptr)
            plugin.descriptor->activate (handle);
    }

    ~Instance()
    {
        if (handle == nullptr)
            return;

        // Deactivate comes before cleanup, the reverse of the activate done in the constructor.
        if (plugin.descriptor->deactivate != nullptr)
            plugin.descriptor->deactivate (handle);

        plugin.descriptor->cleanup (handle);
    }

    // Writes a patch:Set of one of the plug-in's properties into the next block's input events.
    void queuePatchSet (const std::string& propertyId, float value)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.feature);
        // The forge writes from the start of eventsIn, so each call replaces whatever sequence was
        // there.
        lv2_atom_forge_set_buffer (&forge, eventsIn.data(), eventsIn.size());
        LV2_Atom_Forge_Frame sequence, object;
        // Unit 0 makes the event times below count audio frames.
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        // Time 0 places the message at the start of the block.
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urids (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids (LV2_PATCH__property));
        // The property is mapped with the same map the plug-in was given, so both sides see the
        // same id.
        lv2_atom_forge_urid (&forge, urids (plugin.uri + ":" + propertyId));
        lv2_atom_forge_key (&forge, urids (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
        lv2_atom_forge_pop (&forge, &sequence);
    }

    // Resets eventsIn to a sequence holding no events, so the plug-in sees an empty input.
    void clearEvents()
    {
        if (eventsIn.empty())
            return;

        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn.data());
        sequence->atom.type = urids (LV2_ATOM__Sequence);
        // The size covers only the sequence body header, which means no events follow it.
        sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence->body = {};
    }

    // Runs the test signal (left only: the crossfeed alone puts it on the right) through the
    // plug-in and returns the output, left then right. beforeBlock (b) may change the ports.
    std::vector<float> render (const std::function<void (int)>& beforeBlock = {}, int count = blocks)
    {
        std::vector<float> left, right;

        for (int b = 0; b < count; ++b)
        {
            // Clearing before beforeBlock lets a message queued there reach exactly this block.
            clearEvents();

            if (beforeBlock)
                beforeBlock (b);

            for (int i = 0; i < blockLength; ++i)
            {
                // The time counts on across blocks, so the tones keep their phase. For example, b
                // = 1 and i = 0 give 256 / 48000 ≈ 5.33 ms.
                const auto t = (double) (b * blockLength + i) / sampleRate;
                inputs["audio_in_1"][(size_t) i] = (float) (0.25 * std::sin (2.0 * M_PI * 220.0 * t) + 0.25 * std::sin (2.0 * M_PI * 3100.0 * t));
                inputs["audio_in_2"][(size_t) i] = 0.0f;
            }

            plugin.descriptor->run (handle, blockLength);
            left.insert (left.end(), outputs["audio_out_1"].begin(), outputs["audio_out_1"].end());
            right.insert (right.end(), outputs["audio_out_2"].begin(), outputs["audio_out_2"].end());

            // Clearing after the run keeps a queued message from being seen by a second block.
            clearEvents();
        }

        // The result has 2 × count × 256 values. With 200 blocks, the right channel starts at
        // index 51200.
        left.insert (left.end(), right.begin(), right.end());
        return left;
    }

    // The plug-in must outlive every instance made from it.
    Plugin& plugin;
    UridMap urids;
    std::vector<LV2_Options_Option> options;
    LV2_Handle handle = nullptr;
    std::map<std::string, std::vector<float>> inputs, outputs;
    std::map<std::string, float> controls;
    std::vector<uint8_t> eventsIn;
};
} // namespace plainhost
