/*
 * Checks BypassableProcess through Bypassable, whose work maps each sample x to -0.5x + 0.25, or
 * to zero, inside a ScopedProcess scope. Every output then equals processed times (1 - m) plus dry
 * times m, which reveals the bypass mix m. At 48 kHz the tests pin a 480-sample ramp that runs on
 * across block boundaries. isFullyBypassed turns true after the ramp with zero latency but not
 * with 10 samples, and repeated setBypassed calls leave the mix alone. They also pin a reversal
 * that starts from the mix already reached, no ramp from switches made before prepare, and a dry
 * path delayed by the prepared latency.
 */
#include "TestSignals.h"

#include "dsp/BypassableProcess.h"

#include <gtest/gtest.h>

namespace
{
using korvel::dsp::BypassableProcess;
using namespace korvel::test;

// Processed and dry differ for any input except 1/6, and silence becomes 0.25.
float processedOf (float dry) { return -0.5f * dry + 0.25f; }

/** A block behind the bypass whose processing is easy to tell from the dry signal, or
    that silences the block, so the output shows the mix itself. */
struct Bypassable
{
    BypassableProcess bypass;
    bool silences = false;

    void process (juce::AudioBuffer<float>& block)
    {
        // The expected outputs show that the scope keeps the block's dry input from here and mixes
        // it back in as it ends, after the loop has overwritten the block.
        BypassableProcess::ScopedProcess scope (bypass, block);

        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, silences ? 0.0f : processedOf (block.getSample (c, i)));
    }
};
} // namespace

TEST (BypassableProcess, BypassCrossfadesOver480SamplesAcrossTheBlockBoundary)
{
    Bypassable block;
    block.bypass.prepare (makeSpec (48000.0, 256), 0);
    block.bypass.setBypassed (true);

    const auto input = noise (2, 4 * 256, 1);
    auto output = input;
    // With four 256-sample blocks, the 480-sample ramp spans the first block and 224 samples of
    // the second.
    processInBlocks (output, 256, block);

    for (int c = 0; c < 2; ++c)
    {
        // For example, sample 0 has mix 1/480, sample 239 has mix 0.5 and sample 479 has mix 1.
        for (int i = 0; i < 480; ++i)
        {
            // Sample i (from 0) uses mix (i + 1) / 480: the first 1/480, the 480th exactly 1.
            const auto m = (float) (i + 1) / 480.0f;
            const auto dry = input.getSample (c, i);
            ASSERT_NEAR (output.getSample (c, i), processedOf (dry) * (1.0f - m) + dry * m, 1e-5f)
                << "channel " << c << " sample " << i;
        }
    }

    // With nothing processed, the output shows the mix itself.
    Bypassable silencing;
    silencing.silences = true;
    silencing.bypass.prepare (makeSpec (48000.0, 256), 0);
    silencing.bypass.setBypassed (true);
    auto mixShown = input;
    processInBlocks (mixShown, 256, silencing);

    // The silenced output is dry times m alone, so sample 0 is the input times 1/480.
    EXPECT_EQ (mixShown.getSample (0, 0), input.getSample (0, 0) * (1.0f / 480.0f));
    EXPECT_EQ (mixShown.getSample (1, 479), input.getSample (1, 479));
    EXPECT_LT (std::abs (mixShown.getSample (1, 478)), std::abs (input.getSample (1, 478)));

    // Sample 479 is the 224th of the second block; from there on the output is the dry input.
    EXPECT_TRUE (identicalSamples (slice (output, 479, 4 * 256 - 479), slice (input, 479, 4 * 256 - 479)));
    // Sample 478 still has mix 479/480, so a little of the processed signal remains.
    EXPECT_FALSE (identicalSamples (slice (output, 478, 1), slice (input, 478, 1)));
}

TEST (BypassableProcess, IsFullyBypassedOnlyOnceTheRampHasEndedWithoutDelay)
{
    BypassableProcess unprepared;
    unprepared.setBypassed (true);
    EXPECT_FALSE (unprepared.isFullyBypassed()) << "before prepare";

    struct Case
    {
        int latencySamples;
        bool fullyBypassedAfterRamp;
    };

    // Both cases run two 256-sample blocks (512 samples), which is past the 480-sample ramp, yet a
    // latency of 10 still keeps isFullyBypassed false.
    for (const auto& c : { Case { 0, true }, Case { 10, false } })
    {
        SCOPED_TRACE ("latency " + std::to_string (c.latencySamples));
        Bypassable block;
        auto& bypass = block.bypass;
        bypass.prepare (makeSpec (48000.0, 256), c.latencySamples);
        EXPECT_FALSE (bypass.isFullyBypassed()) << "processing";

        bypass.setBypassed (true);
        auto signal = noise (2, 256, 2);

        block.process (signal);
        EXPECT_FALSE (bypass.isFullyBypassed()) << "during the ramp";

        block.process (signal);
        EXPECT_EQ (bypass.isFullyBypassed(), c.fullyBypassedAfterRamp) << "after the ramp";

        // Bypassing again while already bypassed does not restart the ramp.
        bypass.setBypassed (true);
        EXPECT_EQ (bypass.isFullyBypassed(), c.fullyBypassedAfterRamp) << "bypassed again";

        bypass.setBypassed (false);
        EXPECT_FALSE (bypass.isFullyBypassed()) << "switched back on";
    }
}

TEST (BypassableProcess, BypassingAgainEveryBlockChangesNothing)
{
    Bypassable block;
    block.bypass.prepare (makeSpec (48000.0, 128), 0);
    block.bypass.setBypassed (true);

    auto warmUp = noise (2, 512, 3);
    // These 512 samples finish the ramp, so the mix is 1 before the repeated calls start.
    processInBlocks (warmUp, 128, block);

    const auto bypassAgain = [&] (juce::AudioBuffer<float>& part)
    {
        block.bypass.setBypassed (true);
        block.process (part);
    };

    const auto input = noise (2, 1024, 4);
    auto output = input;
    forEachBlock (output, 128, bypassAgain);

    EXPECT_TRUE (identicalSamples (output, input));
}

TEST (BypassableProcess, SwitchingBackMidRampReversesFromTheMomentaryMix)
{
    Bypassable block;
    block.bypass.prepare (makeSpec (48000.0, 120), 0);
    block.bypass.setBypassed (true);

    const auto input = noise (2, 1200, 5);
    auto output = input;
    int done = 0;

    const auto switchBackAt240 = [&] (juce::AudioBuffer<float>& part)
    {
        // done counts the samples before this block, so with 120-sample blocks the switch lands at
        // the start of the third block, at mix 240/480 = 0.5.
        if (done == 240)
            block.bypass.setBypassed (false);

        block.process (part);
        done += part.getNumSamples();
    };

    forEachBlock (output, 120, switchBackAt240);

    for (int i = 0; i < 1200; ++i)
    {
        // From 0.5 the mix falls by 1/960 per sample, half the forward rate, and reaches 0 at
        // sample 719, so the reversal takes a full 480 samples from the mix it started at.
        const auto m = i < 240 ? (float) (i + 1) / 480.0f
                               : std::max (0.0f, 0.5f - 0.5f * (float) (i - 239) / 480.0f);
        const auto dry = input.getSample (0, i);
        ASSERT_NEAR (output.getSample (0, i), processedOf (dry) * (1.0f - m) + dry * m, 1e-5f) << "sample " << i;
    }

    // Back at mix 0 after a full ramp: the processed signal alone.
    for (int i = 720; i < 1200; ++i)
        ASSERT_EQ (output.getSample (1, i), processedOf (input.getSample (1, i))) << "sample " << i;
}

TEST (BypassableProcess, SwitchingBeforePrepareLeavesNoRamp)
{
    Bypassable block;
    block.bypass.setBypassed (true);
    block.bypass.setBypassed (false);
    block.bypass.prepare (makeSpec (48000.0, 64), 0);

    // Prepare leaves mix 0 with no smoothing, so the first block is purely the processed signal.
    EXPECT_EQ (block.bypass.getMixer().getMix(), 0.0f);
    EXPECT_FALSE (block.bypass.getMixer().isSmoothing());

    const auto input = noise (2, 64, 6);
    auto output = input;
    block.process (output);

    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (output.getSample (0, i), processedOf (input.getSample (0, i))) << "sample " << i;
}

TEST (BypassableProcess, DryPathLagsByTheLatencyItWasPreparedWith)
{
    constexpr int latency = 3;
    Bypassable block;
    // With latency 3, the dry signal mixed in is the input from three samples earlier.
    block.bypass.prepare (makeSpec (48000.0, 100), latency);
    block.bypass.setBypassed (true);

    const auto input = noise (2, 1000, 7);
    auto output = input;
    processInBlocks (output, 100, block);

    // The check starts at sample 500, after the 480-sample ramp has reached mix 1, where the
    // output is exactly the delayed dry input.
    for (int c = 0; c < 2; ++c)
        for (int i = 500; i < 1000; ++i)
            ASSERT_EQ (output.getSample (c, i), input.getSample (c, i - latency)) << "channel " << c << " sample " << i;
}
