#pragma once

#include "FilterSection.h"

namespace korvel::Veyra
{

using dsp::filters::Parameters;

/** The Veyra's own correction, always applied. */
inline constexpr std::array<Parameters, 4> headphoneParameters { {
    { 50.0, 0.8, -1.0, dsp::filters::Peak, true, 48000.0 },
    { 2800.0, 3.0, -2.0, dsp::filters::Peak, true, 48000.0 },
    { 6600.0, 5.0, -3.0, dsp::filters::Peak, true, 48000.0 },
    { 5500.0, 0.7, 2.0, dsp::filters::HighShelf, true, 48000.0 },
} };

/** Added on top for the soft cloth earpads. */
inline constexpr std::array<Parameters, 4> earpieceParameters { {
    { 500.0, 0.7, 2.5, dsp::filters::LowShelf, true, 48000.0 },
    { 120.0, 0.7, 2.0, dsp::filters::Peak, true, 48000.0 },
    { 3500.0, 0.7, -1.5, dsp::filters::Peak, true, 48000.0 },
    { 8000.0, 0.7, 2.0, dsp::filters::HighShelf, true, 48000.0 },
} };

} // namespace korvel::Veyra

namespace korvel::Voicing
{

/** The "Calde" tonal curve, heard after the earpad correction. */
inline constexpr std::array<dsp::filters::Parameters, 5> parameters { {
    { 112.0, 0.707, 3.0, dsp::filters::LowShelf, true, 48000.0 },
    { 71.0, 0.707, 1.0, dsp::filters::Peak, true, 48000.0 },
    { 1200.0, 1.0, 1.0, dsp::filters::Peak, true, 48000.0 },
    { 3600.0, 1.0, -1.5, dsp::filters::Peak, true, 48000.0 },
    { 7100.0, 0.707, 2.0, dsp::filters::HighShelf, true, 48000.0 },
} };

} // namespace korvel::Voicing

namespace korvel::dsp::filters
{

/** The headphone correction followed by the earpad correction, which is faded in only
    for the soft cloth earpads. */
class HeadphoneFilter
{
public:
    enum class Mode : int
    {
        FauxLeather = 0,
        SoftCloth = 1
    };

    HeadphoneFilter (const std::array<Parameters, 4>& headphone, const std::array<Parameters, 4>& earpiece);

    void prepare (juce::dsp::ProcessSpec processSpec, VectorPath path = fastestVectorPath());
    void process (juce::AudioBuffer<float>& buffer);
    void releaseResources();

    /** Clears the history and ends any running fade. */
    void reset();

    void setMode (Mode mode);

    const FilterSection<4>& getHeadphoneSection() const noexcept { return headphoneSection; }
    const FilterSection<4>& getEarpieceSection() const noexcept { return earpieceSection; }

private:
    FilterSection<4> headphoneSection;
    FilterSection<4> earpieceSection;
};

} // namespace korvel::dsp::filters
