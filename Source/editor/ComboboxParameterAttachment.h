#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** Binds a combo box to a choice parameter and fills it with the parameter's choices: a box
    that starts empty gets the item ids 1 ... N in choice order. Destroy it before the box
    and the parameter.
*/
class ComboboxParameterAttachment : public juce::ComboBoxParameterAttachment
{
public:
    ComboboxParameterAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box);
    ~ComboboxParameterAttachment() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboboxParameterAttachment)
};

} // namespace korvel
