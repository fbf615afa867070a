#pragma once

#include "ComboBox.h"
#include "ComboboxParameterAttachment.h"
#include "ExternaliserButton.h"
#include "LookAndFeel.h"
#include "PropertiesButtonLookAndFeel.h"
#include "PropertiesComponent.h"
#include "TooltipRemoved.h"
#include "UserConsentComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

class AudioPluginAudioProcessor;

/** The plug-in's whole interface, designed at 600 x 600 and scaled as one by the editor:
    the header with the settings button, the SETUP row of three boxes, the externalization
    triangle, and the voicing and bypass switches. Every control but the headphone box is
    bound to a parameter, so changes reach the audio thread (and the host) only that way.
*/
class MainComponent : public juce::Component
{
public:
    explicit MainComponent (AudioPluginAudioProcessor& processor);
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Rectangle<int> getDividersBounds() const;
    static void placeScaledPicture (juce::Drawable& picture, juce::Rectangle<int> bounds);

    AudioPluginAudioProcessor& processor;

    std::unique_ptr<juce::Drawable> makerLogo, crossMark, developerLogo, dividers;
    std::unique_ptr<UserConsentComponent> userConsentComponent;
    std::unique_ptr<PropertiesComponent> propertiesComponent;
    std::unique_ptr<PropertiesButtonLookAndFeel> propertiesButtonLookAndFeel;
    juce::ToggleButton propertiesButton;

    juce::Label setupLabel, earpadLabel;
    TooltipRemoved<korvel::ComboBox> earpadBox;
    std::unique_ptr<ComboboxParameterAttachment> earpadAttachment;
    juce::Label headphoneLabel;
    TooltipRemoved<korvel::ComboBox> headphoneBox;
    juce::Label gainLabel;
    TooltipRemoved<korvel::ComboBox> gainBox;
    std::unique_ptr<ComboboxParameterAttachment> gainAttachment;

    juce::Label voicingLabel, firstVoicingLabel, secondVoicingLabel;
    TooltipRemoved<juce::ToggleButton> voicingButton;
    std::unique_ptr<juce::ButtonParameterAttachment> voicingButtonAttachment;
    std::unique_ptr<juce::ParameterAttachment> voicingAttachment;

    juce::Label externalizationLabel;
    TooltipRemoved<korvel::ExternaliserButton> externalizationButton;
    std::unique_ptr<juce::ButtonParameterAttachment> externalizationAttachment;

    TooltipRemoved<juce::ToggleButton> bypassButton;
    std::unique_ptr<juce::ButtonParameterAttachment> bypassAttachment;

    korvel::LookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace korvel
