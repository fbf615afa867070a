#pragma once

#include "MixerProcess.h"

#include <juce_dsp/juce_dsp.h>

namespace korvel::dsp
{

/** The smooth bypass around a block that processes in place.

    Before the block runs, its input is copied (through a delay line that can match the
    block's latency) into a dry buffer; afterwards the mixer blends that copy back in
    according to the bypass state. ScopedProcess brackets one block with the two steps.
*/
class BypassableProcess
{
public:
    class ScopedProcess
    {
    public:
        ScopedProcess (BypassableProcess& ownerToUse, juce::AudioBuffer<float>& bufferToUse)
            : owner (ownerToUse), buffer (bufferToUse)
        {
            owner.applyDelay (buffer);
        }

        ~ScopedProcess() { owner.applyBypass (buffer); }

    private:
        BypassableProcess& owner;
        juce::AudioBuffer<float>& buffer;

        JUCE_DECLARE_NON_COPYABLE (ScopedProcess)
    };

    void prepare (juce::dsp::ProcessSpec processSpec, int latencySamples);
    void releaseResources();
    void reset();

    void setBypassed (bool bypassed) { mixer.setMix (bypassed ? 1.0f : 0.0f); }

    // Asked several times a block by every block: inline, and free of calls.
    bool isFullyBypassed() const noexcept { return isSettled() && approximatelyEqual (mixer.getMix(), 1.0f); }

    /** True when the mix stands at the processed signal with no ramp and no dry delay, so
        that opening a scope would change nothing: a block may then skip the dry copy. */
    bool isFullyActive() const noexcept { return isSettled() && ! approximatelyEqual (mixer.getMix(), 1.0f); }

    /** Runs a block that works in place on buffer, inside a scope unless the block is fully
        active: then the mix would leave the processed block as it is, and the dry copy is
        saved. Whether a fully bypassed block runs at all is for its owner to decide. */
    template <typename ProcessInPlace>
    void processInPlace (juce::AudioBuffer<float>& buffer, ProcessInPlace&& processBlock)
    {
        if (isFullyActive())
        {
            processBlock();
            return;
        }

        ScopedProcess scope (*this, buffer);
        processBlock();
    }

    void applyDelay (juce::AudioBuffer<float>& buffer);
    void applyBypass (juce::AudioBuffer<float>& buffer) { mixer.process (buffer, dryBuffer); }

    /** The non-in-place form: dry copy from input, mixed into output. */
    void process (juce::AudioBuffer<float>& output, juce::AudioBuffer<float>& input);

    const MixerProcess& getMixer() const noexcept { return mixer; }

private:
    /** Prepared, with no ramp running and no dry delay to keep fed. */
    bool isSettled() const noexcept { return delayLine != nullptr && latency == 0 && ! mixer.isSmoothing(); }

    using DryDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

    MixerProcess mixer;
    std::unique_ptr<DryDelay> delayLine;
    int latency = 0;
    juce::AudioBuffer<float> dryBuffer;
};

} // namespace korvel::dsp
