#include "ChainSettings.h"
#include "TestSignals.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using korvel::AudioPluginAudioProcessor;
using namespace korvel::test;

juce::MidiBuffer midi;

/** Calls the processor as a host's block callback does. */
struct Host
{
    AudioPluginAudioProcessor& processor;

    void process (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); }
};
} // namespace

// That every setting reaches its blocks is held by the measured responses of every setting
// (ResponseTableTest), and the chain while switches move by the scalar reference chain.

TEST (ProcessorChain, GlobalBypassGivesTheInputBitForBitWhileTheBlocksKeepRunning)
{
    constexpr int blockSize = 256;
    constexpr int fadeLength = 480; // 10 ms at 48 kHz
    AudioPluginAudioProcessor processor, neverBypassed;
    processor.prepareToPlay (48000.0, blockSize);
    neverBypassed.prepareToPlay (48000.0, blockSize);

    Settings settings { true, true, 1, 2, true };
    apply (processor, settings);
    apply (neverBypassed, { true, true, 1, 2, false });

    for (int b = 0; b < 12; ++b)
    {
        const auto input = noise (2, blockSize, b);
        auto actual = input;
        auto reference = input;
        processor.processBlock (actual, midi);
        neverBypassed.processBlock (reference, midi);

        // The ramp ends on the 480th sample: the 224th of the second block.
        if (b == 1)
        {
            EXPECT_TRUE (identicalSamples (slice (actual, 223, 33), slice (input, 223, 33)));
        }
        else if (b >= 2)
        {
            EXPECT_TRUE (identicalSamples (actual, input)) << "block " << b;
        }
    }

    // Switched on again, the output fades from the input to what a processor gives that was
    // never bypassed: the blocks kept running on the input all along.
    settings.bypass = false;
    apply (processor, settings);

    for (int b = 0; b < 6; ++b)
    {
        const auto input = noise (2, blockSize, 50 + b);
        auto actual = input;
        auto reference = input;
        processor.processBlock (actual, midi);
        neverBypassed.processBlock (reference, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
            {
                const auto n = b * blockSize + i;
                const auto dry = std::max (0.0f, 1.0f - (float) (n + 1) / (float) fadeLength);
                const auto expected = reference.getSample (c, i) * (1.0f - dry) + input.getSample (c, i) * dry;
                ASSERT_NEAR (actual.getSample (c, i), expected, 1e-5f) << "block " << b << " after the bypass, channel " << c << " sample " << i;
            }

        if (b >= 2)
        {
            EXPECT_TRUE (identicalSamples (actual, reference)) << "block " << b << " after the bypass";
        }

        EXPECT_FALSE (identicalSamples (actual, input)) << "block " << b << " after the bypass";
    }
}

TEST (ProcessorChain, TogglingEverySwitchDoesNotClick)
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 128;
    constexpr double frequency = 440.0;
    const auto amplitude = juce::Decibels::decibelsToGain (-6.0f);

    // The steady signal's own largest step, in whichever setting it is largest.
    auto steadyStep = 0.0f;
    {
        AudioPluginAudioProcessor processor;
        processor.prepareToPlay (sampleRate, blockSize);
        juce::int64 position = 0;

        for (int k = 0; k < Settings::count; ++k)
        {
            apply (processor, Settings::number (k));
            auto output = sine (2, 24 * blockSize, frequency, sampleRate, amplitude, position);
            position += output.getNumSamples();
            Host host { processor };
            processInBlocks (output, blockSize, host);

            steadyStep = std::max (steadyStep, largestStep (output, 16 * blockSize, output.getNumSamples()));
        }
    }

    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);

    // Each switch at its own pace; some fades are turned back before they end.
    constexpr int numBlocks = 600;
    auto output = sine (2, numBlocks * blockSize, frequency, sampleRate, amplitude);
    int b = 0;

    const auto toggleAndProcess = [&] (juce::AudioBuffer<float>& block)
    {
        apply (processor, { (b / 7) % 2 == 1, (b / 5) % 2 == 1, (b / 4) % 2, (b / 6) % 3, (b / 3) % 2 == 1 });
        processor.processBlock (block, midi);
        ++b;
    };

    forEachBlock (output, blockSize, toggleAndProcess);

    const auto toggledStep = largestStep (output, 1, output.getNumSamples());
    EXPECT_LE (toggledStep, steadyStep * 1.05f) << "steady " << steadyStep;
}

TEST (ProcessorChain, LongerBlocksThanPreparedAreProcessedInPieces)
{
    AudioPluginAudioProcessor small, large;
    small.prepareToPlay (48000.0, 256);
    large.prepareToPlay (48000.0, 4096);

    for (auto* p : { &small, &large })
        apply (*p, { true, true, 1, 2, false });

    int seed = 0;

    for (const auto length : { 1000, 300, 2100, 256, 4096, 257 })
    {
        const auto input = noise (2, length, ++seed);
        auto pieces = input;
        auto whole = input;
        small.processBlock (pieces, midi);
        large.processBlock (whole, midi);

        EXPECT_TRUE (samplesNear (pieces, whole, 1e-6)) << length << " samples";
        EXPECT_FALSE (samplesNear (pieces, input, 1e-3)) << length << " samples";
    }
}
