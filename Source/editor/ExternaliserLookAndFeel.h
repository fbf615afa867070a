#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** The externalization switch's look: a large downward-pointing rounded triangle, dark when
    off, gold when on, with an "On"/"Off" caption in its upper part.
*/
class ExternaliserLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ExternaliserLookAndFeel();
    ~ExternaliserLookAndFeel() override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The triangle with its top edge along the area's top and its apex at the bottom centre,
        each corner cut back by cornerSize along both edges and rounded.
    */
    juce::Path createRoundedTriangle (juce::Rectangle<float> area, float cornerSize) const;

    const juce::Font textFont;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternaliserLookAndFeel)
};

} // namespace korvel
