/*
 * Keeps the editor and the panel the same size in both directions. updateSize() makes the editor
 * as large as the panel after its scale transform, and childBoundsChanged() calls it whenever the
 * panel's size or scale changes. resized() divides a size given from outside by the panel's scale
 * to find the panel's unscaled bounds. isUpdatingSize ends the loop in which the editor's setSize
 * reaches resized(), which resizes the panel and notifies the editor again.
 */
#include "PluginEditor.h"

#include <cmath>

namespace korvel
{

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor (AudioPluginAudioProcessor& pluginProcessor)
    : juce::AudioProcessorEditor (pluginProcessor)
{
    mainComponent = std::make_unique<MainComponent> (pluginProcessor);
    addAndMakeVisible (*mainComponent);
    // Runs after the panel is added, so the editor starts at the panel's scaled size.
    updateSize();
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    mainComponent.reset();
}

void AudioPluginAudioProcessorEditor::updateSize()
{
    const juce::ScopedValueSetter<bool> updating (isUpdatingSize, true);
    // Bounds in the parent include the transform: 600 wide at scale 1.25 gives 750.
    const auto scaled = mainComponent->getBoundsInParent();
    setSize (scaled.getWidth(), scaled.getHeight());
}

void AudioPluginAudioProcessorEditor::childBoundsChanged (juce::Component* child)
{
    if (child != mainComponent.get() || isUpdatingSize)
        return;

    updateSize();
}

void AudioPluginAudioProcessorEditor::resized()
{
    if (mainComponent == nullptr)
        return;

    // The panel's scale, whatever shape the transform has: for a uniform scale by f this is f.
    const auto transform = mainComponent->getTransform();
    const auto scale = std::sqrt (std::abs (transform.mat00 * transform.mat11 - transform.mat01 * transform.mat10));

    const auto area = getLocalBounds().toFloat();
    const juce::Rectangle<float> unscaled (area.getX() / scale, area.getY() / scale,
                                           area.getWidth() / scale, area.getHeight() / scale);

    // An editor of 750 x 750 at scale 1.25 gives the panel 600 x 600; a fractional result is
    // rounded outwards to whole pixels.
    mainComponent->setBounds (unscaled.getSmallestIntegerContainer());
}

} // namespace korvel
