/*
 * Prepares and feeds the dry side of a smooth bypass. prepare builds a delay line for the given
 * latency, sizes the dry buffer to one block and prepares the mixer; applyDelay fills the dry
 * buffer before the wrapped block runs. Before the first prepare, delayLine is null and applyDelay
 * does nothing.
 */
#include "BypassableProcess.h"

namespace korvel::dsp
{

void BypassableProcess::prepare (juce::dsp::ProcessSpec processSpec, int latencySamples)
{
    // A new delay line on each prepare, so a changed latency takes effect.
    delayLine = std::make_unique<DryDelay> (latencySamples);
    delayLine->prepare (processSpec);
    delayLine->setDelay ((float) latencySamples);
    latency = latencySamples;

    // The dry buffer holds at most one prepared block; applyDelay asserts that callers stay within
    // it.
    dryBuffer.setSize ((int) processSpec.numChannels, (int) processSpec.maximumBlockSize, false, false, false);

    mixer.prepare (processSpec.sampleRate, (int) processSpec.maximumBlockSize);
}

void BypassableProcess::releaseResources()
{
    mixer.releaseResources();
    dryBuffer.clear();
}

void BypassableProcess::reset()
{
    if (delayLine != nullptr)
        delayLine->reset();

    dryBuffer.clear();
    mixer.reset();
}

void BypassableProcess::applyDelay (juce::AudioBuffer<float>& buffer)
{
    if (delayLine == nullptr)
        return;

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    jassert (numSamples <= dryBuffer.getNumSamples() && numChannels <= dryBuffer.getNumChannels());

    // With no delay the dry signal is the input itself, so a straight copy replaces the per-sample
    // path.
    if (delayLine->getDelay() == 0.0f)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            dryBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

        return;
    }

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto* input = buffer.getReadPointer (channel);
        auto* dry = dryBuffer.getWritePointer (channel);

        for (int i = 0; i < numSamples; ++i)
        {
            // Pushing before popping each sample returns the input from latency samples earlier.
            delayLine->pushSample (channel, input[i]);
            dry[i] = delayLine->popSample (channel);
        }
    }
}

void BypassableProcess::process (juce::AudioBuffer<float>& output, juce::AudioBuffer<float>& input)
{
    applyDelay (input);
    applyBypass (output);
}

} // namespace korvel::dsp
