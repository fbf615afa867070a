/*
 * Tests the plug-in's look and feel classes by drawing controls into images and checking colours,
 * fonts, pixel positions and path geometry against fixed expectations. Most tests walk a table of
 * cases and tag each failure with the case's description. Tests that need real keyboard focus or a
 * real pointer use the OnScreen fixture, whose stage places components on a display. The others
 * draw off-screen, either through renderComponent or by calling a look's drawToggleButton
 * directly, which lets them pass a hover flag without moving a mouse.
 */
#include "editor/LookAndFeel.h"

#include "BinaryData.h"
#include "GuiTestSupport.h"
#include "editor/ComboBox.h"
#include "editor/ExternaliserButton.h"
#include "editor/PropertiesButtonLookAndFeel.h"

#include <cmath>
#include <optional>

using namespace pellar::test::gui;

namespace
{

/** A control that paints nothing but the shared background. */
class Control : public juce::Component
{
public:
    // Paints only when the look in effect is the plug-in's own LookAndFeel, so a test sees exactly
    // what drawComponentBackground draws for this component's state and colours, with nothing else
    // on top.
    void paint (juce::Graphics& g) override
    {
        // The cast gives null under any other look, such as the framework default, and then the
        // control paints nothing at all.
        if (auto* look = dynamic_cast<korvel::LookAndFeel*> (&getLookAndFeel()))
            look->drawComponentBackground (g, *this);
    }
};

/** Sets a look and feel on a component for the scope, and takes it off again. */
struct ScopedLookAndFeel
{
    // The component keeps only a pointer to the look, so the look must outlive this object. Each
    // test declares the look before the scope, and C++ destroys in reverse order, so the look is
    // taken off before it is destroyed.
    ScopedLookAndFeel (juce::Component& c, juce::LookAndFeel& lookAndFeel) : component (c) { component.setLookAndFeel (&lookAndFeel); }
    // Clearing the look on destruction keeps the component from pointing at a look and feel that
    // has already gone out of scope.
    ~ScopedLookAndFeel() { component.setLookAndFeel (nullptr); }

    // Held by reference, so the scope must not outlive the component it was given.
    juce::Component& component;
};

// Near-opaque (alpha above 0xe0) with every channel below 0x30. For example, the window background
// 0xff1c1c1c passes, while the text grey 0xffb2b2b2 fails on each channel.
bool isDark (juce::Colour c)
{
    return c.getAlpha() > 0xe0 && c.getRed() < 0x30 && c.getGreen() < 0x30 && c.getBlue() < 0x30;
}

// Red minus blue, taken as ints so that a bluish pixel gives a negative number instead of
// wrapping. The gold 0xffc89e0e gives 0xc8 - 0x0e = 186, and any neutral grey gives 0.
int chroma (juce::Colour c)
{
    return (int) c.getRed() - (int) c.getBlue();
}

// Draws through the look given with the highlight flag chosen by the caller and the button-down
// flag false, into a transparent image the size of the button. This tests hover drawing without
// any pointer at all.
juce::Image drawToggle (juce::LookAndFeel& lookAndFeel, juce::ToggleButton& button, bool highlighted)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    lookAndFeel.drawToggleButton (g, button, highlighted, false);
    return image;
}

} // namespace

//==============================================================================
TEST (LookAndFeel, SetsItsPaletteAndLeavesEveryOtherColourAtTheDefaultScheme)
{
    // Each test builds its own look, so a colour set by one test never reaches another.
    korvel::LookAndFeel lookAndFeel;

    struct Case
    {
        int colourId;
        juce::uint32 argb;
        const char* what;
    };

    // The palette the look must set. The transparent entries matter as much as the opaque ones,
    // because they stop label and drawable-button backgrounds from painting over the shared
    // background.
    const Case cases[] = {
        { juce::ResizableWindow::backgroundColourId, 0xff1c1c1c, "window background" },
        { juce::Label::backgroundColourId, 0x00000000, "label background" },
        { juce::Label::outlineColourId, 0x00000000, "label outline" },
        { juce::Label::textColourId, 0xffb2b2b2, "label text" },
        { juce::ComboBox::textColourId, 0xffc89e0e, "combo box text" },
        { juce::ComboBox::arrowColourId, 0xffc89e0e, "combo box arrow" },
        { juce::TextButton::buttonColourId, 0xe6121212, "text button" },
        { juce::TextButton::textColourOffId, 0xffb2b2b2, "text button text off" },
        { juce::TextButton::textColourOnId, 0xffb2b2b2, "text button text on" },
        { juce::DrawableButton::backgroundColourId, 0x00000000, "drawable button background" },
        { juce::DrawableButton::backgroundOnColourId, 0x00000000, "drawable button background on" },
        { juce::PopupMenu::backgroundColourId, 0xff121212, "popup background" },
        { juce::PopupMenu::textColourId, 0xffb2b2b2, "popup text" },
        { juce::PopupMenu::headerTextColourId, 0xffb2b2b2, "popup header" },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff121212, "popup highlighted background" },
        { juce::PopupMenu::highlightedTextColourId, 0xffc89e0e, "popup highlighted text" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (lookAndFeel.findColour (c.colourId).getARGB(), c.argb) << c.what;

    // A default V4 scheme is the reference: ids the look leaves alone must resolve to exactly what
    // this scheme gives.
    const juce::LookAndFeel_V4 defaultScheme;
    const int untouched[] = { juce::TooltipWindow::backgroundColourId, juce::TooltipWindow::textColourId,
                              juce::TooltipWindow::outlineColourId, juce::ComboBox::backgroundColourId,
                              juce::ComboBox::outlineColourId, juce::TextEditor::backgroundColourId,
                              juce::ToggleButton::tickColourId, juce::Slider::thumbColourId };

    // The id is printed in hex on failure, so the failing colour id can be found.
    for (auto colourId : untouched)
        EXPECT_EQ (lookAndFeel.findColour (colourId), defaultScheme.findColour (colourId)) << "colour id 0x" << std::hex << colourId;
}

TEST (LookAndFeel, BuildsItsFontsFromTheEmbeddedTypefacesAndHandsThemOut)
{
    korvel::LookAndFeel lookAndFeel;

    struct Case
    {
        const char* what;
        juce::Font font;
        const char* data;
        int size;
        float kerning;
    };

    // Taken from a fresh externaliser look to check that it builds its caption font from the same
    // embedded data as the body font.
    const auto externaliserFont = korvel::ExternaliserLookAndFeel().textFont;

    const Case cases[] = {
        { "body", lookAndFeel.bodyFont, BinaryData::DINProLight_otf, BinaryData::DINProLight_otfSize, 0.017f },
        { "heading", lookAndFeel.headingFont, BinaryData::Fette_Engschrift_Regular_ttf, BinaryData::Fette_Engschrift_Regular_ttfSize, 0.04f },
        { "externaliser caption", externaliserFont, BinaryData::DINProLight_otf, BinaryData::DINProLight_otfSize, 0.017f },
    };

    for (const auto& c : cases)
    {
        // A typeface built from the same embedded bytes yields the name and style the font must
        // carry. A font taken from a system typeface of the same family would fail here.
        const auto embedded = juce::Typeface::createSystemTypefaceFor (c.data, (size_t) c.size);
        EXPECT_EQ (c.font.getTypefaceName(), embedded->getName()) << c.what;
        EXPECT_EQ (c.font.getTypefaceStyle(), embedded->getStyle()) << c.what;
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), c.kerning) << c.what;
        // Every font is handed out at 20 points, whatever its kerning.
        EXPECT_NEAR (c.font.getHeightInPoints(), 20.0f, 1.0e-3f) << c.what;
    }

    // Guards against both fonts falling back to one typeface when the embedded data fails to load.
    EXPECT_NE (lookAndFeel.bodyFont.getTypefaceName(), lookAndFeel.headingFont.getTypefaceName());

    juce::TextButton button;
    juce::ComboBox box;

    // The requested height is ignored: 10, 24 and 80 all give the unchanged heading font.
    for (auto height : { 10, 24, 80 })
        EXPECT_EQ (lookAndFeel.getTextButtonFont (button, height), lookAndFeel.headingFont) << "height " << height;

    EXPECT_EQ (lookAndFeel.getPopupMenuFont(), lookAndFeel.bodyFont);
    // The combo box font is the body typeface resized to 16 points, checked both by equality and
    // by its height.
    EXPECT_EQ (lookAndFeel.getComboBoxFont (box), lookAndFeel.bodyFontAt (16.0f));
    EXPECT_NEAR (lookAndFeel.getComboBoxFont (box).getHeightInPoints(), 16.0f, 1.0e-3f);
}

TEST (LookAndFeel, LabelsKeepAFontSetOnThemAndOtherwiseUseTheBodyFont)
{
    korvel::LookAndFeel lookAndFeel;
    // The reference default font of a plain label. Setting exactly this font counts as never
    // setting one, since the look can only compare a label's font with the default.
    const auto defaultFont = juce::Label().getFont();

    struct Case
    {
        const char* what;
        std::optional<juce::Font> fontToSet;
        bool keepsOwnFont;
    };

    const Case cases[] = {
        { "never set", std::nullopt, false },
        { "set to the default", defaultFont, false },
        { "bold", defaultFont.boldened(), true },
        { "taller", defaultFont.withHeight (16.0f), true },
        { "heading", lookAndFeel.headingFont, true },
    };

    for (const auto& c : cases)
    {
        juce::Label label;

        if (c.fontToSet.has_value())
            label.setFont (*c.fontToSet);

        // A label keeps its own font only when that font differs from the default; otherwise the
        // look substitutes its body font.
        EXPECT_EQ (lookAndFeel.getLabelFont (label), c.keepsOwnFont ? label.getFont() : lookAndFeel.bodyFont) << c.what;
        // Every label gets an empty border, so its text may use the label's whole bounds.
        EXPECT_EQ (lookAndFeel.getLabelBorderSize (label), juce::BorderSize<int>()) << c.what;
    }
}

//==============================================================================
TEST (LookAndFeel, ASwitchDrawsA30By30KnobLeftWhenOffAndRightWhenOn)
{
    korvel::LookAndFeel lookAndFeel;
    juce::ToggleButton button;
    const ScopedLookAndFeel scope (button, lookAndFeel);
    // An 80 by 44 switch with an inset of 7 gives a 30 by 30 knob at x = 7 when off and at x = 80
    // - 7 - 30 = 43 when on, both at y = 7.
    button.setBounds (0, 0, 80, 44);

    struct Case
    {
        bool on;
        juce::Rectangle<int> knob;
        juce::uint32 colour;
    };

    // The knob takes the light text grey when off and the gold when on; the position alone tells
    // the two states apart.
    const Case cases[] = { { false, { 7, 7, 30, 30 }, 0xffb2b2b2 }, { true, { 43, 7, 30, 30 }, 0xffc89e0e } };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = renderComponent (button);
        // Only exact colour matches count, so the anti-aliased pixels at the rounded corners fall
        // outside the match.
        const auto isKnob = [&c] (juce::Colour p)
        { return p.getARGB() == c.colour; };

        // The knob's flat sides lie exactly on its rectangle; its corners are rounded by 3.
        EXPECT_EQ (boundsOfPixels (image, isKnob), c.knob) << (c.on ? "on" : "off");
        // At least 900 - 24 = 876 pixels must be knob colour, allowing each of the four rounded
        // corners to lose up to six pixels.
        EXPECT_GE (countPixels (image, c.knob, isKnob), 30 * 30 - 4 * 6) << (c.on ? "on" : "off");

        const auto centre = c.knob.getCentre();

        // getRight and getBottom are already one past the rectangle, so these four points lie just
        // outside each flat side along the knob's centre lines.
        for (const auto& outside : { juce::Point<int> (c.knob.getX() - 1, centre.y), juce::Point<int> (c.knob.getRight(), centre.y),
                                     juce::Point<int> (centre.x, c.knob.getY() - 1), juce::Point<int> (centre.x, c.knob.getBottom()) })
            EXPECT_FALSE (isKnob (image.getPixelAt (outside.x, outside.y))) << (c.on ? "on " : "off ") << outside.toString();
    }
}

TEST (LookAndFeel, ACaptionedToggleDrawsNoKnobAndTurnsItsCaptionGoldWhenOn)
{
    korvel::LookAndFeel lookAndFeel;
    // A toggle with a caption is drawn as text, with no switch knob.
    juce::ToggleButton button ("CALDE");
    const ScopedLookAndFeel scope (button, lookAndFeel);
    button.setBounds (0, 0, 200, 44);

    struct Case
    {
        bool on;
        juce::uint32 caption;
        juce::uint32 other;
    };

    // Each case also names the colour the caption must not take, so a caption stuck in one colour
    // fails in one of the two states.
    const Case cases[] = { { false, 0xff535352, 0xffc89e0e }, { true, 0xffc89e0e, 0xff535352 } };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = renderComponent (button);
        // The inset of 7 leaves (7, 7, 186, 30) as the area where the caption may be drawn.
        const auto inner = button.getLocalBounds().reduced (7);

        const auto captionPixels = countPixels (image, inner, [&c] (juce::Colour p)
                                                { return isNear (p, c.caption, 3); });
        EXPECT_GT (captionPixels, 20) << (c.on ? "on" : "off");
        EXPECT_EQ (countPixels (image, inner, [&c] (juce::Colour p)
                                { return isNear (p, c.other, 3); }),
                   0)
            << (c.on ? "on" : "off");

        // No knob on either side, and the caption sits in the middle.
        const auto isKnobColour = [] (juce::Colour p)
        { return p.getARGB() == 0xffb2b2b2 || p.getARGB() == 0xffc89e0e; };
        // Both places where a switch would put its knob, x = 7 and x = 200 - 7 - 30 = 163, must
        // hold neither knob colour.
        EXPECT_EQ (countPixels (image, { 7, 7, 30, 30 }, isKnobColour), 0) << (c.on ? "on" : "off");
        EXPECT_EQ (countPixels (image, { 163, 7, 30, 30 }, isKnobColour), 0) << (c.on ? "on" : "off");

        // A looser tolerance of 40 also takes the anti-aliased glyph edges. The bounds come from a
        // clipped image whose origin is 0, so they are shifted back by the inner area's origin.
        const auto text = boundsOfPixels (image.getClippedImage (inner), [&c] (juce::Colour p)
                                          { return isNear (p, c.caption, 40); })
                              .translated (inner.getX(), inner.getY());
        // The text centre is expected at the middle of the 200 by 44 button, x = 100 and y = 22,
        // within 3 pixels.
        EXPECT_NEAR (text.toFloat().getCentreX(), 100.0f, 3.0f) << (c.on ? "on " : "off ") << text.toString();
        EXPECT_NEAR (text.toFloat().getCentreY(), 22.0f, 3.0f) << (c.on ? "on " : "off ") << text.toString();
    }
}

//==============================================================================
TEST (LookAndFeel, AComboBoxPlacesItsTextAndChevronAndLosesTheChevronWhenDisabled)
{
    korvel::LookAndFeel lookAndFeel;
    korvel::ComboBox box;
    const ScopedLookAndFeel scope (box, lookAndFeel);

    // The box's first child is the label that shows its text. The test stops if it is not a label,
    // since every later check uses it.
    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);

    box.setBounds (0, 0, 144, 44);
    // In a 144 by 44 box the text gets 117 pixels after a 5-pixel inset on each side, which leaves
    // 144 - 10 - 117 = 17 pixels on the right for the chevron.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (5, 5, 117, 34));
    // The label takes the 16-point body font, the same font getComboBoxFont hands out.
    EXPECT_EQ (label->getFont(), lookAndFeel.bodyFontAt (16.0f));

    const auto enabled = renderComponent (box);
    // The chevron is found as the bounds of the pixels that isGoldish accepts. It must be about 13
    // by 9 and centred at (125, 22).
    const auto chevron = boundsOfPixels (enabled, isGoldish);
    ASSERT_FALSE (chevron.isEmpty());
    EXPECT_NEAR (chevron.toFloat().getCentreX(), 125.0f, 1.0f) << chevron.toString();
    EXPECT_NEAR (chevron.toFloat().getCentreY(), 22.0f, 1.0f) << chevron.toString();
    EXPECT_NEAR (chevron.getWidth(), 13, 1) << chevron.toString();
    EXPECT_NEAR (chevron.getHeight(), 9, 1) << chevron.toString();

    // A narrow box: the chevron zone shrinks with the inner width (iw = 12: centre 4 + 6).
    box.setBounds (0, 0, 20, 44);
    const auto narrow = boundsOfPixels (renderComponent (box), isGoldish);
    EXPECT_NEAR (narrow.toFloat().getCentreX(), 10.0f, 1.0f) << narrow.toString();
    // At width 20 the text area has no room left, because the chevron zone takes the whole inner
    // width.
    EXPECT_EQ (label->getWidth(), 0);

    // The text takes the chevron's room whenever the box is laid out while disabled.
    box.setEnabled (false);
    // Bounds are set after disabling because the text area is only recomputed on layout; disabling
    // alone does not move the label.
    box.setBounds (0, 0, 144, 44);
    // Without the chevron the text widens to 134 = 144 - 2 * 5.
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (5, 5, 134, 34));
    // A disabled box draws no gold pixels anywhere.
    EXPECT_TRUE (boundsOfPixels (renderComponent (box), isGoldish).isEmpty());
}

TEST (LookAndFeel, AComboBoxWithNothingSelectedShowsItsPromptInFullGoldInTheTextArea)
{
    korvel::LookAndFeel lookAndFeel;
    korvel::ComboBox box;
    const ScopedLookAndFeel scope (box, lookAndFeel);
    box.setBounds (0, 0, 144, 44);
    // With no items and nothing selected, the box shows this prompt text.
    box.setTextWhenNothingSelected ("Choose");

    const auto image = renderComponent (box);
    // The same text area as an enabled 144-wide box has, (5, 5, 117, 34).
    const juce::Rectangle<int> textArea (5, 5, 117, 34);

    const auto prompt = boundsOfPixels (image, [] (juce::Colour p)
                                        { return isGoldish (p); });
    EXPECT_GT (countPixels (image, textArea, isGoldish), 20);

    // Takes the highest red-minus-blue of any pixel in the text area; only a prompt drawn at full
    // alpha over the dark background gets above 120.
    int strongest = 0;

    for (int y = textArea.getY(); y < textArea.getBottom(); ++y)
        for (int x = textArea.getX(); x < textArea.getRight(); ++x)
            strongest = std::max (strongest, chroma (image.getPixelAt (x, y)));

    // Half the alpha (the framework's dimmed prompt) could not get this far from the grey.
    EXPECT_GT (strongest, 120);

    // Left-justified by default, starting at the text area.
    EXPECT_LE (prompt.getX(), textArea.getX() + 3);
}

TEST (LookAndFeel, ComboBoxPopupsOpenInsideTheBoxsParent)
{
    korvel::LookAndFeel lookAndFeel;
    juce::Component panel;
    korvel::ComboBox box;
    panel.addAndMakeVisible (box);
    // The box is added to the panel first, because the popup options take the box's parent at the
    // time they are asked for.
    box.setBounds (10, 10, 144, 44);

    auto* label = dynamic_cast<juce::Label*> (box.getChildComponent (0));
    ASSERT_NE (label, nullptr);

    const auto options = lookAndFeel.getOptionsForComboBoxPopupMenu (box, *label);
    // The menu opens inside the box's parent, not on the desktop, and is aimed at the box itself.
    EXPECT_EQ (options.getParentComponent(), &panel);
    EXPECT_EQ (options.getTargetComponent(), &box);
}

TEST (LookAndFeel, TheBackgroundTakesTheButtonColourOfTheComponentButNotOfItsParents)
{
    korvel::LookAndFeel lookAndFeel;

    struct Case
    {
        const char* what;
        bool onComponent, onParent;
        juce::uint32 expectedCentre;
    };

    // An expected centre of 0 means the centre pixel is checked to be dark, not compared with one
    // colour.
    const Case cases[] = {
        { "none set", false, false, 0 },
        { "set on the component", true, false, 0xffc89e0e },
        { "set on the parent only", false, true, 0 },
    };

    for (const auto& c : cases)
    {
        // A fresh parent and control for each case, so a colour set in one case never reaches the
        // next.
        juce::Component parent;
        Control control;
        // The look goes on the parent only; the control inherits it, so the paint call in Control
        // still finds the plug-in's look.
        const ScopedLookAndFeel scope (parent, lookAndFeel);
        parent.addAndMakeVisible (control);
        control.setBounds (0, 0, 100, 40);

        if (c.onComponent)
            control.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc89e0e));

        if (c.onParent)
            parent.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc89e0e));

        // The centre of the 100 by 40 control, away from the outline drawn near the edges.
        const auto centre = renderComponent (control).getPixelAt (50, 20);

        if (c.expectedCentre != 0)
            EXPECT_EQ (centre.getARGB(), c.expectedCentre) << c.what;
        else
            EXPECT_TRUE (isDark (centre)) << c.what << ": " << describe (centre);
    }
}

//==============================================================================
TEST (LookAndFeel, TooltipsOpenAwayFromTheNearerEdgesAndFitTheArea)
{
    korvel::LookAndFeel lookAndFeel;
    const juce::String tip ("Adds a tonal curve to the corrected response");

    // The test expects a tooltip whose size is the text layout plus 14 across and 6 down; the
    // casts truncate toward zero.
    const auto layout = lookAndFeel.layoutTooltipText (tip, juce::Colours::black);
    const auto w = (int) (layout.getWidth() + 14.0f);
    const auto h = (int) (layout.getHeight() + 6.0f);
    // Both checks guard the cases below: the "pushed back inside" case needs a tip wider than 100.
    ASSERT_GT (w, 100);
    ASSERT_GT (h, 6);

    struct Case
    {
        const char* what;
        juce::Point<int> pointer;
        juce::Rectangle<int> area;
        juce::Rectangle<int> expected;
    };

    const juce::Rectangle<int> screen (0, 0, 1000, 800);

    // The pointer's quadrant of the area picks the side: in the left half the tip starts 24 right
    // of the pointer, in the right half it ends 12 left of it; in the upper half it starts 6
    // below, in the lower half it ends 6 above. The exact centre (500, 400) counts as upper left,
    // and (501, 401) as lower right. For "pushed back inside", the area is w + 100 wide and w >
    // 100, so x = w lies in the right half; w - 12 - w gives -12, which is clamped to 0, while y
    // becomes 5 + 6 = 11.
    const Case cases[] = {
        { "upper left", { 100, 100 }, screen, { 124, 106, w, h } },
        { "upper right", { 700, 100 }, screen, { 700 - 12 - w, 106, w, h } },
        { "lower left", { 100, 600 }, screen, { 124, 600 - 6 - h, w, h } },
        { "lower right", { 700, 600 }, screen, { 700 - 12 - w, 600 - 6 - h, w, h } },
        { "exactly at the centre", { 500, 400 }, screen, { 524, 406, w, h } },
        { "one right of and below the centre", { 501, 401 }, screen, { 501 - 12 - w, 401 - 6 - h, w, h } },
        { "pushed back inside", { w, 5 }, { 0, 0, w + 100, 800 }, { 0, 11, w, h } },
        { "near the left edge", { 2, 5 }, { 0, 0, 1000, 800 }, { 26, 11, w, h } },
        { "area smaller than the tip", { 20, 5 }, { 10, 0, 40, 12 }, { 10, 0, 40, 12 } },
    };

    // When the area is smaller than the tip, the tip takes the whole area, as the last case shows.
    for (const auto& c : cases)
        EXPECT_EQ (lookAndFeel.getTooltipBounds (tip, c.pointer, c.area), c.expected) << c.what;
}

TEST (LookAndFeel, TooltipTextIsCentredBodyTextWrappedAt400Pixels)
{
    korvel::LookAndFeel lookAndFeel;

    const auto shortLayout = lookAndFeel.layoutTooltipText ("Bypass", juce::Colours::white);
    EXPECT_EQ (shortLayout.getNumLines(), 1);

    // Six copies of the sentence are far wider than 400 pixels, which forces the layout to wrap
    // onto several lines.
    const auto longText = juce::String::repeatedString ("Bypass the plug-in when you export your mix. ", 6);
    const auto longLayout = lookAndFeel.layoutTooltipText (longText, juce::Colours::white);
    EXPECT_GT (longLayout.getNumLines(), 2);
    EXPECT_LE (longLayout.getWidth(), 400.0f);

    // Balanced: the last line is not a short leftover.
    const auto& lastLine = longLayout.getLine (longLayout.getNumLines() - 1);
    // The last line must be longer than half the layout's width, so the lines are balanced and no
    // short word is left over at the end.
    EXPECT_GT (lastLine.getLineBoundsX().getLength(), 0.5f * longLayout.getWidth());

    // The first run of the only line carries both the font and the colour the layout was asked
    // for.
    const auto& run = *shortLayout.getLine (0).runs.getFirst();
    EXPECT_EQ (run.font, lookAndFeel.bodyFontAt (16.0f));
    EXPECT_EQ (run.colour, juce::Colours::white);
}

TEST (LookAndFeel, DrawsTooltipsAsAnOutlinedRectangleInTheTooltipColours)
{
    korvel::LookAndFeel lookAndFeel;

    // Each call draws a fresh 160 by 30 tooltip reading "Help", so the look's colours at the time
    // of the call decide the result.
    auto draw = [&lookAndFeel]
    {
        juce::Image image (juce::Image::ARGB, 160, 30, true);
        juce::Graphics g (image);
        lookAndFeel.drawTooltip (g, "Help", 160, 30);
        return image;
    };

    // Both colours come from the look, which leaves the tooltip ids at the default scheme's
    // values.
    const auto background = lookAndFeel.findColour (juce::TooltipWindow::backgroundColourId);
    const auto text = lookAndFeel.findColour (juce::TooltipWindow::textColourId);

    // The default scheme's outline is transparent: the square background shows to the corners.
    const auto plain = draw();

    // Every corner and an edge point show the background, so nothing rounds the corners off.
    for (const auto& p : { juce::Point<int> (0, 0), juce::Point<int> (159, 29), juce::Point<int> (80, 0), juce::Point<int> (4, 15) })
        EXPECT_TRUE (isNear (plain.getPixelAt (p.x, p.y), background.getARGB())) << p.toString() << " " << describe (plain.getPixelAt (p.x, p.y));

    // The text is found with a tolerance of 40 and must be centred in the 160 by 30 tooltip within
    // 3 pixels.
    const auto textPixels = boundsOfPixels (plain, [&] (juce::Colour p)
                                            { return isNear (p, text.getARGB(), 40); });
    ASSERT_FALSE (textPixels.isEmpty());
    EXPECT_NEAR (textPixels.toFloat().getCentreX(), 80.0f, 3.0f);
    EXPECT_NEAR (textPixels.toFloat().getCentreY(), 15.0f, 3.0f);

    // A one-pixel line inside the rectangle (0.5, 0.5, w - 1, h - 1): it covers the outer
    // two pixel rows and columns by half each, in the outline colour.
    lookAndFeel.setColour (juce::TooltipWindow::outlineColourId, juce::Colour (0xffff0000));
    const auto outlined = draw();
    // A pixel half covered by the opaque red line blends to halfway between the background and
    // red.
    const auto halfway = background.interpolatedWith (juce::Colours::red, 0.5f).getARGB();

    for (const auto& p : { juce::Point<int> (80, 0), juce::Point<int> (80, 1), juce::Point<int> (0, 15), juce::Point<int> (1, 15),
                           juce::Point<int> (159, 15), juce::Point<int> (158, 15), juce::Point<int> (80, 29), juce::Point<int> (80, 28) })
        EXPECT_TRUE (isNear (outlined.getPixelAt (p.x, p.y), halfway, 3)) << p.toString() << " " << describe (outlined.getPixelAt (p.x, p.y));

    // The third row and column in from each edge are clear of the line and show the plain
    // background again.
    for (const auto& p : { juce::Point<int> (80, 2), juce::Point<int> (2, 15), juce::Point<int> (157, 15), juce::Point<int> (80, 27) })
        EXPECT_TRUE (isNear (outlined.getPixelAt (p.x, p.y), background.getARGB())) << p.toString() << " " << describe (outlined.getPixelAt (p.x, p.y));
}

//==============================================================================
class LookAndFeelOnScreen : public OnScreen<>
{
};

TEST_F (LookAndFeelOnScreen, AFocusedControlHasA2PixelOutlineInset5AndAnUnfocusedOneA05PixelOutlineInset425)
{
    // The stage places the control at (10, 10), 100 by 40; only a component on the stage can take
    // real keyboard focus.
    auto& control = stage->add (std::make_unique<Control>(), { 10, 10, 100, 40 });
    // Without this flag, Stage::focus could not give the control focus.
    control.setWantsKeyboardFocus (true);

    // Probes across the top edge at x = 50 and the left edge at y = 20.
    auto probe = [] (const juce::Image& image, int depth)
    {
        return std::make_pair (image.getPixelAt (50, depth), image.getPixelAt (depth, 20));
    };

    const auto plain = renderComponent (control);

    for (int depth : { 3, 4, 5, 6 })
    {
        const auto [top, left] = probe (plain, depth);
        // Unfocused, rows 5 and 6 are dark fill, while rows 3 and 4 are not; the thin outline is
        // never the full text grey.
        const auto expectDark = depth >= 5;
        EXPECT_EQ (isDark (top), expectDark) << "unfocused, depth " << depth << ": " << describe (top);
        EXPECT_EQ (isDark (left), expectDark) << "unfocused, depth " << depth << ": " << describe (left);
        EXPECT_NE (top.getARGB(), 0xffb2b2b2) << "unfocused, depth " << depth;
    }

    // The 0.5 line covers half of the fourth row.
    EXPECT_GT (plain.getPixelAt (50, 4).getRed(), 0x40);

    ASSERT_TRUE (Stage::focus (control));
    const auto focused = renderComponent (control);

    // Focused, a 2-pixel line centred on 5 covers exactly 4.0 to 6.0, so rows 4 and 5 take the
    // full outline colour.
    for (int depth : { 4, 5 })
    {
        const auto [top, left] = probe (focused, depth);
        EXPECT_EQ (top.getARGB(), 0xffb2b2b2) << "focused, depth " << depth << ": " << describe (top);
        EXPECT_EQ (left.getARGB(), 0xffb2b2b2) << "focused, depth " << depth << ": " << describe (left);
    }

    EXPECT_TRUE (isDark (focused.getPixelAt (50, 6))) << describe (focused.getPixelAt (50, 6));
    // Row 3 lies outside the focused line and is neither dark fill nor outline colour.
    EXPECT_FALSE (isDark (focused.getPixelAt (50, 3)));
    EXPECT_NE (focused.getPixelAt (50, 3).getARGB(), 0xffb2b2b2);

    // Focus on a child counts as focus of the control.
    Stage::unfocus();
    // Made with new and deleted by hand at the end, because adding a child to a component does not
    // make the parent own it.
    auto* child = new juce::Component();
    control.addAndMakeVisible (child);
    child->setBounds (30, 10, 20, 20);
    ASSERT_TRUE (Stage::focus (*child));
    // With focus on the child, row 5 of the control still shows the focused outline.
    EXPECT_EQ (renderComponent (control).getPixelAt (50, 5).getARGB(), 0xffb2b2b2);

    // Focus is dropped before the child is deleted, so it never rests on a deleted component.
    Stage::unfocus();
    delete child;
}

TEST_F (LookAndFeelOnScreen, OnlyAnEnabledHoveredControlShowsTheTintAndTheInnerShadow)
{
    auto& control = stage->add (std::make_unique<Control>(), { 10, 10, 100, 40 });
    auto& away = stage->add (std::make_unique<juce::Component>(), { 10, 200, 100, 40 });

    struct Case
    {
        bool enabled, hovered, tinted;
    };

    const Case cases[] = {
        { true, false, false },
        { true, true, true },
        { false, true, false },
        { false, false, false },
    };

    // The reference is drawn enabled and not hovered; every case that should show no tint must
    // match it pixel for pixel.
    const auto reference = renderComponent (control);

    for (const auto& c : cases)
    {
        control.setEnabled (c.enabled);
        // Moving the pointer onto a different component is how a case makes sure the control is
        // not hovered.
        stage->movePointerTo (c.hovered ? &control : &away, { 50, 20 });
        // Stops the case if the stage could not put the pointer where it was asked, since the
        // drawing checks would then mean nothing.
        ASSERT_EQ (control.isMouseOverOrDragging (true), c.hovered);

        const auto image = renderComponent (control);
        const auto what = juce::String (c.enabled ? "enabled" : "disabled") + (c.hovered ? ", hovered" : ", not hovered");

        const auto centre = image.getPixelAt (50, 20);
        // Row 6 lies just inside the outline, where the inner shadow is strongest.
        const auto nearOutline = image.getPixelAt (50, 6);

        if (c.tinted)
        {
            EXPECT_GT (chroma (centre), 10) << what << ": " << describe (centre);

            // The shadow greys the tint along the outline.
            EXPECT_LT (chroma (nearOutline), chroma (centre) - 4) << what << ": " << describe (nearOutline);
            EXPECT_LT (nearOutline.getBrightness(), centre.getBrightness()) << what;
        }
        else
        {
            EXPECT_TRUE (imagesEqual (image, reference)) << what;
        }
    }

    // Hovering a child of the control counts as hovering the control.
    control.setEnabled (true);
    // Made with new, and deleted by hand after the pointer has moved away.
    auto& child = *new juce::Component();
    control.addAndMakeVisible (child);
    child.setBounds (40, 10, 20, 20);
    // The point (5, 5) in the child is (45, 15) in the control, which is inside the control's tint
    // area.
    stage->movePointerTo (&child, { 5, 5 });
    EXPECT_GT (chroma (renderComponent (control).getPixelAt (50, 20)), 10);

    // The pointer leaves before the child is deleted, so no hover refers to a deleted component.
    stage->movePointerTo (nullptr);
    delete &child;
}

//==============================================================================
TEST (ExternaliserLookAndFeel, RoundedTriangleCutsEachCornerBackAlongBothEdges)
{
    const korvel::ExternaliserLookAndFeel lookAndFeel;

    struct Case
    {
        juce::Rectangle<float> area;
        float corner;
    };

    // Areas with fractional and unequal sides, and a tall narrow one, so that symmetry and the
    // corner cut are tested on more than one shape.
    const Case cases[] = { { { 1, 1, 198, 173 }, 3.0f }, { { 2.25f, 2.25f, 195.5f, 170.5f }, 2.0f }, { { 0, 0, 40, 90 }, 5.0f } };

    for (const auto& c : cases)
    {
        const auto triangle = lookAndFeel.createRoundedTriangle (c.area, c.corner);
        const auto bounds = triangle.getBounds();
        const auto what = c.area.toString() + " corner " + juce::String (c.corner);

        // Flat along the top edge, mirror-symmetric; the rounded apex stops short of the
        // bottom by c * sin 60 / 2, the peak of its quadratic curve.
        EXPECT_NEAR (bounds.getY(), c.area.getY(), 1.0e-4f) << what;
        EXPECT_NEAR (bounds.getX() - c.area.getX(), c.area.getRight() - bounds.getRight(), 1.0e-3f) << what;

        // 0.4330127 is sin 60 / 2. With a corner of 3, the rounded apex stops 1.299 above the
        // area's bottom; the test probes 0.05 on each side of that point.
        const auto roundedApex = c.area.getBottom() - 0.4330127f * c.corner;
        EXPECT_TRUE (triangle.contains (c.area.getCentreX(), roundedApex - 0.05f, 0.001f)) << what;
        EXPECT_FALSE (triangle.contains (c.area.getCentreX(), roundedApex + 0.05f, 0.001f)) << what;

        const auto top = c.area.getY() + 0.1f;
        EXPECT_TRUE (triangle.contains (c.area.getCentreX(), top, 0.01f)) << what;
        EXPECT_TRUE (triangle.contains (c.area.getX() + c.corner + 0.5f, top + 0.05f, 0.01f)) << what;
        // Points 0.1 inside the top corners fall outside the path, because each corner is cut back
        // along both edges.
        EXPECT_FALSE (triangle.contains (c.area.getX() + 0.1f, top, 0.01f)) << what;
        EXPECT_FALSE (triangle.contains (c.area.getRight() - 0.1f, top, 0.01f)) << what;
        EXPECT_FALSE (triangle.contains (c.area.getCentreX(), c.area.getBottom() - 0.1f, 0.01f)) << what;
        // Halfway down the centre line is always inside the triangle.
        EXPECT_TRUE (triangle.contains (c.area.getCentreX(), c.area.getY() + c.area.getHeight() * 0.5f, 0.01f)) << what;
    }
}

TEST (ExternaliserLookAndFeel, FillsTheInnerTriangleDarkTintedWhenHoveredAndGoldWhenOn)
{
    korvel::ExternaliserButton button;
    button.setBounds (0, 0, 200, 175);
    // The button installs its own look; the reference cast throws if that look is of another type.
    auto& lookAndFeel = dynamic_cast<korvel::ExternaliserLookAndFeel&> (button.getLookAndFeel());

    // Off the fill is this dark; when hovered, the gold at alpha 0x33 is laid over it, and on it
    // is full gold whether hovered or not.
    const auto dark = juce::Colour (0xe6121212);

    struct Case
    {
        bool on, highlighted;
        juce::Colour fill;
        const char* what;
    };

    const Case cases[] = {
        { false, false, dark, "off" },
        { false, true, dark.overlaidWith (juce::Colour (0x33c89e0e)), "off, hovered" },
        { true, false, juce::Colour (0xffc89e0e), "on" },
        { true, true, juce::Colour (0xffc89e0e), "on, hovered" },
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = drawToggle (lookAndFeel, button, c.highlighted);

        // Two points inside the inner triangle, one low in the middle and one near the upper left,
        // must both take the fill.
        EXPECT_TRUE (isNear (image.getPixelAt (100, 120), c.fill.getARGB(), 3)) << c.what << ": " << describe (image.getPixelAt (100, 120));
        EXPECT_TRUE (isNear (image.getPixelAt (40, 20), c.fill.getARGB(), 3)) << c.what << ": " << describe (image.getPixelAt (40, 20));

        // Unfocused: the outer outline (2.0 along y = 1) over rows 0 and 1, the inner
        // outline (0.5 along y = 2.25) within row 2, the fill from row 3 on.
        for (int row : { 0, 1 })
        {
            const auto p = image.getPixelAt (100, row);
            // Rows 0 and 1 carry the outer outline at alpha about 0x82 and red about 0x57, the
            // same in all four cases.
            EXPECT_NEAR (p.getAlpha(), 0x82, 3) << c.what << " row " << row;
            EXPECT_NEAR (p.getRed(), 0x57, 3) << c.what << " row " << row;
        }

        EXPECT_TRUE (isNear (image.getPixelAt (100, 3), c.fill.getARGB(), 3)) << c.what << ": " << describe (image.getPixelAt (100, 3));
        EXPECT_FALSE (isNear (image.getPixelAt (100, 2), c.fill.getARGB(), 3)) << c.what;
        // Unfocused, row 2 holds the thin inner line, which is neither the fill nor the focused
        // outline colour.
        EXPECT_FALSE (isNear (image.getPixelAt (100, 2), 0xffc6c6c6, 3)) << c.what;

        // Outside the triangle nothing is drawn.
        EXPECT_EQ (image.getPixelAt (5, 150).getAlpha(), 0) << c.what;
        EXPECT_EQ (image.getPixelAt (195, 150).getAlpha(), 0) << c.what;
    }
}

TEST (ExternaliserLookAndFeel, CentresItsCaptionInTheUpperThreeQuarters)
{
    korvel::ExternaliserButton button;
    button.setBounds (0, 0, 200, 175);
    auto& lookAndFeel = dynamic_cast<korvel::ExternaliserLookAndFeel&> (button.getLookAndFeel());

    struct Case
    {
        bool on;
        const char* what;
    };

    for (const auto& c : { Case { false, "Off" }, Case { true, "On" } })
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        const auto image = drawToggle (lookAndFeel, button, false);

        // Light grey text on the dark fill, or dark text on the gold fill.
        const auto isText = [on = c.on] (juce::Colour p)
        { return on ? p.getRed() < 0x70 : p.getRed() > 0x70; };

        // The search is restricted to (60, 35, 80, 60) so that the outlines and the fill edges are
        // not taken for text.
        const juce::Rectangle<int> searchArea (60, 35, 80, 60);

        const auto text = boundsOfPixels (image.getClippedImage (searchArea), isText).translated (searchArea.getX(), searchArea.getY());
        ASSERT_FALSE (text.isEmpty()) << c.what;
        EXPECT_NEAR (text.toFloat().getCentreX(), 100.0f, 3.0f) << c.what << " " << text.toString();
        // The upper three quarters of 175 are 131.25 high, so the caption's centre is expected at
        // 65.625, within 3 pixels.
        EXPECT_NEAR (text.toFloat().getCentreY(), 175.0f * 0.75f / 2.0f, 3.0f) << c.what << " " << text.toString();
        EXPECT_GT (text.getWidth(), c.on ? 15 : 20) << c.what;
    }
}

TEST_F (LookAndFeelOnScreen, TheExternaliserInsetsItsInnerTriangleFurtherAndOutlinesItThickerWhenFocused)
{
    auto& button = stage->add (std::make_unique<korvel::ExternaliserButton>(), { 10, 10, 200, 175 });
    auto& externaliserLook = dynamic_cast<korvel::ExternaliserLookAndFeel&> (button.getLookAndFeel());

    // Real focus is needed, because the look checks the button's keyboard focus and not any flag
    // passed in.
    ASSERT_TRUE (Stage::focus (button));
    const auto image = drawToggle (externaliserLook, button, false);

    // Inner rectangle (3, 3, 194, 169) with a 2.0 outline: rows 2 and 3 are the outline.
    EXPECT_EQ (image.getPixelAt (100, 2).getARGB(), 0xffc6c6c6) << describe (image.getPixelAt (100, 2));
    EXPECT_EQ (image.getPixelAt (100, 3).getARGB(), 0xffc6c6c6) << describe (image.getPixelAt (100, 3));
    // Row 4 is the first row of dark fill inside the focused outline.
    EXPECT_TRUE (isNear (image.getPixelAt (100, 4), 0xe6121212, 3)) << describe (image.getPixelAt (100, 4));
    // The outer outline in row 1 is unchanged by focus.
    EXPECT_NEAR (image.getPixelAt (100, 1).getAlpha(), 0x82, 3);
}

TEST_F (LookAndFeelOnScreen, TheSettingsButtonShowsGearOrCrossAndBrightensWhenHoveredOrFocused)
{
    auto& button = stage->add (std::make_unique<juce::ToggleButton>(), { 10, 10, 38, 38 });
    korvel::PropertiesButtonLookAndFeel settingsLook;
    const ScopedLookAndFeel scope (button, settingsLook);

    // Renders one embedded SVG centred in a 38 by 38 image, the button's size, so that it can be
    // compared pixel for pixel with what the look draws.
    auto face = [] (const char* data, int size)
    {
        const auto drawable = juce::Drawable::createFromSVG (*juce::parseXML (juce::String::fromUTF8 (data, size)));
        juce::Image image (juce::Image::ARGB, 38, 38, true);
        juce::Graphics g (image);
        drawable->drawWithin (g, { 0, 0, 38, 38 }, juce::RectanglePlacement::centred, 1.0f);
        return image;
    };

    const auto gear = face (BinaryData::Open_Button_svg, BinaryData::Open_Button_svgSize);
    const auto brightGear = face (BinaryData::Open_Button_Over_svg, BinaryData::Open_Button_Over_svgSize);
    const auto cross = face (BinaryData::Close_Button_svg, BinaryData::Close_Button_svgSize);
    const auto brightCross = face (BinaryData::Close_Button_Over_svg, BinaryData::Close_Button_Over_svgSize);

    const juce::Image* faces[] = { &gear, &brightGear, &cross, &brightCross };

    // All four faces must differ pairwise, or a case could pass while showing the wrong face.
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            ASSERT_FALSE (imagesEqual (*faces[i], *faces[j])) << "faces " << i << " and " << j << " look the same";

    struct Case
    {
        bool open, highlighted, focused;
        const juce::Image& expected;
        const char* what;
    };

    // Hover or focus, either alone or both together, picks the bright face; the toggle state picks
    // gear (closed) or cross (open).
    const Case cases[] = {
        { false, false, false, gear, "closed" },
        { false, true, false, brightGear, "closed, hovered" },
        { false, false, true, brightGear, "closed, focused" },
        { false, true, true, brightGear, "closed, hovered and focused" },
        { true, false, false, cross, "open" },
        { true, true, false, brightCross, "open, hovered" },
        { true, false, true, brightCross, "open, focused" },
        { true, true, true, brightCross, "open, hovered and focused" },
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.open, juce::dontSendNotification);

        if (c.focused)
            ASSERT_TRUE (Stage::focus (button)) << c.what;
        else
            Stage::unfocus();

        // Confirms the focus state really took hold before the drawing is compared.
        ASSERT_EQ (button.hasKeyboardFocus (false), c.focused) << c.what;
        EXPECT_TRUE (imagesEqual (drawToggle (settingsLook, button, c.highlighted), c.expected)) << c.what;
    }

    // Focus on a child of the button does not count.
    Stage::unfocus();
    auto* child = new juce::Component();
    button.addAndMakeVisible (child);
    child->setBounds (0, 0, 5, 5);
    ASSERT_TRUE (Stage::focus (*child));
    button.setToggleState (false, juce::dontSendNotification);
    // With focus on a child, the closed button still shows the plain gear, because only the
    // button's own focus brightens it.
    EXPECT_TRUE (imagesEqual (drawToggle (settingsLook, button, false), gear));
    Stage::unfocus();
    // Deleted by hand after focus is dropped, as the button does not own the child.
    delete child;
}
