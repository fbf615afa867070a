#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace korvel
{

class AudioPluginAudioProcessor;

/** Asks once, over the lower part of the main panel, whether anonymous usage data may be
    gathered. Either answer is stored so that the question is not asked again; allowing
    starts the analytics client for this instance at once.
*/
class UserConsentComponent : public juce::Component
{
public:
    explicit UserConsentComponent (AudioPluginAudioProcessor& processor);
    ~UserConsentComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Makes the "Privacy Policy" text in the footer a link, for the mouse and for Return. */
    class PrivacyPolicyButton : public juce::MouseListener,
                                public juce::KeyListener
    {
    public:
        void mouseDown (const juce::MouseEvent&) override;
        bool keyPressed (const juce::KeyPress&, juce::Component*) override;

        /** Opens the privacy policy; false when no browser could be started. */
        bool triggerURL() const;
    };

private:
    juce::Label headingLabel, introLabel, assuranceLabel, footerLabel;
    juce::TextButton allowButton, dontAllowButton;
    juce::Label privacyPolicyLabel;
    PrivacyPolicyButton privacyPolicyButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserConsentComponent)
};

} // namespace korvel
