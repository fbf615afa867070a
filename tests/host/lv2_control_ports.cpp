// Loads the built LV2 plug-in without any framework, as the simple hosts do that set plug-ins
// only through control ports (PipeWire's filter-chain among them): it finds the ports by their
// symbols in the bundle and connects the audio and control ports only, leaving the optional
// atom ports unconnected, unless a case needs to send a patch:Set message.
//
// Usage: lv2_control_ports BUNDLE_DIR URI
// Prints one line per case and exits non-zero when any case fails.

#include "Lv2PlainHost.h"

#include <cstdio>

using namespace plainhost;

namespace
{
double largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = a.size() == b.size() ? 0.0 : INFINITY;

    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max (worst, (double) std::abs (a[i] - b[i]));

    return worst;
}

// The processor starts with every block running and fades the switched-off ones out over its
// first blocks: levels are measured after that.
constexpr size_t settled = (size_t) (blocks / 4 * blockLength);

double level (std::vector<float>::const_iterator begin, std::vector<float>::const_iterator end)
{
    double sum = 0.0;

    for (auto it = begin; it != end; ++it)
        sum += (double) *it * *it;

    return begin == end ? 0.0 : std::sqrt (sum / (double) (end - begin));
}

// The right channel's level once settled.
double rightLevel (const std::vector<float>& output)
{
    return level (output.begin() + (long) (output.size() / 2 + settled), output.end());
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
    // Each line out before a crash inside the plug-in, which is what some cases look for.
    std::setvbuf (stdout, nullptr, _IONBF, 0);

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

    // The symbols users type in a configuration file (the README lists them).
    for (const std::string symbol : { "externalization", "earpad_material", "voicing", "gain_compensation", "bypass" })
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
    } changes[] = { { "externalization", 1.0f }, { "earpad_material", 1.0f }, { "voicing", 1.0f }, { "gain_compensation", 1.0f }, { "gain_compensation", 2.0f }, { "bypass", 1.0f } };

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
            "externalization=1 crossfeeds the left-only signal to the right (right channel's level "
                + std::to_string (rightLevel (rendered["externalization=1"])) + ", without it "
                + std::to_string (rightLevel (defaults)) + ")");
    report (largestDifference (rendered["gain_compensation=1"], rendered["gain_compensation=2"]) > 1.0e-3,
            "gain_compensation 1 and 2 sound different");

    // A port that moves in the middle of a run is applied from then on.
    std::vector<float> movedPort;
    {
        Instance instance (plugin, false);
        movedPort = instance.render ([&] (int b)
                                     {
            if (b == blocks / 2)
                instance.controls["externalization"] = 1.0f; });
        const auto right = movedPort.begin() + (long) (movedPort.size() / 2);
        const auto moved = right + blocks / 2 * blockLength;
        const auto before = level (right + (long) settled, moved), after = level (moved, movedPort.end());
        report (before == 0.0 && after > 1.0e-3,
                "a port moved during the run is applied from that block on (right channel's level before "
                    + std::to_string (before) + ", after " + std::to_string (after) + ")");
    }

    // A patch:Set is not undone by a port that did not move: with the port left at 0, the
    // message turns the crossfeed on in the same block as the moved port above did, and the
    // output is the same.
    {
        Instance instance (plugin, true);
        const auto output = instance.render ([&] (int b)
                                             {
            if (b == blocks / 2)
                instance.queuePatchSet ("Biau", 1.0f); });
        report (largestDifference (output, movedPort) == 0.0, "a patch:Set is kept while the port stays where it was");
    }

    return failures == 0 ? 0 : 1;
}
