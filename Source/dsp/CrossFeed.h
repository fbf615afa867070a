#pragma once

#include "BypassableProcess.h"
#include "VectorPath.h"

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
    static constexpr float highDirectGain = 0.943396270275116f; // 1 / 1.06
    static constexpr float highCrossedGain = 0.05660377815365791f; // about 0.06 / 1.06

    static_assert (maximumDelaySamples < kernels::CrossFeedLanes::ringSize);

    /** The cross delay in whole samples: 0.3 ms rounded down. */
    static int delayForSampleRate (double sampleRate) noexcept
    {
        return juce::jlimit (0, maximumDelaySamples, (int) std::floor (sampleRate * 0.0003));
    }

    CrossFeed();

    void prepare (juce::dsp::ProcessSpec processSpec, VectorPath path = fastestVectorPath());
    void process (juce::AudioBuffer<float>& buffer);
    void releaseResources();

    /** Clears the history and ends any running fade. */
    void reset();

    void setBypassed (bool shouldBeBypassed);
    bool isFullyBypassed() const { return bypassProcess.isFullyBypassed(); }
    const BypassableProcess& getBypassProcess() const noexcept { return bypassProcess; }

private:
    void clearHistory() noexcept;
    void flushDecayedStages() noexcept;

    // The maps between a stage's direct-form state (w[n-1], w[n-2]) and its state-variable
    // form (the two integrators), in which a decayed stage is recognised.
    double toDirect[2][2] {}, toIntegrators[2][2] {};

    kernels::CrossFeedLanes lanes {};
    kernels::CrossFeedKernel kernel = nullptr;
    BypassableProcess bypassProcess;
};

} // namespace korvel::dsp
