#pragma once

#include "ComboBox.h"
#include "Label.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

/** The settings menu: covers the main panel (all but its header) while the settings button
    is on. Shows the version, runs the update check, opens the licence agreement, and edits
    the per-user settings: help tooltips, interface scale and usage analytics. Everything it
    shows is read from the settings store and every change is written straight back.

    It also owns the editor's tooltip window, which lives in the main panel while help
    tooltips are on.
*/
class PropertiesComponent : public juce::Component
{
public:
    PropertiesComponent();
    ~PropertiesComponent() override;

    /** Starts an update check whose outcome the update row shows: "UPDATE" opening the
        download page, "Plug-in is up to date", or "Could not check for updates". Either
        component may be deleted while the check runs.
    */
    static void startUpdateCheck (juce::TextButton& checkButton, juce::Label& updateLabel);

    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void updateTooltipWindow (bool tooltipsEnabled);
    void applyScale();

    juce::Label generalHeading, versionLabel, updateLabel, licenceLabel,
        tooltipsLabel, scaleLabel, analyticsLabel, behaviourHeading;
    korvel::Label versionValue;
    juce::TextButton checkButton, licenceButton;
    juce::ToggleButton tooltipsToggle;
    korvel::ComboBox scaleBox;
    juce::ToggleButton analyticsToggle;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesComponent)
};

} // namespace korvel
