#pragma once

#include "CrossFeedLanes.h"
#include "FilterSection.h"
#include "GainCompensation.h"

namespace korvel::dsp
{

/** Runs the voicing, the compensation gain (with its safe-mode clips) and the crossfeed over a
    stereo block as one loop, when all three are steady (fully switched on, no ramp running)
    on the two-lane path. There the crossfeed's feedback, long and one sample at a time,
    overlaps the filter's own work instead of following it. The four-lane paths run their
    crossfeed on its own (its feedback is short there, and their filter loops leave no room
    for it). Returns false, having done nothing, when the blocks must run one after the other
    (and the chain's last clip after them). The output has the bits of running them one after
    the other. */
bool processVoicingWithTail (filters::FilterSection<5>& voicing,
                             const GainCompensationProcess& gain,
                             CrossFeed& crossFeed,
                             juce::AudioBuffer<float>& buffer);

#if PELLAR_X86
/** What follows the voicing filter, one output pair at a time as the filter's loop produces
    it: rounded to float, the gain, the safe-mode clip, the crossfeed, the safe-mode clip of
    the chain's output, then stored. The filter's loop runs enter, the crossfeed's step and
    leave for each pair (VectorPathKernel.inl). */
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

    CrossFeed& getCrossFeed() const noexcept { return *crossFeed; }

    /** Sample i of both channels, in the two lanes of pair, as the crossfeed takes it. */
    inline __attribute__ ((always_inline)) __m128 enter (int i, __m128d pair) const noexcept
    {
        auto samples = _mm_cvtpd_ps (pair);

        // The buffer's gain leaves the samples alone at exactly 1 and clears them at 0.
        if (multiply)
            samples = _mm_mul_ps (samples, gainValue);

        return clip ? clipped (i, samples) : samples;
    }

    /** The crossfeed's output for sample i, clipped again in safe mode and stored. */
    inline __attribute__ ((always_inline)) void leave (int i, __m128 output) const noexcept
    {
        if (clip)
            output = clipped (i, output);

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

    CrossFeed* crossFeed;
    float* left;
    float* right;
    __m128 gainValue;
    bool multiply, clip;
    int vectorEnd;
};
#endif

} // namespace korvel::dsp
