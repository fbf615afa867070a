#include "MainComponent.h"

#include "BinaryData.h"
#include "BrowserLauncher.h"
#include "LookAndFeel.h"
#include "VersionNumber.h"

#include <algorithm>

#if ! defined (PELLAR_UPDATE_SERVICE_URL)
    #error "The build passes the update service's address (see CMakeLists.txt)."
#endif

namespace korvel
{

namespace
{
    constexpr auto currentVersion = "1.00.0";
    constexpr auto latestPath = "/v0/headphone-plugin/latest";
    constexpr auto testPath = "/v0/headphone-plugin/test";

    constexpr juce::uint32 highlightColour = 0xffc89e0e;
    constexpr juce::uint32 highlightedButtonTextColour = 0xff121212;
    constexpr juce::uint32 upToDateButtonTextColour = 0xff575756;

    // A real answer is a few hundred bytes; anything far larger is not one.
    constexpr int maximumAnswerBytes = 64 * 1024;

    void showNewerVersion (juce::Component::SafePointer<juce::TextButton> button,
                           juce::Component::SafePointer<juce::Label> label,
                           const juce::String& versionText,
                           const juce::String& downloadAddress)
    {
        if (button != nullptr)
        {
            button->setColour (juce::TextButton::buttonColourId, juce::Colour (highlightColour));
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (highlightedButtonTextColour));
            button->setButtonText ("UPDATE");
            button->onClick = [downloadAddress]
            {
                if (downloadAddress.isNotEmpty())
                    launchInBrowser (juce::URL (downloadAddress));
            };
        }

        if (label != nullptr)
        {
            label->setColour (juce::Label::textColourId, juce::Colour (highlightColour));
            label->setText ("Latest Version Available: V" + versionText, juce::dontSendNotification);
        }
    }

    void showUpToDate (juce::Component::SafePointer<juce::TextButton> button,
                       juce::Component::SafePointer<juce::Label> label)
    {
        if (button != nullptr)
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (upToDateButtonTextColour));

        if (label != nullptr)
            label->setText ("Plug-in is up to date", juce::dontSendNotification);
    }
} // namespace

//==============================================================================
class UpdateChecks::CheckThread : public juce::Thread
{
public:
    CheckThread (juce::Component::SafePointer<juce::TextButton> buttonToUpdate,
                 juce::Component::SafePointer<juce::Label> labelToUpdate,
                 juce::URL endpointToAsk)
        : juce::Thread ("Update check"),
          button (std::move (buttonToUpdate)),
          label (std::move (labelToUpdate)),
          endpoint (std::move (endpointToAsk))
    {
    }

    ~CheckThread() override
    {
        cancel();
        waitForThreadToExit (-1);
    }

    /** Stops the check wherever it is: a connection or transfer in progress is aborted
        and no result is posted.
    */
    void cancel()
    {
        signalThreadShouldExit();

        const juce::ScopedLock sl (streamLock);

        if (streamInFlight != nullptr)
            streamInFlight->cancel();
    }

    void run() override
    {
        const auto answer = fetchAnswer();

        if (threadShouldExit())
            return;

        // No network, an error page or a body that is not JSON all read as version 0.0.0.
        const auto json = juce::JSON::parse (answer);
        const auto latestVersion = json.isObject() ? json.getProperty ("latest-version", {}).toString()
                                                   : juce::String();

        if (VersionNumber (latestVersion) > VersionNumber (currentVersion))
        {
            // Only a web address may reach the browser; anything else counts as missing.
            const auto infoAddress = json.getProperty ("info-url", {}).toString();
            const auto downloadAddress = isWebAddress (infoAddress) ? infoAddress : juce::String();

            juce::MessageManager::callAsync ([b = button, l = label, latestVersion, downloadAddress]
                                             { showNewerVersion (b, l, latestVersion, downloadAddress); });
        }
        else
        {
            juce::MessageManager::callAsync ([b = button, l = label] { showUpToDate (b, l); });
        }
    }

private:
    juce::String fetchAnswer()
    {
        juce::WebInputStream stream (endpoint, false);

        {
            const juce::ScopedLock sl (streamLock);

            if (threadShouldExit())
                return {};

            streamInFlight = &stream;
        }

        juce::MemoryOutputStream answer;

        if (stream.connect (nullptr))
        {
            char buffer[4096];

            while (! (stream.isExhausted() || threadShouldExit()))
            {
                const auto bytesRead = stream.read (buffer, (int) sizeof (buffer));

                if (bytesRead <= 0)
                    break;

                answer.write (buffer, (size_t) bytesRead);

                if (answer.getDataSize() > (size_t) maximumAnswerBytes)
                {
                    answer.reset();
                    break;
                }
            }
        }

        const juce::ScopedLock sl (streamLock);
        streamInFlight = nullptr;
        return answer.toUTF8();
    }

    const juce::Component::SafePointer<juce::TextButton> button;
    const juce::Component::SafePointer<juce::Label> label;
    const juce::URL endpoint;

    juce::CriticalSection streamLock;
    juce::WebInputStream* streamInFlight = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CheckThread)
};

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (UpdateChecks)

UpdateChecks::UpdateChecks() = default;

UpdateChecks::~UpdateChecks()
{
    {
        const juce::ScopedLock sl (lock);

        // Cancel them all first, so that their waits overlap.
        for (auto& check : checks)
            check->cancel();

        checks.clear();
    }

    clearSingletonInstance();
}

void UpdateChecks::launch (juce::Component::SafePointer<juce::TextButton> button,
                           juce::Component::SafePointer<juce::Label> label,
                           bool useTestEndpoint)
{
    const juce::URL endpoint (getServiceAddress() + (useTestEndpoint ? testPath : latestPath));

    const juce::ScopedLock sl (lock);

    checks.erase (std::remove_if (checks.begin(), checks.end(), [] (const auto& check) { return ! check->isThreadRunning(); }),
                  checks.end());

    auto check = std::make_unique<CheckThread> (std::move (button), std::move (label), endpoint);

    if (check->startThread (juce::Thread::Priority::normal))
        checks.push_back (std::move (check));
}

int UpdateChecks::getNumRunningChecks()
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (checks.begin(), checks.end(), [] (const auto& check) { return check->isThreadRunning(); });
}

juce::String UpdateChecks::getServiceAddress()
{
    return juce::SystemStats::getEnvironmentVariable ("PELLAR_UPDATE_SERVICE_URL", PELLAR_UPDATE_SERVICE_URL)
        .trim()
        .trimCharactersAtEnd ("/");
}

//==============================================================================
void checkForUpdates (juce::TextButton& button, juce::Label& label)
{
    // Read here on the message thread, which owns the modifier state, rather than racing
    // it from the check's thread.
    const auto useTestEndpoint = juce::ModifierKeys::currentModifiers.isShiftDown();

    if (auto* checks = UpdateChecks::getInstance())
        checks->launch (&button, &label, useTestEndpoint);
}

} // namespace korvel

//==============================================================================
// Controls of the editor's panels, and the looks of the two buttons that draw themselves.
//==============================================================================
namespace korvel
{

ComboBox::ComboBox (const juce::String& boxName)
    : juce::ComboBox (boxName)
{
}

ComboBox::~ComboBox() = default;

std::unique_ptr<juce::AccessibilityHandler> ComboBox::createAccessibilityHandler()
{
    return std::make_unique<ComboBoxAccessibilityHandler> (*this);
}

ComboBox::ComboBoxAccessibilityHandler::ComboBoxAccessibilityHandler (ComboBox& comboBoxToWrap)
    : juce::AccessibilityHandler (comboBoxToWrap,
                                  juce::AccessibilityRole::comboBox,
                                  getAccessibilityActions (comboBoxToWrap),
                                  { std::make_unique<ComboBoxValueInterface> (comboBoxToWrap) }),
      comboBox (comboBoxToWrap)
{
}

ComboBox::ComboBoxAccessibilityHandler::~ComboBoxAccessibilityHandler() = default;

juce::String ComboBox::ComboBoxAccessibilityHandler::getTitle() const
{
    return comboBox.getTitle();
}

juce::String ComboBox::ComboBoxAccessibilityHandler::getHelp() const
{
    // Through the virtual query, so that a TooltipRemoved wrapper has its say.
    return comboBox.getTooltip();
}

juce::AccessibleState ComboBox::ComboBoxAccessibilityHandler::getCurrentState() const
{
    const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
    return comboBox.isPopupActive() ? state.withExpanded() : state.withCollapsed();
}

juce::AccessibilityActions ComboBox::ComboBoxAccessibilityHandler::getAccessibilityActions (ComboBox& comboBox)
{
    return juce::AccessibilityActions()
        .addAction (juce::AccessibilityActionType::press, [&comboBox] { comboBox.showPopup(); })
        .addAction (juce::AccessibilityActionType::showMenu, [&comboBox] { comboBox.showPopup(); });
}

ComboBox::ComboBoxAccessibilityHandler::ComboBoxValueInterface::ComboBoxValueInterface (ComboBox& comboBoxToWrap)
    : comboBox (comboBoxToWrap)
{
}

ComboBox::ComboBoxAccessibilityHandler::ComboBoxValueInterface::~ComboBoxValueInterface() = default;

bool ComboBox::ComboBoxAccessibilityHandler::ComboBoxValueInterface::isReadOnly() const
{
    return true;
}

juce::String ComboBox::ComboBoxAccessibilityHandler::ComboBoxValueInterface::getCurrentValueAsString() const
{
    return comboBox.getText();
}

void ComboBox::ComboBoxAccessibilityHandler::ComboBoxValueInterface::setValueAsString (const juce::String&)
{
}

//==============================================================================
Label::Label (const juce::String& labelName, const juce::String& labelText)
    : juce::Label (labelName, labelText)
{
}

Label::~Label() = default;

std::unique_ptr<juce::AccessibilityHandler> Label::createAccessibilityHandler()
{
    return std::make_unique<LabelAccessibilityHandler> (*this);
}

Label::LabelAccessibilityHandler::LabelAccessibilityHandler (Label& labelToWrap)
    : juce::AccessibilityHandler (labelToWrap,
                                  labelToWrap.isEditable() ? juce::AccessibilityRole::editableText
                                                           : juce::AccessibilityRole::label,
                                  getAccessibilityActions (labelToWrap),
                                  { std::make_unique<LabelValueInterface> (labelToWrap) }),
      label (labelToWrap)
{
}

Label::LabelAccessibilityHandler::~LabelAccessibilityHandler() = default;

juce::String Label::LabelAccessibilityHandler::getTitle() const
{
    return label.getTitle();
}

juce::String Label::LabelAccessibilityHandler::getHelp() const
{
    return label.getTooltip();
}

juce::AccessibleState Label::LabelAccessibilityHandler::getCurrentState() const
{
    // No flags while the editor is open, so that focus passes to the editor.
    if (label.isBeingEdited())
        return {};

    return juce::AccessibilityHandler::getCurrentState();
}

juce::AccessibilityActions Label::LabelAccessibilityHandler::getAccessibilityActions (Label& label)
{
    if (label.isEditable())
        return juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [&label] { label.showEditor(); });

    return {};
}

Label::LabelAccessibilityHandler::LabelValueInterface::LabelValueInterface (Label& labelToWrap)
    : label (labelToWrap)
{
}

Label::LabelAccessibilityHandler::LabelValueInterface::~LabelValueInterface() = default;

bool Label::LabelAccessibilityHandler::LabelValueInterface::isReadOnly() const
{
    return true;
}

juce::String Label::LabelAccessibilityHandler::LabelValueInterface::getCurrentValueAsString() const
{
    return label.getText();
}

void Label::LabelAccessibilityHandler::LabelValueInterface::setValueAsString (const juce::String&)
{
}

//==============================================================================
ComboboxParameterAttachment::ComboboxParameterAttachment (juce::RangedAudioParameter& parameter, juce::ComboBox& box)
    : juce::ComboBoxParameterAttachment (parameter, box, nullptr)
{
    for (const auto& choice : parameter.getAllValueStrings())
        box.addItem (choice, box.getNumItems() + 1);

    // The framework attachment selected its item while the box was still empty.
    sendInitialUpdate();
}

ComboboxParameterAttachment::~ComboboxParameterAttachment() = default;

//==============================================================================
ExternaliserLookAndFeel::ExternaliserLookAndFeel()
    : textFont (korvel::LookAndFeel::createBodyFont())
{
}

ExternaliserLookAndFeel::~ExternaliserLookAndFeel() = default;

juce::Path ExternaliserLookAndFeel::createRoundedTriangle (juce::Rectangle<float> area, float cornerSize) const
{
    // The cut-back points assume 60-degree corners whatever the area's proportions.
    constexpr auto cos60 = 0.5f;
    constexpr auto sin60 = 0.8660254f;
    const auto c = cornerSize;

    const juce::Point<float> a (area.getX(), area.getY());
    const juce::Point<float> b (area.getRight(), area.getY());
    const juce::Point<float> apex (area.getCentreX(), area.getBottom());

    juce::Path triangle;
    triangle.startNewSubPath (a + juce::Point<float> (cos60 * c, sin60 * c));
    triangle.quadraticTo (a, a + juce::Point<float> (c, 0.0f));
    triangle.lineTo (b - juce::Point<float> (c, 0.0f));
    triangle.quadraticTo (b, b + juce::Point<float> (-cos60 * c, sin60 * c));
    triangle.lineTo (apex + juce::Point<float> (cos60 * c, -sin60 * c));
    triangle.quadraticTo (apex, apex + juce::Point<float> (-cos60 * c, -sin60 * c));
    triangle.closeSubPath();
    return triangle;
}

void ExternaliserLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                bool shouldDrawButtonAsHighlighted, bool)
{
    const auto bounds = button.getLocalBounds().toFloat();
    const auto x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    const auto isOn = button.getToggleState();

    juce::ColourGradient gradient (juce::Colour (korvel::LookAndFeel::Palette::gradientTop), x, y,
                                   juce::Colour (korvel::LookAndFeel::Palette::gradientBottom), x, y + h, false);
    gradient.addColour (0.42, juce::Colour (korvel::LookAndFeel::Palette::gradientBottom));
    g.setGradientFill (gradient);

    const juce::Rectangle<float> outerArea (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));
    g.strokePath (createRoundedTriangle (outerArea, 3.0f), juce::PathStrokeType (2.0f));

    const auto thickness = button.hasKeyboardFocus (true) ? 2.0f : 0.5f;
    const auto inset = 2.0f + thickness / 2.0f;
    const juce::Rectangle<float> innerArea (x + inset, y + inset,
                                            juce::jmax (0.0f, w - 2.0f * inset), juce::jmax (0.0f, h - 2.0f * inset));
    const auto inner = createRoundedTriangle (innerArea, 2.0f);

    {
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (inner);

        g.setColour (juce::Colour (korvel::LookAndFeel::Palette::dark));
        g.fillRect (innerArea);

        if (isOn)
        {
            g.setColour (juce::Colour (korvel::LookAndFeel::Palette::gold));
            g.fillRect (innerArea);
        }
        else if (shouldDrawButtonAsHighlighted)
        {
            g.setColour (juce::Colour (0x33c89e0e));
            g.fillRect (innerArea);
        }
    }

    g.setColour (juce::Colour (0xffc6c6c6));
    g.strokePath (inner, juce::PathStrokeType (thickness));

    g.setFont (textFont);
    g.setColour (juce::Colour (isOn ? 0xda121212 : 0xdab2b2b2));
    g.drawText (isOn ? "On" : "Off",
                juce::Rectangle<float> (x, y, w, juce::jmax (0.0f, 0.75f * h)),
                juce::Justification::centred,
                true);
}

//==============================================================================
namespace
{
    std::unique_ptr<juce::Drawable> createDrawableFromSvg (const char* data, int size)
    {
        if (const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size)))
            return juce::Drawable::createFromSVG (*xml);

        return {};
    }
} // namespace

PropertiesButtonLookAndFeel::PropertiesButtonLookAndFeel()
    : openButton (createDrawableFromSvg (BinaryData::Open_Button_svg, BinaryData::Open_Button_svgSize)),
      openButtonOver (createDrawableFromSvg (BinaryData::Open_Button_Over_svg, BinaryData::Open_Button_Over_svgSize)),
      closeButton (createDrawableFromSvg (BinaryData::Close_Button_svg, BinaryData::Close_Button_svgSize)),
      closeButtonOver (createDrawableFromSvg (BinaryData::Close_Button_Over_svg, BinaryData::Close_Button_Over_svgSize))
{
}

PropertiesButtonLookAndFeel::~PropertiesButtonLookAndFeel() = default;

void PropertiesButtonLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                                    bool shouldDrawButtonAsHighlighted, bool)
{
    // The button is on while the menu is open. Keyboard focus alone brightens the face too.
    const auto isOpen = button.getToggleState();
    const auto isBright = shouldDrawButtonAsHighlighted || button.hasKeyboardFocus (false);

    const auto& face = isOpen ? (isBright ? closeButtonOver : closeButton)
                              : (isBright ? openButtonOver : openButton);

    if (face != nullptr)
        face->drawWithin (g, button.getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
ExternaliserButton::ExternaliserButton()
    : lookAndFeel (std::make_unique<ExternaliserLookAndFeel>())
{
    setLookAndFeel (lookAndFeel.get());
}

ExternaliserButton::~ExternaliserButton()
{
    setLookAndFeel (nullptr);
    lookAndFeel.reset();
}

bool ExternaliserButton::hitTest (int x, int y)
{
    // The sharp triangle of the full bounds: a little larger than the drawn, rounded one.
    const auto bounds = getLocalBounds().toFloat();

    juce::Path triangle;
    triangle.addTriangle (bounds.getTopLeft(), bounds.getTopRight(), { bounds.getCentreX(), bounds.getBottom() });
    return triangle.contains ((float) x, (float) y);
}

} // namespace korvel
