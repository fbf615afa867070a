#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** Makes a label a fixed caption: its text and placement, and hidden from screen readers,
    which announce the control it names by that control's title instead. */
inline void setStaticText (juce::Label& label, const juce::String& text, juce::Justification justification)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (justification);
    label.setAccessible (false);
}

} // namespace korvel
