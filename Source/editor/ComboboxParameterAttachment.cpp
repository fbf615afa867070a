#include "ComboboxParameterAttachment.h"

namespace korvel
{

ComboboxParameterAttachment::ComboboxParameterAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box)
    : juce::ComboBoxParameterAttachment (parameter, box, nullptr)
{
    for (const auto& choice : parameter.getAllValueStrings())
        box.addItem (choice, box.getNumItems() + 1);

    // The framework attachment selected its item while the box was still empty.
    sendInitialUpdate();
}

ComboboxParameterAttachment::~ComboboxParameterAttachment() = default;

} // namespace korvel
