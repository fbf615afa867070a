// Loads the built LV2 plug-in without any framework, as the simple hosts do that set plug-ins
// only through control ports (PipeWire's filter-chain among them): it finds the ports by their
// symbols in the bundle and connects the audio and control ports only, leaving the optional
// atom ports unconnected, unless a case needs to send a patch:Set message.
//
// Usage: lv2_control_ports BUNDLE_DIR URI
// Prints one line per case and exits non-zero when any case fails.

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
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

namespace
{
struct UridMap
{
    static LV2_URID map (LV2_URID_Map_Handle handle, const char* uri)
    {
        auto& ids = static_cast<UridMap*> (handle)->ids;
        return ids.emplace (uri, (LV2_URID) ids.size() + 1).first->second;
    }

    LV2_URID operator() (const std::string& uri) { return map (this, uri.c_str()); }

    std::map<std::string, LV2_URID> ids;
    LV2_URID_Map feature { this, map };
};

constexpr int blockLength = 256;
constexpr int blocks = 200;
constexpr double sampleRate = 48000.0;
constexpr uint32_t sequenceCapacity = 8192;

struct Port
{
    uint32_t index = 0;
    bool audio = false, control = false, input = false, atom = false, optional = false;
    float defaultValue = 0.0f;
};

std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every port of the plug-in's dsp.ttl by symbol. JUCE writes one port description per
// "[ ... ]" in the lv2:port list; the first starts after "lv2:port [".
std::map<std::string, Port> readPorts (const std::string& dspTtl)
{
    std::map<std::string, Port> ports;
    const auto list = dspTtl.find ("lv2:port [");

    if (list == std::string::npos)
        return ports;

    static const std::regex separator (R"(\]\s*,\s*\[)");
    const auto body = dspTtl.substr (list + 10);

    for (std::sregex_token_iterator it (body.begin(), body.end(), separator, -1), end; it != end; ++it)
    {
        const std::string block = *it;
        std::smatch index, symbol, value;

        if (! std::regex_search (block, index, std::regex (R"(lv2:index\s+(\d+))"))
            || ! std::regex_search (block, symbol, std::regex (R"(lv2:symbol\s+\"([^\"]+)\")")))
            continue;

        Port port;
        port.index = (uint32_t) std::stoul (index[1]);
        port.audio = block.find ("lv2:AudioPort") != std::string::npos;
        port.control = block.find ("lv2:ControlPort") != std::string::npos;
        port.atom = block.find ("atom:AtomPort") != std::string::npos;
        port.input = block.find ("lv2:InputPort") != std::string::npos;
        port.optional = block.find ("lv2:connectionOptional") != std::string::npos;

        if (std::regex_search (block, value, std::regex (R"(lv2:default\s+([-+0-9.eE]+))")))
            port.defaultValue = std::stof (value[1]);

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

    Plugin (std::string bundleIn, std::string uriIn) : bundle (std::move (bundleIn) + "/"), uri (std::move (uriIn))
    {
        std::smatch binary;
        const auto manifest = readFile (bundle + "manifest.ttl");

        if (! std::regex_search (manifest, binary, std::regex (R"(lv2:binary\s+<([^>]+)>)")))
        {
            error = "the manifest in " + bundle + " names no binary";
            return;
        }

        ports = readPorts (readFile (bundle + "dsp.ttl"));
        library = dlopen ((bundle + binary[1].str()).c_str(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
        {
            error = std::string ("can not load the plug-in: ") + dlerror();
            return;
        }

        auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));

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
        options = { { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urids (LV2_ATOM__Int), &minBlock },
                    { LV2_OPTIONS_INSTANCE, 0, urids (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), urids (LV2_ATOM__Int), &sequenceSize },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

        const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
        const LV2_Feature optionsFeature { LV2_OPTIONS__options, options.data() };
        const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        handle = plugin.descriptor->instantiate (plugin.descriptor, sampleRate, plugin.bundle.c_str(), features);

        if (handle == nullptr)
            return;

        for (const auto& [symbol, port] : plugin.ports)
        {
            if (port.audio)
            {
                auto& buffer = (port.input ? inputs : outputs)[symbol];
                buffer.resize (blockLength);
                plugin.descriptor->connect_port (handle, port.index, buffer.data());
            }
            else if (port.control)
            {
                controls[symbol] = port.defaultValue;
                plugin.descriptor->connect_port (handle, port.index, &controls[symbol]);
            }
            else if (port.atom && port.input && connectAtomInput)
            {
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

        if (plugin.descriptor->deactivate != nullptr)
            plugin.descriptor->deactivate (handle);

        plugin.descriptor->cleanup (handle);
    }

    // Writes a patch:Set of one of the plug-in's properties into the next block's input events.
    void queuePatchSet (const std::string& propertyId, float value)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &urids.feature);
        lv2_atom_forge_set_buffer (&forge, eventsIn.data(), eventsIn.size());
        LV2_Atom_Forge_Frame sequence, object;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &object, 0, urids (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids (plugin.uri + ":" + propertyId));
        lv2_atom_forge_key (&forge, urids (LV2_PATCH__value));
        lv2_atom_forge_float (&forge, value);
        lv2_atom_forge_pop (&forge, &object);
        lv2_atom_forge_pop (&forge, &sequence);
    }

    void clearEvents()
    {
        if (eventsIn.empty())
            return;

        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (eventsIn.data());
        sequence->atom.type = urids (LV2_ATOM__Sequence);
        sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence->body = {};
    }

    // Runs the test signal (left only: the crossfeed alone puts it on the right) through the
    // plug-in and returns the output, left then right. beforeBlock (b) may change the ports.
    std::vector<float> render (const std::function<void (int)>& beforeBlock = {})
    {
        std::vector<float> left, right;

        for (int b = 0; b < blocks; ++b)
        {
            clearEvents();

            if (beforeBlock)
                beforeBlock (b);

            for (int i = 0; i < blockLength; ++i)
            {
                const auto t = (double) (b * blockLength + i) / sampleRate;
                inputs["audio_in_1"][(size_t) i] = (float) (0.25 * std::sin (2.0 * M_PI * 220.0 * t) + 0.25 * std::sin (2.0 * M_PI * 3100.0 * t));
                inputs["audio_in_2"][(size_t) i] = 0.0f;
            }

            plugin.descriptor->run (handle, blockLength);
            left.insert (left.end(), outputs["audio_out_1"].begin(), outputs["audio_out_1"].end());
            right.insert (right.end(), outputs["audio_out_2"].begin(), outputs["audio_out_2"].end());

            clearEvents();
        }

        left.insert (left.end(), right.begin(), right.end());
        return left;
    }

    Plugin& plugin;
    UridMap urids;
    std::vector<LV2_Options_Option> options;
    LV2_Handle handle = nullptr;
    std::map<std::string, std::vector<float>> inputs, outputs;
    std::map<std::string, float> controls;
    std::vector<uint8_t> eventsIn;
};

double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = a.size() == b.size() ? 0.0 : INFINITY;

    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));

    return worst;
}

double rightLevel (const std::vector<float>& output)
{
    double sum = 0.0;

    for (size_t i = output.size() / 2; i < output.size(); ++i)
        sum += (double) output[i] * output[i];

    return std::sqrt (sum / (double) (output.size() / 2));
}

bool allFinite (const std::vector<float>& output)
{
    for (auto x : output)
        if (! std::isfinite (x))
            return false;

    return true;
}

int failures = 0;

void report (bool passed, const std::string& what)
{
    std::printf ("%s: %s\n", passed ? "ok" : "FAILED", what.c_str());
    failures += passed ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: lv2_control_ports BUNDLE_DIR URI\n");
        return 2;
    }

    Plugin plugin (argv[1], argv[2]);

    if (! plugin.error.empty())
    {
        std::fprintf (stderr, "lv2_control_ports: %s\n", plugin.error.c_str());
        return 2;
    }

    // The symbols users type in a configuration file, and the parameter (property) each sets.
    const std::map<std::string, std::string> settings { { "externalization", "Biau" },
                                                        { "earpad_material", "Mtrl" },
                                                        { "voicing", "Voic" },
                                                        { "gain_compensation", "Gain" },
                                                        { "bypass", "Byps" } };

    for (const auto& [symbol, _] : settings)
    {
        const auto it = plugin.ports.find (symbol);
        report (it != plugin.ports.end() && it->second.control && it->second.input,
                "the bundle has an input control port \"" + symbol + "\"");
    }

    for (const auto& [symbol, port] : plugin.ports)
        if (port.atom)
            report (port.optional, "the atom port \"" + symbol + "\" is marked lv2:connectionOptional");

    // Only audio and control ports connected, as PipeWire's filter-chain does.
    Instance plain (plugin, false);

    if (plain.handle == nullptr)
    {
        std::fprintf (stderr, "lv2_control_ports: the plug-in did not instantiate\n");
        return 2;
    }

    const auto defaults = plain.render();
    report (allFinite (defaults) && largestDifference (defaults, std::vector<float> (defaults.size())) > 0.05,
            "runs with only its audio and control ports connected");

    // Each setting, set through its port before the first block, changes the sound; the values
    // are the ones a configuration file gives (the scale points' values).
    const struct
    {
        const char* symbol;
        float value;
    } changes[] = { { "externalization", 1.0f }, { "earpad_material", 1.0f }, { "voicing", 1.0f },
                    { "gain_compensation", 1.0f }, { "gain_compensation", 2.0f }, { "bypass", 1.0f } };

    std::map<std::string, std::vector<float>> rendered;

    for (const auto& change : changes)
    {
        Instance instance (plugin, false);
        instance.controls[change.symbol] = change.value;
        const auto output = instance.render();
        const auto name = std::string (change.symbol) + "=" + std::to_string ((int) change.value);
        rendered[name] = output;
        report (largestDifference (output, defaults) > 1.0e-3, name + " through its port changes the output");
    }

    report (rightLevel (rendered["externalization=1"]) > 1.0e-3 && rightLevel (defaults) == 0.0,
            "externalization=1 crossfeeds the left-only signal to the right");
    report (largestDifference (rendered["gain_compensation=1"], rendered["gain_compensation=2"]) > 1.0e-3,
            "gain_compensation 1 and 2 sound different");

    // A port that moves in the middle of a run is applied from then on.
    const auto half = (size_t) (blocks / 2 * blockLength);
    const auto rightHalves = [&] (const std::vector<float>& output)
    {
        const auto right = output.begin() + (long) (output.size() / 2);
        return std::make_pair (std::vector<float> (right, right + (long) half), std::vector<float> (right + (long) half, output.end()));
    };

    std::vector<float> movedPort;
    {
        Instance instance (plugin, false);
        movedPort = instance.render ([&] (int b)
        {
            if (b == blocks / 2)
                instance.controls["externalization"] = 1.0f;
        });
        const auto [before, after] = rightHalves (movedPort);
        report (rightLevel (before) == 0.0 && rightLevel (after) > 1.0e-3,
                "a port moved during the run is applied from that block on");
    }

    // A patch:Set is not undone by a port that did not move: with the port left at 0, the
    // message turns the crossfeed on in the same block as the moved port above did, and the
    // output is the same.
    {
        Instance instance (plugin, true);
        const auto output = instance.render ([&] (int b)
        {
            if (b == blocks / 2)
                instance.queuePatchSet ("Biau", 1.0f);
        });
        report (largestDifference (output, movedPort) == 0.0, "a patch:Set is kept while the port stays where it was");
    }

    return failures == 0 ? 0 : 1;
}
