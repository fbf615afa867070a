/*
 * Paints the externalization switch as a rounded, downward-pointing triangle.
 * createRoundedTriangle builds the outline, and drawToggleButton uses it twice: once for a
 * gradient-stroked outer rim, and once for an inner triangle that clips the dark, gold or
 * gold-tinted fill and is then stroked. That inner stroke is thicker when the button or a child
 * has keyboard focus, and the caption is drawn last, over the fill.
 */
#include "ExternaliserLookAndFeel.h"

#include "LookAndFeel.h"

namespace korvel
{

ExternaliserLookAndFeel::ExternaliserLookAndFeel()
    : textFont (korvel::LookAndFeel::createBodyFont())
{
}

ExternaliserLookAndFeel::~ExternaliserLookAndFeel() = default;

juce::Path ExternaliserLookAndFeel::createRoundedTriangle (juce::Rectangle<float> area, float cornerSize) const
{
    // The cut-back points assume 60-degree corners whatever the area's proportions.
    constexpr auto cos60 = 0.5f;
    constexpr auto sin60 = 0.8660254f;
    const auto c = cornerSize;

    const juce::Point<float> a (area.getX(), area.getY());
    const juce::Point<float> b (area.getRight(), area.getY());
    const juce::Point<float> apex (area.getCentreX(), area.getBottom());

    juce::Path triangle;
    // Each corner is a quadratic curve between two cut-back points with the sharp corner as
    // control point; with cornerSize 3 this start lies 1.5 right of and about 2.6 below the
    // top-left corner.
    triangle.startNewSubPath (a + juce::Point<float> (cos60 * c, sin60 * c));
    triangle.quadraticTo (a, a + juce::Point<float> (c, 0.0f));
    triangle.lineTo (b - juce::Point<float> (c, 0.0f));
    triangle.quadraticTo (b, b + juce::Point<float> (-cos60 * c, sin60 * c));
    triangle.lineTo (apex + juce::Point<float> (cos60 * c, -sin60 * c));
    triangle.quadraticTo (apex, apex + juce::Point<float> (-cos60 * c, -sin60 * c));
    triangle.closeSubPath();
    return triangle;
}

void ExternaliserLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                bool shouldDrawButtonAsHighlighted, bool)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const auto isOn = button.getToggleState();

    // Top colour at the top, reaching the bottom colour at 42 % of the height and holding it from
    // there down.
    juce::ColourGradient gradient (juce::Colour (korvel::LookAndFeel::Palette::gradientTop), x, y,
                                   juce::Colour (korvel::LookAndFeel::Palette::gradientBottom), x, y + h, false);
    gradient.addColour (0.42, juce::Colour (korvel::LookAndFeel::Palette::gradientBottom));
    g.setGradientFill (gradient);

    // Inset by 1 so the 2-pixel stroke, centred on the path, stays inside the bounds.
    const juce::Rectangle<float> outerArea (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));
    g.strokePath (createRoundedTriangle (outerArea, 3.0f), juce::PathStrokeType (2.0f));

    const auto thickness = button.hasKeyboardFocus (true) ? 2.0f : 0.5f;
    // The inner triangle sits 2 inside the bounds plus half its stroke, so a focused button
    // (thickness 2) is inset by 3 and an unfocused one by 2.25.
    const auto inset = 2.0f + thickness / 2.0f;
    const juce::Rectangle<float> innerArea (x + inset, y + inset,
                                            juce::jmax (0.0f, w - 2.0f * inset), juce::jmax (0.0f, h - 2.0f * inset));
    const auto inner = createRoundedTriangle (innerArea, 2.0f);

    {
        const juce::Graphics::ScopedSaveState state (g);
        // The fills cover the whole rectangle and take their triangle shape from this clip; the
        // saved state drops the clip before the outline is stroked.
        g.reduceClipRegion (inner);

        g.setColour (juce::Colour (korvel::LookAndFeel::Palette::dark));
        g.fillRect (innerArea);

        if (isOn)
        {
            g.setColour (juce::Colour (korvel::LookAndFeel::Palette::gold));
            g.fillRect (innerArea);
        }
        else if (shouldDrawButtonAsHighlighted)
        {
            g.setColour (juce::Colour (korvel::LookAndFeel::Palette::gold).withAlpha ((juce::uint8) 0x33));
            g.fillRect (innerArea);
        }
    }

    g.setColour (juce::Colour (korvel::LookAndFeel::Palette::triangleOutline));
    g.strokePath (inner, juce::PathStrokeType (thickness));

    g.setFont (textFont);
    // The caption is centred in the upper three quarters of the height, where the triangle is
    // widest.
    g.setColour (juce::Colour (isOn ? korvel::LookAndFeel::Palette::darkText : korvel::LookAndFeel::Palette::greyText).withAlpha ((juce::uint8) 0xda));
    g.drawText (isOn ? "On" : "Off",
                juce::Rectangle<float> (x, y, w, juce::jmax (0.0f, 0.75f * h)),
                juce::Justification::centred,
                true);
}

} // namespace korvel
