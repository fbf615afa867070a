#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

// The processor's cost per stereo sample at 48 kHz with 512-sample blocks, for the
// settings that matter most to a user's CPU meter.
namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

struct Setting
{
    bool externalization, calde;
    int material, gainIndex;
    bool bypass;
};

void run (benchmark::State& state, Setting setting)
{
    korvel::AudioPluginAudioProcessor processor;

    const auto& p = processor.getAlgorithmParameters();
    *p.externalization = setting.externalization;
    p.voicing->setValueNotifyingHost (setting.calde ? 1.0f : 0.0f);
    *p.earpadMaterial = setting.material;
    *p.gainCompensation = setting.gainIndex;
    *p.bypass = setting.bypass;

    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    juce::Random random (1);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            source.setSample (c, i, random.nextFloat() - 0.5f);

    juce::MidiBuffer midi;

    // Past every fade, so the steady state is measured.
    for (int b = 0; b < 20; ++b)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
    }

    for (auto _ : state)
    {
        // A fresh copy each time: feeding the output back would let it grow or decay.
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["per_stereo_sample"] = benchmark::Counter ((double) blockSize,
                                                              benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_CAPTURE (run, AllOff, Setting { false, false, 0, 0, false });
BENCHMARK_CAPTURE (run, SoftClothCaldeSafeMode, Setting { false, true, 1, 2, false });
BENCHMARK_CAPTURE (run, EverythingOn, Setting { true, true, 1, 2, false });
BENCHMARK_CAPTURE (run, Bypassed, Setting { true, true, 1, 2, true });

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
