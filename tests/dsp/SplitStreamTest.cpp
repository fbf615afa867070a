#include "ChainSettings.h"
#include "TestSignals.h"

#include "PluginProcessor.h"
#include "dsp/CrossFeed.h"
#include "dsp/GainCompensation.h"
#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

// Within one vector path, a stream gives the same bits however the host splits it into
// blocks: the wavefront's masked first and last steps, the fades and the ramps must all pick
// up exactly where the previous block left them. Every block and the whole processor run the
// same stream through several random splits while their switches move; each switch moves at
// a sample where every split starts a block, so its fade starts at the same sample and ends
// inside a block, in a different one for each split.

namespace
{
using korvel::dsp::VectorPath;
using namespace korvel::test;

constexpr int maximumBlockSize = 512;

/** The whole processor, its switches set as a host sets parameters. */
struct WholeProcessor
{
    static constexpr const char* name = "processor";

    explicit WholeProcessor (VectorPath path) : processor (path) { processor.prepareToPlay (48000.0, maximumBlockSize); }

    void change (int step)
    {
        static const Settings settings[] { { true, true, 0, 2, false }, { true, true, 1, 2, false }, { false, true, 1, 1, false }, { true, false, 0, 2, true }, { true, true, 1, 2, false } };
        apply (processor, settings[step]);
    }

    void process (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); }

    korvel::AudioPluginAudioProcessor processor;
    juce::MidiBuffer midi;
};

/** A switchable block prepared on one path, switched off and on again along the stream. */
template <typename Block, const char* blockName>
struct Switched
{
    static constexpr const char* name = blockName;

    explicit Switched (VectorPath path) : block (make())
    {
        block.prepare (makeSpec (48000.0, maximumBlockSize), path);
    }

    static Block make()
    {
        if constexpr (std::is_same_v<Block, korvel::dsp::filters::FilterSection<5>>)
            return Block (korvel::Voicing::parameters);
        else if constexpr (std::is_same_v<Block, korvel::dsp::filters::HeadphoneFilter>)
            return Block (korvel::Veyra::headphoneParameters, korvel::Veyra::earpieceParameters);
        else
            return Block();
    }

    void change (int step)
    {
        const auto on = step % 2 == 0;

        if constexpr (std::is_same_v<Block, korvel::dsp::filters::HeadphoneFilter>)
            block.setMode (on ? Block::Mode::SoftCloth : Block::Mode::FauxLeather);
        else
            block.setBypassed (! on);
    }

    void process (juce::AudioBuffer<float>& buffer) { block.process (buffer); }

    Block block;
};

/** The compensation gain, ramping between the table's gains, clipping in safe mode. */
struct Gain
{
    static constexpr const char* name = "gain compensation";

    explicit Gain (VectorPath) { gain.prepare (makeSpec (48000.0, maximumBlockSize)); }

    void change (int step)
    {
        using Mode = korvel::dsp::GainCompensationProcess::GainMode;
        const Mode modes[] { Mode::SafeMode, Mode::EqualLoudness, Mode::SafeMode, Mode::Off, Mode::SafeMode };
        gain.updateGain (modes[step], step % 2, 0, step / 2 % 2);
    }

    void process (juce::AudioBuffer<float>& buffer) { gain.process (buffer); }

    korvel::dsp::GainCompensationProcess gain;
};

constexpr char voicingName[] = "voicing";
constexpr char correctionName[] = "correction";
constexpr char crossFeedName[] = "crossfeed";

using Voicing = Switched<korvel::dsp::filters::FilterSection<5>, voicingName>;
using Correction = Switched<korvel::dsp::filters::HeadphoneFilter, correctionName>;
using CrossFeed = Switched<korvel::dsp::CrossFeed, crossFeedName>;

template <typename Subject>
class SplitStream : public testing::Test
{
};

struct SubjectNames
{
    template <typename Subject>
    static std::string GetName (int)
    {
        return Subject::name;
    }
};

using Subjects = testing::Types<Correction, Voicing, Gain, CrossFeed, WholeProcessor>;
TYPED_TEST_SUITE (SplitStream, Subjects, SubjectNames);

constexpr int changes[] { 0, 3072, 6144, 8192, 10240 };
constexpr int length = 14336;

/** The stream through one subject on one path, in blocks of random sizes (seed 0: blocks of
    the largest size). */
template <typename Subject>
juce::AudioBuffer<float> run (VectorPath path, const juce::AudioBuffer<float>& input, int seed)
{
    Subject subject (path);
    auto output = input;
    juce::Random sizes (seed);

    for (int start = 0; start < length;)
    {
        for (int step = 0; step < (int) std::size (changes); ++step)
            if (changes[step] == start)
                subject.change (step);

        // Mostly short blocks, so that many are shorter than the wavefront's fill.
        auto next = std::min (length, start + (seed == 0 ? maximumBlockSize : 1 + sizes.nextInt (sizes.nextBool() ? 24 : maximumBlockSize)));

        for (const auto at : changes)
            if (at > start)
                next = std::min (next, at);

        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, next - start);
        subject.process (block);
        start = next;
    }

    return output;
}
} // namespace

TYPED_TEST (SplitStream, EveryPathGivesTheSameBitsForAnySplitOfTheStream)
{
    const auto input = noise (2, length, 17, 0.9f);

    for (const auto path : runnableVectorPaths())
    {
        const auto whole = run<TypeParam> (path, input, 0);
        ASSERT_FALSE (samplesNear (whole, input, 1e-4)) << nameOf (path) << ": the stream went through unchanged";

        for (const auto seed : { 1, 2, 3 })
            EXPECT_TRUE (identicalSamples (run<TypeParam> (path, input, seed), whole)) << nameOf (path) << ", split " << seed;
    }
}
