#pragma once

#include "CrossFeedLanes.h"
#include "FilterSection.h"
#include "GainCompensation.h"

namespace korvel::dsp
{

/** Runs the voicing, the compensation gain (with its safe-mode clip) and the crossfeed over a
    stereo block as one loop, when all three are steady: fully switched on, no ramp running,
    on a path other than plain. The crossfeed's feedback is long and runs one sample at a
    time; inside the voicing filter's loop it overlaps the filter's own work instead of
    following it. Returns false, having done nothing, when the blocks must run one after the
    other. The output has the bits of running them one after the other. */
bool processVoicingWithTail (filters::FilterSection<5>& voicing,
                             const GainCompensationProcess& gain,
                             CrossFeed& crossFeed,
                             juce::AudioBuffer<float>& buffer);

#if PELLAR_X86
/** What follows the voicing filter, one output pair at a time as the filter's loop produces
    it: rounded to float, the gain, the safe-mode clip, the crossfeed, then stored. */
class ChainTail
{
public:
    ChainTail (const GainCompensationProcess& gain, CrossFeed& crossFeed, float* leftToUse, float* rightToUse, int numSamples) noexcept
        :
        crossFeedLanes (crossFeed),
        left (leftToUse),
        right (rightToUse),
        gainValue (_mm_set1_ps (gain.getTargetGain())),
        multiply (gain.getTargetGain() != 1.0f),
        clip (gain.getMode() == GainCompensationProcess::GainMode::SafeMode),
        vectorEnd (numSamples & ~3)
    {
    }

    /** Sample i of both channels, in the two lanes of pair. */
    inline __attribute__ ((always_inline)) void operator() (int i, __m128d pair) noexcept
    {
        auto samples = _mm_cvtpd_ps (pair);

        // The buffer's gain leaves the samples alone at exactly 1 and clears them at 0.
        if (multiply)
            samples = _mm_mul_ps (samples, gainValue);

        if (clip)
        {
            // The framework's clip takes four samples at a time, then one at a time: the two
            // differ only in what a NaN becomes, which is kept here too.
            const auto low = _mm_set1_ps (-1.0f), high = _mm_set1_ps (1.0f);
            samples = i < vectorEnd ? _mm_max_ps (_mm_min_ps (samples, high), low)
                                    : _mm_max_ps (low, _mm_min_ps (high, samples));
        }

        const auto output = crossFeedLanes.step (samples);
        _mm_store_ss (left + i, output);
        _mm_store_ss (right + i, _mm_shuffle_ps (output, output, _MM_SHUFFLE (3, 2, 0, 1)));
    }

    /** Hands the crossfeed its state back and ends its block. */
    void finish() const noexcept
    {
        crossFeedLanes.save();
        crossFeedLanes.owner->finishBlock();
    }

private:
    CrossFeed::TwoLane crossFeedLanes;
    float* left;
    float* right;
    __m128 gainValue;
    bool multiply, clip;
    int vectorEnd;
};
#endif

} // namespace korvel::dsp
