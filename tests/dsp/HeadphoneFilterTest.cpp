/*
 * Tests a two-mode headphone correction filter in three ways: against its parameter tables,
 * against levels measured at 48 kHz, and against the independent reference designs at other rates.
 * It also checks how a switch between modes fades. Each test builds filters through makeFilter and
 * feeds them in host-sized blocks through run, which calls setMode before every block as the
 * processor does. impulseResponse lets the fade from the first setMode finish before it measures
 * anything. Soft cloth runs the earpiece bands after the headphone bands, while faux leather uses
 * the headphone bands alone, and bandsOf gives the reference curve to match.
 */
#include "ReferenceDesign.h"
#include "TestSignals.h"

#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

namespace
{
using korvel::dsp::filters::FilterSection;
using korvel::dsp::filters::HeadphoneFilter;
using Mode = HeadphoneFilter::Mode;
using namespace korvel::test;

constexpr int blockSize = 512;

std::unique_ptr<HeadphoneFilter> makeFilter (double sampleRate)
{
    auto filter = std::make_unique<HeadphoneFilter> (korvel::Veyra::headphoneParameters, korvel::Veyra::earpieceParameters);
    filter->prepare (makeSpec (sampleRate, blockSize));
    return filter;
}

/** Processes the signal in host-sized blocks, setting the mode before each as the
    processor does. */
void run (HeadphoneFilter& filter, juce::AudioBuffer<float>& signal, Mode mode, int size = blockSize)
{
    const auto setModeAndProcess = [&] (juce::AudioBuffer<float>& block)
    {
        filter.setMode (mode);
        filter.process (block);
    };

    forEachBlock (signal, size, setModeAndProcess);
}

/** The impulse response of the block in a mode, once any fade from the first setMode has
    ended; both channels get the impulse. */
juce::AudioBuffer<float> impulseResponse (Mode mode, double sampleRate)
{
    auto filter = makeFilter (sampleRate);
    filter->setMode (mode);

    // The 20 ms of silence is 960 samples at 48 kHz, longer than the 480-sample mode fade traced
    // in the reversal test below, so the impulse sees only the mode's own filtering.
    auto fade = silence (2, (int) (sampleRate * 0.02));
    processInBlocks (fade, blockSize, *filter);

    // The impulse goes into both channels, so either channel can be measured and the two can be
    // required to match sample for sample.
    auto response = impulse (2, 32768);
    run (*filter, response, mode);

    return response;
}

std::vector<reference::Band> bandsOf (Mode mode)
{
    return mode == Mode::SoftCloth ? reference::concatenate (reference::headphoneBands, reference::earpieceBands)
                                   : reference::headphoneBands;
}

const char* nameOf (Mode mode) { return mode == Mode::SoftCloth ? "SoftCloth" : "FauxLeather"; }

struct Probe
{
    double frequency, expectedDb;
};

// What the correction measures at 48 kHz.
const std::vector<Probe> fauxLeatherAt48k {
    { 50.0, -1.0001 },
    { 100.0, -0.3827 },
    { 1000.0, -0.0301 },
    { 2800.0, -1.8017 },
    { 6600.0, -1.3950 },
    { 20000.0, 1.9981 },
};

// FollowsTheDesignFormulas also reuses these frequencies at other rates; there only the
// frequencies matter, and the expected levels come from the reference curves.
const std::vector<Probe> softClothAt48k {
    { 100.0, 4.0121 },
    { 120.0, 4.2288 },
    { 500.0, 1.6431 },
    { 1000.0, 0.0305 },
    { 3500.0, -1.5377 },
    { 8000.0, 2.3885 },
    { 20000.0, 3.9875 },
};
} // namespace

TEST (HeadphoneFilter, TablesHoldTheVeyraCurves)
{
    const std::pair<const std::array<korvel::dsp::filters::Parameters, 4>*, const std::vector<reference::Band>*> tables[] {
        { &korvel::Veyra::headphoneParameters, &reference::headphoneBands },
        { &korvel::Veyra::earpieceParameters, &reference::earpieceBands },
    };

    for (const auto& [table, bands] : tables)
        for (size_t i = 0; i < 4; ++i)
        {
            const auto& p = (*table)[i];
            const auto& band = (*bands)[i];
            // The comparison is exact, with no tolerance, and each row must also be enabled and
            // give 48 kHz as its design rate.
            EXPECT_TRUE (p.type == band.type && p.frequency == band.frequency && p.q == band.q && p.gainDb == band.gainDb
                         && p.enabled && p.sampleRate == 48000.0)
                << (table == &korvel::Veyra::headphoneParameters ? "headphone" : "earpiece") << " row " << i;
        }
}

TEST (HeadphoneFilter, MeasuresThePublishedCorrectionAt48kHz)
{
    for (const auto mode : { Mode::FauxLeather, Mode::SoftCloth })
    {
        const auto response = impulseResponse (mode, 48000.0);

        for (const auto& probe : mode == Mode::SoftCloth ? softClothAt48k : fauxLeatherAt48k)
            EXPECT_NEAR (magnitudeDb (response.getReadPointer (0), response.getNumSamples(), probe.frequency, 48000.0),
                         probe.expectedDb,
                         0.0005)
                << nameOf (mode) << " at " << probe.frequency << " Hz";

        // Both channels got the same impulse, so any difference between them means the channels
        // are filtered differently.
        for (int i = 0; i < response.getNumSamples(); ++i)
            ASSERT_EQ (response.getSample (1, i), response.getSample (0, i)) << nameOf (mode) << ": channels differ at " << i;
    }
}

TEST (HeadphoneFilter, FollowsTheDesignFormulasAtEachSampleRate)
{
    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const auto mode : { Mode::FauxLeather, Mode::SoftCloth })
        {
            const auto response = impulseResponse (mode, sampleRate);

            // Only the probe frequencies are reused here. The expected level is recomputed from
            // the reference bands at each rate, and the right channel is the one measured.
            for (const auto& probe : mode == Mode::SoftCloth ? softClothAt48k : fauxLeatherAt48k)
            {
                const auto expected = reference::curveDb (bandsOf (mode), probe.frequency, sampleRate);
                EXPECT_NEAR (magnitudeDb (response.getReadPointer (1), response.getNumSamples(), probe.frequency, sampleRate),
                             expected,
                             0.0005)
                    << nameOf (mode) << " at " << probe.frequency << " Hz, " << sampleRate << " Hz";
            }
        }
}

TEST (HeadphoneFilter, SoftClothAfterALongFauxLeatherSpellStartsFromClearedHistory)
{
    // Both filters see the same input all along, so their headphone sections agree; the
    // first had its earpiece section running on that input before it was faded out.
    auto used = makeFilter (48000.0);
    auto fresh = makeFilter (48000.0);

    const auto before = noise (2, 4096, 1);
    auto a = before;
    auto b = before;

    // The filter "used" plays soft cloth for 2048 samples and then faux leather, while "fresh"
    // plays faux leather throughout. By sample 3072 the earpiece fade-out has long ended, so their
    // outputs must already match.
    auto firstHalfOfA = region (a, 0, 2048);
    auto secondHalfOfA = region (a, 2048, 2048);
    run (*used, firstHalfOfA, Mode::SoftCloth);
    run (*used, secondHalfOfA, Mode::FauxLeather);
    run (*fresh, b, Mode::FauxLeather);

    ASSERT_TRUE (identicalSamples (slice (a, 3072, 1024), slice (b, 3072, 1024))) << "both faded out";

    const auto after = noise (2, 2048, 2);
    a = after;
    b = after;
    // Both filters now switch to soft cloth on the same new input. The outputs can only be
    // identical if the earpiece section of "used" restarts from cleared history rather than from
    // what it held when it faded out.
    run (*used, a, Mode::SoftCloth);
    run (*fresh, b, Mode::SoftCloth);

    EXPECT_TRUE (identicalSamples (a, b));
}

TEST (HeadphoneFilter, ReversingAFadeKeepsTheEarpieceHistory)
{
    auto switching = makeFilter (48000.0);
    auto softCloth = makeFilter (48000.0);
    FilterSection<4> headphoneOnly (korvel::Veyra::headphoneParameters);
    headphoneOnly.prepare (makeSpec (48000.0, blockSize));

    const auto input = noise (2, 3 * blockSize, 3);
    auto output = input;
    auto processedReference = input;
    auto dryReference = input;

    // Soft cloth for 500 samples, faux leather for 100, then soft cloth again.
    auto first = region (output, 0, 500);
    auto second = region (output, 500, 100);
    auto third = region (output, 600, output.getNumSamples() - 600);
    // Blocks of 100 put both switches exactly on block boundaries, at samples 500 and 600.
    run (*switching, first, Mode::SoftCloth, 100);
    run (*switching, second, Mode::FauxLeather, 100);
    run (*switching, third, Mode::SoftCloth, 100);

    run (*softCloth, processedReference, Mode::SoftCloth);

    processInBlocks (dryReference, blockSize, headphoneOnly);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            // m is the weight of the headphone-only signal. It is 0 below 500, then climbs by
            // 1/480 per sample to 100/480 at 599. The reversal brings it back to 0 over a full 480
            // samples from that value: at 839, m = (100/480)(1 - 240/480) ≈ 0.104, and m is 0 from
            // 1079 on.
            const auto m = i < 500   ? 0.0f
                           : i < 600 ? (float) (i - 499) / 480.0f
                                     : std::max (0.0f, (100.0f / 480.0f) * (1.0f - (float) (i - 599) / 480.0f));
            // The soft cloth share comes from a filter that never left soft cloth. Matching it
            // shows the earpiece section kept its history through the short faux leather spell
            // instead of being cleared.
            const auto expected = processedReference.getSample (c, i) * (1.0f - m) + dryReference.getSample (c, i) * m;
            ASSERT_NEAR (output.getSample (c, i), expected, 1e-5f) << "channel " << c << " sample " << i;
        }
}
