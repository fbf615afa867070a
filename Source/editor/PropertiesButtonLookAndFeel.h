#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** The settings button's look: a gear while the menu is closed, a cross while it is open,
    each brighter while hovered or focused.
*/
class PropertiesButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PropertiesButtonLookAndFeel();
    ~PropertiesButtonLookAndFeel() override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::unique_ptr<juce::Drawable> openButton, openButtonOver, closeButton, closeButtonOver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesButtonLookAndFeel)
};

} // namespace korvel
