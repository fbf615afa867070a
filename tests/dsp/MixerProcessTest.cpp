/*
 * Tests a mixer that writes a blend of a processed and a dry buffer into the processed one; mix 0
 * gives the processed signal and mix 1 the dry one. mixValues feeds zeros as processed and ones as
 * dry, so each output sample equals the momentary mix and the ramp can be read directly. The tests
 * cover a ramp of a hundredth of the sample rate, clamping, immediate targets before prepare,
 * reversed and repeated targets, reset, and exact passing of one side at either end.
 */
#include "TestSignals.h"

#include "dsp/MixerProcess.h"

#include <gtest/gtest.h>

namespace
{
using korvel::dsp::MixerProcess;

/** Runs the mixer over numSamples with processed 0 and dry 1, so the output is the mix
    value of every sample. */
std::vector<float> mixValues (MixerProcess& mixer, int numSamples, int blockSize)
{
    std::vector<float> values;

    for (int done = 0; done < numSamples; done += blockSize)
    {
        // The last block may be shorter: 960 samples in blocks of 256 end with a block of 192.
        const auto length = std::min (blockSize, numSamples - done);
        juce::AudioBuffer<float> processed (1, length), dry (1, length);
        processed.clear();
        juce::FloatVectorOperations::fill (dry.getWritePointer (0), 1.0f, length);

        mixer.process (processed, dry);
        values.insert (values.end(), processed.getReadPointer (0), processed.getReadPointer (0) + length);
    }

    return values;
}
} // namespace

TEST (MixerProcess, RampsLinearlyOverAHundredthOfTheSampleRate)
{
    struct Case
    {
        double sampleRate;
        int rampLength;
    };

    for (const auto& c : { Case { 44100.0, 441 }, Case { 48000.0, 480 }, Case { 96000.0, 960 } })
    {
        SCOPED_TRACE (c.sampleRate);
        MixerProcess mixer;
        mixer.prepare (c.sampleRate, 256);
        mixer.setMix (1.0f);

        const auto values = mixValues (mixer, 2 * c.rampLength, 256);

        // At 48 kHz sample i holds (i+1)/480, which is 1/480 at sample 0 and 479/480 at sample
        // 478. No ramp sample stays at the starting value.
        for (int i = 0; i < c.rampLength - 1; ++i)
            ASSERT_NEAR (values[(size_t) i], (float) (i + 1) / (float) c.rampLength, 5e-5f) << "sample " << i;

        EXPECT_LT (values[(size_t) c.rampLength - 2], 1.0f);

        // From the last ramp sample on, the value must be exactly 1, not merely close to it.
        for (int i = c.rampLength - 1; i < 2 * c.rampLength; ++i)
            ASSERT_EQ (values[(size_t) i], 1.0f) << "sample " << i;

        EXPECT_FALSE (mixer.isSmoothing());
    }
}

TEST (MixerProcess, ClampsTheMixToTheUnitRange)
{
    struct Case
    {
        float requested, target;
    };

    for (const auto& c : { Case { -0.5f, 0.0f }, Case { 2.0f, 1.0f }, Case { 1.0f, 1.0f }, Case { 0.25f, 0.25f } })
    {
        MixerProcess mixer;
        mixer.prepare (48000.0, 64);
        mixer.setMix (c.requested);
        EXPECT_EQ (mixer.getMix(), c.target) << "setMix (" << c.requested << ")";
    }
}

TEST (MixerProcess, BeforePrepareATargetTakesEffectAtOnce)
{
    const auto processed = korvel::test::noise (2, 32, 1);
    const auto dry = korvel::test::noise (2, 32, 2);

    // Without prepare there is no ramp: the last setMix takes effect at once, and processing then
    // passes one side unchanged.
    MixerProcess onAndOff;
    onAndOff.setMix (1.0f);
    onAndOff.setMix (0.0f);
    EXPECT_EQ (onAndOff.getMix(), 0.0f);
    EXPECT_FALSE (onAndOff.isSmoothing());

    auto output = processed;
    auto scratch = dry;
    onAndOff.process (output, scratch);
    EXPECT_TRUE (korvel::test::identicalSamples (output, processed));

    MixerProcess on;
    on.setMix (1.0f);
    EXPECT_FALSE (on.isSmoothing());

    output = processed;
    scratch = dry;
    on.process (output, scratch);
    EXPECT_TRUE (korvel::test::identicalSamples (output, dry));
}

TEST (MixerProcess, ANewTargetMidRampStartsAFullRampFromTheMomentaryValue)
{
    MixerProcess mixer;
    mixer.prepare (48000.0, 512);
    mixer.setMix (1.0f);

    const auto rising = mixValues (mixer, 240, 512);
    // 240 of the 480 steps have passed, so the mix is halfway.
    EXPECT_NEAR (rising.back(), 0.5f, 1e-5f);

    mixer.setMix (0.0f);
    const auto falling = mixValues (mixer, 600, 512);

    // The new ramp spans a full 480 samples starting from 0.5, so each step is 0.5/480. That gives
    // 0.25 after 240 steps and 0.5/480 above zero at sample 478, with exactly 0 from sample 479.
    EXPECT_NEAR (falling[0], 0.5f - 0.5f / 480.0f, 1e-5f);
    EXPECT_NEAR (falling[239], 0.25f, 1e-5f);
    EXPECT_GT (falling[478], 0.0f);

    for (size_t i = 479; i < falling.size(); ++i)
        ASSERT_EQ (falling[i], 0.0f) << "sample " << i << " after the reversal";
}

TEST (MixerProcess, RepeatingTheTargetEveryBlockDoesNotRestartTheRamp)
{
    MixerProcess mixer;
    mixer.prepare (48000.0, 100);
    std::vector<float> values;

    for (int block = 0; block < 6; ++block)
    {
        // Setting the same target again every block must not restart the ramp, so it still ends at
        // sample 479 as a single ramp would.
        mixer.setMix (1.0f);
        const auto part = mixValues (mixer, 100, 100);
        values.insert (values.end(), part.begin(), part.end());
    }

    EXPECT_LT (values[478], 1.0f);
    EXPECT_EQ (values[479], 1.0f);
    EXPECT_EQ (values.back(), 1.0f);
}

TEST (MixerProcess, ResetEndsARampAtItsTarget)
{
    MixerProcess mixer;
    mixer.prepare (48000.0, 64);
    mixer.setMix (1.0f);
    mixValues (mixer, 100, 64);

    // Here the ramp has run for only 100 of its 480 samples, and reset jumps it straight to its
    // target.
    mixer.reset();
    EXPECT_FALSE (mixer.isSmoothing());
    EXPECT_EQ (mixer.getCurrentMix(), 1.0f);

    for (const auto value : mixValues (mixer, 64, 64))
        ASSERT_EQ (value, 1.0f);
}

TEST (MixerProcess, SteadyStatesPassOneSideBitForBit)
{
    // Values a multiply by 1 or an added 0 would alter: negative zero, denormals, extremes.
    juce::AudioBuffer<float> processed (2, 8), dry (2, 8);
    const float odd[] { -0.0f, 1.0e-40f, -3.0e38f, 0.1f, -1.0f, 7.0f, 1.0e-30f, -0.0f };

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8; ++i)
        {
            // Channel 1 gets the negated values, so the two channels differ.
            processed.setSample (c, i, odd[i] * (c == 0 ? 1.0f : -1.0f));
            dry.setSample (c, i, odd[7 - i]);
        }

    // No setMix is called, and the output is expected to be the processed side unchanged, which is
    // mix 0.
    MixerProcess processing;
    processing.prepare (48000.0, 8);

    auto output = processed;
    auto scratch = dry;
    processing.process (output, scratch);
    EXPECT_TRUE (korvel::test::identicalSamples (output, processed)) << "mix 0";

    MixerProcess bypassed;
    bypassed.prepare (48000.0, 8);
    bypassed.setMix (1.0f);
    // reset ends the ramp at once, so this first block already runs at mix 1.
    bypassed.reset();

    output = processed;
    scratch = dry;
    bypassed.process (output, scratch);
    EXPECT_TRUE (korvel::test::identicalSamples (output, dry)) << "mix 1";
}
