#pragma once

// The blocks' inner loops, compiled once per vector path (Sse2.cpp, Avx2.cpp, Avx512.cpp
// include Kernels.inl with their own instruction set). The state they work on is plain data
// with no inline code, so that nothing compiled for a wider instruction set can be shared
// with the rest of the plug-in by the linker.

namespace korvel::dsp::kernels
{

/** Up to maxSections biquads in series over two channels, in double precision, direct form I:
    y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. Lane 2 s + c holds section s of channel c;
    sections beyond the cascade's own are the identity, so a kernel may run any number of
    them. The history is the cascade's only one: every path reads and leaves it in this form. */
struct CascadeLanes
{
    static constexpr int maxSections = 8;
    static constexpr int width = 2 * maxSections;

    alignas (64) double b0[width];
    alignas (64) double b1[width];
    alignas (64) double b2[width];
    alignas (64) double a1[width];
    alignas (64) double a2[width];
    alignas (64) double x1[width];
    alignas (64) double x2[width];
    alignas (64) double y1[width];
    alignas (64) double y2[width];
};

/** The crossfeed's state: a fourth-order Linkwitz-Riley crossover per channel as two
    second-order stages in direct form II (the first shared by both bands), and the high
    band's cross delay on a ring of stereo pairs. */
struct CrossFeedLanes
{
    static constexpr int ringSize = 64; // a power of two above the longest cross delay

    // Both stages share their denominator 1 + a1 z^-1 + a2 z^-2; their numerators are the
    // low pass's and the high pass's.
    double a1, a2;
    double lowPass[3], highPass[3];
    double lowDirect, lowCrossed, highDirect, highCrossed;

    // w[n-1] and w[n-2] of the first stage (left, right) and of the second (left low,
    // right low, left high, right high).
    alignas (32) double firstW1[2];
    alignas (32) double firstW2[2];
    alignas (32) double secondW1[4];
    alignas (32) double secondW2[4];

    alignas (32) double ring[2 * ringSize];
    int writeIndex;
    int delay;
};

using CascadeKernel = void (*) (CascadeLanes&, float* left, float* right, int numSamples) noexcept;
using CrossFeedKernel = void (*) (CrossFeedLanes&, float* left, float* right, int numSamples) noexcept;

namespace sse2
{
    CascadeKernel cascade (int numSections) noexcept;
    CrossFeedKernel crossFeed() noexcept;
} // namespace sse2

namespace avx2
{
    CascadeKernel cascade (int numSections) noexcept;
    CrossFeedKernel crossFeed() noexcept;
} // namespace avx2

namespace avx512
{
    CascadeKernel cascade (int numSections) noexcept;
    CrossFeedKernel crossFeed() noexcept;
} // namespace avx512

} // namespace korvel::dsp::kernels
