/*
 * Supplies the plug-in's look: two typefaces embedded in the binary, colours set in the
 * constructor, and drawing for buttons, toggles, combo boxes, labels and tooltips. Fonts are asked
 * for by point height, which pointsPerHeight converts to the framework's full-extent height using
 * each font file's hhea table. Buttons, toggles and combo boxes share drawComponentBackground,
 * whose fill, hover tint and outline follow the component's state. drawComboBox and
 * positionComboBoxText both keep the chevron's room only in an enabled box, and tooltips are
 * measured and drawn through one layout routine.
 */
#include "LookAndFeel.h"

#include "BinaryData.h"
#include "gui/tamsel_StackShadow.h"

#include <cstring>

namespace korvel
{

namespace
{
    constexpr float cornerSize = 5.0f;
    constexpr float smallFontPointHeight = 16.0f;

    // A font file compiled into the binary, with the extra kerning factor createFont applies to
    // it.
    struct EmbeddedTypeface
    {
        const char* data;
        int size;
        float extraKerning;
    };

    const EmbeddedTypeface bodyTypeface { BinaryData::DINProLight_otf, BinaryData::DINProLight_otfSize, 0.017f };
    const EmbeddedTypeface headingTypeface { BinaryData::Fette_Engschrift_Regular_ttf, BinaryData::Fette_Engschrift_Regular_ttfSize, 0.04f };

    /** The ascent over the font height, from the font file's horizontal header (hhea). The
        framework's height is the typeface's whole vertical extent, which FreeType takes from
        hhea and GDI from the OS/2 table's Windows ascent and descent; the embedded copies
        state the same values in both (scripts/embed-typeface.py), so this holds everywhere.
    */
    float pointsPerHeight (const EmbeddedTypeface& typeface)
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (typeface.data);
        const auto size = (size_t) typeface.size;
        // Reads a signed big-endian 16-bit value, returning 0 rather than reading past the data.
        const auto readS16 = [&] (size_t at)
        { return at + 2 <= size ? (int) (juce::int16) juce::ByteOrder::bigEndianShort (bytes + at) : 0; };

        size_t hhea = 0;

        // Walks the OpenType table directory: the table count is at offset 4, and 16-byte records
        // start at offset 12, each with its tag first and its table's offset at byte 8; the loop
        // also stops before a record that would run past the data.
        for (int i = 0, tables = readS16 (4); i < tables && 12 + 16 * (size_t) (i + 1) <= size; ++i)
            if (std::memcmp (bytes + 12 + 16 * (size_t) i, "hhea", 4) == 0)
                hhea = (size_t) juce::ByteOrder::bigEndianInt (bytes + 12 + 16 * (size_t) i + 8);

        // Both typefaces are compiled in; a file without the table is a build fault.
        jassert (hhea != 0);
        // In hhea the ascender is at offset 4 and the descender, negative below the baseline, at
        // offset 6, so their difference is the full extent.
        const auto ascent = readS16 (hhea + 4);
        const auto extent = ascent - readS16 (hhea + 6);

        // Example: ascender 800 and descender -200 give 800 / 1000 = 0.8; a non-positive ascent or
        // extent gives 1, so the point height is used as is.
        return ascent > 0 && extent > 0 ? (float) ascent / (float) extent : 1.0f;
    }

    juce::Font createFont (const EmbeddedTypeface& typeface, float pointHeight)
    {
        juce::Font font (juce::Typeface::createSystemTypefaceFor (typeface.data, (size_t) typeface.size));
        font.setExtraKerningFactor (typeface.extraKerning);
        // Dividing by the ratio makes pointHeight the ascent: at 0.8, 16 points become a framework
        // height of 20.
        return font.withHeight (pointHeight / pointsPerHeight (typeface));
    }

    /** The colour set on the component itself, else this look and feel's; parents are
        deliberately not consulted.
    */
    juce::Colour findOwnColour (const juce::LookAndFeel& lookAndFeel, const juce::Component& component, int colourId)
    {
        return component.isColourSpecified (colourId) ? component.findColour (colourId)
                                                      : lookAndFeel.findColour (colourId);
    }

    juce::Rectangle<float> clampedRectangle (float x, float y, float w, float h)
    {
        return { x, y, juce::jmax (0.0f, w), juce::jmax (0.0f, h) };
    }

    void setControlGradient (juce::Graphics& g, juce::Rectangle<float> bounds)
    {
        juce::ColourGradient gradient (juce::Colour (LookAndFeel::Palette::gradientTop), bounds.getX(), bounds.getY(),
                                       juce::Colour (LookAndFeel::Palette::gradientBottom), bounds.getX(), bounds.getBottom(),
                                       false);
        gradient.addColour (0.42, juce::Colour (LookAndFeel::Palette::gradientBottom));
        g.setGradientFill (gradient);
    }
} // namespace

juce::Font LookAndFeel::createBodyFont (float pointHeight)
{
    return createFont (bodyTypeface, pointHeight);
}

juce::Font LookAndFeel::createHeadingFont (float pointHeight)
{
    return createFont (headingTypeface, pointHeight);
}

juce::Font LookAndFeel::bodyFontAt (float pointHeight) const
{
    // Rescales the constructor's font, which keeps its typeface and kerning, instead of creating a
    // typeface again.
    return bodyFont.withHeight (pointHeight / pointsPerHeight (bodyTypeface));
}

juce::Font LookAndFeel::headingFontAt (float pointHeight) const
{
    return headingFont.withHeight (pointHeight / pointsPerHeight (headingTypeface));
}

// untouchedLabelFont records a fresh label's default font so that getLabelFont can tell whether a
// label's font was changed.
LookAndFeel::LookAndFeel()
    : bodyFont (createBodyFont()),
      headingFont (createHeadingFont()),
      untouchedLabelFont (juce::Label().getFont())
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff1c1c1c));
    setColour (juce::Label::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::Label::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::Label::textColourId, juce::Colour (0xffb2b2b2));
    setColour (juce::ComboBox::textColourId, juce::Colour (Palette::gold));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (Palette::gold));
    setColour (juce::TextButton::buttonColourId, juce::Colour (Palette::dark));
    setColour (juce::TextButton::textColourOffId, juce::Colour (0xffb2b2b2));
    setColour (juce::TextButton::textColourOnId, juce::Colour (0xffb2b2b2));
    setColour (juce::DrawableButton::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::DrawableButton::backgroundOnColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff121212));
    setColour (juce::PopupMenu::textColourId, juce::Colour (0xffb2b2b2));
    setColour (juce::PopupMenu::headerTextColourId, juce::Colour (0xffb2b2b2));
    // The highlighted popup background equals the plain one, so only the gold text marks the
    // highlighted item.
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xff121212));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (Palette::gold));
}

LookAndFeel::~LookAndFeel() = default;

//==============================================================================
void LookAndFeel::drawComponentBackground (juce::Graphics& g, juce::Component& component) const
{
    const auto bounds = component.getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    setControlGradient (g, bounds);
    g.fillRoundedRectangle (clampedRectangle (x + 2.0f, y + 2.0f, w - 4.0f, h - 4.0f), cornerSize);

    const auto thickness = component.hasKeyboardFocus (true) ? 2.0f : 0.5f;
    // The box sits 4 inside the bounds plus half its stroke: an unfocused 100 × 30 control gets a
    // 91.5 × 21.5 box at 4.25.
    const auto inset = 4.0f + thickness / 2.0f;

    juce::Path box;
    box.addRoundedRectangle (clampedRectangle (x + inset, y + inset, w - 2.0f * inset, h - 2.0f * inset), cornerSize);

    // Only a colour set on the component itself or on this look and feel is used, so a parent's
    // buttonColourId never tints a control.
    g.setColour (findOwnColour (*this, component, juce::TextButton::buttonColourId));
    g.fillPath (box);

    // The tint and inner shadow show only on enabled controls with the mouse over them or a child,
    // and come before the outline so it stays on top.
    if (component.isEnabled() && component.isMouseOverOrDragging (true))
    {
        g.setColour (juce::Colour (Palette::hoverTint));
        g.fillPath (box);

        tamsel::StackShadow (juce::Colour (Palette::dark), {}, 10, 0).drawInnerShadowForPath (g, box);
    }

    g.setColour (juce::Colour (Palette::outline));
    g.strokePath (box, juce::PathStrokeType (thickness));
}

void LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&, bool, bool)
{
    // The colour and state flags are ignored; drawComponentBackground reads colour, focus and
    // hover from the button itself.
    drawComponentBackground (g, button);
}

juce::Font LookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return headingFont;
}

void LookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    drawComponentBackground (g, button);

    const auto inner = button.getLocalBounds().reduced (7).toFloat();
    const auto isOn = button.getToggleState();

    // A toggle with text shows only its caption, gold when on; the switch knob is drawn only when
    // the text is empty.
    if (button.getButtonText().isNotEmpty())
    {
        g.setColour (juce::Colour (isOn ? Palette::gold : Palette::captionOff));
        g.setFont (headingFont);
        g.drawText (button.getButtonText(), inner, juce::Justification::centred, false);
        return;
    }

    // A switch: the knob sits left for off and right for on.
    const auto knobWidth = juce::jmin (inner.getWidth(), inner.getHeight());
    // The knob is a square of the inner area's shorter side: a 60 × 30 button has a 46 × 16 inner
    // area and a 16-wide knob at x 7 when off, x 37 when on.
    const auto knobX = isOn ? inner.getRight() - knobWidth : inner.getX();

    g.setColour (juce::Colour (isOn ? Palette::gold : Palette::knobOff));
    g.fillRoundedRectangle (knobX, inner.getY(), knobWidth, inner.getHeight(), 3.0f);
}

juce::Font LookAndFeel::getPopupMenuFont()
{
    return bodyFont;
}

void LookAndFeel::drawComboBox (juce::Graphics& g, int, int, bool, int, int, int, int, juce::ComboBox& box)
{
    drawComponentBackground (g, box);

    // A disabled box shows no chevron, and positionComboBoxText gives its text that width instead.
    if (! box.isEnabled())
        return;

    const auto bounds = box.getLocalBounds().toFloat();
    const auto innerWidth = juce::jmax (0.0f, bounds.getWidth() - 8.0f);
    const auto innerHeight = juce::jmax (0.0f, bounds.getHeight() - 8.0f);

    // The chevron centres on the first 14 of the inner area's last 22: for a 120-wide box the
    // inner width is 112 and cx = 4 + 112 − 22 + 7 = 101; at an inner width of 14 or less it
    // centres on the inner area.
    const auto cx = bounds.getX() + 4.0f + innerWidth - juce::jmin (innerWidth, 22.0f) + juce::jmin (innerWidth, 14.0f) / 2.0f;
    const auto cy = bounds.getY() + 4.0f + innerHeight / 2.0f;

    juce::Path chevron;
    chevron.startNewSubPath (cx - 6.0f, cy - 4.0f);
    chevron.lineTo (cx, cy + 4.0f);
    chevron.lineTo (cx + 6.0f, cy - 4.0f);

    g.setColour (findOwnColour (*this, box, juce::ComboBox::arrowColourId).withAlpha (0.9f));
    g.strokePath (chevron, juce::PathStrokeType (0.5f));
}

juce::Font LookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return bodyFontAt (smallFontPointHeight);
}

void LookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setFont (bodyFontAt (smallFontPointHeight));

    // Room for the chevron only while it is drawn.
    const auto bounds = box.getLocalBounds();
    // 27 is 5 on the left plus 22 on the right where the chevron sits; 10 is 5 on each side, like
    // the 5 at top and bottom.
    const auto widthLeftOver = box.isEnabled() ? 27 : 10;

    label.setBounds (bounds.getX() + 5,
                     bounds.getY() + 5,
                     juce::jmax (0, bounds.getWidth() - widthLeftOver),
                     juce::jmax (0, bounds.getHeight() - 10));
}

juce::PopupMenu::Options LookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // Open inside the panel, so that the popup is scaled with it.
    return LookAndFeel_V4::getOptionsForComboBoxPopupMenu (box, label).withParentComponent (box.getParentComponent());
}

void LookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    g.setColour (findColour (juce::ComboBox::textColourId));

    const auto font = label.getLookAndFeel().getLabelFont (label);
    g.setFont (font);

    // Allows as many lines as whole font heights fit in the label, at least one: a 40-high label
    // with a 15-high font allows 2.
    g.drawFittedText (box.getTextWhenNothingSelected(),
                      label.getBounds(),
                      label.getJustificationType(),
                      juce::jmax (1, (int) ((float) label.getHeight() / font.getHeight())),
                      label.getMinimumHorizontalScale());
}

juce::Font LookAndFeel::getLabelFont (juce::Label& label)
{
    // A font that somebody set on the label wins; an untouched label gets the body font.
    if (label.getFont() != untouchedLabelFont)
        return label.getFont();

    // The comparison is by value, so a label set explicitly to the default font also gets the body
    // font.
    return bodyFont;
}

juce::BorderSize<int> LookAndFeel::getLabelBorderSize (juce::Label&)
{
    return {};
}

//==============================================================================
juce::TextLayout LookAndFeel::layoutTooltipText (const juce::String& text, juce::Colour colour) const
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centred);
    attributed.append (text, bodyFontAt (smallFontPointHeight), colour);

    juce::TextLayout layout;
    // Lines are balanced in length within a 400-wide limit, so a long tip wraps into even lines
    // rather than one long and one short.
    layout.createLayoutWithBalancedLineLengths (attributed, 400.0f);
    return layout;
}

juce::Rectangle<int> LookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                    juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (tipText, juce::Colours::black);
    const auto w = (int) (layout.getWidth() + 14.0f);
    const auto h = (int) (layout.getHeight() + 6.0f);

    // Open away from the nearer edges: left of the pointer in the right half, above it in
    // the lower half.
    const auto centre = parentArea.getCentre();
    // Example: in a 1000 × 800 area, a pointer at (900, 200) is right of the centre (500, 400) and
    // above it, so the tip opens at x = 900 − w − 12, y = 206, and is then moved inside the area.
    const auto x = screenPos.x > centre.x ? screenPos.x - w - 12 : screenPos.x + 24;
    const auto y = screenPos.y > centre.y ? screenPos.y - h - 6 : screenPos.y + 6;

    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void LookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const auto bounds = juce::Rectangle<int> (width, height).toFloat();

    g.setColour (findColour (juce::TooltipWindow::backgroundColourId));
    g.fillRect (bounds);

    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    // Inset by half a pixel so the 1-pixel outline falls on whole pixels inside the window.
    g.drawRect (clampedRectangle (0.5f, 0.5f, (float) width - 1.0f, (float) height - 1.0f), 1.0f);

    layoutTooltipText (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds);
}

} // namespace korvel
