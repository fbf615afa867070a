#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** A label that screen readers announce by its title, with its text as the value. */
class Label : public juce::Label
{
public:
    explicit Label (const juce::String& labelName = {}, const juce::String& labelText = {});
    ~Label() override;

    /** Role and actions are fixed at creation; the framework makes a new handler when the
        label's editability changes.
    */
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Label)
};

} // namespace korvel
