/*
 * Holds the editor's panels and the update check they start. checkForUpdates, on the message
 * thread, asks the UpdateChecks singleton to launch a CheckThread. The CheckThread fetches the
 * service's JSON on its own thread, compares "latest-version" with versionString and posts one of
 * three results back to the message thread, where SafePointers let the result skip a button or
 * label that has been deleted. ComboBox and Label give assistive tools a read-only value, two
 * look-and-feels draw the triangular externalisation toggle and the SVG settings button, and the
 * attachment fills a combo box from its parameter's choices. MainComponent lays out the controls
 * and owns the settings menu and the consent overlay; both paint rows of the same background
 * picture, from their top row down, so they match the panel beneath.
 */
#include "MainComponent.h"

#include "BinaryData.h"
#include "BrowserLauncher.h"
#include "LookAndFeel.h"
#include "PluginProcessor.h"
#include "VersionNumber.h"

#include <algorithm>
#include <optional>

#if ! defined (PELLAR_UPDATE_SERVICE_URL)
    #error "The build passes the update service's address (see CMakeLists.txt)."
#endif

namespace korvel
{

namespace
{
    // Appended to the trimmed service address. launch uses testPath while Shift is held.
    constexpr auto latestPath = "/v0/headphone-plugin/latest";
    constexpr auto testPath = "/v0/headphone-plugin/test";

    // Used both for the UPDATE button's face and for the label's text when a newer version exists.
    constexpr juce::uint32 highlightColour = 0xffc89e0e;
    constexpr juce::uint32 highlightedButtonTextColour = 0xff121212;
    constexpr juce::uint32 upToDateButtonTextColour = 0xff575756;

    // A real answer is a few hundred bytes; anything far larger is not one.
    constexpr int maximumAnswerBytes = 64 * 1024;

    // Runs on the message thread, possibly after the editor has closed, so each control is tested
    // before use.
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
            // Replaces the button's old action, a new check, with opening the download page. With
            // an empty address the click does nothing.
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

    // Only the text colour changes. The button keeps its text and its action, so a click starts
    // another check.
    void showUpToDate (juce::Component::SafePointer<juce::TextButton> button,
                       juce::Component::SafePointer<juce::Label> label)
    {
        if (button != nullptr)
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (upToDateButtonTextColour));

        if (label != nullptr)
            label->setText ("Plug-in is up to date", juce::dontSendNotification);
    }

    // The button keeps its looks and its action, so a click simply tries again.
    void showCheckFailed (juce::Component::SafePointer<juce::Label> label)
    {
        if (label != nullptr)
            label->setText ("Could not check for updates", juce::dontSendNotification);
    }
} // namespace

//==============================================================================
class UpdateChecks::CheckThread : public juce::Thread
{
public:
    // Holds only SafePointers, which become null when the editor's controls are deleted. That lets
    // the thread outlive the editor.
    CheckThread (juce::Component::SafePointer<juce::TextButton> buttonToUpdate,
                 juce::Component::SafePointer<juce::Label> labelToUpdate,
                 juce::URL endpointToAsk,
                 int timeLimitToUse)
        : juce::Thread ("Update check"),
          button (std::move (buttonToUpdate)),
          label (std::move (labelToUpdate)),
          endpoint (std::move (endpointToAsk)),
          timeLimitMs (timeLimitToUse)
    {
    }

    ~CheckThread() override
    {
        // Cancelled before the unbounded wait, so the wait ends as soon as the aborted transfer
        // returns, not after the connection timeout.
        cancel();
        waitForThreadToExit (-1);
    }

    /** Stops the check wherever it is: a connection or transfer in progress is aborted
        and no result is posted.
    */
    void cancel()
    {
        // Set before the stream is checked. fetchAnswer tests the flag under the same lock, so
        // either it sees the flag and never connects, or its stream is already registered and is
        // cancelled here.
        signalThreadShouldExit();

        const juce::ScopedLock sl (streamLock);

        if (streamInFlight != nullptr)
            streamInFlight->cancel();
    }

    void run() override
    {
        const auto answer = fetchAnswer();

        // A cancelled check posts nothing, whatever it fetched.
        if (threadShouldExit())
            return;

        // Only an answer that names a version says anything about being up to date; no
        // network, an error status, a body that is not JSON or one without the version
        // is reported as a failed check.
        juce::var json;
        const auto parsed = answer.has_value() && juce::JSON::parse (*answer, json).wasOk();
        // For an answer {"latest-version":"1.4.2"} this gives "1.4.2". A JSON array or number, or
        // an object without that property, gives an empty string.
        const auto latestVersion = parsed && json.isObject() ? json.getProperty ("latest-version", {}).toString()
                                                             : juce::String();

        if (latestVersion.isEmpty())
        {
            // Captures only SafePointer copies and strings, so the posted call never touches this
            // thread object, which may be gone by the time the call runs.
            juce::MessageManager::callAsync ([l = label] { showCheckFailed (l); });
        }
        else if (VersionNumber (latestVersion) > VersionNumber (versionString))
        {
            // Only a web address may reach the browser; anything else counts as missing.
            const auto infoAddress = json.getProperty ("info-url", {}).toString();
            const auto downloadAddress = isWebAddress (infoAddress) ? infoAddress : juce::String();

            juce::MessageManager::callAsync ([b = button, l = label, latestVersion, downloadAddress]
                                             { showNewerVersion (b, l, latestVersion, downloadAddress); });
        }
        else
        {
            // A service version equal to or older than this build counts as up to date.
            juce::MessageManager::callAsync ([b = button, l = label] { showUpToDate (b, l); });
        }
    }

private:
    /** The body of a successful answer, or nothing when the service could not be asked,
        answered with an error status, broke off or sent more than an answer can be.
    */
    std::optional<juce::String> fetchAnswer()
    {
        // The second argument false makes this a GET request.
        juce::WebInputStream stream (endpoint, false);
        stream.withConnectionTimeout (timeLimitMs);

        {
            const juce::ScopedLock sl (streamLock);

            // A cancel that arrived first means no connection is made at all.
            if (threadShouldExit())
                return {};

            streamInFlight = &stream;
        }

        // Read outside the lock, so that cancel() can take the lock and abort this stream.
        const auto answer = readAnswer (stream);

        const juce::ScopedLock sl (streamLock);
        // Cleared under the lock before the stream is destroyed on return, so cancel() never
        // reaches a dead stream.
        streamInFlight = nullptr;
        return answer;
    }

    std::optional<juce::String> readAnswer (juce::WebInputStream& stream)
    {
        // Fails on no network, on a connection slower than timeLimitMs, or after a cancel.
        if (! stream.connect (nullptr))
            return {};

        const auto status = stream.getStatusCode();

        // Redirects and error statuses both end the check here.
        if (status < 200 || status >= 300)
            return {};

        juce::MemoryOutputStream answer;
        char buffer[4096];

        // threadShouldExit is also tested between reads, so a cancel stops the loop early. run()
        // then drops the partial answer.
        while (! (stream.isExhausted() || threadShouldExit()))
        {
            const auto bytesRead = stream.read (buffer, (int) sizeof (buffer));

            if (bytesRead <= 0)
                break;

            answer.write (buffer, (size_t) bytesRead);

            // The 17th read of 4096 bytes brings the total to 69632, which is over 65536, so the
            // check fails instead of buffering on.
            if (answer.getDataSize() > (size_t) maximumAnswerBytes)
                return {};
        }

        // A transfer broken off partway is not taken as a complete answer.
        if (stream.isError())
            return {};

        return answer.toUTF8();
    }

    const juce::Component::SafePointer<juce::TextButton> button;
    const juce::Component::SafePointer<juce::Label> label;
    const juce::URL endpoint;
    const int timeLimitMs;

    // Guards streamInFlight between the check's own thread and whichever thread calls cancel().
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
        // The lock keeps launch from adding a check while the list is being cancelled and cleared.
        const juce::ScopedLock sl (lock);

        // Cancel them all first, so that their waits overlap.
        for (auto& check : checks)
            check->cancel();

        // Destroying each CheckThread waits for its thread to exit. The cancels above let those
        // waits end together instead of one after another.
        checks.clear();
    }

    // Clears the singleton pointer, so a getInstance after this does not return the destroyed
    // object.
    clearSingletonInstance();
}

void UpdateChecks::launch (juce::Component::SafePointer<juce::TextButton> button,
                           juce::Component::SafePointer<juce::Label> label,
                           bool useTestEndpoint)
{
    // Built before the lock is taken. getServiceAddress has stripped any trailing slash, so the
    // path joins with a single slash.
    const juce::URL endpoint (getServiceAddress() + (useTestEndpoint ? testPath : latestPath));

    const juce::ScopedLock sl (lock);

    // Finished checks are pruned on each launch. Earlier checks that are still running carry on
    // and may also post to the same controls.
    checks.erase (std::remove_if (checks.begin(), checks.end(), [] (const auto& check) { return ! check->isThreadRunning(); }),
                  checks.end());

    // The time limit is loaded once, so this check keeps the value in force at launch.
    auto check = std::make_unique<CheckThread> (std::move (button), std::move (label), endpoint, timeLimitMs.load());

    // A thread that fails to start is destroyed here, and no result is shown.
    if (check->startThread (juce::Thread::Priority::normal))
        checks.push_back (std::move (check));
}

int UpdateChecks::getNumRunningChecks()
{
    const juce::ScopedLock sl (lock);
    // Counts only threads still running, not entries still held in the list.
    return (int) std::count_if (checks.begin(), checks.end(), [] (const auto& check) { return check->isThreadRunning(); });
}

juce::String UpdateChecks::getServiceAddress()
{
    // The environment variable overrides the build-time address. Whitespace and every trailing
    // slash are removed, so "x//" becomes "x".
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

    // Without an instance, no check starts. The references become SafePointers in launch.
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
    // Replaces the framework's handler, so the read-only value and the expanded state below are
    // what assistive tools see.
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
    // Always reported as expandable: expanded while the popup list is showing, collapsed
    // otherwise.
    const auto state = juce::AccessibilityHandler::getCurrentState().withExpandable();
    return comboBox.isPopupActive() ? state.withExpanded() : state.withCollapsed();
}

juce::AccessibilityActions ComboBox::ComboBoxAccessibilityHandler::getAccessibilityActions (ComboBox& comboBox)
{
    // Press and showMenu both open the popup. No action sets a value directly.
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
    // Read-only, so assistive tools cannot write a value, and setValueAsString ignores what it is
    // given.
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

// The role follows isEditable at the moment the handler is made: editableText for an editable
// label, label otherwise.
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
    // Only an editable label offers press, which opens its text editor.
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
    // Read-only, like the combo box: a value can only be read.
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
    // Item ids start at 1 and follow the parameter's value strings in order: choices A, B, C get
    // ids 1, 2, 3.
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

    // a and b are the top corners and apex is the bottom centre, so the triangle points down.
    const juce::Point<float> a (area.getX(), area.getY());
    const juce::Point<float> b (area.getRight(), area.getY());
    const juce::Point<float> apex (area.getCentreX(), area.getBottom());

    juce::Path triangle;
    // Each corner is cut back by c along both of its edges and rounded with a quadratic curve
    // through the corner point. With c = 3, the top-left curve runs from (1.5, 2.6) below and
    // right of a to (3, 0) right of a.
    triangle.startNewSubPath (a + juce::Point<float> (cos60 * c, sin60 * c));
    triangle.quadraticTo (a, a + juce::Point<float> (c, 0.0f));
    triangle.lineTo (b - juce::Point<float> (c, 0.0f));
    triangle.quadraticTo (b, b + juce::Point<float> (-cos60 * c, sin60 * c));
    // Runs down the right edge and stops c short of the apex, mirroring the cut on the left edge.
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
    // Runs from the top colour at the top to the bottom colour at 42% of the height, and stays the
    // bottom colour below that.
    gradient.addColour (0.42, juce::Colour (korvel::LookAndFeel::Palette::gradientBottom));
    g.setGradientFill (gradient);

    // Inset by 1 px so the 2 px stroke stays inside the bounds. jmax keeps a tiny button from
    // getting a negative size.
    const juce::Rectangle<float> outerArea (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f));
    g.strokePath (createRoundedTriangle (outerArea, 3.0f), juce::PathStrokeType (2.0f));

    // Focus on the button or a child thickens the inner outline from 0.5 to 2 px. The inset grows
    // with it, 2.25 px normally and 3 px with focus, so the stroke stays inside.
    const auto thickness = button.hasKeyboardFocus (true) ? 2.0f : 0.5f;
    const auto inset = 2.0f + thickness / 2.0f;
    const juce::Rectangle<float> innerArea (x + inset, y + inset,
                                            juce::jmax (0.0f, w - 2.0f * inset), juce::jmax (0.0f, h - 2.0f * inset));
    const auto inner = createRoundedTriangle (innerArea, 2.0f);

    {
        const juce::Graphics::ScopedSaveState state (g);
        // Fills are clipped to the rounded inner triangle. The saved state drops the clip again
        // before the outline is stroked.
        g.reduceClipRegion (inner);

        g.setColour (juce::Colour (korvel::LookAndFeel::Palette::dark));
        // A dark base always goes down first. When on, the on colour covers it; when highlighted,
        // the hover colour is drawn over it.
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
    // The text box covers only the top three quarters of the height, so the text sits in the wider
    // upper part of the downward triangle.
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
        // Null when the text is not XML or the SVG yields no drawable. Every caller in this file
        // checks for null.
        if (const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size)))
            return juce::Drawable::createFromSVG (*xml);

        return {};
    }
} // namespace

// The four faces are made once. A face that failed to load is simply not drawn.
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
    // hasKeyboardFocus (false) counts focus on the button itself only, not on a child.
    const auto isBright = shouldDrawButtonAsHighlighted || button.hasKeyboardFocus (false);

    // An open menu shows a close face. For example, open and hovered uses closeButtonOver.
    const auto& face = isOpen ? (isBright ? closeButtonOver : closeButton)
                              : (isBright ? openButtonOver : openButton);

    if (face != nullptr)
        face->drawWithin (g, button.getLocalBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

//==============================================================================
ExternaliserButton::ExternaliserButton()
    : lookAndFeel (std::make_unique<ExternaliserLookAndFeel>())
{
    // The button owns its look-and-feel. The destructor detaches it before releasing it, so the
    // button never points to a freed look-and-feel.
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
    // Points outside this triangle, such as the top corners' cut-offs, return false, so clicks
    // there reach what lies beneath.
    triangle.addTriangle (bounds.getTopLeft(), bounds.getTopRight(), { bounds.getCentreX(), bounds.getBottom() });
    return triangle.contains ((float) x, (float) y);
}

} // namespace korvel

//==============================================================================
// The editor's panels.
//==============================================================================
namespace korvel
{

namespace
{
    // The maker's web site; the paths are fixed by the pages it publishes.
    const juce::String licenceAgreementAddress { "https://korvel.audio/content/uploads/2024/06/korvel-end-user-license-agreement-english.pdf" };
    const juce::String privacyPolicyAddress { "https://korvel.audio/en/legal-info-privacy/" };

    constexpr juce::uint32 greyText = 0xffb2b2b2;
    constexpr juce::uint32 darkGreyText = 0xff575756;
    constexpr float headingPointHeight = 26.0f;

    // The header logo and the hairlines are drawn at twice the size of their pictures.
    constexpr float pictureScale = 2.0f;
    constexpr float footerPointHeight = 16.0f;

    // Rows of the background picture that the header occupies: the settings menu and the
    // consent overlay leave them to the main panel.
    constexpr int menuTop = 57;
    constexpr int overlayTop = 58;

    void drawBackgroundRows (juce::Graphics& g, int firstRow, juce::Rectangle<int> destination)
    {
        // The image cache keeps the decoded picture, so repeated paints do not decode it again.
        const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

        // Source rows from firstRow to the picture's last row are stretched over destination. The
        // rows above firstRow are never drawn.
        g.drawImage (background,
                     destination.getX(), destination.getY(), destination.getWidth(), destination.getHeight(),
                     0, firstRow, background.getWidth(), background.getHeight() - firstRow);
    }

    void setStaticText (juce::Label& label, const juce::String& text, juce::Justification justification)
    {
        label.setText (text, juce::dontSendNotification);
        label.setJustificationType (justification);
        // Static text is hidden from assistive tools. The control beside each label carries the
        // same words as its title.
        label.setAccessible (false);
    }

    juce::Font createMenuHeadingFont()
    {
        return korvel::LookAndFeel::createHeadingFont().withPointHeight (headingPointHeight);
    }
} // namespace

//==============================================================================
PropertiesComponent::PropertiesComponent()
{
    const auto headingFont = createMenuHeadingFont();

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

    versionValue.setEditable (false);
    // The version is the only value in the menu that assistive tools read: focusable, accessible
    // and titled, unlike the static labels.
    versionValue.setAccessible (true);
    versionValue.setWantsKeyboardFocus (true);
    versionValue.setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    // Creates the accessibility handler now, after setEditable (false), so its role is label.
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

    licenceButton.onClick = [] { launchInBrowser (juce::URL (licenceAgreementAddress)); };
    licenceButton.setButtonText ("VIEW");
    licenceButton.setTitle ("View the end user license agreement");
    addAndMakeVisible (licenceButton);

    auto* settings = Properties::getInstance();

    tooltipsToggle.setToggleState (settings->getTooltipsEnabled(), juce::dontSendNotification);
    tooltipsToggle.setTitle ("Show help tooltips");
    // Saves the choice and creates or drops the tooltip window at once.
    tooltipsToggle.onClick = [this]
    {
        const auto enabled = tooltipsToggle.getToggleState();
        Properties::getInstance()->setTooltipsEnabled (enabled);
        updateTooltipWindow (enabled);
    };
    addAndMakeVisible (tooltipsToggle);

    // Ids are the percentages themselves, so applyScale reads the scale straight from the selected
    // id: 125 gives 1.25.
    for (const auto percent : { 75, 100, 125, 150 })
        scaleBox.addItem (juce::String (percent) + "%", percent);

    scaleBox.setTitle ("Interface Scale");

    // Sent asynchronously, so the stored scale is applied once more right after construction,
    // by which time the menu sits in its main panel.
    scaleBox.setSelectedId (juce::roundToInt (settings->getScalingFactor() * 100.0), juce::sendNotificationAsync);
    scaleBox.setJustificationType (juce::Justification::centred);
    scaleBox.setAccessible (true);
    scaleBox.onChange = [this] { applyScale(); };
    addAndMakeVisible (scaleBox);

    analyticsToggle.setTitle ("Send usage and diagnostic data");
    // Any click counts as the user's explicit choice, so the consent overlay is not offered in
    // later editors.
    analyticsToggle.onClick = [this]
    {
        auto* store = Properties::getInstance();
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

    updateLabel.setText ("Check for updates", juce::dontSendNotification);
    updateLabel.removeColour (juce::Label::textColourId);

    // Set again on each showing, because a newer-version result replaces onClick with the download
    // action.
    checkButton.onClick = [this] { checkForUpdates (checkButton, updateLabel); };
    checkButton.setButtonText ("CHECK");
    // Removing the colours returns the button to its look-and-feel's defaults after a result
    // recoloured it.
    checkButton.removeColour (juce::TextButton::buttonColourId);
    checkButton.removeColour (juce::TextButton::textColourOffId);
}

void PropertiesComponent::parentHierarchyChanged()
{
    // Runs once the menu has a parent, so the tooltip window can find MainComponent. From the
    // constructor it would find none.
    updateTooltipWindow (Properties::getInstance()->getTooltipsEnabled());
}

void PropertiesComponent::updateTooltipWindow (bool tooltipsEnabled)
{
    constexpr int tooltipDelayMs = 700;

    // Made a child of the main panel, or placed on the desktop if no MainComponent is found.
    // Replacing the pointer destroys the previous window.
    tooltipWindow = tooltipsEnabled ? std::make_unique<juce::TooltipWindow> (findParentComponentOfClass<MainComponent>(), tooltipDelayMs)
                                    : nullptr;
}

void PropertiesComponent::applyScale()
{
    const auto percent = scaleBox.getSelectedId();

    // Only the four offered items have ids; anything else would be no scale at all.
    if (percent <= 0)
        return;

    // For example, id 150 gives 1.5, so the 600 x 600 panel draws at 900 x 900. The factor is
    // stored before it is applied.
    const auto scale = (float) percent * 0.01f;
    Properties::getInstance()->setScalingFactor (scale);

    if (auto* mainComponent = findParentComponentOfClass<MainComponent>())
        mainComponent->setTransform (juce::AffineTransform::scale (scale));
}

void PropertiesComponent::paint (juce::Graphics& g)
{
    // Rows from menuTop down are drawn starting at y = menuTop. The header above stays unpainted,
    // so the main panel's header shows through.
    drawBackgroundRows (g, menuTop, { 0, menuTop, getWidth(), getHeight() });

    g.setColour (juce::Colour (greyText));
    // A 1 px hairline between the licence row and the BEHAVIOUR heading.
    g.drawRect (juce::Rectangle<int> (150, 284, 300, 1), 1);
}

void PropertiesComponent::resized()
{
    // Fixed positions in the unscaled panel. MainComponent's transform does all the scaling.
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

//==============================================================================
void UserConsentComponent::PrivacyPolicyButton::mouseDown (const juce::MouseEvent&)
{
    // Opens on the press itself, not on release.
    triggerURL();
}

bool UserConsentComponent::PrivacyPolicyButton::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    // Only Return opens the policy. Other keys return false and go on to other listeners, such as
    // focus traversal.
    if (key == juce::KeyPress::returnKey)
        return triggerURL();

    return false;
}

bool UserConsentComponent::PrivacyPolicyButton::triggerURL() const
{
    // Returns the launch result, which keyPressed passes on as whether the key was used.
    return launchInBrowser (juce::URL (privacyPolicyAddress));
}

UserConsentComponent::UserConsentComponent (AudioPluginAudioProcessor& processor)
{
    setStaticText (headingLabel, "HELP US IMPROVE YOUR EXPERIENCE", juce::Justification::centred);
    headingLabel.setColour (juce::Label::textColourId, juce::Colour (greyText));
    headingLabel.setFont (createMenuHeadingFont());
    addAndMakeVisible (headingLabel);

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
    const auto footerFont = korvel::LookAndFeel::createBodyFont().withPointHeight (footerPointHeight);

    footerLabel.setText ("You can change your preferences at any time in the settings menu.\n"
                         "View our                        .",
                         juce::dontSendNotification);
    footerLabel.setJustificationType (juce::Justification::centred);
    footerLabel.setFont (footerFont);
    addAndMakeVisible (footerLabel);

    privacyPolicyLabel.setWantsKeyboardFocus (true);
    privacyPolicyLabel.setAccessible (true);
    privacyPolicyLabel.setHasFocusOutline (true);
    privacyPolicyLabel.setTitle ("View the privacy policy.");
    privacyPolicyLabel.setText ("Privacy Policy", juce::dontSendNotification);
    privacyPolicyLabel.setColour (juce::Label::textColourId, juce::Colour (LookAndFeel::Palette::gold));
    privacyPolicyLabel.setJustificationType (juce::Justification::centred);
    privacyPolicyLabel.setFont (footerFont);
    // The label forwards its mouse and key events to privacyPolicyButton, a listener rather than a
    // child, so the label itself behaves as the link.
    privacyPolicyLabel.addMouseListener (&privacyPolicyButton, false);
    privacyPolicyLabel.addKeyListener (&privacyPolicyButton);
    addAndMakeVisible (privacyPolicyLabel);

    // Records consent, hides the overlay and starts analytics for this instance at once.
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

    // Records the refusal so the overlay is not offered again, and starts nothing.
    dontAllowButton.onClick = [this]
    {
        auto* settings = Properties::getInstance();
        settings->setUserConsentExplicitlySet (true);
        settings->setGatherAnalytics (false);
        setVisible (false);
    };
    dontAllowButton.setTitle ("Don't Allow Analytics");
    dontAllowButton.setButtonText ("DON'T ALLOW");
    dontAllowButton.setColour (juce::TextButton::textColourOffId, juce::Colour (darkGreyText));
    addAndMakeVisible (dontAllowButton);

    // Tab order is link, Allow, Don't Allow, although Allow is laid out to the right of Don't
    // Allow.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    privacyPolicyLabel.setExplicitFocusOrder (1);
    allowButton.setExplicitFocusOrder (2);
    dontAllowButton.setExplicitFocusOrder (3);
}

UserConsentComponent::~UserConsentComponent()
{
    // Undoes the constructor's forwarding, so the label keeps no pointer to the listener.
    privacyPolicyLabel.removeKeyListener (&privacyPolicyButton);
    privacyPolicyLabel.removeMouseListener (&privacyPolicyButton);
}

// The overlay's own y in the editor picks the first row: at y 58, rows from 58 down fill the
// overlay from its top.
void UserConsentComponent::paint (juce::Graphics& g)
{
    // The part of the editor's background beneath the overlay, so that it blends in.
    drawBackgroundRows (g, getBoundsInParent().getY(), getLocalBounds());
}

void UserConsentComponent::resized()
{
    // Positions are in the overlay's own coordinates, which start overlayTop below the panel's
    // top.
    headingLabel.setBounds (40, 17, 520, 26);
    introLabel.setBounds (40, 81, 520, 78);
    assuranceLabel.setBounds (40, 279, 520, 52);
    footerLabel.setBounds (40, 369, 520, 42);
    allowButton.setBounds (330, 197, 116, 44);
    dontAllowButton.setBounds (153, 197, 116, 44);
    // Placed over the gap of spaces in the footer's second line. Moving the footer or changing its
    // text means moving this label too.
    privacyPolicyLabel.setBounds (278, 390, 112, 20);
}

//==============================================================================
MainComponent::MainComponent (AudioPluginAudioProcessor& processorToUse)
    : processor (processorToUse)
{
    // Children without a look-and-feel of their own use this one. The destructor clears it before
    // the member is destroyed.
    setLookAndFeel (&lookAndFeel);

    const auto& parameters = processor.getAlgorithmParameters();
    const auto headingFont = lookAndFeel.headingFont.withPointHeight (headingPointHeight);

    dividers = createDrawableFromSvg (BinaryData::Dividers_svg, BinaryData::Dividers_svgSize);

    if (dividers != nullptr)
    {
        // Drawn at twice the picture's size. resized sets the transform again each time it moves
        // the picture.
        dividers->setDrawableTransform (juce::AffineTransform::scale (pictureScale));
        addAndMakeVisible (*dividers);
    }

    setStaticText (setupLabel, "SETUP", juce::Justification::centred);
    setupLabel.setFont (headingFont);
    addAndMakeVisible (setupLabel);

    setStaticText (earpadLabel, "Earpad Material", juce::Justification::centred);
    addAndMakeVisible (earpadLabel);

    // The box's items come from the parameter's value strings, added by the attachment.
    earpadAttachment = std::make_unique<ComboboxParameterAttachment> (*parameters.earpadMaterial, earpadBox);
    earpadBox.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (earpadBox);
    earpadBox.setTooltip ("Adjusts to target curve based on the earpad material.");
    earpadBox.setTitle ("Earpad Material");

    setStaticText (headphoneLabel, "Headphones", juce::Justification::centred);
    addAndMakeVisible (headphoneLabel);

    // The one headphone model the curves are made for: shown, never chosen.
    headphoneBox.setTextWhenNothingSelected ("Veyra");
    headphoneBox.setEnabled (false);
    headphoneBox.setJustificationType (juce::Justification::centred);
    headphoneBox.setTitle ("Headphone Model");
    addAndMakeVisible (headphoneBox);

    setStaticText (gainLabel, "Gain Compensation", juce::Justification::centred);
    addAndMakeVisible (gainLabel);

    gainAttachment = std::make_unique<ComboboxParameterAttachment> (*parameters.gainCompensation, gainBox);
    gainBox.setJustificationType (juce::Justification::centred);
    gainBox.setTitle ("Gain Compensation");
    addAndMakeVisible (gainBox);
    gainBox.setTooltip ("Gain compensation corrects for the various gain changes across the algorithm, "
                        "either maintaining equal loudness or preventing output clipping (safe mode).");

    setStaticText (firstVoicingLabel, "Strell", juce::Justification::centred);
    setStaticText (secondVoicingLabel, "Calde", juce::Justification::centred);
    addAndMakeVisible (firstVoicingLabel);
    addAndMakeVisible (secondVoicingLabel);
    addAndMakeVisible (voicingButton);
    voicingButton.setAccessible (true);
    voicingButton.setTitle ("Voicing");
    voicingButton.setTooltip ("CALDE: Natural-sounding suitable for creative use.\n"
                              "STRELL: Highly-accurate and neutral suitable for critical listening.");

    // Without a voicing parameter, the button stays unattached and neither name is coloured.
    if (parameters.voicing != nullptr)
    {
        // The chosen voicing's name is gold, the other grey, whoever changes the parameter.
        voicingAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameters.voicing,
            [this] (float value)
            {
                // A normalised value above 0.5 means the second voicing: 1.0 turns its name gold
                // and the first grey, and 0.0 does the reverse.
                const auto secondIsChosen = value > 0.5f;
                const juce::Colour gold (LookAndFeel::Palette::gold), grey (greyText);

                firstVoicingLabel.setColour (juce::Label::textColourId, secondIsChosen ? grey : gold);
                secondVoicingLabel.setColour (juce::Label::textColourId, secondIsChosen ? gold : grey);
            },
            nullptr);

        // Two attachments share the one parameter: the button follows it, and the callback above
        // recolours the names.
        voicingButtonAttachment = std::make_unique<juce::ButtonParameterAttachment> (*parameters.voicing, voicingButton, nullptr);
        // Colours the names now. Otherwise the callback runs only on later changes.
        voicingAttachment->sendInitialUpdate();
    }

    setStaticText (voicingLabel, "VOICING", juce::Justification::centred);
    voicingLabel.setFont (headingFont);
    addAndMakeVisible (voicingLabel);

    setStaticText (externalizationLabel, "EXTERNALIZATION", juce::Justification::centred);
    externalizationLabel.setFont (headingFont);
    addAndMakeVisible (externalizationLabel);

    externalizationAttachment = std::make_unique<juce::ButtonParameterAttachment> (*parameters.externalization, externalizationButton, nullptr);
    addAndMakeVisible (externalizationButton);
    externalizationButton.setTooltip ("Apply crossfeed to ease translation to speakers.");
    externalizationButton.setTitle ("Externalization");

    if (parameters.bypass != nullptr)
    {
        bypassAttachment = std::make_unique<juce::ButtonParameterAttachment> (*parameters.bypass, bypassButton, nullptr);
        // The button text is the parameter's name, cut to at most 32 characters, in capitals.
        bypassButton.setButtonText (parameters.bypass->getName (32).toUpperCase());
        addAndMakeVisible (bypassButton);
        bypassButton.setTooltip ("Bypassess all processing. Should be activated on export.");
        bypassButton.setTitle ("Bypass");
    }

    propertiesComponent = std::make_unique<PropertiesComponent>();
    // Added hidden. The settings button shows and hides it.
    addChildComponent (*propertiesComponent);

    // Made only while no choice has been recorded, here or in the settings menu. Added after the
    // controls, so it covers them.
    if (! Properties::getInstance()->getUserConsentExplicitlySet())
    {
        userConsentComponent = std::make_unique<UserConsentComponent> (processor);
        addAndMakeVisible (*userConsentComponent);
    }

    makerLogo = createDrawableFromSvg (BinaryData::Logos_svg, BinaryData::Logos_svgSize);

    if (makerLogo != nullptr)
    {
        makerLogo->setDrawableTransform (juce::AffineTransform::scale (pictureScale));
        addAndMakeVisible (*makerLogo);
    }

    developerLogo = createDrawableFromSvg (BinaryData::Tamsel_Logo_svg, BinaryData::Tamsel_Logo_svgSize);
    // These two are painted by paint() from their bounds rather than shown as children.
    crossMark = createDrawableFromSvg (BinaryData::X_svg, BinaryData::X_svgSize);

    propertiesButtonLookAndFeel = std::make_unique<PropertiesButtonLookAndFeel>();
    propertiesButton.setLookAndFeel (propertiesButtonLookAndFeel.get());
    propertiesButton.setTitle ("Open Settings Menu");
    propertiesButton.onClick = [this]
    {
        // Set on every click, so Tab stays inside the menu while it is open.
        propertiesComponent->setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

        // The button's state after the click decides: on opens the menu, off closes it.
        const auto open = propertiesButton.getToggleState();
        propertiesComponent->setVisible (open);
        propertiesButton.setTitle (juce::String (open ? "Close" : "Open") + " Settings Menu");

        // Inside the open menu the button stays on top of it and in its focus order; the
        // menu covers the whole panel, so the bounds are the same in either parent.
        if (open)
            propertiesComponent->addAndMakeVisible (propertiesButton);
        else
            addAndMakeVisible (propertiesButton);

        // Focus is taken again because moving the button to another parent takes its focus away.
        propertiesButton.grabKeyboardFocus();
    };
    addAndMakeVisible (propertiesButton);

    // paint covers every pixel with the background, so nothing behind the panel needs drawing.
    setOpaque (true);
    setSize (600, 600);
    // The whole 600 x 600 panel is scaled by the stored factor. applyScale replaces this transform
    // later.
    setTransform (juce::AffineTransform::scale (Properties::getInstance()->getScalingFactor()));
}

MainComponent::~MainComponent()
{
    setLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    // The picture is stretched over the whole panel.
    g.drawImage (background, getLocalBounds().toFloat());

    // Each picture is drawn only if it loaded and its bounds meet the area being repainted.
    for (auto* picture : { developerLogo.get(), crossMark.get() })
        if (picture != nullptr && g.clipRegionIntersects (picture->getBounds()))
            picture->drawWithin (g, picture->getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

juce::Rectangle<int> MainComponent::getDividersBounds() const
{
    const auto bounds = getLocalBounds();
    // Starts 54 px down and 1 px to the left, and ends 100 px above the bottom: a 600 px panel
    // gives a strip 446 px high. jmax keeps a small panel from going negative.
    return { bounds.getX() - 1, bounds.getY() + 54, bounds.getWidth(), juce::jmax (0, bounds.getHeight() - 154) };
}

void MainComponent::placeScaledPicture (juce::Drawable& picture, juce::Rectangle<int> bounds)
{
    // The framework scales a drawable about its picture's origin where it stood when the
    // transform was last set, so it is set again at the new place.
    picture.setBounds (bounds);
    picture.setDrawableTransform (juce::AffineTransform::scale (pictureScale));
}

void MainComponent::resized()
{
    const auto bounds = getLocalBounds();

    if (propertiesComponent != nullptr)
        propertiesComponent->setBounds (bounds);

    if (makerLogo != nullptr)
        placeScaledPicture (*makerLogo, { 20, 8, 200, 34 });

    // Only the bounds are set for these two; paint() draws them within those bounds.
    if (crossMark != nullptr)
        crossMark->setBounds (237, 22, 12, 11);

    if (developerLogo != nullptr)
        developerLogo->setBounds (261, 15, 81, 27);

    if (dividers != nullptr)
        placeScaledPicture (*dividers, getDividersBounds());

    // Covers everything below overlayTop and leaves the header with its logos and settings button
    // uncovered.
    if (userConsentComponent != nullptr)
        userConsentComponent->setBounds (bounds.getX(), bounds.getY() + overlayTop, bounds.getWidth(), juce::jmax (0, bounds.getHeight() - overlayTop));

    // Fixed positions in the unscaled 600 x 600 panel, like the settings menu's.
    setupLabel.setBounds (258, 75, 84, 26);
    earpadLabel.setBounds (16, 108, 164, 26);
    earpadBox.setBounds (26, 144, 144, 44);
    headphoneLabel.setBounds (222, 108, 145, 26);
    headphoneBox.setBounds (252, 144, 94, 44);
    gainLabel.setBounds (395, 108, 193, 26);
    gainBox.setBounds (410, 144, 164, 44);
    externalizationLabel.setBounds (194, 224, 218, 26);
    externalizationButton.setBounds (200, 268, 200, 175);
    voicingLabel.setBounds (20, 489, 198, 26);
    firstVoicingLabel.setBounds (16, 532, 47, 26);
    voicingButton.setBounds (78, 526, 80, 44);
    secondVoicingLabel.setBounds (173, 532, 43, 26);
    bypassButton.setBounds (460, 526, 80, 44);
    propertiesButton.setBounds (542, 8, 38, 38);
}

} // namespace korvel
