#include "CrossFeed.h"

namespace korvel::dsp
{

CrossFeed::CrossFeed() = default;

void CrossFeed::clearHistory()
{
    crossDelay.reset();
    lowPass.reset();
    highPass.reset();
}

void CrossFeed::prepare (juce::dsp::ProcessSpec processSpec)
{
    bypassProcess.releaseResources();
    clearHistory();

    bypassProcess.prepare (processSpec, 0);

    // Limited here rather than by the delay line, which asserts on a delay beyond its
    // maximum (every rate from about 196.7 kHz up).
    crossDelay.prepare (processSpec);
    crossDelay.setDelay ((float) delayForSampleRate (processSpec.sampleRate));

    for (auto* band : { &lowBuffer, &highBuffer, &delayedHighBuffer })
        if (band->getNumChannels() != (int) processSpec.numChannels || band->getNumSamples() != (int) processSpec.maximumBlockSize)
            band->setSize ((int) processSpec.numChannels, (int) processSpec.maximumBlockSize);

    lowPass.setCutoffFrequency (crossoverFrequency);
    lowPass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    lowPass.prepare (processSpec);

    highPass.setCutoffFrequency (crossoverFrequency);
    highPass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    highPass.prepare (processSpec);
}

void CrossFeed::releaseResources()
{
    bypassProcess.releaseResources();
    clearHistory();
}

void CrossFeed::setBypassed (bool shouldBeBypassed)
{
    // Coming back from full bypass: no stale signal from before the bypass.
    if (! shouldBeBypassed && bypassProcess.isFullyBypassed())
    {
        bypassProcess.reset();
        clearHistory();
    }

    bypassProcess.setBypassed (shouldBeBypassed);
}

void CrossFeed::process (juce::AudioBuffer<float>& buffer)
{
    if (bypassProcess.isFullyBypassed())
        return;

    BypassableProcess::ScopedProcess scope (bypassProcess, buffer);

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = (size_t) buffer.getNumChannels();
    jassert (numChannels == 2 && numSamples <= lowBuffer.getNumSamples());

    const auto blockOf = [&] (juce::AudioBuffer<float>& b)
    {
        return juce::dsp::AudioBlock<float> (b).getSubsetChannelBlock (0, numChannels).getSubBlock (0, (size_t) numSamples);
    };

    juce::dsp::AudioBlock<float> input (buffer);
    auto low = blockOf (lowBuffer);
    auto high = blockOf (highBuffer);
    auto delayedHigh = blockOf (delayedHighBuffer);

    lowPass.process (juce::dsp::ProcessContextNonReplacing<float> (input, low));
    highPass.process (juce::dsp::ProcessContextNonReplacing<float> (input, high));
    crossDelay.process (juce::dsp::ProcessContextNonReplacing<float> (high, delayedHigh));

    for (int j = 0; j < 2; ++j)
    {
        const auto o = 1 - j;
        auto* out = buffer.getWritePointer (j);

        juce::FloatVectorOperations::clear (out, numSamples);
        juce::FloatVectorOperations::addWithMultiply (out, low.getChannelPointer ((size_t) j), lowDirectGain, numSamples);
        juce::FloatVectorOperations::addWithMultiply (out, low.getChannelPointer ((size_t) o), lowCrossedGain, numSamples);
        juce::FloatVectorOperations::addWithMultiply (out, high.getChannelPointer ((size_t) j), highDirectGain, numSamples);
        juce::FloatVectorOperations::addWithMultiply (out, delayedHigh.getChannelPointer ((size_t) o), highCrossedGain, numSamples);
    }
}

} // namespace korvel::dsp
