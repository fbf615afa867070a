#pragma once

#include "CrossFeedLanes.h"
#include "FilterSection.h"
#include "GainCompensation.h"

namespace korvel::dsp
{

/** Runs the voicing, the compensation gain (with its safe-mode clips) and the crossfeed over a
    stereo block with fewer passes, when the gain and the crossfeed are steady (the crossfeed
    fully switched on, no gain ramp running): the gain, the clips and the crossfeed as one
    loop after the voicing. On the two-lane path, when the voicing is fully switched on too,
    its last sections run in that loop as well: there the crossfeed's feedback, long and one
    sample at a time, leaves room that their sums fill. Returns false, having done nothing,
    when the blocks must run one after the other (and the chain's last clip after them). The
    output has the bits of running them one after the other. */
bool processVoicingWithTail (filters::FilterSection<5>& voicing,
                             const GainCompensationProcess& gain,
                             CrossFeed& crossFeed,
                             juce::AudioBuffer<float>& buffer);

#if PELLAR_X86
/** What follows the voicing filter, one stereo sample at a time: rounded to float, the gain,
    the safe-mode clip, the crossfeed, the safe-mode clip of the chain's output, then stored.
    A filter's loop runs enter and the crossfeed's stages for each output pair, and the rest
    of the crossfeed and leave once the loop is done (VectorPathKernel.inl); the crossfeed's own
    loops take their samples through enter and leaving, one pair or four samples of both
    channels at a time. */
class ChainTail
{
public:
    ChainTail (const GainCompensationProcess& gain, CrossFeed& crossFeedToUse, float* leftToUse, float* rightToUse, int numSamples) noexcept
        :
        crossFeed (&crossFeedToUse),
        left (leftToUse),
        right (rightToUse),
        gainValue (_mm_set1_ps (gain.getTargetGain())),
        multiply (gain.getTargetGain() != 1.0f),
        clip (gain.getMode() == GainCompensationProcess::GainMode::SafeMode),
        vectorEnd (numSamples & ~3)
    {
    }

    /** The crossfeed alone: no gain and no clip around it. */
    ChainTail (CrossFeed& crossFeedToUse, float* leftToUse, float* rightToUse, int numSamples) noexcept
        :
        crossFeed (&crossFeedToUse),
        left (leftToUse),
        right (rightToUse),
        gainValue (_mm_set1_ps (1.0f)),
        multiply (false),
        clip (false),
        vectorEnd (numSamples & ~3)
    {
    }

    CrossFeed& getCrossFeed() const noexcept { return *crossFeed; }

    /** Samples before this one are clipped four at a time, as the framework's clip does. */
    int getVectorEnd() const noexcept { return vectorEnd; }

    /** Sample i of both channels, in the two lanes of pair, as the crossfeed takes it. */
    inline __attribute__ ((always_inline)) __m128 enter (int i, __m128d pair) const noexcept
    {
        return enter (i, _mm_cvtpd_ps (pair));
    }

    /** The same for float samples: a pair, or samples i to i + 3 of one channel (all before
        the vector end). */
    inline __attribute__ ((always_inline)) __m128 enter (int i, __m128 samples) const noexcept
    {
        // The buffer's gain leaves the samples alone at exactly 1 and clears them at 0.
        if (multiply)
            samples = _mm_mul_ps (samples, gainValue);

        return clip ? clipped (i, samples) : samples;
    }

    /** The crossfeed's output from sample i on, clipped again in safe mode. */
    inline __attribute__ ((always_inline)) __m128 leaving (int i, __m128 output) const noexcept
    {
        return clip ? clipped (i, output) : output;
    }

#if PELLAR_HAS_AVX2_PATH
    /** enter and leaving for four samples of the left channel and the same four of the right
        at once, in the halves of one register, all before the vector end. */
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m256 enterBoth (__m256 samples) const noexcept
    {
        if (multiply)
            samples = _mm256_mul_ps (samples, _mm256_set_m128 (gainValue, gainValue));

        return clip ? clippedBoth (samples) : samples;
    }

    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) __m256 leavingBoth (__m256 output) const noexcept
    {
        return clip ? clippedBoth (output) : output;
    }
#endif

    /** The crossfeed's outputs for samples i to i + 3, all before the vector end, one register
        for each channel: clipped again in safe mode and stored. */
    inline __attribute__ ((always_inline)) void leaveFour (int i, __m128 leftOutput, __m128 rightOutput) const noexcept
    {
        _mm_storeu_ps (left + i, leaving (i, leftOutput));
        _mm_storeu_ps (right + i, leaving (i, rightOutput));
    }

    /** The crossfeed's output pair for sample i, clipped again in safe mode and stored. */
    inline __attribute__ ((always_inline)) void leave (int i, __m128 output) const noexcept
    {
        output = leaving (i, output);
        _mm_store_ss (left + i, output);
        _mm_store_ss (right + i, _mm_shuffle_ps (output, output, _MM_SHUFFLE (3, 2, 0, 1)));
    }

    /** Ends the crossfeed's block, once its lanes have handed their state back. */
    void finish() const noexcept { crossFeed->finishBlock(); }

private:
    /** The framework's clip takes four samples at a time, then one at a time: the two differ
        only in what a NaN becomes, which is kept here too. */
    inline __attribute__ ((always_inline)) __m128 clipped (int i, __m128 samples) const noexcept
    {
        const auto low = _mm_set1_ps (-1.0f), high = _mm_set1_ps (1.0f);
        return i < vectorEnd ? _mm_max_ps (_mm_min_ps (samples, high), low)
                             : _mm_max_ps (low, _mm_min_ps (high, samples));
    }

#if PELLAR_HAS_AVX2_PATH
    PELLAR_FOUR_LANE_TARGET inline __attribute__ ((always_inline)) static __m256 clippedBoth (__m256 samples) noexcept
    {
        return _mm256_max_ps (_mm256_min_ps (samples, _mm256_set1_ps (1.0f)), _mm256_set1_ps (-1.0f));
    }
#endif

    CrossFeed* crossFeed;
    float* left;
    float* right;
    __m128 gainValue;
    bool multiply, clip;
    int vectorEnd;
};
#endif

} // namespace korvel::dsp
