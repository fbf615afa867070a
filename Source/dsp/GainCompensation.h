#pragma once

#include "HardClipper.h"

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <optional>
#include <unordered_map>

namespace korvel::dsp
{

namespace detail
{
    /** Which filters a gain row compensates for. */
    struct Key
    {
        int32_t materialIndex = 0; // 0 "Faux Leather", 1 "Soft Cloth"
        int32_t variantIndex = 0; // table variant 0 … 3; the processor uses 0
        int32_t voicingIndex = 0; // 0 "Strell", 1 "Calde"

        bool operator== (const Key& other) const noexcept
        {
            return materialIndex == other.materialIndex
                   && variantIndex == other.variantIndex
                   && voicingIndex == other.voicingIndex;
        }
    };

    struct KeyHasher
    {
        size_t operator() (const Key& key) const noexcept
        {
            const auto widen = [] (int32_t v)
            { return (uint64_t) (int64_t) v; };
            return (size_t) (((widen (key.materialIndex) ^ (widen (key.variantIndex) << 1)) >> 1)
                             ^ (widen (key.voicingIndex) << 1));
        }
    };

    struct Gain
    {
        double equalLoudnessDb = 0.0;
        double safeModeDb = 0.0;
    };
} // namespace detail

/** The measured compensation gains, filled once at load time and only read afterwards. */
extern const std::unordered_map<detail::Key, detail::Gain, detail::KeyHasher> compensationGains;

/** An output gain from the table for the selected filters, ramped over 5 ms, with a hard
    clip at full scale in safe mode. */
class GainCompensationProcess
{
public:
    enum class GainMode : int32_t
    {
        Off = 0,
        EqualLoudness = 1,
        SafeMode = 2
    };

    GainCompensationProcess();

    void prepare (juce::dsp::ProcessSpec processSpec);
    void updateGain (GainMode newMode, int material, int variant, int voicing);
    void process (juce::AudioBuffer<float>& buffer);

    /** Ends any running ramp at its target. */
    void reset();

    float getTargetGain() const noexcept { return gain.getTargetValue(); }
    float getCurrentGain() const noexcept { return gain.getCurrentValue(); }
    bool isSmoothing() const noexcept { return gain.isSmoothing(); }
    GainMode getMode() const noexcept { return mode; }

private:
    /** What updateGain was last asked for; none at first. */
    struct Selection
    {
        GainMode mode;
        int material, variant, voicing;

        bool operator== (const Selection& other) const noexcept
        {
            return mode == other.mode && material == other.material && variant == other.variant && voicing == other.voicing;
        }
    };

    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> gain;
    GainMode mode = GainMode::Off;
    std::optional<Selection> lastSelection;
    HardClipper clipper;
};

} // namespace korvel::dsp
