#pragma once

#include "BypassableProcess.h"

namespace korvel::dsp
{

/** Externalization: feeds part of each channel to the other ear, as loudspeakers would.

    Each channel is split at 700 Hz by a fourth-order Linkwitz-Riley crossover, whose two
    bands sum to an allpass. Below the split the channels mix strongly and without delay;
    above it a small part of the other channel arrives 0.3 ms later. Direct and crossed
    gains add up to 1 in both bands, so a centred signal keeps its level. Works on
    exactly two channels.
*/
class CrossFeed
{
public:
    static constexpr int maximumDelaySamples = 58;
    static constexpr float crossoverFrequency = 700.0f;
    static constexpr float lowDirectGain = 0.625f;
    static constexpr float lowCrossedGain = 0.375f;
    static constexpr float highDirectGain = 0.943396270275116f;  // 1 / 1.06
    static constexpr float highCrossedGain = 0.05660377815365791f;  // about 0.06 / 1.06

    /** The cross delay in whole samples: 0.3 ms rounded down. */
    static int delayForSampleRate (double sampleRate) noexcept
    {
        return juce::jlimit (0, maximumDelaySamples, (int) std::floor (sampleRate * 0.0003));
    }

    CrossFeed();

    void prepare (juce::dsp::ProcessSpec processSpec);
    void process (juce::AudioBuffer<float>& buffer);
    void releaseResources();

    void setBypassed (bool shouldBeBypassed);
    bool isFullyBypassed() const { return bypassProcess.isFullyBypassed(); }
    const BypassableProcess& getBypassProcess() const noexcept { return bypassProcess; }

private:
    void clearHistory();

    juce::AudioBuffer<float> lowBuffer;
    juce::AudioBuffer<float> highBuffer;
    juce::AudioBuffer<float> delayedHighBuffer;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> crossDelay { maximumDelaySamples };
    juce::dsp::LinkwitzRileyFilter<float> lowPass;
    juce::dsp::LinkwitzRileyFilter<float> highPass;
    BypassableProcess bypassProcess;
};

} // namespace korvel::dsp
