#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvel::dsp
{

/** Float comparison used for mix and gain targets: equal within the smallest normal float
    or within one float epsilon relative to the larger magnitude; infinities and NaN only
    compare equal to themselves. */
inline bool approximatelyEqual (float a, float b) noexcept
{
    if (! (std::isfinite (a) && std::isfinite (b)))
        return a == b;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<float>::min()
           || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
}

/** Crossfades a processed buffer with a dry one, sample by sample.

    Mix 0 is the processed signal, 1 the dry signal. A new target starts a linear ramp of
    10 ms from the momentary value, so switching never clicks.
*/
class MixerProcess
{
public:
    void prepare (double sampleRate, int maximumBlockSize);
    void releaseResources();
    void reset();

    void setMix (float mix);
    float getMix() const noexcept { return mixValue.getTargetValue(); }
    float getCurrentMix() const noexcept { return mixValue.getCurrentValue(); }
    bool isSmoothing() const noexcept { return mixValue.isSmoothing(); }

    /** Writes processed × (1 − m) + dry × m into buffer; dryBuffer is scratch during a ramp. */
    void process (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& dryBuffer);

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mixValue;
    juce::HeapBlock<float> mixRamp;
    int mixRampSize = 0;
};

} // namespace korvel::dsp
