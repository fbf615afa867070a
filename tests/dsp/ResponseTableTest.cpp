/*
 * Checks the processor's measured responses two ways: against a few published curve figures at 48
 * kHz, and against a stored golden table covering every measured case. golden::measure() yields
 * one map of left and right dB values keyed by golden::keyOf(setting, rate, frequency). The
 * published figures are checked first. When golden::regenerating() is set, the measurements are
 * written out in place of the table and the test is skipped. Otherwise each measured key must
 * match a table row within 0.0005 dB on both channels. A second test requires each setting to
 * treat its two inputs as mirror images, bit for bit.
 */
#include "GoldenResponses.h"

#include <gtest/gtest.h>

namespace
{
using namespace korvel::test;

/** One published figure: the curve (by the processor setting that shows it, or the difference
    of two settings for the voicing alone) measured at one frequency at 48 kHz. */
struct Published
{
    const char* curve;
    Settings setting;
    bool minusFauxLeather; // the figure is this setting's response less that of plain faux leather
    // The expected level in dB, checked to within 0.0005 dB.
    double frequency, expectedDb;
};

// Serves both as the plain Faux Leather curve and as the baseline that the Calde figures are
// measured against.
const Settings fauxLeather { false, false, 0, 0, false };
// Differs from fauxLeather only in its third field.
const Settings softCloth { false, false, 1, 0, false };
const Settings fauxLeatherCalde { false, true, 0, 0, false };

const Published publishedAt48k[] {
    { "Faux Leather", fauxLeather, false, 50.0, -1.0001 },
    { "Faux Leather", fauxLeather, false, 100.0, -0.3827 },
    { "Faux Leather", fauxLeather, false, 1000.0, -0.0301 },
    { "Faux Leather", fauxLeather, false, 2800.0, -1.8017 },
    { "Faux Leather", fauxLeather, false, 6600.0, -1.3950 },
    { "Faux Leather", fauxLeather, false, 20000.0, 1.9981 },
    { "Soft Cloth", softCloth, false, 100.0, 4.0121 },
    { "Soft Cloth", softCloth, false, 120.0, 4.2288 },
    { "Soft Cloth", softCloth, false, 500.0, 1.6431 },
    { "Soft Cloth", softCloth, false, 1000.0, 0.0305 },
    { "Soft Cloth", softCloth, false, 3500.0, -1.5377 },
    { "Soft Cloth", softCloth, false, 8000.0, 2.3885 },
    { "Soft Cloth", softCloth, false, 20000.0, 3.9875 },
    { "Calde", fauxLeatherCalde, true, 20.0, 3.1719 },
    { "Calde", fauxLeatherCalde, true, 71.0, 3.6913 },
    { "Calde", fauxLeatherCalde, true, 100.0, 2.8924 },
    { "Calde", fauxLeatherCalde, true, 1000.0, 0.8026 },
    { "Calde", fauxLeatherCalde, true, 3600.0, -1.1648 },
    { "Calde", fauxLeatherCalde, true, 10000.0, 1.7149 },
    { "Calde", fauxLeatherCalde, true, 20000.0, 1.9949 },
};

/** The two channels of a buffer in the other order. */
juce::AudioBuffer<float> swapped (const juce::AudioBuffer<float>& buffer)
{
    // The result always has two channels, so the input needs at least two.
    juce::AudioBuffer<float> result (2, buffer.getNumSamples());
    result.copyFrom (0, 0, buffer, 1, 0, buffer.getNumSamples());
    result.copyFrom (1, 0, buffer, 0, 0, buffer.getNumSamples());
    return result;
}
} // namespace

TEST (Response, EverySettingMeasuresItsGoldenTableAndThePublishedCurves)
{
    const auto measured = golden::measure();

    // These checks run before the regeneration branch, so the published figures still hold even
    // when the table is rewritten.
    for (const auto& p : publishedAt48k)
    {
        auto db = measured.at (golden::keyOf (p.setting, 48000.0, p.frequency)).leftDb;

        // For example, Calde at 100 Hz expects 2.8924 dB: the fauxLeatherCalde response at 100 Hz
        // minus the fauxLeather response at 100 Hz.
        if (p.minusFauxLeather)
            db -= measured.at (golden::keyOf (fauxLeather, 48000.0, p.frequency)).leftDb;

        // Only the left channel is compared with the published figures.
        EXPECT_NEAR (db, p.expectedDb, 0.0005) << p.curve << " at " << p.frequency << " Hz";
    }

    if (golden::regenerating())
    {
        golden::write (measured);
        // Skipping here prevents the table from being compared with the file that was just written
        // from the same measurements.
        GTEST_SKIP() << "wrote " << golden::filePath() << ": review its diff before committing it";
    }

    const auto expected = golden::load();
    ASSERT_FALSE (expected.empty()) << "no table in " << golden::filePath();
    // The loop below only goes over measured keys, so this size check is what catches table rows
    // that nothing measures.
    EXPECT_EQ (expected.size(), measured.size()) << "the table holds other cases than are measured";

    for (const auto& [key, response] : measured)
    {
        const auto row = expected.find (key);

        if (row == expected.end())
        {
            ADD_FAILURE() << key << " is not in the table";
            // The test goes on after a missing row, so a single run reports every key that is
            // absent.
            continue;
        }

        EXPECT_TRUE (golden::sameDb (row->second.leftDb, response.leftDb, 0.0005))
            << key << " to the left: " << response.leftDb << " dB, the table has " << row->second.leftDb;
        EXPECT_TRUE (golden::sameDb (row->second.rightDb, response.rightDb, 0.0005))
            << key << " to the right: " << response.rightDb << " dB, the table has " << row->second.rightDb;
    }
}

TEST (Response, BothInputsAreTreatedAlikeInEverySetting)
{
    for (int k = 0; k < Settings::count; ++k)
    {
        const auto settings = Settings::number (k);
        // The same impulse fed to input 0 and to input 1. Swapping the output channels of the
        // second response must give the first one exactly, in each of the Settings::count
        // settings.
        const auto fromLeft = golden::impulseResponse (settings, 48000.0, 0);
        const auto fromRight = golden::impulseResponse (settings, 48000.0, 1);

        EXPECT_TRUE (identicalSamples (swapped (fromRight), fromLeft)) << settings.describe();
    }
}
