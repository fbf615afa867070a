#include "HardClipper.h"

namespace korvel::dsp
{

void HardClipper::process (juce::AudioBuffer<float>& buffer) const noexcept
{
    if (bypassed)
        return;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = std::min (1.0f, std::max (-1.0f, samples[i]));
    }
}

} // namespace korvel::dsp
