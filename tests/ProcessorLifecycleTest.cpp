#include "dsp/AllocationCounter.h"
#include "dsp/GoldenResponses.h"
#include "dsp/TestSignals.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

// Hosts release the processor and prepare it again whenever the interface's or the project's
// sample rate changes, often with another block size. What was prepared before must leave
// nothing behind: no stale history, no buffer sized for the old block, no design for the old
// rate.
namespace
{
using korvel::AudioPluginAudioProcessor;
using namespace korvel::test;

struct Run
{
    double sampleRate;
    int blockSize;
};

struct Transition
{
    Run before, after;

    std::string describe() const
    {
        return std::to_string ((int) before.sampleRate) + " Hz / " + std::to_string (before.blockSize) + " -> "
               + std::to_string ((int) after.sampleRate) + " Hz / " + std::to_string (after.blockSize);
    }
};

/** Processes the signal in blocks of the given size; counts what processBlock allocates and
    says whether every output sample is finite. */
struct Outcome
{
    long allocations = 0;
    bool finite = true;
};

Outcome processInBlocksCounting (AudioPluginAudioProcessor& processor, juce::AudioBuffer<float>& signal, int blockSize)
{
    juce::MidiBuffer midi;
    Outcome outcome;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        auto block = region (signal, start, std::min (blockSize, signal.getNumSamples() - start));

        {
            AllocationCounter counter;
            processor.processBlock (block, midi);
            outcome.allocations += counter.allocations();
        }

        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                outcome.finite = outcome.finite && std::isfinite (block.getSample (c, i));
    }

    return outcome;
}
} // namespace

TEST (ProcessorLifecycle, ReleaseAndPrepareAtAnotherRateAndBlockSizeGivesTheDesignForTheNewRate)
{
    const Transition transitions[] {
        { { 8000.0, 1 }, { 384000.0, 8192 } },
        { { 384000.0, 8192 }, { 8000.0, 1 } },
        { { 44100.0, 512 }, { 48000.0, 1024 } },
        { { 48000.0, 64 }, { 11025.0, 4096 } },
        { { 11025.0, 256 }, { 176400.0, 2048 } },
        { { 96000.0, 8192 }, { 22050.0, 1 } },
        { { 192000.0, 1 }, { 8000.0, 8192 } },
    };

    // Soft Cloth with Calde: every section of every curve in use, and none fading, from the
    // first block on; no gain, no crossfeed, so the response is the curves' alone, as the
    // measured table holds it for a processor prepared once at the rate.
    const Settings curvesAlone { false, true, 1, 0, false };
    const auto table = golden::load();
    ASSERT_FALSE (table.empty()) << "no table in " << golden::filePath();

    for (const auto& t : transitions)
    {
        SCOPED_TRACE (t.describe());
        AudioPluginAudioProcessor processor;
        const auto& p = processor.getAlgorithmParameters();
        *p.earpadMaterial = 1;
        p.voicing->setValueNotifyingHost (1.0f);

        processor.prepareToPlay (t.before.sampleRate, t.before.blockSize);
        auto loud = noise (2, (int) (t.before.sampleRate * 0.1), 21, 1.0f);
        const auto first = processInBlocksCounting (processor, loud, t.before.blockSize);
        processor.releaseResources();

        const auto rate = t.after.sampleRate;
        processor.prepareToPlay (rate, t.after.blockSize);
        auto response = impulse (2, std::max (16384, (int) (rate * 0.25)));
        const auto second = processInBlocksCounting (processor, response, t.after.blockSize);

        EXPECT_TRUE (first.finite && second.finite);
        EXPECT_EQ (first.allocations, 0) << "before the release";
        EXPECT_EQ (second.allocations, 0) << "after preparing again";

        for (const auto frequency : { 50.0, 100.0, 1000.0, 3000.0, 0.3 * rate, 0.45 * rate })
            for (int c = 0; c < 2; ++c)
                EXPECT_NEAR (magnitudeDb (response.getReadPointer (c), response.getNumSamples(), frequency, rate),
                             table.at (golden::keyOf (curvesAlone, rate, frequency)).leftDb,
                             0.001)
                    << "channel " << c << " at " << frequency << " Hz";
    }
}
