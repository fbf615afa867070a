#include "HardClipper.h"

#if defined(__SSE2__)
    #include <emmintrin.h>
#endif

namespace korvel::dsp
{

void HardClipper::process (juce::AudioBuffer<float>& buffer) const noexcept
{
    if (bypassed)
        return;

    const auto numSamples = buffer.getNumSamples();

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        auto i = 0;

#if defined(__SSE2__)
        // The compiler turns std::min and std::max into a compare and a blend each: six
        // operations where maxps and minps take two. These return their second operand when
        // the first is not above (below) it, the same choice as std::max (-1, x) and
        // std::min (1, x), a NaN included, so the tail below gives the same bits.
        const auto low = _mm_set1_ps (-1.0f), high = _mm_set1_ps (1.0f);

        for (; i + 4 <= numSamples; i += 4)
            _mm_storeu_ps (samples + i, _mm_min_ps (_mm_max_ps (_mm_loadu_ps (samples + i), low), high));
#endif

        for (; i < numSamples; ++i)
            samples[i] = std::min (1.0f, std::max (-1.0f, samples[i]));
    }
}

} // namespace korvel::dsp
