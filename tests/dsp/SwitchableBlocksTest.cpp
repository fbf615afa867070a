#include "TestSignals.h"

#include "dsp/CrossFeed.h"
#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

// What every switchable block promises about switching: it comes back from a full bypass
// with cleared history, a reversed fade keeps the history, and once faded out it leaves
// blocks bit-identical.
namespace
{
using korvel::dsp::CrossFeed;
using korvel::dsp::filters::FilterSection;
using namespace korvel::test;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 256;

template <typename Block>
std::unique_ptr<Block> makeBlock();

template <>
std::unique_ptr<FilterSection<4>> makeBlock()
{
    return std::make_unique<FilterSection<4>> (korvel::Veyra::earpieceParameters);
}

template <>
std::unique_ptr<FilterSection<5>> makeBlock()
{
    return std::make_unique<FilterSection<5>> (korvel::Voicing::parameters);
}

template <>
std::unique_ptr<CrossFeed> makeBlock()
{
    return std::make_unique<CrossFeed>();
}

template <typename Block>
class SwitchableBlock : public testing::Test
{
protected:
    std::unique_ptr<Block> prepared()
    {
        auto block = makeBlock<Block>();
        block->prepare (makeSpec (sampleRate, blockSize));
        return block;
    }

    /** Processes the signal in host-sized blocks, switching before each one. */
    static void run (Block& block, juce::AudioBuffer<float>& signal, bool bypassed, int size = blockSize)
    {
        const auto switchAndProcess = [&] (juce::AudioBuffer<float>& part)
        {
            block.setBypassed (bypassed);
            block.process (part);
        };

        forEachBlock (signal, size, switchAndProcess);
    }
};

using SwitchableBlocks = testing::Types<FilterSection<4>, FilterSection<5>, CrossFeed>;

struct BlockNames
{
    template <typename T>
    static std::string GetName (int)
    {
        if constexpr (std::is_same_v<T, FilterSection<4>>)
            return "EarpieceSection";
        else if constexpr (std::is_same_v<T, FilterSection<5>>)
            return "VoicingSection";
        else
            return "CrossFeed";
    }
};
} // namespace

TYPED_TEST_SUITE (SwitchableBlock, SwitchableBlocks, BlockNames);

TYPED_TEST (SwitchableBlock, ComesBackFromFullBypassLikeAFreshlyPreparedBlock)
{
    auto used = this->prepared();
    auto fresh = this->prepared();

    // One block runs on noise and is then switched off; the other is switched off while
    // silent, so it holds no history. Both are faded out for the same time.
    auto noiseBefore = noise (2, 8 * blockSize, 1);
    auto silent = silence (2, 8 * blockSize);
    this->run (*used, noiseBefore, false);

    auto noiseWhileOff = noise (2, 4 * blockSize, 2);
    this->run (*used, noiseWhileOff, true);
    this->run (*fresh, silent, true);
    ASSERT_TRUE (used->isFullyBypassed());
    ASSERT_TRUE (fresh->isFullyBypassed());

    const auto after = noise (2, 8 * blockSize, 3);
    auto fromUsed = after;
    auto fromFresh = after;
    this->run (*used, fromUsed, false);
    this->run (*fresh, fromFresh, false);

    EXPECT_TRUE (identicalSamples (fromUsed, fromFresh));
    EXPECT_FALSE (identicalSamples (slice (fromUsed, 4 * blockSize, blockSize), slice (after, 4 * blockSize, blockSize)))
        << "the block is processing again";
}

TYPED_TEST (SwitchableBlock, ReversingARunningFadeKeepsTheHistory)
{
    auto switching = this->prepared();
    auto alwaysOn = this->prepared();

    const auto input = noise (2, 8 * 100, 4);
    auto output = input;
    auto processed = input;

    // On for 300 samples, off for 100, on again: the fade turns back at mix 100/480.
    auto on = region (output, 0, 300);
    auto off = region (output, 300, 100);
    auto onAgain = region (output, 400, 400);
    this->run (*switching, on, false, 100);
    this->run (*switching, off, true, 100);
    this->run (*switching, onAgain, false, 100);

    this->run (*alwaysOn, processed, false);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto m = i < 300   ? 0.0f
                           : i < 400 ? (float) (i - 299) / 480.0f
                                     : std::max (0.0f, (100.0f / 480.0f) * (1.0f - (float) (i - 399) / 480.0f));
            const auto expected = processed.getSample (c, i) * (1.0f - m) + input.getSample (c, i) * m;
            ASSERT_NEAR (output.getSample (c, i), expected, 1e-5f) << "channel " << c << " sample " << i;
        }
}

TYPED_TEST (SwitchableBlock, OnceFadedOutPassesBlocksBitIdentical)
{
    auto block = this->prepared();

    auto warmUp = noise (2, 4 * blockSize, 5);
    this->run (*block, warmUp, false);

    auto fadeOut = noise (2, 2 * blockSize, 6);
    this->run (*block, fadeOut, true);

    const auto input = noise (2, 6 * blockSize, 7);
    auto output = input;
    this->run (*block, output, true);

    EXPECT_TRUE (identicalSamples (output, input));
}
