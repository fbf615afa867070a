/*
 * Checks the gain-compensation stage and the hard clipper. A GainCompensationProcess is prepared
 * for a rate and block size, and updateGain tells it which mode and {material, variant, voicing}
 * key to follow. Each block is then scaled by that key's row in compensationGains: no change when
 * Off, the equal-loudness gain, or the safe-mode gain followed by clipping to ±1. A key without a
 * row gives unity. A change of target ramps linearly over 5 ms, and prepare ends any ramp at its
 * target. Further tests tie the safe-mode figures to the shipped curves, fix the key hash and
 * require Off and the clipper to keep in-range samples bit for bit.
 */
#include "TestSignals.h"

#include "dsp/GainCompensation.h"
#include "dsp/HardClipper.h"
#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

namespace
{
using korvel::dsp::GainCompensationProcess;
using GainMode = GainCompensationProcess::GainMode;
using korvel::dsp::detail::Key;
using namespace korvel::test;

const char* nameOf (GainMode mode)
{
    switch (mode)
    {
        case GainMode::Off: return "Off";
        case GainMode::EqualLoudness: return "EqualLoudness";
        case GainMode::SafeMode: return "SafeMode";
    }

    // This covers values outside the three enumerators, which the switch does not handle.
    return "?";
}

std::string describe (GainMode mode, const Key& key)
{
    return std::string (nameOf (mode)) + " {" + std::to_string (key.materialIndex) + ", "
           + std::to_string (key.variantIndex) + ", " + std::to_string (key.voicingIndex) + "}";
}

/** A block of the constant value on both channels. */
juce::AudioBuffer<float> constant (int numSamples, float value)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, numSamples);

    return buffer;
}
} // namespace

TEST (GainCompensation, EachModeSettlesAtItsRowOfTheTable)
{
    // The figures themselves are held by the measured responses of every setting
    // (ResponseTableTest) and, for safe mode, by the curves' largest boost below.
    ASSERT_FALSE (korvel::dsp::compensationGains.empty());

    for (const auto& [key, gain] : korvel::dsp::compensationGains)
        for (const auto mode : { GainMode::Off, GainMode::EqualLoudness, GainMode::SafeMode })
        {
            GainCompensationProcess process;
            // A fresh process is used for each row and mode. One 512-sample block at 48 kHz
            // outlasts the 240-sample ramp, so its last sample shows the settled gain.
            process.prepare (makeSpec (48000.0, 512));
            process.updateGain (mode, key.materialIndex, key.variantIndex, key.voicingIndex);

            auto block = constant (512, 0.5f);
            process.process (block);

            // Off always expects 0 dB, whatever the row holds.
            const auto db = mode == GainMode::EqualLoudness ? gain.equalLoudnessDb
                            : mode == GainMode::SafeMode    ? gain.safeModeDb
                                                            : 0.0;
            EXPECT_FLOAT_EQ (block.getSample (1, 511), 0.5f * (float) std::pow (10.0, db / 20.0)) << describe (mode, key);
        }
}

TEST (GainCompensation, SafeModeGainsOffsetTheLargestBoostOfTheCurvesTheirRowSelects)
{
    // The table is measured offline; here it is tied to the curves the plug-in actually ships:
    // the correction for the material, and the voicing for "Calde", designed at 48 kHz.
    using korvel::dsp::filters::Parameters;
    constexpr double sampleRate = 48000.0;

    // Material 1 adds the earpiece curves to the headphone ones, and voicing 1 adds the voicing
    // curves; variant is always 0 here.
    for (const auto material : { 0, 1 })
        for (const auto voicing : { 0, 1 })
        {
            std::vector<Parameters> curves (korvel::Veyra::headphoneParameters.begin(), korvel::Veyra::headphoneParameters.end());

            if (material == 1)
                curves.insert (curves.end(), korvel::Veyra::earpieceParameters.begin(), korvel::Veyra::earpieceParameters.end());

            if (voicing == 1)
                curves.insert (curves.end(), korvel::Voicing::parameters.begin(), korvel::Voicing::parameters.end());

            std::vector<korvel::dsp::filters::BiquadCoefficients> sections;

            for (auto p : curves)
            {
                p.sampleRate = sampleRate;
                sections.push_back (korvel::dsp::filters::createFilter (p));
            }

            // A fine logarithmic grid from 20 Hz to 20 kHz: 1/2000 octave apart, so the largest
            // boost is found to well within the tolerance.
            auto largestBoostDb = -1000.0;

            // Each step multiplies the frequency by 2^(1/2000). From 20 Hz to 20 kHz is about 9.97
            // octaves, so the grid has roughly 19,900 points.
            for (auto frequency = 20.0; frequency <= 20000.0; frequency *= std::pow (2.0, 1.0 / 2000.0))
            {
                auto db = 0.0;

                for (const auto& section : sections)
                    db += responseDb (section, frequency, sampleRate);

                largestBoostDb = std::max (largestBoostDb, db);
            }

            const Key key { material, 0, voicing };
            const auto row = korvel::dsp::compensationGains.find (key);
            ASSERT_NE (row, korvel::dsp::compensationGains.end()) << describe (GainMode::SafeMode, key);
            // The safe-mode gain must cancel the chain's largest boost to within 0.02 dB.
            EXPECT_NEAR (row->second.safeModeDb, -largestBoostDb, 0.02) << describe (GainMode::SafeMode, key);
        }
}

TEST (GainCompensation, KeysHashAsSignExtendedLogicalShifts)
{
    struct Case
    {
        Key key;
        std::uint64_t hash;
    };

    // Worked against the expected values: {1, 3, 1} expects 3 ^ 2, which is 1. −1 as material
    // expects all ones shifted right once, and −1 as voicing expects all ones shifted left once.
    const Case cases[] {
        { { 0, 0, 0 }, 0 },
        { { 1, 0, 1 }, 2 },
        { { 0, 1, 0 }, 1 },
        { { 1, 3, 1 }, 3 ^ 2 },
        { { -1, 0, 0 }, 0x7fffffffffffffffull },
        { { 0, 0, -1 }, 0xfffffffffffffffeull },
    };

    for (const auto& c : cases)
        EXPECT_EQ ((std::uint64_t) korvel::dsp::detail::KeyHasher() (c.key), c.hash) << describe (GainMode::Off, c.key);
}

TEST (GainCompensation, SettlesAtTheTableGainAndClipsOnlyInSafeMode)
{
    struct Case
    {
        GainMode mode;
        Key key;
        float gain;
        bool clips;
    };

    // The gains are linear factors. Key {0, 4, 0} has no row, so both modes apply unity, and safe
    // mode still clips.
    const Case cases[] {
        { GainMode::EqualLoudness, { 0, 0, 0 }, 0.9476102f, false },
        { GainMode::SafeMode, { 0, 0, 0 }, 0.7945033f, true },
        { GainMode::SafeMode, { 1, 0, 1 }, 0.4463053f, true },
        { GainMode::SafeMode, { 0, 4, 0 }, 1.0f, true }, // no such row: unity, still clipped
        { GainMode::EqualLoudness, { 0, 4, 0 }, 1.0f, false },
        { GainMode::Off, { 1, 0, 1 }, 1.0f, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.mode, c.key));
        GainCompensationProcess process;
        process.prepare (makeSpec (48000.0, 256));

        // Three 256-sample blocks, 768 samples, outlast the 240-sample ramp at 48 kHz. Repeating
        // updateGain with the same settings on each block must not start a new ramp.
        for (int block = 0; block < 3; ++block)
        {
            process.updateGain (c.mode, c.key.materialIndex, c.key.variantIndex, c.key.voicingIndex);
            auto signal = constant (256, 0.5f);
            process.process (signal);
        }

        EXPECT_FALSE (process.isSmoothing());

        // ±3 exceed full scale, 1.0 sits exactly on it, and 0.0 must stay 0.
        const float inputs[] { 0.5f, -0.5f, 3.0f, -3.0f, 1.0f, 0.0f };
        auto signal = constant (6, 0.0f);

        for (int i = 0; i < 6; ++i)
            signal.setSample (0, i, inputs[i]);

        process.updateGain (c.mode, c.key.materialIndex, c.key.variantIndex, c.key.voicingIndex);
        process.process (signal);

        for (int i = 0; i < 6; ++i)
        {
            const auto scaled = inputs[i] * c.gain;
            // Clipping comes after scaling. In safe mode 3.0 × 0.4463053 ≈ 1.339 still clips to 1,
            // while equal loudness passes 3.0 × 0.9476102 ≈ 2.843 unclipped.
            const auto expected = c.clips ? juce::jlimit (-1.0f, 1.0f, scaled) : scaled;
            EXPECT_NEAR (signal.getSample (0, i), expected, 1e-6f) << "input " << inputs[i];
        }
    }
}

TEST (GainCompensation, RampLastsFiveMillisecondsAndIsNotRestartedByTheSameSettings)
{
    struct Case
    {
        double sampleRate;
        int rampLength;
    };

    // The ramp is 5 ms, truncated to whole samples: 44100 × 0.005 = 220.5 gives 220.
    for (const auto& c : { Case { 44100.0, 220 }, Case { 48000.0, 240 }, Case { 96000.0, 480 } })
    {
        SCOPED_TRACE (c.sampleRate);
        constexpr int blockSize = 100;
        GainCompensationProcess process;
        process.prepare (makeSpec (c.sampleRate, blockSize));
        // Starting from Off makes the ramp begin at unity.
        process.updateGain (GainMode::Off, 0, 0, 0);

        // This is the settled safe-mode gain of key {0, 0, 0}, as in the test above.
        const auto target = 0.7945033f;
        std::vector<float> gains;

        // Off to safe mode, then the same settings again on every block.
        for (int block = 0; block < 2 * c.rampLength / blockSize + 2; ++block)
        {
            // The same call on every block must leave a running ramp alone.
            process.updateGain (GainMode::SafeMode, 0, 0, 0);
            // With a constant 1.0 input, each output sample is the gain itself. The clip never
            // acts, since the gain stays at or below 1.
            auto signal = constant (blockSize, 1.0f);
            process.process (signal);
            gains.insert (gains.end(), signal.getReadPointer (0), signal.getReadPointer (0) + blockSize);
        }

        for (int i = 0; i < c.rampLength - 1; ++i)
        {
            // The ramp is linear from unity: sample i carries (i + 1) / rampLength of the step.
            // For example, at 48 kHz sample 119 is 1 + (0.7945033 − 1) × 0.5 ≈ 0.89725.
            const auto expected = 1.0f + (target - 1.0f) * (float) (i + 1) / (float) c.rampLength;
            ASSERT_NEAR (gains[(size_t) i], expected, 5e-5f) << "sample " << i;
        }

        // Exactly the settled gain from the last sample of the ramp on, not before.
        EXPECT_NE (gains[(size_t) c.rampLength - 2], gains.back());
        EXPECT_NEAR (gains.back(), target, 1e-7f);

        for (size_t i = (size_t) c.rampLength - 1; i < gains.size(); ++i)
            ASSERT_EQ (gains[i], gains.back()) << "sample " << i;
    }
}

TEST (GainCompensation, ClipperActsFromTheFirstSampleOfTheSwitchingBlock)
{
    GainCompensationProcess process;
    process.prepare (makeSpec (48000.0, 64));
    // Off is set with key {1, 0, 1}, whose safe-mode gain is 0.4463053.
    process.updateGain (GainMode::Off, 1, 0, 1);

    auto loud = constant (64, 2.5f);
    process.process (loud);
    EXPECT_EQ (loud.getSample (0, 0), 2.5f) << "off: nothing is clipped";
    EXPECT_EQ (loud.getSample (1, 63), 2.5f);

    process.updateGain (GainMode::SafeMode, 1, 0, 1);
    loud = constant (64, 2.5f);
    process.process (loud);

    // Every sample of the switching block must be clipped. While the gain ramps from 1 it is about
    // 0.852 at sample 63, and 2.5 × 0.852 ≈ 2.13 is still above 1. The settled 2.5 × 0.4463053 ≈
    // 1.12 exceeds 1 as well.
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (loud.getSample (0, i), 1.0f) << "sample " << i;
}

TEST (HardClipper, ClipsOnlyWhileOnAndLeavesSamplesWithinFullScaleBitForBit)
{
    for (const auto bypassed : { false, true })
    {
        korvel::dsp::HardClipper clipper;
        // Each pass uses a new clipper, once active and once bypassed.
        clipper.setBypassed (bypassed);

        auto input = noise (2, 512, 4, 3.0f);
        // −0.0 and exact ±1 values are planted and must come out with the same bits. memcmp checks
        // those bits, whereas == would treat −0.0 as equal to +0.0.
        input.setSample (0, 3, -0.0f);
        input.setSample (1, 7, 1.0f);
        input.setSample (1, 8, -1.0f);
        auto output = input;
        clipper.process (output);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const auto x = input.getSample (c, i);
                const auto expected = bypassed ? x : juce::jlimit (-1.0f, 1.0f, x);
                ASSERT_EQ (std::memcmp (output.getReadPointer (c, i), &expected, sizeof (float)), 0)
                    << (bypassed ? "bypassed" : "on") << ", channel " << c << " sample " << i << ": " << output.getSample (c, i);
            }
    }
}

TEST (GainCompensation, OffPassesBlocksBitForBit)
{
    GainCompensationProcess process;
    process.prepare (makeSpec (48000.0, 512));
    process.updateGain (GainMode::Off, 1, 0, 1);

    auto input = noise (2, 512, 1, 4.0f);
    // A −0.0 sample is planted, which only a bit-for-bit comparison can tell apart from +0.0.
    input.setSample (0, 3, -0.0f);
    auto output = input;
    process.process (output);

    EXPECT_TRUE (identicalSamples (output, input));
}

TEST (GainCompensation, PreparingDuringARampJumpsToTheTarget)
{
    GainCompensationProcess process;
    process.prepare (makeSpec (48000.0, 64));
    process.updateGain (GainMode::SafeMode, 1, 0, 1);

    auto signal = constant (64, 0.5f);
    // One 64-sample block covers only part of the 240-sample ramp at 48 kHz, so smoothing is still
    // under way.
    process.process (signal);
    ASSERT_TRUE (process.isSmoothing());

    // prepare during a running ramp must finish it at the requested target, not drop back to
    // unity.
    process.prepare (makeSpec (48000.0, 64));
    EXPECT_FALSE (process.isSmoothing());

    signal = constant (64, 0.5f);
    process.process (signal);
    // The first sample of the next block must already carry the full safe-mode gain of key {1, 0,
    // 1}.
    EXPECT_NEAR (signal.getSample (0, 0), 0.5f * 0.4463053f, 1e-7f);
}

TEST (HardClipper, LimitsEverySampleOfEveryChannelToFullScale)
{
    // Not a multiple of four: the last samples take the clipper's one-at-a-time tail.
    auto signal = noise (3, 303, 2, 3.0f);
    const auto input = signal;
    // A default-constructed clipper clips without any setup, here across three channels.
    korvel::dsp::HardClipper().process (signal);

    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 303; ++i)
            ASSERT_EQ (signal.getSample (c, i), juce::jlimit (-1.0f, 1.0f, input.getSample (c, i)))
                << "channel " << c << " sample " << i;
}
