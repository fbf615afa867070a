#include "ScalarReferenceChain.h"
#include "TestSignals.h"

#include "PluginProcessor.h"
#include "dsp/VectorPath.h"

#include <gtest/gtest.h>

#include <sstream>

// The processor against the plain scalar chain over a long noise signal while every switch
// moves at its own pace (fades turned back half-way included) and the block length varies,
// on each vector path the processor can run. The paths run the crossfeed in double and the
// AVX ones fuse multiplies and adds, so each must stay within 1e-6 of full scale (-120 dB),
// not give the scalar chain's bits.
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
    double largestDifference = 0.0;
    std::string whereLargest;
};

Outcome runBoth (VectorPath path, double sampleRate)
{
    constexpr int maximumBlockSize = 512;
    constexpr int numBlocks = 700;

    korvel::AudioPluginAudioProcessor processor (path);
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
                const auto difference = std::abs ((double) actual.getSample (c, i) - (double) expected.getSample (c, i));

                if (difference > outcome.largestDifference)
                {
                    outcome.largestDifference = difference;
                    outcome.whereLargest = "block " + std::to_string (b) + ", channel " + std::to_string (c) + ", sample "
                                           + std::to_string (i);
                }
            }
    }

    return outcome;
}
} // namespace

TEST (ScalarReference, EveryPathStaysWithinMinus120DecibelsOfTheScalarChainWhileEverySwitchMoves)
{
    for (const auto path : runnableVectorPaths())
    {
        for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto outcome = runBoth (path, sampleRate);
            EXPECT_LE (outcome.largestDifference, 1e-6) << nameOf (path) << " at " << sampleRate << " Hz, largest at "
                                                        << outcome.whereLargest;

            std::ostringstream largest;
            largest << outcome.largestDifference;
            RecordProperty (std::string ("largestDifference_") + nameOf (path) + "_" + std::to_string ((int) sampleRate), largest.str());
        }
    }
}
