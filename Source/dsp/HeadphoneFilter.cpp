#include "HeadphoneFilter.h"

namespace korvel::dsp::filters
{

HeadphoneFilter::HeadphoneFilter (const std::array<Parameters, 4>& headphone, const std::array<Parameters, 4>& earpiece)
    : headphoneSection (headphone), earpieceSection (earpiece)
{
}

void HeadphoneFilter::prepare (juce::dsp::ProcessSpec processSpec)
{
    headphoneSection.prepare (processSpec);
    earpieceSection.prepare (processSpec);
}

void HeadphoneFilter::process (juce::AudioBuffer<float>& buffer)
{
    // With AVX-512 both corrections, once steady, run as one cascade: its eight sections fill
    // two registers, and the rounding between them, which costs about as much there as the
    // sections themselves, goes. With AVX2 alone the history of eight sections would not fit
    // in the registers.
    if (getVectorPath() == VectorPath::fourLaneAvx512 && buffer.getNumChannels() == 2
        && headphoneSection.isFullyActive() && earpieceSection.isFullyActive())
    {
        headphoneSection.processStereoThen (VectorPath::fourLaneAvx512, earpieceSection, buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
        return;
    }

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
    earpieceSection.setBypassed (mode != Mode::SoftCloth);
}

} // namespace korvel::dsp::filters
