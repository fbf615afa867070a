#include "ChainSettings.h"
#include "TestSignals.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using korvel::AudioPluginAudioProcessor;
using korvel::dsp::BypassableProcess;
using korvel::dsp::CrossFeed;
using korvel::dsp::GainCompensationProcess;
using korvel::dsp::filters::FilterSection;
using korvel::dsp::filters::HeadphoneFilter;
using namespace korvel::test;

/** The signal chain put together by hand from its blocks, with each parameter mapped to
    its block the way the processor is meant to. */
class HandChain
{
public:
    void prepare (double sampleRate, int blockSize)
    {
        const auto processSpec = makeSpec (sampleRate, blockSize);
        headphone.prepare (processSpec);
        crossFeed.prepare (processSpec);
        voicing.prepare (processSpec);
        gain.prepare (processSpec);
        bypass.prepare (processSpec, 0);
    }

    void process (juce::AudioBuffer<float>& buffer, const Settings& s)
    {
        using GainMode = GainCompensationProcess::GainMode;
        juce::ScopedNoDenormals noDenormals;

        bypass.setBypassed (s.bypass);
        crossFeed.setBypassed (! s.externalization);
        voicing.setBypassed (! s.calde);
        headphone.setMode (s.material == 0 ? HeadphoneFilter::Mode::FauxLeather : HeadphoneFilter::Mode::SoftCloth);
        gain.updateGain (s.gainIndex == 0 ? GainMode::Off : s.gainIndex == 1 ? GainMode::EqualLoudness
                                                                             : GainMode::SafeMode,
                         s.material,
                         0,
                         s.calde ? 1 : 0);

        BypassableProcess::ScopedProcess scope (bypass, buffer);
        headphone.process (buffer);
        voicing.process (buffer);
        gain.process (buffer);
        crossFeed.process (buffer);
        gain.clipChainOutput (buffer);
    }

private:
    BypassableProcess bypass;
    HeadphoneFilter headphone { korvel::Veyra::headphoneParameters, korvel::Veyra::earpieceParameters };
    FilterSection<5> voicing { korvel::Voicing::parameters };
    CrossFeed crossFeed;
    GainCompensationProcess gain;
};

juce::MidiBuffer midi;

/** Calls the processor as a host's block callback does. */
struct Host
{
    AudioPluginAudioProcessor& processor;

    void process (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); }
};
} // namespace

TEST (ProcessorChain, EveryParameterCombinationReachesTheBlocks)
{
    constexpr int blockSize = 256;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    HandChain chain;
    chain.prepare (48000.0, blockSize);

    // Walk through every setting in turn, so each switch also moves while others are set.
    for (int k = 0; k < Settings::count; ++k)
    {
        const auto settings = Settings::number (k);
        apply (processor, settings);

        for (int b = 0; b < 3; ++b)
        {
            const auto input = noise (2, blockSize, 100 * k + b);
            auto actual = input;
            auto expected = input;
            processor.processBlock (actual, midi);
            chain.process (expected, settings);

            ASSERT_TRUE (identicalSamples (actual, expected)) << settings.describe() << ", block " << b;
        }
    }
}

TEST (ProcessorChain, GlobalBypassGivesTheInputBitForBitWhileTheBlocksKeepRunning)
{
    constexpr int blockSize = 256;
    AudioPluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, blockSize);
    HandChain chain;
    chain.prepare (48000.0, blockSize);

    Settings settings { true, true, 1, 2, true };
    apply (processor, settings);

    for (int b = 0; b < 12; ++b)
    {
        const auto input = noise (2, blockSize, b);
        auto actual = input;
        auto expected = input;
        processor.processBlock (actual, midi);
        chain.process (expected, settings);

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

    // Switched on again, the output is what a chain that ran all along gives.
    settings.bypass = false;
    apply (processor, settings);

    for (int b = 0; b < 6; ++b)
    {
        const auto input = noise (2, blockSize, 50 + b);
        auto actual = input;
        auto expected = input;
        processor.processBlock (actual, midi);
        chain.process (expected, settings);

        EXPECT_TRUE (identicalSamples (actual, expected)) << "block " << b << " after the bypass";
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
