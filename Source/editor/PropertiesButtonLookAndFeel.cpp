/*
 * Draws the settings toggle as one of four embedded SVG faces chosen by two flags: the toggle
 * state picks the open or the close face, and hovering or keyboard focus picks its bright variant.
 * The pictures are parsed once here and reused at every paint, and a face whose picture failed to
 * load draws nothing.
 */
#include "PropertiesButtonLookAndFeel.h"

#include "BinaryData.h"
#include "gui/Pictures.h"

namespace korvel
{

PropertiesButtonLookAndFeel::PropertiesButtonLookAndFeel()
    : openButton (createDrawableFromSvg (BinaryData::Open_Button_svg, BinaryData::Open_Button_svgSize)),
      openButtonOver (createDrawableFromSvg (BinaryData::Open_Button_Over_svg, BinaryData::Open_Button_Over_svgSize)),
      closeButton (createDrawableFromSvg (BinaryData::Close_Button_svg, BinaryData::Close_Button_svgSize)),
      closeButtonOver (createDrawableFromSvg (BinaryData::Close_Button_Over_svg, BinaryData::Close_Button_Over_svgSize))
{
}

PropertiesButtonLookAndFeel::~PropertiesButtonLookAndFeel() = default;

void PropertiesButtonLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                    bool shouldDrawButtonAsHighlighted, bool)
{
    // The button is on while the menu is open. Keyboard focus alone brightens the face too.
    const auto isOpen = button.getToggleState();
    // hasKeyboardFocus (false) counts focus on the button itself, not on any child.
    const auto isBright = shouldDrawButtonAsHighlighted || button.hasKeyboardFocus (false);

    // For example, open and focused gives closeButtonOver, and closed and idle gives openButton.
    const auto& face = isOpen ? (isBright ? closeButtonOver : closeButton)
                              : (isBright ? openButtonOver : openButton);

    if (face != nullptr)
        face->drawWithin (g, button.getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

} // namespace korvel
