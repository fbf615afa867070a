#pragma once

#include "PluginProcessor.h"

#include <string>

namespace korvel::test
{

/** One setting of the five parameters, by their plain values. */
struct Settings
{
    bool externalization = false;
    bool calde = false;
    int material = 0;
    int gainIndex = 0;
    bool bypass = false;

    /** Every setting, bypass included. */
    static constexpr int count = 2 * 2 * 2 * 3 * 2;

    /** Setting k of count: the lower switches change fastest, bypass is on in the second half. */
    static Settings number (int k) { return { (k & 1) != 0, (k & 2) != 0, (k >> 2) & 1, (k >> 3) % 3, k >= 24 }; }

    std::string describe() const
    {
        static const char* const gains[] { "Off", "Equal Loudness", "Safe Mode" };
        return std::string ("externalization ") + (externalization ? "on" : "off") + ", " + (calde ? "Calde" : "Strell")
               + ", " + (material == 0 ? "Faux Leather" : "Soft Cloth") + ", gain " + gains[gainIndex] + ", bypass "
               + (bypass ? "on" : "off");
    }
};

/** Sets the processor's parameters as a host would. */
inline void apply (AudioPluginAudioProcessor& processor, const Settings& s)
{
    const auto& p = processor.getAlgorithmParameters();
    *p.externalization = s.externalization;
    p.voicing->setValueNotifyingHost (s.calde ? 1.0f : 0.0f);
    *p.earpadMaterial = s.material;
    *p.gainCompensation = s.gainIndex;
    *p.bypass = s.bypass;
}

} // namespace korvel::test
