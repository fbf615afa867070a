#pragma once

#include "ExternaliserLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** The externalization switch: draws itself as a triangle and answers mouse hits only inside
    the triangle of its bounds, so clicks, hover and tooltips outside it reach whatever lies
    beneath.
*/
class ExternaliserButton : public juce::ToggleButton
{
public:
    ExternaliserButton();
    ~ExternaliserButton() override;

    bool hitTest (int x, int y) override;

private:
    std::unique_ptr<ExternaliserLookAndFeel> lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternaliserButton)
};

} // namespace korvel
