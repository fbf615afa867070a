#include "GainCompensation.h"
#include "MixerProcess.h"

namespace korvel::dsp
{

// Loudness-matched and peak-safe gains for every filter combination, measured offline
// from the correction and voicing curves at 48 kHz. For variant 0 each safe-mode gain is
// the negated largest boost between 20 Hz and 20 kHz of the filters its row selects.
const std::unordered_map<detail::Key, detail::Gain, detail::KeyHasher> compensationGains {
    { { 0, 0, 0 }, { -0.46740520036115385, -1.9980855299770282 } },
    { { 0, 1, 0 }, { -0.17562639206314695, -1.6046980936158257 } },
    { { 0, 2, 0 }, { -0.13554787815902347, -1.6022672872624988 } },
    { { 0, 3, 0 }, { -0.11606042229507549, -1.6010936511054703 } },
    { { 0, 0, 1 }, { -1.5602223999023308, -3.992996072114711 } },
    { { 0, 1, 1 }, { -1.2125977341171514, -3.3537536933568335 } },
    { { 0, 2, 1 }, { -1.1723464437219753, -3.3520514817942106 } },
    { { 0, 3, 1 }, { -1.1527737631299266, -3.3512296289647967 } },
    { { 1, 0, 0 }, { -1.807137402855299, -4.246405781782953 } },
    { { 1, 1, 0 }, { -1.452727640579242, -3.7970253919533845 } },
    { { 1, 2, 0 }, { -1.4078386384981598, -3.6285577715095334 } },
    { { 1, 3, 0 }, { -1.3859931434536858, -3.5460123602130795 } },
    { { 1, 0, 1 }, { -3.2630652754569023, -7.007359053563125 } },
    { { 1, 1, 1 }, { -2.843793008120032, -6.554801358359862 } },
    { { 1, 2, 1 }, { -2.7931165324468674, -6.381932076233312 } },
    { { 1, 3, 1 }, { -2.768429065869702, -6.295908343888733 } },
};

GainCompensationProcess::GainCompensationProcess()
    : gain (1.0f)
{
}

void GainCompensationProcess::prepare (juce::dsp::ProcessSpec processSpec)
{
    gain.reset (processSpec.sampleRate, 0.005);
}

void GainCompensationProcess::updateGain (GainMode newMode, int material, int variant, int voicing)
{
    // Called for every block: the table and the decibels only when the selection changes.
    const Selection selection { newMode, material, variant, voicing };

    if (selection == lastSelection)
        return;

    lastSelection = selection;
    mode = newMode;

    auto newGain = 1.0f;
    const auto row = compensationGains.find ({ material, variant, voicing });

    if (row != compensationGains.end())
    {
        if (mode == GainMode::EqualLoudness)
            newGain = (float) juce::Decibels::decibelsToGain (row->second.equalLoudnessDb);
        else if (mode == GainMode::SafeMode)
            newGain = (float) juce::Decibels::decibelsToGain (row->second.safeModeDb);
    }

    // The same gain on every block must not restart a running ramp.
    if (approximatelyEqual (newGain, gain.getTargetValue()))
        return;

    gain.setTargetValue (newGain);
}

void GainCompensationProcess::process (juce::AudioBuffer<float>& buffer)
{
    if (gain.isSmoothing())
    {
        const auto numChannels = buffer.getNumChannels();
        auto* const* channels = buffer.getArrayOfWritePointers();

        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto g = gain.getNextValue();

            for (int channel = 0; channel < numChannels; ++channel)
                channels[channel][i] *= g;
        }
    }
    else
    {
        buffer.applyGain (gain.getTargetValue());
    }

    clipper.setBypassed (mode != GainMode::SafeMode);
    clipper.process (buffer);
}

void GainCompensationProcess::reset()
{
    gain.setCurrentAndTargetValue (gain.getTargetValue());
}

} // namespace korvel::dsp
