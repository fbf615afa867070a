#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "LookAndFeel.h"
#include "Properties.h"

namespace korvel
{

/** Asks the update service whether a newer release exists and shows the answer on the
    settings menu's update row: the button becomes "UPDATE" and opens the download page, or
    the label says that the plug-in is up to date.

    Call on the message thread (holding Shift asks the service's test endpoint instead).
    Returns at once; the answer arrives later on the message thread. Either component may
    be deleted in the meantime.
*/
void checkForUpdates (juce::TextButton& button, juce::Label& label);

/** Owns the update checks in progress, so that none outlives the plug-in's code: deleting
    it (at the latest when the framework shuts down) cancels every running check and waits
    for its thread. Every click starts a check of its own.
*/
class UpdateChecks : public juce::DeletedAtShutdown
{
public:
    UpdateChecks();
    ~UpdateChecks() override;

    void launch (juce::Component::SafePointer<juce::TextButton> button,
                 juce::Component::SafePointer<juce::Label> label,
                 bool useTestEndpoint);

    int getNumRunningChecks();

    /** How long a check waits for the service to connect, and at most between two parts of
        its answer, before it counts as failed (whole seconds; tests shorten it).
    */
    static constexpr int defaultTimeLimitMs = 10000;
    void setTimeLimit (int milliseconds) noexcept { timeLimitMs = milliseconds; }

    /** The service's base address: the build setting, or the PELLAR_UPDATE_SERVICE_URL
        environment variable when it is set.
    */
    static juce::String getServiceAddress();

    JUCE_DECLARE_SINGLETON (UpdateChecks, false)

private:
    class CheckThread;

    juce::CriticalSection lock;
    std::vector<std::unique_ptr<CheckThread>> checks;
    std::atomic<int> timeLimitMs { defaultTimeLimitMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecks)
};

} // namespace korvel

//==============================================================================
// Controls of the editor's panels, and the looks of the two buttons that draw themselves.
//==============================================================================
namespace korvel
{

/** A combo box that screen readers announce by its title (such as "Earpad Material"), with
    the displayed choice as its value; the framework's box would announce the choice as the
    title.
*/
class ComboBox : public juce::ComboBox
{
public:
    explicit ComboBox (const juce::String& boxName = {});
    ~ComboBox() override;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    class ComboBoxAccessibilityHandler : public juce::AccessibilityHandler
    {
    public:
        explicit ComboBoxAccessibilityHandler (ComboBox& comboBoxToWrap);
        ~ComboBoxAccessibilityHandler() override;

        juce::String getTitle() const override;
        juce::String getHelp() const override;
        juce::AccessibleState getCurrentState() const override;

        /** The displayed text, read-only. */
        class ComboBoxValueInterface : public juce::AccessibilityTextValueInterface
        {
        public:
            explicit ComboBoxValueInterface (ComboBox& comboBoxToWrap);
            ~ComboBoxValueInterface() override;

            bool isReadOnly() const override;
            juce::String getCurrentValueAsString() const override;
            void setValueAsString (const juce::String&) override;

        private:
            ComboBox& comboBox;
        };

    private:
        static juce::AccessibilityActions getAccessibilityActions (ComboBox&);

        ComboBox& comboBox;
    };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboBox)
};

/** A label that screen readers announce by its title, with its text as the value. */
class Label : public juce::Label
{
public:
    explicit Label (const juce::String& labelName = {}, const juce::String& labelText = {});
    ~Label() override;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Role and actions are fixed at creation; the framework makes a new handler when the
        label's editability changes.
    */
    class LabelAccessibilityHandler : public juce::AccessibilityHandler
    {
    public:
        explicit LabelAccessibilityHandler (Label& labelToWrap);
        ~LabelAccessibilityHandler() override;

        juce::String getTitle() const override;
        juce::String getHelp() const override;
        juce::AccessibleState getCurrentState() const override;

        /** The label's own text (not that of an open editor), read-only. */
        class LabelValueInterface : public juce::AccessibilityTextValueInterface
        {
        public:
            explicit LabelValueInterface (Label& labelToWrap);
            ~LabelValueInterface() override;

            bool isReadOnly() const override;
            juce::String getCurrentValueAsString() const override;
            void setValueAsString (const juce::String&) override;

        private:
            Label& label;
        };

    private:
        static juce::AccessibilityActions getAccessibilityActions (Label&);

        Label& label;
    };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Label)
};

/** A control that reports no tooltip while the user has switched help tooltips off, which
    silences both the tooltip window and the accessible help text. The setting is read at
    every query, so switching it takes effect without touching the controls.
*/
template <typename ControlType>
class TooltipRemoved : public ControlType
{
public:
    using ControlType::ControlType;

    ~TooltipRemoved() override = default;

    juce::String getTooltip() override
    {
        const auto tooltip = ControlType::getTooltip();
        auto* settings = Properties::getInstance();

        return settings != nullptr && settings->getTooltipsEnabled() ? tooltip : juce::String();
    }
};

/** Binds a combo box to a choice parameter and fills it with the parameter's choices: a box
    that starts empty gets the item ids 1 ... N in choice order. Destroy it before the box
    and the parameter.
*/
class ComboboxParameterAttachment : public juce::ComboBoxParameterAttachment
{
public:
    ComboboxParameterAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box);
    ~ComboboxParameterAttachment() override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ComboboxParameterAttachment)
};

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

/** The settings button's look: a gear while the menu is closed, a cross while it is open,
    each brighter while hovered or focused.
*/
class PropertiesButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PropertiesButtonLookAndFeel();
    ~PropertiesButtonLookAndFeel() override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    std::unique_ptr<juce::Drawable> openButton, openButtonOver, closeButton, closeButtonOver;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PropertiesButtonLookAndFeel)
};

/** The externalization switch: draws itself as a triangle and answers mouse hits only inside
    the triangle of its bounds, so clicks, hover and tooltips outside it reach whatever lies
    beneath.
*/
class ExternaliserButton : public juce::ToggleButton
{
public:
    ExternaliserButton();
    ~ExternaliserButton() override;

    bool hitTest (int x, int y) override;

private:
    std::unique_ptr<ExternaliserLookAndFeel> lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ExternaliserButton)
};

} // namespace korvel

//==============================================================================
// The editor's panels: the settings menu, the consent overlay and the main panel.
//==============================================================================
namespace korvel
{

class AudioPluginAudioProcessor;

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

/** The plug-in's whole interface, designed at 600 x 600 and scaled as one by the editor:
    the header with the settings button, the SETUP row of three boxes, the externalization
    triangle, and the voicing and bypass switches. Every control but the headphone box is
    bound to a parameter, so changes reach the audio thread (and the host) only that way.
*/
class MainComponent : public juce::Component
{
public:
    explicit MainComponent (AudioPluginAudioProcessor& processor);
    ~MainComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Rectangle<int> getDividersBounds() const;
    static void placeScaledPicture (juce::Drawable& picture, juce::Rectangle<int> bounds);

    AudioPluginAudioProcessor& processor;

    std::unique_ptr<juce::Drawable> makerLogo, crossMark, developerLogo, dividers;
    std::unique_ptr<UserConsentComponent> userConsentComponent;
    std::unique_ptr<PropertiesComponent> propertiesComponent;
    std::unique_ptr<PropertiesButtonLookAndFeel> propertiesButtonLookAndFeel;
    juce::ToggleButton propertiesButton;

    juce::Label setupLabel, earpadLabel;
    TooltipRemoved<korvel::ComboBox> earpadBox;
    std::unique_ptr<ComboboxParameterAttachment> earpadAttachment;
    juce::Label headphoneLabel;
    TooltipRemoved<korvel::ComboBox> headphoneBox;
    juce::Label gainLabel;
    TooltipRemoved<korvel::ComboBox> gainBox;
    std::unique_ptr<ComboboxParameterAttachment> gainAttachment;

    juce::Label voicingLabel, firstVoicingLabel, secondVoicingLabel;
    TooltipRemoved<juce::ToggleButton> voicingButton;
    std::unique_ptr<juce::ButtonParameterAttachment> voicingButtonAttachment;
    std::unique_ptr<juce::ParameterAttachment> voicingAttachment;

    juce::Label externalizationLabel;
    TooltipRemoved<korvel::ExternaliserButton> externalizationButton;
    std::unique_ptr<juce::ButtonParameterAttachment> externalizationAttachment;

    TooltipRemoved<juce::ToggleButton> bypassButton;
    std::unique_ptr<juce::ButtonParameterAttachment> bypassAttachment;

    korvel::LookAndFeel lookAndFeel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace korvel
