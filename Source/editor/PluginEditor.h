#pragma once

#include "MainComponent.h"
#include "PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvel
{

/** The window content the host shows: the main panel alone, laid out at its design size and
    scaled as a whole by the user's interface scale. The editor follows the panel's scaled
    size; given a size from outside, it gives the panel the matching unscaled size.
*/
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& processor);
    ~AudioPluginAudioProcessorEditor() override;

    void resized() override;
    void childBoundsChanged (juce::Component* child) override;

    /** Makes the editor as large as the main panel after its scale. */
    void updateSize();

private:
    // Set while the editor follows the panel, so that the notifications this causes do not
    // start another round.
    bool isUpdatingSize = false;
    std::unique_ptr<MainComponent> mainComponent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessorEditor)
};

} // namespace korvel
