/*
 * Blends a processed buffer with a dry copy, the mix value being the dry weight, so 1 gives the
 * dry signal; the weight ramps linearly, and prepare must run before process so the ramp array
 * holds a whole block.
 */
#include "MixerProcess.h"

namespace korvel::dsp
{

void MixerProcess::prepare (double sampleRate, int maximumBlockSize)
{
    // A 10 ms ramp: at 48 kHz, 480 steps of 1/480 from one target to the next.
    mixValue.reset (sampleRate, 0.01);
    mixRamp.free();
    mixRamp.allocate ((size_t) maximumBlockSize, true);
    mixRampSize = maximumBlockSize;
}

void MixerProcess::releaseResources()
{
    mixRamp.free();
    mixRampSize = 0;
}

void MixerProcess::reset()
{
    mixValue.setCurrentAndTargetValue (mixValue.getTargetValue());
}

void MixerProcess::setMix (float mix)
{
    // An out-of-range mix is clamped, so 1.3 becomes 1.
    const auto clamped = juce::jlimit (0.0f, 1.0f, mix);

    // A repeated target must not restart a running ramp.
    if (approximatelyEqual (clamped, mixValue.getTargetValue()))
        return;

    mixValue.setTargetValue (clamped);
}

void MixerProcess::process (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& dryBuffer)
{
    if (! mixValue.isSmoothing())
    {
        if (approximatelyEqual (mixValue.getTargetValue(), 1.0f))
        {
            // Copies only where both buffers have channels and samples.
            const auto numChannels = std::min (buffer.getNumChannels(), dryBuffer.getNumChannels());
            const auto numSamples = std::min (buffer.getNumSamples(), dryBuffer.getNumSamples());

            for (int channel = 0; channel < numChannels; ++channel)
                buffer.copyFrom (channel, 0, dryBuffer, channel, 0, numSamples);
        }

        return;
    }

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    jassert (numSamples <= mixRampSize && numChannels <= dryBuffer.getNumChannels());

    auto* ramp = mixRamp.get();

    for (int i = 0; i < numSamples; ++i)
        ramp[i] = mixValue.getNextValue();

    // Scales dryBuffer in place, so its contents are changed after process.
    for (int channel = 0; channel < numChannels; ++channel)
        juce::FloatVectorOperations::multiply (dryBuffer.getWritePointer (channel), ramp, numSamples);

    // Turns each dry weight into the processed weight, so the two sum to 1 on every sample: 0.25
    // dry gives 0.75 processed.
    for (int i = 0; i < numSamples; ++i)
        ramp[i] = 1.0f - ramp[i];

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* processed = buffer.getWritePointer (channel);
        juce::FloatVectorOperations::multiply (processed, ramp, numSamples);
        juce::FloatVectorOperations::add (processed, dryBuffer.getReadPointer (channel), numSamples);
    }
}

} // namespace korvel::dsp
