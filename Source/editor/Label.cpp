#include "Label.h"

#include "TitledAccessibilityHandler.h"

namespace korvel
{

Label::Label (const juce::String& labelName, const juce::String& labelText)
    : juce::Label (labelName, labelText)
{
}

Label::~Label() = default;

std::unique_ptr<juce::AccessibilityHandler> Label::createAccessibilityHandler()
{
    const auto editable = isEditable();

    return std::make_unique<TitledAccessibilityHandler> (
        *this,
        *this,
        TitledAccessibilityHandler::Description {
            editable ? juce::AccessibilityRole::editableText : juce::AccessibilityRole::label,
            editable ? juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this]
                                                               { showEditor(); })
                     : juce::AccessibilityActions(),
            // The label's own text, not that of an open editor.
            [this]
            { return getText(); },
            // No flags while the editor is open, so that focus passes to the editor.
            [this] (juce::AccessibleState state)
            { return isBeingEdited() ? juce::AccessibleState() : state; } });
}

} // namespace korvel
