#pragma once

#include "BypassableProcess.h"
#include "Cascade.h"

#include <array>

namespace korvel::dsp::filters
{

/** A fixed cascade of N sections as a switchable block: designed for the prepared sample
    rate, run in double precision on every channel, faded in and out by its bypass. */
template <size_t N>
class FilterSection
{
public:
    explicit FilterSection (const std::array<Parameters, N>& parametersToUse) : parameters (parametersToUse)
    {
    }

    void prepare (juce::dsp::ProcessSpec processSpec, VectorPath path = fastestVectorPath())
    {
        jassert (processSpec.numChannels <= 2);
        bypass.prepare (processSpec, 0);

        // Sized once for the largest block: a mono block goes through it in double.
        if (doubleBuffer.getNumSamples() != (int) processSpec.maximumBlockSize)
            doubleBuffer.setSize (1, (int) processSpec.maximumBlockSize);

        for (size_t i = 0; i < N; ++i)
        {
            parameters[i].sampleRate = processSpec.sampleRate;
            filter.setSection (i, createFilter (parameters[i]));
        }

        filter.setPath (path);
        filter.reset();
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        if (bypass.isFullyBypassed())
            return;

        bypass.processInPlace (buffer, [&]
                               { filterInPlace (buffer); });
    }

    /** Clears the history and ends any running fade. */
    void reset()
    {
        bypass.reset();
        filter.reset();
    }

    void setBypassed (bool shouldBeBypassed)
    {
        // Coming back from full bypass: start from silence rather than stale history.
        if (! shouldBeBypassed && bypass.isFullyBypassed())
            reset();

        bypass.setBypassed (shouldBeBypassed);
    }

    void releaseResources() { bypass.releaseResources(); }

    bool isFullyBypassed() const { return bypass.isFullyBypassed(); }
    const BypassableProcess& getBypassProcess() const noexcept { return bypass; }
    const CascadedBiquad<N>& getFilter() const noexcept { return filter; }
    const std::array<Parameters, N>& getParameters() const noexcept { return parameters; }

private:
    void filterInPlace (juce::AudioBuffer<float>& buffer)
    {
        const auto numSamples = buffer.getNumSamples();

        if (buffer.getNumChannels() == 2)
        {
            filter.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), numSamples);
            return;
        }

        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            auto* samples = buffer.getWritePointer (channel);
            auto* work = doubleBuffer.getWritePointer (0);

            for (int i = 0; i < numSamples; ++i)
                work[i] = (double) samples[i];

            filter.process (channel, work, numSamples);

            for (int i = 0; i < numSamples; ++i)
                samples[i] = (float) work[i];
        }
    }

    BypassableProcess bypass;
    CascadedBiquad<N> filter;
    juce::AudioBuffer<double> doubleBuffer;
    std::array<Parameters, N> parameters;
};

} // namespace korvel::dsp::filters
