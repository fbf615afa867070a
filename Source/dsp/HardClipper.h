#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace korvel::dsp
{

/** Limits every sample to full scale, −1 … 1, unless bypassed; samples within it pass
    bit for bit. Switched at once: it only acts on samples that would otherwise overload. */
class HardClipper
{
public:
    void setBypassed (bool shouldBeBypassed) noexcept { bypassed = shouldBeBypassed; }
    bool isBypassed() const noexcept { return bypassed; }

    void process (juce::AudioBuffer<float>& buffer) const noexcept;

private:
    bool bypassed = false;
};

} // namespace korvel::dsp
