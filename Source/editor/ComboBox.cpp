/*
 * Gives the box an accessibility handler whose value is the displayed text and whose press and
 * show-menu actions both open the popup; its state is always expandable, and expanded only while
 * the popup is active.
 */
#include "ComboBox.h"

#include "TitledAccessibilityHandler.h"

namespace korvel
{

ComboBox::ComboBox (const juce::String& boxName)
    : juce::ComboBox (boxName)
{
}

ComboBox::~ComboBox() = default;

std::unique_ptr<juce::AccessibilityHandler> ComboBox::createAccessibilityHandler()
{
    const auto openPopup = [this]
    { showPopup(); };

    return std::make_unique<TitledAccessibilityHandler> (
        *this,
        *this,
        TitledAccessibilityHandler::Description {
            juce::AccessibilityRole::comboBox,
            juce::AccessibilityActions()
                .addAction (juce::AccessibilityActionType::press, openPopup)
                .addAction (juce::AccessibilityActionType::showMenu, openPopup),
            [this]
            { return getText(); },
            [this] (juce::AccessibleState state)
            {
                // Worked out from the popup each time the lambda runs, not stored.
                state = state.withExpandable();
                return isPopupActive() ? state.withExpanded() : state.withCollapsed();
            } });
}

} // namespace korvel
