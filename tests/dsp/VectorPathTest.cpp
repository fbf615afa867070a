/*
 * Tests the processor's vector paths. For every runnable path and every section count from 1 to
 * the cascade's maximum, the stereo kernel of a biquad cascade is compared with the cascade's
 * per-channel plain loop. Both cascades get the same noise in the same random uneven blocks.
 * Outputs and the histories left behind are compared, so an error carried from one block into the
 * next is caught. Other tests check that only exact lowercase path names map to a path, and that a
 * request is capped at the fastest path the CPU can run.
 */
#include "TestSignals.h"

#include "dsp/FilterSection.h"
#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

#include <utility>

namespace
{
using korvel::dsp::VectorPath;
using korvel::dsp::filters::CascadedBiquad;
using namespace korvel::test;

/** The shipped bands of every curve, cycled so that any number of sections has real ones. */
template <size_t N>
CascadedBiquad<N> cascadeOf (VectorPath path)
{
    // All shipped bands joined into one list: voicing, then headphone, then earpiece.
    std::vector<korvel::dsp::filters::Parameters> bands (korvel::Voicing::parameters.begin(), korvel::Voicing::parameters.end());
    bands.insert (bands.end(), korvel::Veyra::headphoneParameters.begin(), korvel::Veyra::headphoneParameters.end());
    bands.insert (bands.end(), korvel::Veyra::earpieceParameters.begin(), korvel::Veyra::earpieceParameters.end());

    CascadedBiquad<N> cascade;

    // Section i takes band i modulo the band count, so with B bands section B reuses band 0. Any
    // cascade length up to the maximum therefore gets real coefficients.
    for (size_t i = 0; i < N; ++i)
        cascade.setSection (i, korvel::dsp::filters::createFilter (bands[i % bands.size()]));

    cascade.setPath (path);
    cascade.init (2);
    return cascade;
}

/** The largest difference between a path's stereo kernel and the plain loop, one channel
    at a time, over the same float noise in the same uneven blocks, in the outputs and in the
    histories left behind (which the next block starts from). */
template <size_t N>
std::pair<double, double> largestDifferences (VectorPath path, juce::int64 seed)
{
    // Both cascades are built on the same path with the same bands, so any difference comes from
    // the stereo kernel against the plain per-channel loop.
    auto plain = cascadeOf<N> (path);
    auto vector = cascadeOf<N> (path);

    constexpr int length = 6000;
    auto actual = noise (2, length, seed, 0.9f);
    // The plain loop's signal is kept in double while the kernel works on the float buffer in
    // place.
    std::array<std::vector<double>, 2> expected;

    for (int c = 0; c < 2; ++c)
        expected[(size_t) c].assign (actual.getReadPointer (c), actual.getReadPointer (c) + length);

    // Seeded differently from the noise, so the block lengths do not follow the sample values.
    juce::Random blockLengths (seed + 1);

    for (int start = 0; start < length;)
    {
        // Single samples, blocks shorter than the wavefront and long ones.
        const auto kind = blockLengths.nextInt (3);
        // Kind 0 gives a single sample, kind 1 gives 1 to 12 samples, and kind 2 gives 1 to 700,
        // each clipped to what is left of the 6000 samples.
        const auto count = std::min (length - start, kind == 0 ? 1 : kind == 1 ? 1 + blockLengths.nextInt (12)
                                                                               : 1 + blockLengths.nextInt (700));

        for (int c = 0; c < 2; ++c)
            plain.process (c, expected[(size_t) c].data() + start, count);

        // Both channels are processed in one call, in place, starting at the same sample as the
        // plain loop's block.
        vector.processStereo (actual.getWritePointer (0, start), actual.getWritePointer (1, start), count);
        start += count;
    }

    auto output = 0.0, history = 0.0;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            output = std::max (output, std::abs ((double) actual.getSample (c, i) - expected[(size_t) c][(size_t) i]));

    const auto& a = vector.getLanes();
    const auto& b = plain.getLanes();

    // Compares all four history values (x1, x2, y1, y2) in each of the 2 * N lanes.
    for (size_t lane = 0; lane < 2 * N; ++lane)
        for (const auto& [x, y] : { std::pair { a.x1[lane], b.x1[lane] }, { a.x2[lane], b.x2[lane] }, { a.y1[lane], b.y1[lane] }, { a.y2[lane], b.y2[lane] } })
            history = std::max (history, std::abs (x - y));

    return { output, history };
}

// Expands to one check per section count: Ns + 1 sections with seed 10 * Ns + 1. For example, Ns =
// 2 gives 3 sections with seed 21.
template <size_t... Ns>
void expectEveryCascadeAgrees (VectorPath path, std::index_sequence<Ns...>)
{
    const auto expectAgrees = [path] (size_t sections, std::pair<double, double> differences)
    {
        // The outputs are rounded to float: within one rounding of the plain loop's.
        EXPECT_LE (differences.first, 1e-6) << nameOf (path) << ", " << sections << " sections: output";
        // Histories are held to 1e-9, a thousand times tighter than the outputs.
        EXPECT_LE (differences.second, 1e-9) << nameOf (path) << ", " << sections << " sections: history";
    };

    (expectAgrees (Ns + 1, largestDifferences<Ns + 1> (path, 10 * (juce::int64) Ns + 1)), ...);
}
} // namespace

TEST (VectorPath, EveryPathsCascadeAgreesWithThePlainLoopForAnySectionCountAndBlockSize)
{
    for (const auto path : korvel::test::runnableVectorPaths())
        expectEveryCascadeAgrees (path, std::make_index_sequence<korvel::dsp::kernels::CascadeLanes::maxSections>());
}

TEST (VectorPath, IsNamedByItsEnvironmentTextAndOtherTextNamesNone)
{
    struct Case
    {
        const char* text;
        std::optional<VectorPath> path;
    };

    // Uppercase "AVX2", the shorter "avx", "plain", the empty string and a null pointer must all
    // name no path, so only the exact lowercase names match.
    const Case cases[] { { "sse2", VectorPath::sse2 }, { "avx2", VectorPath::avx2 }, { "avx512", VectorPath::avx512 }, { "", std::nullopt }, { "AVX2", std::nullopt }, { "plain", std::nullopt }, { "avx", std::nullopt }, { nullptr, std::nullopt } };

    for (const auto& c : cases)
        EXPECT_EQ (korvel::dsp::vectorPathNamed (c.text), c.path) << (c.text == nullptr ? "null" : c.text);
}

TEST (VectorPath, ARequestIsLimitedToWhatTheProcessorCanRun)
{
    const auto fastest = korvel::dsp::fastestVectorPath();

    // This relies on the ordering sse2 < avx2 < avx512. If fastest is avx2, a request for avx512
    // gives avx2 while sse2 stays sse2.
    for (const auto path : { VectorPath::sse2, VectorPath::avx2, VectorPath::avx512 })
        EXPECT_EQ (korvel::dsp::runnableVectorPath (path), path <= fastest ? path : fastest) << nameOf (path);

    // Without a request, the fastest runnable path is used.
    EXPECT_EQ (korvel::dsp::runnableVectorPath (std::nullopt), fastest);
    EXPECT_TRUE (korvel::dsp::canRun (VectorPath::sse2)) << "every x86-64 has SSE2";
}
