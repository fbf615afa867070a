// Loads the built LV2 plug-in without any framework, the way a plain LV2 host does, and counts
// the heap allocations made on the audio thread inside run() while the host varies the block
// length (1 to the announced maximum), sends parameter changes, moves the parameters' control
// ports and flips the enable port.
//
// Usage: lv2_run_allocations BUNDLE_DIR URI
// Prints the counts and exits non-zero when run() allocated or freed anything.

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include "Lv2PlainHost.h"

#include <dlfcn.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

// Every C allocation function, interposed for the whole process (the executable exports them),
// counting while the calling thread is inside run(). libstdc++'s operator new ends here too.
extern "C"
{
    // These are glibc's own allocator entry points. The replacements below forward to them, so
    // they don't call back into themselves.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);
}

namespace
{
// Only the thread that sets this around run() is counted, so allocations on other threads don't
// count.
thread_local bool countingHere = false;
long allocations = 0, releases = 0;

void noteAllocation()
{
    if (countingHere)
        ++allocations;
}
} // namespace

extern "C"
{
    // Each function counts one call, then forwards to glibc with the same arguments.
    void* malloc (size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    // A realloc counts as an allocation whatever its size, shrinking included.
    void* realloc (void* p, size_t size)
    {
        noteAllocation();
        return __libc_realloc (p, size);
    }

    void* memalign (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        noteAllocation();
        *result = __libc_memalign (alignment, size);
        return *result != nullptr ? 0 : ENOMEM;
    }

    // A null pointer is not counted, since freeing it releases nothing.
    void free (void* p)
    {
        if (countingHere && p != nullptr)
            ++releases;

        __libc_free (p);
    }
}

namespace
{
// Each audio buffer is sized to this, and it is announced as the maximum block length, so no run
// asks for more.
constexpr int maximumBlockLength = 512;
constexpr uint32_t sequenceCapacity = 8192;

// Setup problems exit with 2, so they can be told apart from the 1 that means run() allocated.
int fail (const std::string& message)
{
    std::fprintf (stderr, "lv2_run_allocations: %s\n", message.c_str());
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return fail ("usage: lv2_run_allocations BUNDLE_DIR URI");

    plainhost::Plugin plugin (argv[1], argv[2]);

    if (! plugin.error.empty())
        return fail (plugin.error);

    const auto* descriptor = plugin.descriptor;
    const auto& bundle = plugin.bundle;
    const auto& uri = plugin.uri;

    plainhost::UridMap urids;
    // Mapping goes through the same map the plug-in gets. A URI that the plug-in first maps from
    // inside run() inserts into ids and so counts as an allocation.
    const auto urid = [&] (const char* text)
    { return urids.map (&urids, text); };

    const int32_t maxBlock = maximumBlockLength, minBlock = 1, sequenceSize = (int32_t) sequenceCapacity;
    // The options live in main's scope, so their values stay readable for the whole test.
    const LV2_Options_Option options[] = {
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &maxBlock },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), urid (LV2_ATOM__Int), &minBlock },
        { LV2_OPTIONS_INSTANCE, 0, urid (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), urid (LV2_ATOM__Int), &sequenceSize },
        { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
    };

    const LV2_Feature mapFeature { LV2_URID__map, &urids.feature };
    // LV2_Feature takes a non-const pointer, hence the cast.
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, const_cast<LV2_Options_Option*> (options) };
    const LV2_Feature boundedFeature { LV2_BUF_SIZE__boundedBlockLength, nullptr };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

    auto* instance = descriptor->instantiate (descriptor, 48000.0, bundle.c_str(), features);

    if (instance == nullptr)
        return fail ("the plug-in did not instantiate");

    // The port order of the plug-in's dsp.ttl: audio in 0-1, audio out 2-3, events in and
    // out, latency, free-wheeling, enabled.
    std::vector<float> audio[4];

    for (uint32_t port = 0; port < 4; ++port)
    {
        audio[port].resize (maximumBlockLength);
        // Ports 0–3 are the audio ports, connected by fixed index as listed above.
        descriptor->connect_port (instance, port, audio[port].data());
    }

    std::vector<uint8_t> eventsIn (sequenceCapacity), eventsOut (sequenceCapacity);
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    descriptor->connect_port (instance, 4, eventsIn.data());
    descriptor->connect_port (instance, 5, eventsOut.data());
    descriptor->connect_port (instance, 6, &latency);
    descriptor->connect_port (instance, 7, &freeWheeling);
    // The enable port starts at 1, meaning processing is on.
    descriptor->connect_port (instance, 8, &enabled);

    // The parameters' control ports, moved now and then as a host's automation moves them.
    std::map<std::string, float> controls;

    // Control ports are found by symbol, since their indexes come from the bundle's dsp.ttl.
    for (const auto* symbol : { "externalization", "earpad_material", "voicing", "gain_compensation", "bypass" })
    {
        const auto port = plugin.ports.find (symbol);

        if (port == plugin.ports.end())
            return fail (std::string ("the bundle has no control port ") + symbol);

        // Each control starts at 0. Its map element is created here, outside the counted region,
        // and keeps its address for the run.
        descriptor->connect_port (instance, port->second.index, &controls[symbol]);
    }

    if (descriptor->activate != nullptr)
        descriptor->activate (instance);

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &urids.feature);
    // These are mapped before the loop, so run() never sees the host's first insertions.
    const auto patchSet = urid (LV2_PATCH__Set), patchProperty = urid (LV2_PATCH__property), patchValue = urid (LV2_PATCH__value);
    // Matched by position with maximumValue: Gain takes 0–2, and the others 0–1.
    const LV2_URID parameters[] = { urid ((uri + ":Biau").c_str()), urid ((uri + ":Mtrl").c_str()), urid ((uri + ":Voic").c_str()), urid ((uri + ":Gain").c_str()), urid ((uri + ":Byps").c_str()) };
    const float maximumValue[] = { 1.0f, 1.0f, 1.0f, 2.0f, 1.0f };

    // The fixed seed gives the same series of block lengths on every run.
    std::mt19937 random (11);
    long blocks = 0, grownBlocks = 0;
    int previousLength = 0;
    float peak = 0.0f;

    for (int b = 0; b < 4000; ++b)
    {
        // Multiples of 7 take 512. Otherwise multiples of 11 take 1, and all other blocks take a
        // random length from 1 to 512. So b = 77 gets 512, because the test for 7 comes first.
        const auto length = b % 7 == 0 ? maximumBlockLength : b % 11 == 0 ? 1
                                                                          : 1 + (int) (random() % maximumBlockLength);
        // The first block counts as longer, since previousLength starts at 0.
        grownBlocks += length > previousLength ? 1 : 0;
        previousLength = length;

        // Both inputs carry the same sine. Its phase advances as if every block were full length,
        // so it jumps after a short block.
        for (int i = 0; i < length; ++i)
            audio[0][(size_t) i] = audio[1][(size_t) i] = 0.5f * std::sin (0.05f * (float) (b * maximumBlockLength + i));

        // Host-side changes as a DAW sends them: a patch:Set now and then, the enable port
        // switched in stretches.
        lv2_atom_forge_set_buffer (&forge, eventsIn.data(), eventsIn.size());
        // A fresh sequence is written every block, and most blocks get no events.
        LV2_Atom_Forge_Frame sequenceFrame;
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);

        if (b % 5 == 0)
        {
            // The target parameter cycles through the five parameters every fifth block. For
            // example, b = 65 gives which = 13 % 5 = 3, which is Gain, with value (65 / 25) % 3 =
            // 2.
            const auto which = (size_t) (b / 5) % 5;
            LV2_Atom_Forge_Frame objectFrame;
            lv2_atom_forge_frame_time (&forge, 0);
            lv2_atom_forge_object (&forge, &objectFrame, 0, patchSet);
            lv2_atom_forge_key (&forge, patchProperty);
            lv2_atom_forge_urid (&forge, parameters[which]);
            lv2_atom_forge_key (&forge, patchValue);
            lv2_atom_forge_float (&forge, (float) ((b / 25) % ((int) maximumValue[which] + 1)));
            lv2_atom_forge_pop (&forge, &objectFrame);
        }

        lv2_atom_forge_pop (&forge, &sequenceFrame);

        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (eventsOut.data());
        // The host hands over an empty Chunk sized to the buffer's room minus the 8-byte atom
        // header. It is reset every block, because the plug-in may write a sequence over it.
        out->atom.type = urid (LV2_ATOM__Chunk);
        out->atom.size = sequenceCapacity - sizeof (LV2_Atom);

        // The plug-in is switched off for blocks 300–399, 700–799, and every later hundred where
        // (b / 100) % 4 is 3.
        enabled = (b / 100) % 4 == 3 ? 0.0f : 1.0f;
        // These port writes happen before counting starts. Externalization flips every 30 blocks,
        // and gain compensation steps 0, 1, 2 every 70 blocks.
        controls["externalization"] = (float) ((b / 30) % 2);
        controls["gain_compensation"] = (float) ((b / 70) % 3);

        // Only allocations made inside run() are counted.
        countingHere = true;
        descriptor->run (instance, (uint32_t) length);
        countingHere = false;

        ++blocks;

        // The peak is taken from the left output, port 2, over this block's length only.
        for (int i = 0; i < length; ++i)
            peak = std::max (peak, std::abs (audio[2][(size_t) i]));
    }

    if (descriptor->deactivate != nullptr)
        descriptor->deactivate (instance);

    descriptor->cleanup (instance);

    std::printf ("%ld blocks of 1 to %d samples (%ld longer than the one before): "
                 "%ld allocations and %ld frees in run(); output peak %.3f\n",
                 blocks,
                 maximumBlockLength,
                 grownBlocks,
                 allocations,
                 releases,
                 (double) peak);

    // Output that stays below 0.1 counts as no audio.
    if (peak < 0.1f || ! std::isfinite (peak))
        return fail ("the plug-in produced no audio");

    // Any allocation or free inside run() makes the exit status 1.
    return allocations == 0 && releases == 0 ? 0 : 1;
}
