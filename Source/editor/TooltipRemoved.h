#pragma once

#include "services/Properties.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** A control that reports no tooltip while the user has switched help tooltips off, which
    silences both the tooltip window and the accessible help text. The setting is read at
    every query, so switching it takes effect without touching the controls.
*/
template <typename ControlType>
class TooltipRemoved : public ControlType
{
public:
    using ControlType::ControlType;

    ~TooltipRemoved() override = default;

    juce::String getTooltip() override
    {
        const auto tooltip = ControlType::getTooltip();
        auto* settings = Properties::getInstance();

        return settings != nullptr && settings->getTooltipsEnabled() ? tooltip : juce::String();
    }
};

} // namespace korvel
