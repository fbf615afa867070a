#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** A picture from embedded SVG data; nothing when the data is not SVG. */
std::unique_ptr<juce::Drawable> createDrawableFromSvg (const char* data, int size);

/** Draws the editor's background picture from its row firstRow down into destination, so
    that a panel lying over part of the editor blends in with it. */
void drawBackgroundRows (juce::Graphics& g, int firstRow, juce::Rectangle<int> destination);

} // namespace korvel
