#include "TestSignals.h"

#include "dsp/CrossFeed.h"
#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

// What every switchable block promises about switching: it comes back from a full bypass
// with cleared history, a reversed fade keeps the history, and once faded out it gives what
// it gives switched off (for all but the headphone filter: the input, bit for bit).
namespace
{
using korvel::dsp::CrossFeed;
using korvel::dsp::filters::FilterSection;
using korvel::dsp::filters::HeadphoneFilter;
using namespace korvel::test;

/** The headphone filter as a switchable block: on, it adds the soft cloth earpads' curve to
    the correction that it always applies. */
class EarpadSwitch
{
public:
    void prepare (juce::dsp::ProcessSpec processSpec) { filter.prepare (processSpec); }
    void process (juce::AudioBuffer<float>& buffer) { filter.process (buffer); }

    void setBypassed (bool bypassed)
    {
        filter.setMode (bypassed ? HeadphoneFilter::Mode::FauxLeather : HeadphoneFilter::Mode::SoftCloth);
    }

    bool isFullyBypassed() const { return filter.getEarpieceSection().isFullyBypassed(); }

private:
    HeadphoneFilter filter { korvel::Veyra::headphoneParameters, korvel::Veyra::earpieceParameters };
};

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

template <>
std::unique_ptr<EarpadSwitch> makeBlock()
{
    return std::make_unique<EarpadSwitch>();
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

    /** A block that is switched off from its first sample on: faded out over silence, which
        leaves no history behind. */
    std::unique_ptr<Block> preparedOff()
    {
        auto block = prepared();
        auto quiet = silence (2, 4 * blockSize);
        run (*block, quiet, true);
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

using SwitchableBlocks = testing::Types<FilterSection<4>, FilterSection<5>, CrossFeed, EarpadSwitch>;

/** Switched off, the block passes its input unchanged (the headphone filter does not: its
    correction stays on). */
template <typename Block>
constexpr bool offIsTheInput = ! std::is_same_v<Block, EarpadSwitch>;

struct BlockNames
{
    template <typename T>
    static std::string GetName (int)
    {
        if constexpr (std::is_same_v<T, FilterSection<4>>)
            return "EarpieceSection";
        else if constexpr (std::is_same_v<T, FilterSection<5>>)
            return "VoicingSection";
        else if constexpr (std::is_same_v<T, CrossFeed>)
            return "CrossFeed";
        else
            return "HeadphoneFilter";
    }
};
} // namespace

TYPED_TEST_SUITE (SwitchableBlock, SwitchableBlocks, BlockNames);

TYPED_TEST (SwitchableBlock, ComesBackFromFullBypassLikeAFreshlyPreparedBlock)
{
    auto used = this->prepared();
    auto fresh = this->preparedOff();
    auto off = this->preparedOff();

    // All three see the same input all along (so whatever part of a block is never switched
    // holds the same history in each). One runs switched on and is then switched off; the
    // others are off throughout, so the switched part of them holds no history.
    const auto before = noise (2, 8 * blockSize, 1);
    const auto whileOff = noise (2, 4 * blockSize, 2);
    const auto after = noise (2, 8 * blockSize, 3);

    auto fromUsed = before;
    auto fromFresh = before;
    auto fromOff = before;
    this->run (*used, fromUsed, false);
    this->run (*fresh, fromFresh, true);
    this->run (*off, fromOff, true);

    fromUsed = whileOff;
    fromFresh = whileOff;
    fromOff = whileOff;
    this->run (*used, fromUsed, true);
    this->run (*fresh, fromFresh, true);
    this->run (*off, fromOff, true);
    ASSERT_TRUE (used->isFullyBypassed());
    ASSERT_TRUE (fresh->isFullyBypassed());
    ASSERT_TRUE (identicalSamples (slice (fromUsed, 2 * blockSize, 2 * blockSize), slice (fromFresh, 2 * blockSize, 2 * blockSize)))
        << "both faded out";

    fromUsed = after;
    fromFresh = after;
    fromOff = after;
    this->run (*used, fromUsed, false);
    this->run (*fresh, fromFresh, false);
    this->run (*off, fromOff, true);

    EXPECT_TRUE (identicalSamples (fromUsed, fromFresh));
    EXPECT_FALSE (identicalSamples (slice (fromUsed, 4 * blockSize, blockSize), slice (fromOff, 4 * blockSize, blockSize)))
        << "the block is processing again";
}

TYPED_TEST (SwitchableBlock, ReversingARunningFadeKeepsTheHistory)
{
    auto switching = this->prepared();
    auto alwaysOn = this->prepared();
    auto alwaysOff = this->preparedOff();

    const auto input = noise (2, 8 * 100, 4);
    auto output = input;
    auto processed = input;
    auto unprocessed = input;

    // On for 300 samples, off for 100, on again: the fade turns back at mix 100/480.
    auto on = region (output, 0, 300);
    auto off = region (output, 300, 100);
    auto onAgain = region (output, 400, 400);
    this->run (*switching, on, false, 100);
    this->run (*switching, off, true, 100);
    this->run (*switching, onAgain, false, 100);

    this->run (*alwaysOn, processed, false);
    this->run (*alwaysOff, unprocessed, true);

    if constexpr (offIsTheInput<TypeParam>)
    {
        ASSERT_TRUE (identicalSamples (unprocessed, input));
    }

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            const auto m = i < 300   ? 0.0f
                           : i < 400 ? (float) (i - 299) / 480.0f
                                     : std::max (0.0f, (100.0f / 480.0f) * (1.0f - (float) (i - 399) / 480.0f));
            const auto expected = processed.getSample (c, i) * (1.0f - m) + unprocessed.getSample (c, i) * m;
            ASSERT_NEAR (output.getSample (c, i), expected, 1e-5f) << "channel " << c << " sample " << i;
        }
}

TYPED_TEST (SwitchableBlock, OnceFadedOutPassesBlocksBitIdentical)
{
    auto block = this->prepared();
    auto off = this->preparedOff();

    const auto warmUp = noise (2, 4 * blockSize, 5);
    const auto fadeOut = noise (2, 2 * blockSize, 6);
    const auto input = noise (2, 6 * blockSize, 7);

    auto output = warmUp;
    auto reference = warmUp;
    this->run (*block, output, false);
    this->run (*off, reference, true);

    output = fadeOut;
    reference = fadeOut;
    this->run (*block, output, true);
    this->run (*off, reference, true);

    output = input;
    reference = input;
    this->run (*block, output, true);
    this->run (*off, reference, true);

    EXPECT_TRUE (identicalSamples (output, reference));

    if constexpr (offIsTheInput<TypeParam>)
    {
        EXPECT_TRUE (identicalSamples (output, input));
    }
}
