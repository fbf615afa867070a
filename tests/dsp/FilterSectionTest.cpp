/*
 * Checks the cascaded biquad and the FilterSection that wraps it against plain references. A
 * cascade gets one coefficient set per section through setSection and is sized with init. Its
 * process then filters one channel's samples in place, keeping a separate history for each channel
 * across calls. The tests compare it with a textbook direct-form-I chain and require reset and
 * init to leave it bit-identical to a new cascade. They also require FilterSection::prepare to
 * redesign every section for the new rate and to clear the history.
 */
#include "TestSignals.h"

#include "dsp/FilterSection.h"
#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

namespace
{
using korvel::dsp::filters::BiquadCoefficients;
using korvel::dsp::filters::CascadedBiquad;
using korvel::dsp::filters::FilterSection;
using korvel::dsp::filters::Parameters;
using namespace korvel::test;

/** A shipped section designed for a sample rate; the design itself is tested on its own. */
BiquadCoefficients designAt (Parameters parameters, double sampleRate)
{
    // Parameters is taken by value, so setting its rate leaves the shared table untouched.
    parameters.sampleRate = sampleRate;
    return korvel::dsp::filters::createFilter (parameters);
}

/** One direct-form-I section with its own history, the textbook way. */
struct DirectFormOne
{
    // The coefficients have a0 normalised to 1, and the feedback terms are subtracted below,
    // giving the convention y = b·x − a·y.
    BiquadCoefficients c;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // Computes the output from the two previous inputs and outputs, then shifts the history so
    // that x1 and y1 always hold the latest sample.
    double operator() (double x)
    {
        const auto y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

template <size_t N>
CascadedBiquad<N> cascadeOf (const std::array<Parameters, N>& sections, double sampleRate, int numChannels)
{
    CascadedBiquad<N> cascade;

    for (size_t i = 0; i < N; ++i)
        cascade.setSection (i, designAt (sections[i], sampleRate));

    // init is called only after every section is set, sizing the history for numChannels channels.
    cascade.init (numChannels);
    return cascade;
}

std::vector<double> noiseDoubles (int length, juce::int64 seed)
{
    // Produces uniform values in [−0.5, 0.5) from a seeded generator, so each seed gives the same
    // sequence on every run.
    juce::Random random (seed);
    std::vector<double> samples ((size_t) length);

    for (auto& s : samples)
        s = random.nextDouble() - 0.5;

    return samples;
}
} // namespace

TEST (CascadedBiquad, RunsItsSectionsInSeriesWithOneHistoryPerChannelAcrossBlocks)
{
    constexpr int length = 3000;
    auto cascade = cascadeOf (korvel::Voicing::parameters, 44100.0, 2);

    const std::array<std::vector<double>, 2> inputs { noiseDoubles (length, 1), noiseDoubles (length, 2) };
    auto outputs = inputs;

    // Uneven blocks, channels interleaved block by block: each channel must continue
    // exactly where its own previous block ended.
    juce::Random random (3);

    for (int start = 0; start < length;)
    {
        // Each block is between 1 and 700 samples, cut to what remains, so the last block may be
        // shorter.
        const auto count = std::min (length - start, 1 + random.nextInt (700));

        for (size_t channel = 0; channel < 2; ++channel)
            cascade.process ((int) channel, outputs[channel].data() + start, count);

        start += count;
    }

    for (size_t channel = 0; channel < 2; ++channel)
    {
        // Fresh reference sections are built for each channel, so each reference history starts
        // from zero just as the cascade's does.
        std::vector<DirectFormOne> sections;

        for (const auto& parameters : korvel::Voicing::parameters)
            sections.push_back ({ designAt (parameters, 44100.0) });

        for (int i = 0; i < length; ++i)
        {
            auto expected = inputs[channel][(size_t) i];

            for (auto& section : sections)
                expected = section (expected);

            // A 1e-12 tolerance asks for agreement to rounding, not bit for bit.
            ASSERT_NEAR (outputs[channel][(size_t) i], expected, 1e-12) << "channel " << channel << " sample " << i;
        }
    }
}

TEST (CascadedBiquad, ResetAndInitStartFromZeroHistory)
{
    constexpr int length = 512;
    auto fresh = cascadeOf (korvel::Veyra::headphoneParameters, 48000.0, 2);
    auto used = cascadeOf (korvel::Veyra::headphoneParameters, 48000.0, 2);
    auto reinitialised = cascadeOf (korvel::Veyra::headphoneParameters, 48000.0, 2);

    // Both copies are driven with noise, seeds 10 and 11 per channel, so their histories are
    // nonzero before being cleared.
    for (auto* c : { &used, &reinitialised })
        for (int channel = 0; channel < 2; ++channel)
        {
            auto signal = noiseDoubles (length, 10 + channel);
            c->process (channel, signal.data(), length);
        }

    used.reset();
    reinitialised.init (2);

    for (int channel = 0; channel < 2; ++channel)
    {
        std::vector<double> expected ((size_t) length), afterReset ((size_t) length), afterInit ((size_t) length);
        expected[0] = afterReset[0] = afterInit[0] = 1.0;

        fresh.process (channel, expected.data(), length);
        used.process (channel, afterReset.data(), length);
        reinitialised.process (channel, afterInit.data(), length);

        // EXPECT_EQ on vectors of doubles is exact, so any history left after reset or init,
        // however small, would change the impulse response and fail here.
        EXPECT_EQ (afterReset, expected) << "reset, channel " << channel;
        EXPECT_EQ (afterInit, expected) << "init, channel " << channel;
    }
}

TEST (FilterSection, RepreparingDesignsForTheNewRateAndClearsTheHistory)
{
    FilterSection<5> section (korvel::Voicing::parameters);
    section.prepare (makeSpec (44100.0, 256));

    auto signal = noise (2, 1024, 4);
    processInBlocks (signal, 256, section);

    // The section is re-prepared at 96 kHz after running noise at 44.1 kHz. It must redesign all
    // five sections for the new rate and drop the old history.
    section.prepare (makeSpec (96000.0, 256));

    for (size_t i = 0; i < 5; ++i)
    {
        const auto expected = designAt (korvel::Voicing::parameters[i], 96000.0);
        const auto actual = section.getFilter().getSection (i);
        const double expectedSection[] { expected.b0, expected.b1, expected.b2, expected.a1, expected.a2 };
        const double actualSection[] { actual.b0, actual.b1, actual.b2, actual.a1, actual.a2 };

        for (size_t k = 0; k < 5; ++k)
            EXPECT_NEAR (actualSection[k], expectedSection[k], 1e-12) << "section " << i << " coefficient " << k;
    }

    FilterSection<5> fresh (korvel::Voicing::parameters);
    fresh.prepare (makeSpec (96000.0, 256));

    auto afterRepreparing = impulse (2, 1024);
    auto expected = impulse (2, 1024);
    processInBlocks (afterRepreparing, 256, section);
    processInBlocks (expected, 256, fresh);

    // The output must be bit-identical to a freshly prepared section, so no history may survive
    // prepare.
    EXPECT_TRUE (identicalSamples (afterRepreparing, expected));
}
