/*
 * Runs the voicing, the steady compensation gain and the crossfeed of a stereo block in fused
 * loops on x86 builds. It returns false, having touched nothing, unless a vector path is chosen,
 * the buffer is stereo and non-empty, the crossfeed is fully active and the gain is steady and
 * nonzero. Otherwise one ChainTail carries gain, clips and stores for whichever loop the path
 * selects. Other builds always return false.
 */
#include "ChainTail.h"

namespace korvel::dsp
{

bool processVoicingWithTail (filters::FilterSection<5>& voicing,
                             const GainCompensationProcess& gain,
                             CrossFeed& crossFeed,
                             juce::AudioBuffer<float>& buffer)
{
#if PELLAR_X86
    const auto numSamples = buffer.getNumSamples();
    const auto path = getVectorPath();

    // A gain of 0 clears the block instead of multiplying it, which a NaN would tell apart.
    if (path == VectorPath::plain || buffer.getNumChannels() != 2 || numSamples <= 0
        || ! crossFeed.getBypassProcess().isFullyActive() || gain.isSmoothing() || gain.getTargetGain() == 0.0f)
        return false;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);
    const ChainTail tail (gain, crossFeed, left, right, numSamples);

    // Only with the voicing fully active do its last sections join the tail loop; otherwise the
    // voicing first runs over the whole buffer.
    if (path == VectorPath::twoLane && voicing.isFullyActive())
    {
        voicing.processStereoWithTail<kernels::voicingSectionsWithTail> (left, right, numSamples, tail);
    }
    else if (path == VectorPath::twoLane)
    {
        voicing.process (buffer);
        crossFeed.processTwoLane (left, right, numSamples, tail);
    }
    else
    {
        // Any remaining non-plain path takes the four-lane crossfeed loop.
        voicing.process (buffer);
        crossFeed.processFourLane (left, right, numSamples, tail);
    }

    tail.finish();
    return true;
#else
    juce::ignoreUnused (voicing, gain, crossFeed, buffer);
    return false;
#endif
}

} // namespace korvel::dsp
