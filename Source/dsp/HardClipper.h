#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvel::dsp
{

/** Limits every sample to full scale, −1 … 1. */
class HardClipper
{
public:
    void process (juce::AudioBuffer<float>& buffer) const noexcept;
};

} // namespace korvel::dsp
