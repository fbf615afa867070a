#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace korvel
{

/** What screen readers get from the editor's text controls: the control's title (such as
    "Earpad Material") as its title, its tooltip as help (through the virtual query, so a
    TooltipRemoved wrapper has its say), and the text it displays as a read-only value. The
    framework's handlers would announce the displayed text as the title.

    The control gives its role, its actions, the text to read and how its state reads.
*/
class TitledAccessibilityHandler : public juce::AccessibilityHandler
{
public:
    struct Description
    {
        juce::AccessibilityRole role;
        juce::AccessibilityActions actions;
        std::function<juce::String()> getDisplayedText;

        /** From the framework's state of the component to the state announced. */
        std::function<juce::AccessibleState (juce::AccessibleState)> adjustState;
    };

    TitledAccessibilityHandler (juce::Component& control, juce::TooltipClient& tooltips, Description description);
    ~TitledAccessibilityHandler() override;

    juce::String getTitle() const override;
    juce::String getHelp() const override;
    juce::AccessibleState getCurrentState() const override;

    /** The displayed text, read-only. */
    class ValueInterface : public juce::AccessibilityTextValueInterface
    {
    public:
        explicit ValueInterface (std::function<juce::String()> getDisplayedText);
        ~ValueInterface() override;

        bool isReadOnly() const override;
        juce::String getCurrentValueAsString() const override;
        void setValueAsString (const juce::String&) override;

    private:
        const std::function<juce::String()> getText;
    };

private:
    juce::Component& control;
    juce::TooltipClient& tooltipClient;
    const std::function<juce::AccessibleState (juce::AccessibleState)> adjustState;
};

} // namespace korvel
