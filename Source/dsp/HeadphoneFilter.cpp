/*
 * Runs the fixed headphone correction and then the earpad correction on the same buffer in place,
 * each a FilterSection with its own bypass fade; prepare, reset, process and releaseResources all
 * pass to both sections in that order.
 */
#include "HeadphoneFilter.h"

namespace korvel::dsp::filters
{

HeadphoneFilter::HeadphoneFilter (const std::array<Parameters, 4>& headphone, const std::array<Parameters, 4>& earpiece)
    : headphoneSection (headphone), earpieceSection (earpiece)
{
}

void HeadphoneFilter::prepare (juce::dsp::ProcessSpec processSpec, VectorPath path)
{
    headphoneSection.prepare (processSpec, path);
    earpieceSection.prepare (processSpec, path);
}

void HeadphoneFilter::reset()
{
    headphoneSection.reset();
    earpieceSection.reset();
}

void HeadphoneFilter::process (juce::AudioBuffer<float>& buffer)
{
    headphoneSection.process (buffer);
    earpieceSection.process (buffer);
}

void HeadphoneFilter::releaseResources()
{
    headphoneSection.releaseResources();
    earpieceSection.releaseResources();
}

void HeadphoneFilter::setMode (Mode mode)
{
    headphoneSection.setBypassed (false);
    // Only the earpad section switches: it fades in for SoftCloth, and leaving full bypass first
    // clears its stale filter history.
    earpieceSection.setBypassed (mode != Mode::SoftCloth);
}

} // namespace korvel::dsp::filters
