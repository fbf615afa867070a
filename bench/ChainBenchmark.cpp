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
// 512-sample blocks (and 32 and 64 where it says so): once with every stage on and once with
// only the headphone correction, on each vector path this machine can run. Compare the times
// within one run: the ratio is what matters on a shared machine.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int defaultBlockSize = 512;

/** The block size of a case: its range argument where it has one. */
int blockSizeOf (const benchmark::State& state)
{
    return state.range (0);
}

using korvel::test::scalar::Settings;

// "Soft Cloth", "Calde", "Safe Mode", externalization on.
const Settings everythingOn { true, true, 1, 2, false };

// "Faux Leather", "Strell", gain off, externalization off.
const Settings correctionOnly { false, false, 0, 0, false };

juce::AudioBuffer<float> noiseBlock (int blockSize)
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
    const auto blockSize = blockSizeOf (state);
    const auto source = noiseBlock (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (int b = 0; b < 20 * defaultBlockSize / blockSize; ++b)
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
    chain.prepare (sampleRate, blockSizeOf (state));
    measure (state, [&] (juce::AudioBuffer<float>& buffer)
             { chain.process (buffer, settings); });
}

void processor (benchmark::State& state, Settings settings, korvel::dsp::VectorPath path)
{
    if (! korvel::dsp::canRun (path))
    {
        state.SkipWithError ("this processor cannot run that path");
        return;
    }

    korvel::AudioPluginAudioProcessor plugin (path);
    korvel::test::apply (plugin, settings);
    plugin.prepareToPlay (sampleRate, blockSizeOf (state));

    juce::MidiBuffer midi;
    measure (state, [&] (juce::AudioBuffer<float>& buffer)
             { plugin.processBlock (buffer, midi); });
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
    if (! korvel::dsp::canRun (path))
    {
        state.SkipWithError ("this processor cannot run that path");
        return;
    }

    auto processBlock = Block::make();
    processBlock->prepare ({ sampleRate, (juce::uint32) blockSizeOf (state), 2 }, path);
    processBlock->setBypassed (false);
    measure (state, [&] (juce::AudioBuffer<float>& buffer)
             { processBlock->process (buffer); });
}

struct CrossFeedBlock
{
    static std::unique_ptr<korvel::dsp::CrossFeed> make()
    {
        return std::make_unique<korvel::dsp::CrossFeed>();
    }
};

struct HeadphoneCorrectionBlock
{
    static std::unique_ptr<korvel::dsp::filters::FilterSection<4>> make()
    {
        return std::make_unique<korvel::dsp::filters::FilterSection<4>> (korvel::Veyra::headphoneParameters);
    }
};

struct VoicingBlock
{
    static std::unique_ptr<korvel::dsp::filters::FilterSection<5>> make()
    {
        return std::make_unique<korvel::dsp::filters::FilterSection<5>> (korvel::Voicing::parameters);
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

    plugin->prepare (sampleRate, blockSizeOf (state));
    measure (state, [&] (juce::AudioBuffer<float>& buffer)
             { plugin->process (buffer.getArrayOfWritePointers(), buffer.getNumSamples()); });
}
#endif

using korvel::dsp::VectorPath;
} // namespace

// Every case runs at 512-sample blocks; the everything-on ones also at the small blocks of
// monitoring, 32 and 64 samples.
#define PELLAR_AT_512(benchmarkCase) benchmarkCase->Arg (defaultBlockSize)
#define PELLAR_AT_EVERY_SIZE(benchmarkCase) benchmarkCase->Arg (32)->Arg (64)->Arg (defaultBlockSize)

// The settings that matter most to a user's CPU meter.
PELLAR_AT_512 (BENCHMARK_CAPTURE (run, AllOff, Settings { false, false, 0, 0, false }));
PELLAR_AT_512 (BENCHMARK_CAPTURE (run, SoftClothCaldeSafeMode, Settings { false, true, 1, 2, false }));
PELLAR_AT_EVERY_SIZE (BENCHMARK_CAPTURE (run, EverythingOn, everythingOn));
PELLAR_AT_512 (BENCHMARK_CAPTURE (run, Bypassed, Settings { true, true, 1, 2, true }));

#if defined(PELLAR_BENCH_VST3)
// The same as a host runs it: the in-process processor (run) beside the built VST3.
PELLAR_AT_512 (BENCHMARK_CAPTURE (hostedVst3, AllOff, Settings { false, false, 0, 0, false }));
PELLAR_AT_EVERY_SIZE (BENCHMARK_CAPTURE (hostedVst3, EverythingOn, everythingOn));
#endif

// Beside the scalar chain, on every path.
PELLAR_AT_EVERY_SIZE (BENCHMARK_CAPTURE (scalarReference, EverythingOn, everythingOn));
PELLAR_AT_EVERY_SIZE (BENCHMARK_CAPTURE (processor, EverythingOn_Sse2, everythingOn, VectorPath::sse2));
PELLAR_AT_EVERY_SIZE (BENCHMARK_CAPTURE (processor, EverythingOn_Avx2, everythingOn, VectorPath::avx2));
PELLAR_AT_EVERY_SIZE (BENCHMARK_CAPTURE (processor, EverythingOn_Avx512, everythingOn, VectorPath::avx512));
PELLAR_AT_512 (BENCHMARK_CAPTURE (scalarReference, CorrectionOnly, correctionOnly));
PELLAR_AT_512 (BENCHMARK_CAPTURE (processor, CorrectionOnly_Sse2, correctionOnly, VectorPath::sse2));
PELLAR_AT_512 (BENCHMARK_CAPTURE (processor, CorrectionOnly_Avx2, correctionOnly, VectorPath::avx2));
PELLAR_AT_512 (BENCHMARK_CAPTURE (processor, CorrectionOnly_Avx512, correctionOnly, VectorPath::avx512));

// Each block alone, on the paths the whole chain runs above.
PELLAR_AT_512 (BENCHMARK_CAPTURE (headphoneCorrection, Sse2, VectorPath::sse2));
PELLAR_AT_512 (BENCHMARK_CAPTURE (headphoneCorrection, Avx2, VectorPath::avx2));
PELLAR_AT_512 (BENCHMARK_CAPTURE (headphoneCorrection, Avx512, VectorPath::avx512));
PELLAR_AT_512 (BENCHMARK_CAPTURE (voicing, Sse2, VectorPath::sse2));
PELLAR_AT_512 (BENCHMARK_CAPTURE (voicing, Avx2, VectorPath::avx2));
PELLAR_AT_512 (BENCHMARK_CAPTURE (voicing, Avx512, VectorPath::avx512));
PELLAR_AT_512 (BENCHMARK_CAPTURE (crossFeed, Sse2, VectorPath::sse2));
PELLAR_AT_512 (BENCHMARK_CAPTURE (crossFeed, Avx2, VectorPath::avx2));
PELLAR_AT_512 (BENCHMARK_CAPTURE (crossFeed, Avx512, VectorPath::avx512));
