/*
 * Shows the analytics consent question over the panel: a heading, an explanation, two buttons, and
 * a footer whose second line carries a focusable link label. Either button marks consent as
 * explicitly given, stores the choice and hides the overlay; only Allow then starts analytics
 * through the processor. The link is a plain label made clickable by attaching a
 * PrivacyPolicyButton as its mouse and key listener, which the destructor detaches again.
 */
#include "UserConsentComponent.h"

#include "LookAndFeel.h"
#include "PluginProcessor.h"
#include "StaticText.h"
#include "gui/Pictures.h"
#include "services/BrowserLauncher.h"
#include "services/Properties.h"

namespace korvel
{

namespace
{
    // The maker's web site; the path is fixed by the pages it publishes.
    const juce::String privacyPolicyAddress { "https://korvel.audio/en/legal-info-privacy/" };

    constexpr float footerPointHeight = 16.0f;
} // namespace

// Any mouse press on the label opens the policy; whether a browser started is ignored here.
void UserConsentComponent::PrivacyPolicyButton::mouseDown (const juce::MouseEvent&)
{
    triggerURL();
}

// Only Return opens the policy, and it counts as handled only if a browser started; every other
// key is left unhandled for other listeners.
bool UserConsentComponent::PrivacyPolicyButton::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key == juce::KeyPress::returnKey)
        return triggerURL();

    return false;
}

bool UserConsentComponent::PrivacyPolicyButton::triggerURL() const
{
    return launchInBrowser (juce::URL (privacyPolicyAddress));
}

UserConsentComponent::UserConsentComponent (AudioPluginAudioProcessor& processor)
{
    setStaticText (headingLabel, "HELP US IMPROVE YOUR EXPERIENCE", juce::Justification::centred);
    headingLabel.setColour (juce::Label::textColourId, juce::Colour (LookAndFeel::Palette::greyText));
    headingLabel.setFont (LookAndFeel::createHeadingFont (LookAndFeel::panelHeadingPointHeight));
    addAndMakeVisible (headingLabel);

    // Unlike the heading, these labels stay accessible, so screen readers read the explanation.
    introLabel.setText ("Korvel would like to use anonymized usage and\n"
                        "diagnostic data to understand how our products are\n"
                        "used and improve your experience.",
                        juce::dontSendNotification);
    introLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (introLabel);

    assuranceLabel.setText ("No personal data is collected and nothing is shared\n"
                            "with third parties. Please read our Privacy Policy.",
                            juce::dontSendNotification);
    assuranceLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (assuranceLabel);

    // The link label lies over the gap in the second line, so the footer reads as one
    // sentence with a link in it.
    const auto footerFont = LookAndFeel::createBodyFont (footerPointHeight);

    // The run of spaces holds the place of the link text, which privacyPolicyLabel, placed in
    // resized over this line, draws in gold.
    footerLabel.setText ("You can change your preferences at any time in the settings menu.\n"
                         "View our                        .",
                         juce::dontSendNotification);
    footerLabel.setJustificationType (juce::Justification::centred);
    footerLabel.setFont (footerFont);
    addAndMakeVisible (footerLabel);

    // Keyboard focus is what lets Return reach the key listener attached below; the title is what
    // screen readers announce for the link.
    privacyPolicyLabel.setWantsKeyboardFocus (true);
    privacyPolicyLabel.setAccessible (true);
    privacyPolicyLabel.setHasFocusOutline (true);
    privacyPolicyLabel.setTitle ("View the privacy policy.");
    privacyPolicyLabel.setText ("Privacy Policy", juce::dontSendNotification);
    privacyPolicyLabel.setColour (juce::Label::textColourId, juce::Colour (LookAndFeel::Palette::gold));
    privacyPolicyLabel.setJustificationType (juce::Justification::centred);
    privacyPolicyLabel.setFont (footerFont);
    privacyPolicyLabel.addMouseListener (&privacyPolicyButton, false);
    privacyPolicyLabel.addKeyListener (&privacyPolicyButton);
    addAndMakeVisible (privacyPolicyLabel);

    // Consent is stored before the overlay hides and before initialiseAnalytics runs, so anything
    // started there that reads GatherAnalytics finds it allowed.
    allowButton.onClick = [this, &processor]
    {
        auto* settings = Properties::getInstance();
        settings->setUserConsentExplicitlySet (true);
        settings->setGatherAnalytics (true);
        setVisible (false);
        processor.initialiseAnalytics();
    };
    allowButton.setTitle ("Allow Analytics");
    allowButton.setButtonText ("ALLOW");
    allowButton.setColour (juce::TextButton::textColourOffId, juce::Colour (LookAndFeel::Palette::gold));
    addAndMakeVisible (allowButton);

    // Refusing stores the same explicit flag, so the question counts as answered, but starts
    // nothing.
    dontAllowButton.onClick = [this]
    {
        auto* settings = Properties::getInstance();
        settings->setUserConsentExplicitlySet (true);
        settings->setGatherAnalytics (false);
        setVisible (false);
    };
    dontAllowButton.setTitle ("Don't Allow Analytics");
    dontAllowButton.setButtonText ("DON'T ALLOW");
    dontAllowButton.setColour (juce::TextButton::textColourOffId, juce::Colour (LookAndFeel::Palette::darkGreyText));
    addAndMakeVisible (dontAllowButton);

    // As a keyboard focus container, Tab moves among this overlay's children in the order set
    // below: link, Allow, Don't Allow.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    privacyPolicyLabel.setExplicitFocusOrder (1);
    allowButton.setExplicitFocusOrder (2);
    dontAllowButton.setExplicitFocusOrder (3);
}

// privacyPolicyButton is declared after the label and so is destroyed before it; detaching it
// first keeps the label from holding pointers to a destroyed listener.
UserConsentComponent::~UserConsentComponent()
{
    privacyPolicyLabel.removeKeyListener (&privacyPolicyButton);
    privacyPolicyLabel.removeMouseListener (&privacyPolicyButton);
}

void UserConsentComponent::paint (juce::Graphics& g)
{
    // The part of the editor's background beneath the overlay, so that it blends in.
    drawBackgroundRows (g, getBoundsInParent().getY(), getLocalBounds());
}

// Positions are fixed and do not follow the component's size; the link, at x 274 to 386 and y 390
// to 410, sits on the footer's second line (y 369 to 411), and Allow is placed to the right of
// Don't Allow.
void UserConsentComponent::resized()
{
    headingLabel.setBounds (40, 17, 520, 26);
    introLabel.setBounds (40, 81, 520, 78);
    assuranceLabel.setBounds (40, 279, 520, 52);
    footerLabel.setBounds (40, 369, 520, 42);
    allowButton.setBounds (330, 197, 116, 44);
    dontAllowButton.setBounds (153, 197, 116, 44);
    privacyPolicyLabel.setBounds (274, 390, 112, 20);
}

} // namespace korvel
