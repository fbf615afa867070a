#pragma once

#include "BypassableProcess.h"

namespace korvel::dsp
{

class ChainTail;

/** Externalization: feeds part of each channel to the other ear, as loudspeakers would.

    Each channel is split at 700 Hz by a fourth-order Linkwitz-Riley crossover, whose two
    bands sum to an allpass. Below the split the channels mix strongly and without delay;
    above it a small part of the other channel arrives 0.3 ms later. Direct and crossed
    gains add up to 1 in both bands, so a centred signal keeps its level. Works on
    exactly two channels.
*/
class CrossFeed
{
public:
    static constexpr int maximumDelaySamples = 58;
    static constexpr float crossoverFrequency = 700.0f;
    static constexpr float lowDirectGain = 0.625f;
    static constexpr float lowCrossedGain = 0.375f;
    static constexpr float highDirectGain = 0.943396270275116f;  // 1 / 1.06
    static constexpr float highCrossedGain = 0.05660377815365791f;  // about 0.06 / 1.06

    /** The cross delay in whole samples: 0.3 ms rounded down. */
    static int delayForSampleRate (double sampleRate) noexcept
    {
        return juce::jlimit (0, maximumDelaySamples, (int) std::floor (sampleRate * 0.0003));
    }

    CrossFeed();

    void prepare (juce::dsp::ProcessSpec processSpec);
    void process (juce::AudioBuffer<float>& buffer);
    void releaseResources();

    void setBypassed (bool shouldBeBypassed);
    bool isFullyBypassed() const { return bypassProcess.isFullyBypassed(); }
    const BypassableProcess& getBypassProcess() const noexcept { return bypassProcess; }

    /** The crossfeed of one stereo sample at a time in SSE registers (CrossFeedLanes.h),
        which other loops can run inside theirs. */
    struct TwoLane;

    /** The crossfeed of the four-lane paths, with a shorter feedback (CrossFeedLanes.h). */
    struct FourLane;

    /** Run a stereo block through FourLane or TwoLane with the tail's gain and clips around
        it (ChainTail.h); end the block with finishBlock. */
    void processFourLane (float* left, float* right, int numSamples, const ChainTail& tail) noexcept;
    void processTwoLane (float* left, float* right, int numSamples, const ChainTail& tail) noexcept;

    /** Ends a block run through TwoLane or FourLane as the block's own process would end it. */
    void finishBlock() noexcept;

private:
    /** Both Linkwitz-Riley bands of both channels in one pass. Each band is two
        topology-preserving state-variable stages, the same sums in the same order as the
        framework's LinkwitzRileyFilter; the first stage is the same for both bands, so it
        runs once, and the second stages of the four band-and-channel pairs run side by side.
    */
    struct Crossover
    {
        void prepare (double sampleRate);
        void reset() noexcept;
        void snapToZero() noexcept;

        float g = 0.0f, R2 = 0.0f, h = 0.0f;

        // Per channel: the shared first stage, then the second stage of the low band and
        // of the high band.
        float s1[2] {}, s2[2] {};
        float lowS3[2] {}, lowS4[2] {}, highS3[2] {}, highS4[2] {};

        // The four-lane paths' own state: w[n-1] and w[n-2] of each stage's recursion in
        // double precision, in their lanes (the first stage's of the left and the right
        // channel, twice; the second stage's as left low, right low, left high, right high),
        // which continue exactly as long as the state above is their rounded image.
        alignas (32) double fused[4][4] {};
    };

    /** The high band's cross delay in whole samples, on a ring of interleaved stereo
        pairs; a power of two above the longest delay, so the read index wraps by masking,
        and long enough that the four-lane loop, which takes four samples at once where
        neither index wraps, seldom has to take them one at a time. */
    struct RingDelay
    {
        static constexpr int size = 1024;
        static_assert (size > maximumDelaySamples);

        void reset() noexcept;

        float pairs[2 * size] {};
        int writeIndex = 0;
        int delay = 0;
    };

    void clearHistory();
    void crossFeedInPlace (juce::AudioBuffer<float>& buffer);
    void crossFeedPlain (float* left, float* right, int numSamples);
    void crossFeedTwoLane (float* left, float* right, int numSamples);
    void crossFeedFourLane (float* left, float* right, int numSamples);

    Crossover crossover;
    RingDelay crossDelay;
    BypassableProcess bypassProcess;
};

} // namespace korvel::dsp
