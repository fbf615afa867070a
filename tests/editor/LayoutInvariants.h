#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// What a user sees of a panel's layout, whatever its rectangles: every part lies inside the
// panel, no two parts cover each other, and every text fits its box without wrapping or being
// cut, in the typefaces the panel really draws with.
namespace pellar::test::gui
{

/** The widest line of a text in a font. */
inline float widestLine (const juce::String& text, const juce::Font& font)
{
    auto widest = 0.0f;

    for (const auto& line : juce::StringArray::fromLines (text))
        widest = std::max (widest, font.getStringWidthFloat (line));

    return widest;
}

/** Why a text does not fit a width and a height, or nothing when it does, as the framework
    draws it: a single line may be squashed across down to squashLimit of its width (below
    that it would wrap or be cut), while each line of a text of several lines must fit as it
    stands (a longer one wraps onto a line of its own). Down, the lines' em boxes (the point
    height, where the glyphs lie; the font's full height adds the leading) must fit. */
inline juce::String overflowOf (const juce::String& text, const juce::Font& font, float width, float height, float squashLimit)
{
    const auto lines = juce::StringArray::fromLines (text).size();
    const auto widest = widestLine (text, font);
    const auto needed = (float) lines * font.getHeightInPoints();
    const auto squashable = lines == 1 ? widest * squashLimit : widest;

    if (squashable > width)
        return "\"" + text + "\" is " + juce::String (widest, 1) + " wide in a box " + juce::String (width, 1) + " wide";

    if (needed > height + 0.01f)
        return "\"" + text + "\" needs " + juce::String (needed, 1) + " of height, the box has " + juce::String (height, 1);

    return {};
}

/** The squash limit of text the framework fits into a box without a limit of its own. */
inline float defaultSquashLimit() { return juce::Font::getDefaultMinimumHorizontalScaleFactor(); }

/** Where the component draws its texts, and whether they fit: a label's text within its
    border, a text button's caption within the framework's indents, a captioned toggle's
    caption within its inset, and every item of a combo box (or its placeholder) within the
    box's text area. Other components carry no text of their own. */
inline juce::String textOverflow (juce::Component& component)
{
    auto& lookAndFeel = component.getLookAndFeel();

    if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        const auto area = lookAndFeel.getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds()).toFloat();
        const auto squashLimit = label->getMinimumHorizontalScale() > 0.0f ? label->getMinimumHorizontalScale() : defaultSquashLimit();
        return overflowOf (label->getText(), lookAndFeel.getLabelFont (*label), area.getWidth(), area.getHeight(), squashLimit);
    }

    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
    {
        // The indents of the framework's button text, for a button connected on no side.
        const auto font = lookAndFeel.getTextButtonFont (*button, button->getHeight());
        const auto fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
        const auto cornerSize = std::min (button->getWidth(), button->getHeight()) / 2;
        const auto indent = std::min (fontHeight, 2 + cornerSize / 2);
        const auto yIndent = std::min (4, button->proportionOfHeight (0.3f));

        return overflowOf (button->getButtonText(), font, (float) (button->getWidth() - 2 * indent), (float) (button->getHeight() - 2 * yIndent), defaultSquashLimit());
    }

    if (auto* toggle = dynamic_cast<juce::ToggleButton*> (&component))
    {
        if (toggle->getButtonText().isEmpty())
            return {};

        // Drawn into a probe image to learn the font: the caption is the only text drawn, as it
        // stands (anything wider is cut at the edges).
        const auto inner = toggle->getLocalBounds().reduced (7).toFloat();
        juce::Image probe (juce::Image::ARGB, std::max (1, toggle->getWidth()), std::max (1, toggle->getHeight()), true);
        juce::Graphics g (probe);
        lookAndFeel.drawToggleButton (g, *toggle, false, false);
        return overflowOf (toggle->getButtonText(), g.getCurrentFont(), inner.getWidth(), inner.getHeight(), 1.0f);
    }

    if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
    {
        juce::Label textArea;
        lookAndFeel.positionComboBoxText (*box, textArea);
        const auto font = lookAndFeel.getComboBoxFont (*box);
        const auto area = textArea.getBounds().toFloat();

        juce::StringArray texts;

        for (int i = 0; i < box->getNumItems(); ++i)
            texts.add (box->getItemText (i));

        if (texts.isEmpty())
            texts.add (box->getTextWhenNothingSelected());

        for (const auto& text : texts)
        {
            const auto overflow = overflowOf (text, font, area.getWidth(), area.getHeight(), defaultSquashLimit());

            if (overflow.isNotEmpty())
                return overflow;
        }
    }

    return {};
}

/** A part as a reader of a failure knows it: a label by its text, anything else by its title. */
inline juce::String describePart (juce::Component& part)
{
    if (auto* label = dynamic_cast<juce::Label*> (&part))
        return "\"" + label->getText().replace ("\n", " ") + "\"";

    return part.getTitle().isNotEmpty() ? part.getTitle() : part.getName();
}

/** Each part lies inside the container's own bounds, no two parts overlap, and the texts of
    each fit their boxes. */
inline testing::AssertionResult isLaidOutCleanly (juce::Component& container, const std::vector<juce::Component*>& parts)
{
    const auto area = container.getLocalBounds();

    for (size_t i = 0; i < parts.size(); ++i)
    {
        auto* part = parts[i];
        const auto what = [part]
        { return describePart (*part); };

        if (part->getParentComponent() != &container)
            return testing::AssertionFailure() << what() << " is not on this panel";

        if (! area.contains (part->getBounds()))
            return testing::AssertionFailure() << what() << " at " << part->getBounds().toString() << " leaves the panel's "
                                               << area.toString();

        for (size_t j = i + 1; j < parts.size(); ++j)
            if (part->getBounds().intersects (parts[j]->getBounds()))
                return testing::AssertionFailure() << what() << " at " << part->getBounds().toString() << " overlaps "
                                                   << describePart (*parts[j]) << " at "
                                                   << parts[j]->getBounds().toString();

        const auto overflow = textOverflow (*part);

        if (overflow.isNotEmpty())
            return testing::AssertionFailure() << what() << ": " << overflow;
    }

    return testing::AssertionSuccess();
}

} // namespace pellar::test::gui
