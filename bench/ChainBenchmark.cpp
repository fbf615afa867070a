#include "ScalarReferenceChain.h"

#include "PluginProcessor.h"
#include "dsp/CrossFeed.h"
#include "dsp/HeadphoneFilter.h"
#include "dsp/VectorPath.h"

#include <benchmark/benchmark.h>

#if defined(PELLAR_BENCH_VST3)
    #include "HostedVst3.h"
#endif

// The processor beside the plain scalar chain it must match, in one run, at 48 kHz with
// 512-sample blocks: once with every stage on and once with only the headphone correction,
// on each inner-loop path this machine can run. Compare the times within one run: the
// ratio is what matters on a shared machine.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

using korvel::test::scalar::Settings;

// "Soft Cloth", "Calde", "Safe Mode", externalization on.
const Settings everythingOn { true, true, 1, 2, false };

// "Faux Leather", "Strell", gain off, externalization off.
const Settings correctionOnly { false, false, 0, 0, false };

juce::AudioBuffer<float> noiseBlock()
{
    juce::AudioBuffer<float> source (2, blockSize);
    juce::Random random (1);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (c, i, random.nextFloat() - 0.5f);

    return source;
}

/** Times one block of the chain, on a fresh copy of the same noise each time (feeding the
    output back would let it grow or decay), after every fade has ended. */
template <typename ProcessBlock>
void measure (benchmark::State& state, ProcessBlock&& processBlock)
{
    const auto source = noiseBlock();
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int b = 0; b < 20; ++b)
    {
        buffer.makeCopyOf (source, true);
        processBlock (buffer);
    }

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        processBlock (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) blockSize,
                                                              benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}

void scalarReference (benchmark::State& state, Settings settings)
{
    korvel::test::scalar::Chain chain;
    chain.prepare (sampleRate, blockSize);
    measure (state, [&] (juce::AudioBuffer<float>& buffer)
             { chain.process (buffer, settings); });
}

void processor (benchmark::State& state, Settings settings, korvel::dsp::VectorPath path)
{
    if (path > korvel::dsp::fastestVectorPath())
    {
        state.SkipWithError ("this processor cannot run that path");
        return;
    }

    korvel::dsp::setVectorPath (path);

    korvel::AudioPluginAudioProcessor plugin;
    korvel::test::apply (plugin, settings);
    plugin.prepareToPlay (sampleRate, blockSize);

    juce::MidiBuffer midi;
    measure (state, [&] (juce::AudioBuffer<float>& buffer)
             { plugin.processBlock (buffer, midi); });

    korvel::dsp::setVectorPath (korvel::dsp::fastestVectorPath());
}

/** The plug-in as a host runs it, on the path it picks for this machine. */
void run (benchmark::State& state, Settings settings)
{
    processor (state, settings, korvel::dsp::fastestVectorPath());
}

/** One block of the chain alone, fully switched on, on the given path: where the time of the
    whole chain goes. */
template <typename Block>
void block (benchmark::State& state, korvel::dsp::VectorPath path)
{
    if (path > korvel::dsp::fastestVectorPath())
    {
        state.SkipWithError ("this processor cannot run that path");
        return;
    }

    korvel::dsp::setVectorPath (path);
    auto processBlock = Block::make();
    measure (state, [&] (juce::AudioBuffer<float>& buffer)
             { processBlock->process (buffer); });
    korvel::dsp::setVectorPath (korvel::dsp::fastestVectorPath());
}

template <typename Process>
std::unique_ptr<Process> prepared (std::unique_ptr<Process> process)
{
    process->prepare ({ sampleRate, (juce::uint32) blockSize, 2 });
    process->setBypassed (false);
    return process;
}

struct CrossFeedBlock
{
    static std::unique_ptr<korvel::dsp::CrossFeed> make()
    {
        return prepared (std::make_unique<korvel::dsp::CrossFeed>());
    }
};

struct HeadphoneCorrectionBlock
{
    static std::unique_ptr<korvel::dsp::filters::FilterSection<4>> make()
    {
        return prepared (std::make_unique<korvel::dsp::filters::FilterSection<4>> (korvel::Veyra::headphoneParameters));
    }
};

struct VoicingBlock
{
    static std::unique_ptr<korvel::dsp::filters::FilterSection<5>> make()
    {
        return prepared (std::make_unique<korvel::dsp::filters::FilterSection<5>> (korvel::Voicing::parameters));
    }
};

void crossFeed (benchmark::State& state, korvel::dsp::VectorPath path)
{
    block<CrossFeedBlock> (state, path);
}

void headphoneCorrection (benchmark::State& state, korvel::dsp::VectorPath path)
{
    block<HeadphoneCorrectionBlock> (state, path);
}

void voicing (benchmark::State& state, korvel::dsp::VectorPath path)
{
    block<VoicingBlock> (state, path);
}

#if defined(PELLAR_BENCH_VST3)
/** The built VST3 loaded through the framework's hosting, on the path it picks itself: what
    a host pays beside the in-process processor (run) above. */
void hostedVst3 (benchmark::State& state, Settings settings)
{
    std::unique_ptr<korvel::bench::HostedVst3> plugin (pellarLoadHostedVst3 (PELLAR_BENCH_VST3));

    if (*plugin->getError() != 0)
    {
        state.SkipWithError (plugin->getError());
        return;
    }

    const auto on = [] (bool value)
    { return value ? 1.0f : 0.0f; };
    const auto allSet = plugin->setParameter ("Externalization", on (settings.externalization))
                        && plugin->setParameter ("Voicing", on (settings.calde))
                        && plugin->setParameter ("Earpad Material", (float) settings.material)
                        && plugin->setParameter ("Gain Compensation", (float) settings.gainIndex / 2.0f)
                        && plugin->setParameter ("Bypass", on (settings.bypass));

    if (! allSet)
    {
        state.SkipWithError ("the hosted plug-in lacks a parameter");
        return;
    }

    plugin->prepare (sampleRate, blockSize);
    measure (state, [&] (juce::AudioBuffer<float>& buffer)
             { plugin->process (buffer.getArrayOfWritePointers(), buffer.getNumSamples()); });
}
#endif

using korvel::dsp::VectorPath;
} // namespace

// The settings that matter most to a user's CPU meter.
BENCHMARK_CAPTURE (run, AllOff, Settings { false, false, 0, 0, false });
BENCHMARK_CAPTURE (run, SoftClothCaldeSafeMode, Settings { false, true, 1, 2, false });
BENCHMARK_CAPTURE (run, EverythingOn, everythingOn);
BENCHMARK_CAPTURE (run, Bypassed, Settings { true, true, 1, 2, true });

#if defined(PELLAR_BENCH_VST3)
// The same as a host runs it: the in-process processor (run) beside the built VST3.
BENCHMARK_CAPTURE (hostedVst3, AllOff, Settings { false, false, 0, 0, false });
BENCHMARK_CAPTURE (hostedVst3, EverythingOn, everythingOn);
#endif

// Beside the scalar chain, on every path.

BENCHMARK_CAPTURE (scalarReference, EverythingOn, everythingOn);
BENCHMARK_CAPTURE (processor, EverythingOn_TwoLane, everythingOn, VectorPath::twoLane);
BENCHMARK_CAPTURE (processor, EverythingOn_FourLane, everythingOn, VectorPath::fourLane);
BENCHMARK_CAPTURE (processor, EverythingOn_FourLaneAvx512, everythingOn, VectorPath::fourLaneAvx512);
BENCHMARK_CAPTURE (scalarReference, CorrectionOnly, correctionOnly);
BENCHMARK_CAPTURE (processor, CorrectionOnly_TwoLane, correctionOnly, VectorPath::twoLane);
BENCHMARK_CAPTURE (processor, CorrectionOnly_FourLane, correctionOnly, VectorPath::fourLane);
BENCHMARK_CAPTURE (processor, CorrectionOnly_FourLaneAvx512, correctionOnly, VectorPath::fourLaneAvx512);

// Each block alone, on the paths the whole chain runs above.
BENCHMARK_CAPTURE (headphoneCorrection, TwoLane, VectorPath::twoLane);
BENCHMARK_CAPTURE (headphoneCorrection, FourLane, VectorPath::fourLane);
BENCHMARK_CAPTURE (headphoneCorrection, FourLaneAvx512, VectorPath::fourLaneAvx512);
BENCHMARK_CAPTURE (voicing, TwoLane, VectorPath::twoLane);
BENCHMARK_CAPTURE (voicing, FourLane, VectorPath::fourLane);
BENCHMARK_CAPTURE (voicing, FourLaneAvx512, VectorPath::fourLaneAvx512);
BENCHMARK_CAPTURE (crossFeed, TwoLane, VectorPath::twoLane);
BENCHMARK_CAPTURE (crossFeed, FourLane, VectorPath::fourLane);
BENCHMARK_CAPTURE (crossFeed, FourLaneAvx512, VectorPath::fourLaneAvx512);
