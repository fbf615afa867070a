/*
 * Checks the five-band voicing section in three ways. Its parameter table must match the reference
 * band list exactly. An impulse passed through it must reproduce fixed magnitudes at 48 kHz. At
 * other sample rates its response must follow the reference design formulas. impulseResponse
 * builds the measured response that the last two tests read at each probe frequency.
 */
#include "ReferenceDesign.h"
#include "TestSignals.h"

#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

namespace
{
using korvel::dsp::filters::FilterSection;
using namespace korvel::test;

// One measuring point: a frequency in Hz and the magnitude in dB expected there when running at 48
// kHz.
struct Probe
{
    double frequency, expectedDb;
};

// What the "Calde" curve alone measures at 48 kHz.
const Probe caldeAt48k[] {
    { 20.0, 3.1719 },
    { 71.0, 3.6913 },
    { 100.0, 2.8924 },
    { 1000.0, 0.8026 },
    { 3600.0, -1.1648 },
    { 10000.0, 1.7149 },
    { 20000.0, 1.9949 },
};

// Sends a two-channel unit impulse of 32768 samples through a prepared section in 512-sample
// blocks, so the returned buffer holds the impulse response. At 48 kHz that is about 0.68 s of
// response for magnitudeDb to analyse.
juce::AudioBuffer<float> impulseResponse (double sampleRate)
{
    FilterSection<5> voicing (korvel::Voicing::parameters);
    voicing.prepare (makeSpec (sampleRate, 512));
    // Bypass is cleared explicitly, so the measured response is the filters' response and not a
    // pass-through.
    voicing.setBypassed (false);

    auto response = impulse (2, 32768);
    processInBlocks (response, 512, voicing);

    return response;
}
} // namespace

TEST (Voicing, TableHoldsTheCaldeCurve)
{
    // Every field of all five rows must equal the reference, and each row must be enabled with a
    // sample rate of 48000.
    for (size_t i = 0; i < 5; ++i)
    {
        const auto& p = korvel::Voicing::parameters[i];
        const auto& band = reference::voicingBands[i];
        EXPECT_TRUE (p.type == band.type && p.frequency == band.frequency && p.q == band.q && p.gainDb == band.gainDb
                     && p.enabled && p.sampleRate == 48000.0)
            << "row " << i;
    }
}

TEST (Voicing, MeasuresThePublishedCurveAt48kHz)
{
    const auto response = impulseResponse (48000.0);

    // Both channels must land within 0.0005 dB of each stored value.
    for (const auto& probe : caldeAt48k)
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR (magnitudeDb (response.getReadPointer (channel), response.getNumSamples(), probe.frequency, 48000.0),
                         probe.expectedDb,
                         0.0005)
                << probe.frequency << " Hz, channel " << channel;
}

TEST (Voicing, FollowsTheDesignFormulasAtEachSampleRate)
{
    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto response = impulseResponse (sampleRate);

        // Only channel 1 is measured here. The expected level comes from the reference formulas
        // evaluated at the same rate, so the 48 kHz probe frequencies serve only as places to
        // look.
        for (const auto& probe : caldeAt48k)
            EXPECT_NEAR (magnitudeDb (response.getReadPointer (1), response.getNumSamples(), probe.frequency, sampleRate),
                         reference::curveDb (reference::voicingBands, probe.frequency, sampleRate),
                         0.0005)
                << probe.frequency << " Hz at " << sampleRate << " Hz";
    }
}
