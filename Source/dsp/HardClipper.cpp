#include "HardClipper.h"

namespace korvel::dsp
{

void HardClipper::process (juce::AudioBuffer<float>& buffer) const noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        juce::FloatVectorOperations::clip (samples, samples, -1.0f, 1.0f, buffer.getNumSamples());
    }
}

} // namespace korvel::dsp
