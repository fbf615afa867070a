/*
 * Runs the settings menu that covers the main panel: a GENERAL part for version, update check and
 * licence, and a BEHAVIOUR part for tooltips, interface scale and analytics, each of which writes
 * straight to the shared Properties store. The update row works as a small state machine:
 * visibilityChanged() resets it to CHECK, a click starts checkForUpdates, and the outcome restyles
 * the button and label through SafePointers. The tooltip window and the scale both act on the
 * enclosing MainComponent, found by walking up the parents, so they take full effect only once the
 * menu sits inside it.
 */
#include "PropertiesComponent.h"

#include "LookAndFeel.h"
#include "MainComponent.h"
#include "StaticText.h"
#include "gui/Pictures.h"
#include "services/BrowserLauncher.h"
#include "services/Properties.h"
#include "services/UpdateChecks.h"
#include "services/VersionNumber.h"

namespace korvel
{

namespace
{
    // The maker's web site; the path is fixed by the pages it publishes.
    const juce::String licenceAgreementAddress { "https://korvel.audio/content/uploads/2024/06/korvel-end-user-license-agreement-english.pdf" };

    // Rows of the background picture that the header occupies: the menu leaves them to the
    // main panel.
    constexpr int menuTop = 57;

    // Each pointer is null once its component has been deleted, so an outcome that arrives after
    // the menu is gone changes nothing.
    void showUpdateCheckOutcome (const UpdateCheckOutcome& outcome,
                                 juce::Component::SafePointer<juce::TextButton> button,
                                 juce::Component::SafePointer<juce::Label> label)
    {
        switch (outcome.kind)
        {
            case UpdateCheckOutcome::Kind::newerVersion:
                if (button != nullptr)
                {
                    button->setColour (juce::TextButton::buttonColourId, juce::Colour (LookAndFeel::Palette::gold));
                    button->setColour (juce::TextButton::textColourOffId, juce::Colour (LookAndFeel::Palette::darkText));
                    button->setButtonText ("UPDATE");
                    // The address is captured by value, so the click still works after the outcome
                    // is gone; this replaces the check action, so from now on a click opens the
                    // download instead of checking again.
                    button->onClick = [downloadAddress = outcome.downloadAddress]
                    {
                        // An empty address makes the click do nothing.
                        if (downloadAddress.isNotEmpty())
                            launchInBrowser (juce::URL (downloadAddress));
                    };
                }

                if (label != nullptr)
                {
                    label->setColour (juce::Label::textColourId, juce::Colour (LookAndFeel::Palette::gold));
                    // A versionText of 2.1, for example, reads "Latest Version Available: V2.1".
                    label->setText ("Latest Version Available: V" + outcome.versionText, juce::dontSendNotification);
                }

                break;

            case UpdateCheckOutcome::Kind::upToDate:
                // Only the text colour changes; the CHECK action stays, so another click checks
                // again.
                if (button != nullptr)
                    button->setColour (juce::TextButton::textColourOffId, juce::Colour (LookAndFeel::Palette::darkGreyText));

                if (label != nullptr)
                    label->setText ("Plug-in is up to date", juce::dontSendNotification);

                break;

            case UpdateCheckOutcome::Kind::failed:
                // The button keeps its looks and its action, so a click simply tries again.
                if (label != nullptr)
                    label->setText ("Could not check for updates", juce::dontSendNotification);

                break;
        }
    }
} // namespace

PropertiesComponent::PropertiesComponent()
{
    // At construction the menu has no parent yet, so the panel's look and feel is out of reach;
    // the static factory gives the same typeface at the heading size.
    const auto headingFont = LookAndFeel::createHeadingFont (LookAndFeel::panelHeadingPointHeight);

    for (auto* heading : { &generalHeading, &behaviourHeading })
        heading->setFont (headingFont);

    setStaticText (generalHeading, "GENERAL", juce::Justification::centred);
    addAndMakeVisible (generalHeading);
    setStaticText (versionLabel, "Application Version", juce::Justification::centredLeft);
    addAndMakeVisible (versionLabel);
    setStaticText (updateLabel, "Check for updates", juce::Justification::centredLeft);
    addAndMakeVisible (updateLabel);
    setStaticText (licenceLabel, "End user license agreement", juce::Justification::centredLeft);
    addAndMakeVisible (licenceLabel);
    setStaticText (behaviourHeading, "BEHAVIOUR", juce::Justification::centred);
    addAndMakeVisible (behaviourHeading);

    // Read-only, but able to take focus, so keyboard and screen-reader users can reach the version
    // text.
    versionValue.setEditable (false);
    versionValue.setAccessible (true);
    versionValue.setWantsKeyboardFocus (true);
    versionValue.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    versionValue.getAccessibilityHandler();
    versionValue.setTitle ("Application Version");
    versionValue.setText ("v" + versionString, juce::dontSendNotification);
    versionValue.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (versionValue);

    setStaticText (tooltipsLabel, "Show help tooltips", juce::Justification::centredLeft);
    addAndMakeVisible (tooltipsLabel);
    setStaticText (scaleLabel, "Interface Scale", juce::Justification::centredLeft);
    addAndMakeVisible (scaleLabel);
    setStaticText (analyticsLabel, "Send usage and diagnostic data", juce::Justification::centredLeft);
    addAndMakeVisible (analyticsLabel);

    // Text and action come with the first showing, which resets the update row.
    checkButton.setTitle ("Check for updates");
    addAndMakeVisible (checkButton);

    licenceButton.onClick = []
    { launchInBrowser (juce::URL (licenceAgreementAddress)); };
    licenceButton.setButtonText ("VIEW");
    licenceButton.setTitle ("View the end user license agreement");
    addAndMakeVisible (licenceButton);

    auto* settings = Properties::getInstance();

    // Set without notification, so onClick does not run and nothing is written back to the store.
    tooltipsToggle.setToggleState (settings->getTooltipsEnabled(), juce::dontSendNotification);
    tooltipsToggle.setTitle ("Show help tooltips");
    tooltipsToggle.onClick = [this]
    {
        const auto enabled = tooltipsToggle.getToggleState();
        Properties::getInstance()->setTooltipsEnabled (enabled);
        updateTooltipWindow (enabled);
    };
    addAndMakeVisible (tooltipsToggle);

    // Each item's id is its percent, so "125%" has id 125, and applyScale() turns an id into a
    // factor with 0.01.
    for (const auto percent : { 75, 100, 125, 150 })
        scaleBox.addItem (juce::String (percent) + "%", percent);

    scaleBox.setTitle ("Interface Scale");

    // Sent asynchronously, so the stored scale is applied once more right after construction,
    // by which time the menu sits in its main panel.
    scaleBox.setSelectedId (juce::roundToInt (settings->getScalingFactor() * 100.0), juce::sendNotificationAsync);
    scaleBox.setJustificationType (juce::Justification::centred);
    scaleBox.setAccessible (true);
    scaleBox.onChange = [this]
    { applyScale(); };
    addAndMakeVisible (scaleBox);

    analyticsToggle.setTitle ("Send usage and diagnostic data");
    analyticsToggle.onClick = [this]
    {
        auto* store = Properties::getInstance();
        // Any click on the toggle counts as an explicit consent choice as well as recording it.
        store->setUserConsentExplicitlySet (true);
        store->setGatherAnalytics (analyticsToggle.getToggleState());
    };
    addAndMakeVisible (analyticsToggle);
}

PropertiesComponent::~PropertiesComponent() = default;

void PropertiesComponent::visibilityChanged()
{
    // Shown or hidden, the menu starts over: the stored analytics choice and the update row
    // as it was before any check.
    analyticsToggle.setToggleState (Properties::getInstance()->getGatherAnalytics(), juce::dontSendNotification);

    // Undoes a previous check's text; removeColour returns the label to its look-and-feel colour,
    // dropping any gold.
    updateLabel.setText ("Check for updates", juce::dontSendNotification);
    updateLabel.removeColour (juce::Label::textColourId);

    // Puts the check action back in place of any download action left by a newer-version outcome.
    checkButton.onClick = [this]
    { startUpdateCheck (checkButton, updateLabel); };
    checkButton.setButtonText ("CHECK");
    checkButton.removeColour (juce::TextButton::buttonColourId);
    checkButton.removeColour (juce::TextButton::textColourOffId);
}

void PropertiesComponent::startUpdateCheck (juce::TextButton& checkButton, juce::Label& updateLabel)
{
    // Only SafePointers go into the callback, never the menu itself, so the reply cannot reach a
    // deleted menu or controls.
    checkForUpdates ([button = juce::Component::SafePointer<juce::TextButton> (&checkButton),
                      label = juce::Component::SafePointer<juce::Label> (&updateLabel)] (const UpdateCheckOutcome& outcome)
                     { showUpdateCheckOutcome (outcome, button, label); });
}

void PropertiesComponent::parentHierarchyChanged()
{
    // Runs again whenever the menu is moved, so once it is inside MainComponent the tooltip window
    // is rebuilt with the panel as its parent.
    updateTooltipWindow (Properties::getInstance()->getTooltipsEnabled());
}

void PropertiesComponent::updateTooltipWindow (bool tooltipsEnabled)
{
    constexpr int tooltipDelayMs = 700;

    // Assigning a new window or null deletes the old one, so turning tooltips off removes the
    // window altogether.
    tooltipWindow = tooltipsEnabled ? std::make_unique<juce::TooltipWindow> (findParentComponentOfClass<MainComponent>(), tooltipDelayMs)
                                    : nullptr;
}

void PropertiesComponent::applyScale()
{
    const auto percent = scaleBox.getSelectedId();

    // Only the four offered items have ids; anything else would be no scale at all.
    if (percent <= 0)
        return;

    // Id 150, for example, gives a factor of 1.5.
    const auto scale = (float) percent * 0.01f;
    Properties::getInstance()->setScalingFactor (scale);

    // Outside a MainComponent the factor is only stored; inside one, the new transform changes the
    // panel's bounds in its parent, and the editor resizes to match through childBoundsChanged().
    if (auto* mainComponent = findParentComponentOfClass<MainComponent>())
        mainComponent->setTransform (juce::AffineTransform::scale (scale));
}

void PropertiesComponent::paint (juce::Graphics& g)
{
    // Nothing is painted above menuTop, so the panel's header stays visible through the menu.
    drawBackgroundRows (g, menuTop, { 0, menuTop, getWidth(), getHeight() });

    g.setColour (juce::Colour (LookAndFeel::Palette::greyText));
    // A one-pixel rule at row 284, between the licence row (220 to 264) and the BEHAVIOUR heading
    // at 304.
    g.drawRect (juce::Rectangle<int> (150, 284, 300, 1), 1);
}

void PropertiesComponent::resized()
{
    // Design coordinates shared with the panel, since the menu covers the panel's whole 600 x 600
    // area and is scaled with it.
    generalHeading.setBounds (20, 72, 560, 26);
    versionLabel.setBounds (41, 118, 174, 26);
    updateLabel.setBounds (41, 169, 330, 26);
    licenceLabel.setBounds (41, 229, 256, 26);
    tooltipsLabel.setBounds (48, 359, 173, 26);
    scaleLabel.setBounds (48, 422, 138, 26);
    analyticsLabel.setBounds (48, 486, 288, 26);
    behaviourHeading.setBounds (20, 304, 560, 26);
    versionValue.setBounds (443, 118, 140, 26);
    checkButton.setBounds (466, 160, 93, 44);
    licenceButton.setBounds (466, 220, 93, 44);
    tooltipsToggle.setBounds (460, 350, 93, 43);
    scaleBox.setBounds (460, 413, 96, 44);
    analyticsToggle.setBounds (460, 478, 93, 43);
}

} // namespace korvel
