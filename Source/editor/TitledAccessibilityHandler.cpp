/*
 * Answers screen readers' queries for a text control by reading the control at every call: its
 * title, its tooltip through the virtual getTooltip, its state through the control's adjuster, and
 * its displayed text through a read-only value interface.
 */
#include "TitledAccessibilityHandler.h"

namespace korvel
{

// The role and actions go to the framework base, and the text getter goes into a ValueInterface
// that the base holds among its interfaces.
TitledAccessibilityHandler::TitledAccessibilityHandler (juce::Component& controlToWrap,
                                                        juce::TooltipClient& tooltips,
                                                        Description description)
    : juce::AccessibilityHandler (controlToWrap,
                                  description.role,
                                  std::move (description.actions),
                                  { std::make_unique<ValueInterface> (description.getDisplayedText) }),
      control (controlToWrap),
      tooltipClient (tooltips),
      adjustState (std::move (description.adjustState))
{
}

TitledAccessibilityHandler::~TitledAccessibilityHandler() = default;

juce::String TitledAccessibilityHandler::getTitle() const
{
    return control.getTitle();
}

juce::String TitledAccessibilityHandler::getHelp() const
{
    return tooltipClient.getTooltip();
}

juce::AccessibleState TitledAccessibilityHandler::getCurrentState() const
{
    // The framework's own state is worked out first and then handed to the control's adjuster,
    // which decides what is announced.
    return adjustState (juce::AccessibilityHandler::getCurrentState());
}

TitledAccessibilityHandler::ValueInterface::ValueInterface (std::function<juce::String()> getDisplayedText)
    : getText (std::move (getDisplayedText))
{
}

TitledAccessibilityHandler::ValueInterface::~ValueInterface() = default;

bool TitledAccessibilityHandler::ValueInterface::isReadOnly() const
{
    return true;
}

juce::String TitledAccessibilityHandler::ValueInterface::getCurrentValueAsString() const
{
    return getText();
}

void TitledAccessibilityHandler::ValueInterface::setValueAsString (const juce::String&)
{
}

} // namespace korvel
