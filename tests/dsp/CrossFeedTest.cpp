/*
 * Checks the cross-feed stage against a reference built from JUCE's Linkwitz-Riley filters. The
 * input is split at 700 Hz, and each band reaches its own side with a direct gain and the other
 * side with a crossed gain. Only the crossed high band arrives late. Every test drives a prepared
 * CrossFeed through processInBlocks, so its filter and delay state must carry across block
 * boundaries. The checks cover the exact impulse response at several rates and vector paths, DC
 * settling, the level of a centred signal on either side of the split, and the exact-zero tail
 * once the crossover has decayed.
 */
#include "TestSignals.h"

#include "dsp/CrossFeed.h"

#include <gtest/gtest.h>

namespace
{
using korvel::dsp::CrossFeed;
using namespace korvel::test;

// These are the per-band gains the stage must apply. In each band the direct and crossed gains add
// to 1 (0.625 + 0.375 and 0.943396 + 0.056604), so a signal fed equally to both sides keeps its
// level wherever the two paths add in phase.
constexpr float lowDirect = 0.625f;
constexpr float lowCrossed = 0.375f;
constexpr float highDirect = 0.943396270275116f;
constexpr float highCrossed = 0.05660377815365791f;

/** The impulse response of a fourth-order Linkwitz-Riley band at 700 Hz. */
std::vector<float> crossoverBand (juce::dsp::LinkwitzRileyFilterType type, double sampleRate, int length)
{
    // A fresh filter on each call makes every response start from zero state, and the filter is
    // fed a unit impulse at sample 0, one sample at a time.
    juce::dsp::LinkwitzRileyFilter<float> filter;
    filter.setCutoffFrequency (700.0f);
    filter.setType (type);
    // The filter is prepared for one channel, with the whole response as a single block.
    filter.prepare (makeSpec (sampleRate, length, 1));

    std::vector<float> response ((size_t) length);

    for (int i = 0; i < length; ++i)
        response[(size_t) i] = filter.processSample (0, i == 0 ? 1.0f : 0.0f);

    return response;
}
} // namespace

TEST (CrossFeed, LeftImpulseReachesTheRightAsLowBandNowAndHighBandAfterTheCrossDelay)
{
    struct Case
    {
        double sampleRate;
        int crossDelay;
    };

    // Each rate is paired with the number of samples by which the crossed high band must trail the
    // direct one; these are expected values and are not derived here.
    const Case cases[] { { 44100.0, 13 }, { 48000.0, 14 }, { 88200.0, 26 }, { 96000.0, 28 }, { 192000.0, 57 }, { 384000.0, 58 } };
    constexpr int length = 1024;

    for (const auto path : runnableVectorPaths())
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (nameOf (path)) + " at " + std::to_string (c.sampleRate));
            CrossFeed crossFeed;
            // The stage is prepared for 256-sample blocks, so the 1024-sample signal passes in
            // four calls and the comparison also covers state carried between blocks.
            crossFeed.prepare (makeSpec (c.sampleRate, 256), path);

            auto output = silence (2, length);
            // The unit impulse goes on the left only and the right input stays silent, so
            // everything on the right is crossed signal.
            output.setSample (0, 0, 1.0f);
            processInBlocks (output, 256, crossFeed);

            const auto low = crossoverBand (juce::dsp::LinkwitzRileyFilterType::lowpass, c.sampleRate, length);
            const auto high = crossoverBand (juce::dsp::LinkwitzRileyFilterType::highpass, c.sampleRate, length);

            for (int n = 0; n < length; ++n)
            {
                // The crossed high band is the high-band response shifted by crossDelay samples
                // and is zero before it arrives; for example, at 48 kHz right sample 20 uses
                // high[6]. The crossed low band is not delayed.
                const auto delayedHigh = n >= c.crossDelay ? high[(size_t) (n - c.crossDelay)] : 0.0f;
                const auto expectedLeft = lowDirect * low[(size_t) n] + highDirect * high[(size_t) n];
                const auto expectedRight = lowCrossed * low[(size_t) n] + highCrossed * delayedHigh;

                // A 1e-6 tolerance requires the stage's crossover to follow the JUCE filter sample
                // by sample, phase included, not just in magnitude.
                ASSERT_NEAR (output.getSample (0, n), expectedLeft, 1e-6f) << "left, sample " << n;
                ASSERT_NEAR (output.getSample (1, n), expectedRight, 1e-6f) << "right, sample " << n;
            }
        }
    }
}

TEST (CrossFeed, LeftOnlyDcSettlesAtTheLowBandGains)
{
    CrossFeed crossFeed;
    // The left channel is held at 1 for 4800 samples, 100 ms at 48 kHz, while the right stays
    // silent; only the last 100 samples are checked.
    crossFeed.prepare (makeSpec (48000.0, 480));

    auto signal = silence (2, 4800);
    juce::FloatVectorOperations::fill (signal.getWritePointer (0), 1.0f, 4800);
    processInBlocks (signal, 480, crossFeed);

    for (int i = 4700; i < 4800; ++i)
    {
        // The high band passes no DC, so once settled only the low-band gains remain: lowDirect on
        // the left and lowCrossed on the right.
        ASSERT_NEAR (signal.getSample (0, i), 0.625f, 1e-5f) << "left, sample " << i;
        ASSERT_NEAR (signal.getSample (1, i), 0.375f, 1e-5f) << "right, sample " << i;
    }
}

TEST (CrossFeed, CentredSignalKeepsItsLevelBelowTheSplitAndDipsMildlyAbove)
{
    struct Case
    {
        double frequency, lowestDb, highestDb;
    };

    // At 48 kHz the cross delay is 14 samples: in phase at multiples of 48000 / 14 Hz,
    // in opposition half-way between.
    const Case cases[] {
        { 30.0, -0.001, 0.001 },
        { 100.0, -0.001, 0.001 },
        { 200.0, -0.001, 0.001 },
        { 48000.0 / 14.0, -0.001, 0.001 },
        { 2.0 * 48000.0 / 14.0, -0.001, 0.001 },
        { 48000.0 / 28.0, -1.1, 0.0 },
        { 3.0 * 48000.0 / 28.0, -1.1, 0.0 },
        { 1000.0, -1.1, 0.0 },
        { 5000.0, -1.1, 0.0 },
        { 12000.0, -1.1, 0.0 },
        { 20000.0, -1.1, 0.0 },
    };

    CrossFeed crossFeed;
    crossFeed.prepare (makeSpec (48000.0, 512));
    // An impulse on both channels makes each channel's response the response to a centred signal.
    auto response = impulse (2, 16384);
    processInBlocks (response, 512, crossFeed);

    for (const auto& c : cases)
        for (int channel = 0; channel < 2; ++channel)
        {
            const auto db = magnitudeDb (response.getReadPointer (channel), response.getNumSamples(), c.frequency, 48000.0);
            EXPECT_GE (db, c.lowestDb) << c.frequency << " Hz, channel " << channel;
            // The upper bound is 0 dB plus 1e-6, so a centred signal may never be boosted. In
            // opposition the high band's direct and crossed paths subtract: 0.943396 − 0.056604 ≈
            // 0.887, about −1.04 dB, which the −1.1 dB floor allows.
            EXPECT_LE (db, c.highestDb + 1e-6) << c.frequency << " Hz, channel " << channel;
        }
}

TEST (CrossFeed, AnImpulsesTailEndsInExactZerosOnceTheCrossoverHasDecayed)
{
    // At 96 kHz the crossover's poles lie close to 1: left alone, its tail would still be
    // around 1e-20 after 1000 samples. Its stages are flushed at the end of a block once they
    // have decayed below 1e-8, so the output is exact silence from then on.
    for (const auto path : runnableVectorPaths())
    {
        CrossFeed crossFeed;
        // At 256-sample blocks the flush described above can only take effect at a block end.
        crossFeed.prepare (makeSpec (96000.0, 256), path);

        auto output = silence (2, 2048);
        output.setSample (0, 0, 1.0f);
        processInBlocks (output, 256, crossFeed);

        // Sample 300 lies in the second block, so a nonzero value there shows the tail was not cut
        // off before it had decayed.
        EXPECT_NE (output.getSample (1, 300), 0.0f) << nameOf (path) << ": the tail ends before it has decayed";

        // From sample 1024, the start of the fifth block, both channels must be exactly zero, not
        // merely tiny.
        for (int c = 0; c < 2; ++c)
            for (int i = 1024; i < 2048; ++i)
                ASSERT_EQ (output.getSample (c, i), 0.0f) << nameOf (path) << ", channel " << c << " sample " << i;
    }
}
