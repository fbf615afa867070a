#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** The editor's appearance: the palette, the two embedded typefaces and one shared control
    background (a translucent dark rounded box with a grey outline, tinted gold with an inner
    shadow while the pointer is over it).

    The main panel owns one and installs it on itself, so every child, popup menu and the
    tooltip window inherit it. Message thread only.
*/
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
    LookAndFeel();
    ~LookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawComboBoxTextWhenNothingSelected (juce::Graphics&, juce::ComboBox&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    juce::BorderSize<int> getLabelBorderSize (juce::Label&) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** The background every control shares; see the class comment. */
    void drawComponentBackground (juce::Graphics&, juce::Component&) const;

    /** A tooltip's text: centred, `bodyFont` at 16 points, lines balanced within 400 pixels. */
    juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour) const;

    /** Each call creates a new typeface from the embedded font data.

        A size in points is the height of the typeface's ascent in pixels at 100 %, as its
        file states it, and gives the same glyphs on every platform. (The framework's own
        withPointHeight() does not: its points are the ascent with FreeType but the em with
        GDI, so a typeface whose ascent is shorter than its em came out smaller on Windows.)
    */
    static juce::Font createBodyFont (float pointHeight = 20.0f);
    static juce::Font createHeadingFont (float pointHeight = 20.0f);

    /** bodyFont and headingFont at another size in points (see createBodyFont()). */
    juce::Font bodyFontAt (float pointHeight) const;
    juce::Font headingFontAt (float pointHeight) const;

    /** A light sans at 20 points; other sizes from bodyFontAt(). */
    const juce::Font bodyFont;

    /** A condensed sans at 20 points, for headings and text buttons. */
    const juce::Font headingFont;

    /** The size of the panels' headings (SETUP, GENERAL, ...). */
    static constexpr float panelHeadingPointHeight = 26.0f;

    /** The palette that the drawing code uses directly. */
    struct Palette
    {
        static constexpr juce::uint32 gradientTop = 0x82575756;
        static constexpr juce::uint32 gradientBottom = 0x82121212;
        static constexpr juce::uint32 hoverTint = 0x337f6727;
        static constexpr juce::uint32 dark = 0xe6121212;
        static constexpr juce::uint32 outline = 0xffb2b2b2;
        static constexpr juce::uint32 gold = 0xffc89e0e;
        static constexpr juce::uint32 captionOff = 0xff535352;
        static constexpr juce::uint32 knobOff = 0xffb2b2b2;
        static constexpr juce::uint32 greyText = 0xffb2b2b2;
        static constexpr juce::uint32 darkGreyText = 0xff575756;
        static constexpr juce::uint32 darkText = 0xff121212;
        static constexpr juce::uint32 triangleOutline = 0xffc6c6c6;
    };

private:
    // What a label's font is until somebody sets one, read once rather than at every query.
    const juce::Font untouchedLabelFont;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LookAndFeel)
};

} // namespace korvel
