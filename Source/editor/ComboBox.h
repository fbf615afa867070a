#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** A combo box that screen readers announce by its title (such as "Earpad Material"), with
    the displayed choice as its value; the framework's box would announce the choice as the
    title.
*/
class ComboBox : public juce::ComboBox
{
public:
    explicit ComboBox (const juce::String& boxName = {});
    ~ComboBox() override;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBox)
};

} // namespace korvel
