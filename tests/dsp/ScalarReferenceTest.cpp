#include "ScalarReferenceChain.h"
#include "TestSignals.h"

#include "PluginProcessor.h"
#include "dsp/VectorPath.h"

#include <gtest/gtest.h>

#include <sstream>

// The processor against the plain scalar chain over a long noise signal while every switch
// moves at its own pace (fades turned back half-way included) and the block length varies,
// on each inner-loop path the processor can run. The plain and the two-lane paths compute
// every operation in the same order and precision as the scalar chain, so they must give its
// bits; the four-lane path fuses multiplies and adds in the filter cascades, so it must only
// stay within -120 dB of full scale.
namespace
{
using korvel::dsp::VectorPath;
using namespace korvel::test;

scalar::Settings settingsForBlock (int b)
{
    return { (b / 7) % 2 == 1, (b / 5) % 2 == 1, (b / 4) % 2, (b / 6) % 3, (b / 11) % 3 == 2 };
}

struct Outcome
{
    bool identical = true;
    double largestDifference = 0.0;
    std::string firstDifference;
};

Outcome runBoth (VectorPath path, double sampleRate)
{
    constexpr int maximumBlockSize = 512;
    constexpr int numBlocks = 700;

    ScopedVectorPath scopedPath (path);
    korvel::AudioPluginAudioProcessor processor;
    processor.prepareToPlay (sampleRate, maximumBlockSize);
    scalar::Chain reference;
    reference.prepare (sampleRate, maximumBlockSize);

    juce::Random lengths (7);
    juce::MidiBuffer midi;
    Outcome outcome;

    for (int b = 0; b < numBlocks; ++b)
    {
        const auto length = b % 9 == 0 ? maximumBlockSize : b % 13 == 0 ? 1
                                                                        : 1 + lengths.nextInt (maximumBlockSize);

        // Loud enough in places for the safe-mode clipper to act.
        const auto input = noise (2, length, 1000 + b, b % 3 == 0 ? 1.4f : 0.5f);
        auto actual = input;
        auto expected = input;

        const auto settings = settingsForBlock (b);
        apply (processor, settings);
        processor.processBlock (actual, midi);
        reference.process (expected, settings);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                const auto a = actual.getSample (c, i), e = expected.getSample (c, i);
                outcome.largestDifference = std::max (outcome.largestDifference, std::abs ((double) a - (double) e));

                if (outcome.identical && std::memcmp (&a, &e, sizeof (float)) != 0)
                {
                    outcome.identical = false;
                    outcome.firstDifference = "block " + std::to_string (b) + ", channel " + std::to_string (c) + ", sample "
                                              + std::to_string (i);
                }
            }
    }

    return outcome;
}
} // namespace

TEST (ScalarReference, PlainAndTwoLanePathsGiveTheScalarChainsBitsWhileEverySwitchMoves)
{
    const double sampleRates[] { 44100.0, 48000.0, 96000.0 };

    for (const auto path : { VectorPath::plain, VectorPath::twoLane })
    {
        if (path > korvel::dsp::fastestVectorPath())
            continue;

        for (const auto sampleRate : sampleRates)
        {
            const auto outcome = runBoth (path, sampleRate);
            EXPECT_TRUE (outcome.identical) << (path == VectorPath::plain ? "plain" : "two-lane") << " path at "
                                            << sampleRate << " Hz differs first at " << outcome.firstDifference
                                            << ", by up to " << outcome.largestDifference;
        }
    }
}

TEST (ScalarReference, FourLanePathsStayWithinMinus120DecibelsOfTheScalarChain)
{
    if (korvel::dsp::fastestVectorPath() < VectorPath::fourLane)
        GTEST_SKIP() << "this processor has no AVX2 with FMA";

    for (const auto path : { VectorPath::fourLane, VectorPath::fourLaneAvx512 })
    {
        if (path > korvel::dsp::fastestVectorPath())
            continue;

        for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto outcome = runBoth (path, sampleRate);
            const auto name = path == VectorPath::fourLane ? "FourLane" : "FourLaneAvx512";
            EXPECT_LE (outcome.largestDifference, 1e-6) << name << " at " << sampleRate << " Hz";

            std::ostringstream largest;
            largest << outcome.largestDifference;
            RecordProperty (std::string ("largestDifference") + name + "At" + std::to_string ((int) sampleRate), largest.str());
        }
    }
}
