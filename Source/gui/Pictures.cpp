/*
 * Helpers for embedded pictures: turning SVG bytes into a drawable, and painting a horizontal
 * strip of the cached background image.
 */
#include "Pictures.h"

#include "BinaryData.h"

namespace korvel
{

std::unique_ptr<juce::Drawable> createDrawableFromSvg (const char* data, int size)
{
    if (const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size)))
        return juce::Drawable::createFromSVG (*xml);

    return {};
}

void drawBackgroundRows (juce::Graphics& g, int firstRow, juce::Rectangle<int> destination)
{
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    // Source rows from firstRow to the bottom are stretched into destination, so they are drawn
    // unscaled only when its height equals the image's height minus firstRow.
    g.drawImage (background,
                 destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(),
                 0, firstRow, background.getWidth(), background.getHeight() - firstRow);
}

} // namespace korvel
