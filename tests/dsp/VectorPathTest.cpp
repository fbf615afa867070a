#include "TestSignals.h"

#include "dsp/FilterSection.h"
#include "dsp/HeadphoneFilter.h"
#include "dsp/VectorPath.h"

#include <gtest/gtest.h>

// Each inner-loop path of the filter cascade against the plain loop, on its own: the
// two-lane path must give the plain loop's bits, the four-lane paths must stay within
// rounding of them (and give each other's bits), over uneven block lengths (shorter and
// longer than the wavefronts) and with histories carried from block to block.
namespace
{
using korvel::dsp::VectorPath;
using korvel::dsp::filters::CascadedBiquad;
using namespace korvel::test;

const char* nameOf (VectorPath path)
{
    switch (path)
    {
        case VectorPath::plain: return "plain";
        case VectorPath::twoLane: return "two-lane";
        case VectorPath::fourLane: return "four-lane";
        case VectorPath::fourLaneAvx512: return "four-lane with AVX-512 registers";
    }

    return "?";
}

/** Chooses a path for the lifetime of the object, then goes back to the fastest. */
/** The shipped bands of every curve, cycled so that any number of sections has real ones. */
template <size_t N>
CascadedBiquad<N> cascadeOf (double sampleRate)
{
    std::vector<korvel::dsp::filters::Parameters> bands (korvel::Voicing::parameters.begin(), korvel::Voicing::parameters.end());
    bands.insert (bands.end(), korvel::Veyra::headphoneParameters.begin(), korvel::Veyra::headphoneParameters.end());
    bands.insert (bands.end(), korvel::Veyra::earpieceParameters.begin(), korvel::Veyra::earpieceParameters.end());

    CascadedBiquad<N> cascade;

    for (size_t i = 0; i < N; ++i)
    {
        auto band = bands[i % bands.size()];
        band.sampleRate = sampleRate;
        cascade.setSection (i, korvel::dsp::filters::createFilter (band));
    }

    cascade.init (2);
    return cascade;
}

struct Comparison
{
    double largestDifference = 0.0;
    bool identical = true;
};

/** Runs the same noise through two paths (plain: the loop one channel at a time), in the
    same uneven blocks, and compares every output sample and the histories left behind. */
template <size_t N>
Comparison compare (VectorPath path, VectorPath expectedPath, juce::int64 seed)
{
    auto plain = cascadeOf<N> (48000.0);
    auto other = cascadeOf<N> (48000.0);

    juce::Random random (seed);
    constexpr int length = 6000;
    std::array<std::vector<double>, 2> expected, actual;

    for (auto* signal : { &expected, &actual })
        for (auto& channel : *signal)
            channel.resize ((size_t) length);

    for (size_t c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            expected[c][(size_t) i] = actual[c][(size_t) i] = random.nextDouble() - 0.5;

    juce::Random blockLengths (seed + 1);

    for (int start = 0; start < length;)
    {
        // Single samples, blocks shorter than the wavefront and long ones.
        const auto kind = blockLengths.nextInt (3);
        const auto count = std::min (length - start, kind == 0 ? 1 : kind == 1 ? 1 + blockLengths.nextInt (12)
                                                                               : 1 + blockLengths.nextInt (700));

        if (expectedPath == VectorPath::plain)
            for (int c = 0; c < 2; ++c)
                plain.process (c, expected[(size_t) c].data() + start, count);
        else
            plain.processStereo (expectedPath, expected[0].data() + start, expected[1].data() + start, count);

        other.processStereo (path, actual[0].data() + start, actual[1].data() + start, count);
        start += count;
    }

    Comparison result;

    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < (size_t) length; ++i)
        {
            result.largestDifference = std::max (result.largestDifference, std::abs (actual[c][i] - expected[c][i]));
            result.identical = result.identical && std::memcmp (&actual[c][i], &expected[c][i], sizeof (double)) == 0;
        }

    // The histories left behind must also be the same, or the next block would differ.
    for (size_t c = 0; c < 2; ++c)
        for (size_t k = 0; k < 2 * N + 2; ++k)
        {
            const auto a = other.getStates()[c].delay[k], b = plain.getStates()[c].delay[k];
            result.largestDifference = std::max (result.largestDifference, std::abs (a - b));
            result.identical = result.identical && std::memcmp (&a, &b, sizeof (double)) == 0;
        }

    return result;
}

template <size_t N>
void expectPathAgrees (VectorPath path, VectorPath expectedPath, bool bitForBit)
{
    for (juce::int64 seed = 1; seed <= 3; ++seed)
    {
        const auto result = compare<N> (path, expectedPath, 10 * seed);
        const auto description = std::string (nameOf (path)) + " against " + nameOf (expectedPath) + ", "
                                 + std::to_string (N) + " sections, seed " + std::to_string (seed);

        if (bitForBit)
            EXPECT_TRUE (result.identical) << description << ": largest difference " << result.largestDifference;
        else
            EXPECT_LE (result.largestDifference, 1e-12) << description;
    }
}

template <size_t... Ns>
void expectPathAgreesForEverySize (VectorPath path, VectorPath expectedPath, bool bitForBit, std::index_sequence<Ns...>)
{
    (expectPathAgrees<Ns + 1> (path, expectedPath, bitForBit), ...);
}

constexpr auto everySize = std::make_index_sequence<6>();

/** Whether the path gives the same bits for a signal cut into uneven blocks as for the
    whole signal in one block. In double, so that even a difference in the last bit of a
    history shows before it decays. */
template <size_t N>
bool continuesExactlyAcrossBlocks (VectorPath path)
{
    constexpr int length = 4000;
    auto whole = cascadeOf<N> (44100.0);
    auto pieces = cascadeOf<N> (44100.0);

    juce::Random random (21);
    std::array<std::vector<double>, 2> expected, actual;

    for (size_t c = 0; c < 2; ++c)
    {
        expected[c].resize ((size_t) length);

        for (auto& sample : expected[c])
            sample = random.nextDouble() - 0.5;

        actual[c] = expected[c];
    }

    const auto run = [path] (CascadedBiquad<N>& cascade, std::array<std::vector<double>, 2>& signal, int start, int count)
    {
        if (path == VectorPath::plain)
            for (int c = 0; c < 2; ++c)
                cascade.process (c, signal[(size_t) c].data() + start, count);
        else
            cascade.processStereo (path, signal[0].data() + start, signal[1].data() + start, count);
    };

    run (whole, expected, 0, length);

    for (int start = 0; start < length;)
    {
        const auto count = std::min (length - start, random.nextBool() ? 1 + random.nextInt (600) : 1 + random.nextInt (9));
        run (pieces, actual, start, count);
        start += count;
    }

    return actual == expected && whole.getStates()[0].delay == pieces.getStates()[0].delay
           && whole.getStates()[1].delay == pieces.getStates()[1].delay;
}
} // namespace

TEST (VectorPath, EveryPathFiltersBlocksOfAnySizeAsOneContinuousSignal)
{
    for (const auto path : { VectorPath::plain, VectorPath::twoLane, VectorPath::fourLane, VectorPath::fourLaneAvx512 })
    {
        if (path > korvel::dsp::fastestVectorPath())
            continue;

        EXPECT_TRUE (continuesExactlyAcrossBlocks<4> (path)) << nameOf (path) << ", 4 sections";
        EXPECT_TRUE (continuesExactlyAcrossBlocks<5> (path)) << nameOf (path) << ", 5 sections";
    }
}

TEST (VectorPath, TwoLaneCascadeGivesThePlainLoopsBits)
{
    if (korvel::dsp::fastestVectorPath() < VectorPath::twoLane)
        GTEST_SKIP() << "no SSE2 on this processor";

    expectPathAgreesForEverySize (VectorPath::twoLane, VectorPath::plain, true, everySize);
}

TEST (VectorPath, FourLaneCascadesStayWithinRoundingOfThePlainLoop)
{
    if (korvel::dsp::fastestVectorPath() < VectorPath::fourLane)
        GTEST_SKIP() << "this processor has no AVX2 with FMA";

    for (const auto path : { VectorPath::fourLane, VectorPath::fourLaneAvx512 })
        if (path <= korvel::dsp::fastestVectorPath())
            expectPathAgreesForEverySize (path, VectorPath::plain, false, everySize);
}

TEST (VectorPath, FourLaneCascadeWithAvx512RegistersGivesTheFourLaneBits)
{
    if (korvel::dsp::fastestVectorPath() < VectorPath::fourLaneAvx512)
        GTEST_SKIP() << "this processor has no AVX-512";

    expectPathAgreesForEverySize (VectorPath::fourLaneAvx512, VectorPath::fourLane, true, everySize);
}

TEST (VectorPath, IsLimitedToWhatTheProcessorCanRun)
{
    for (const auto path : { VectorPath::plain, VectorPath::twoLane, VectorPath::fourLane, VectorPath::fourLaneAvx512 })
    {
        ScopedVectorPath scoped (path);
        EXPECT_EQ (korvel::dsp::getVectorPath(), std::min (path, korvel::dsp::fastestVectorPath())) << nameOf (path);
    }

    EXPECT_EQ (korvel::dsp::getVectorPath(), korvel::dsp::fastestVectorPath());

#if PELLAR_X86
    EXPECT_GE (korvel::dsp::fastestVectorPath(), VectorPath::twoLane) << "every x86-64 has SSE2";
#endif
}
