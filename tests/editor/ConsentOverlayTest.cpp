/*
 * Tests the analytics consent overlay that appears over the editor on first use. It covers the
 * overlay's layout and inline privacy-policy link, what each answer writes to the settings file,
 * whether analytics starts, and keyboard and mouse access to the link. ConsentOverlay tests open
 * the editor themselves, while ConsentOverlayOnScreen opens it and puts it on screen before each
 * test so focus and peer events work. The Allow test points the analytics client at a loopback
 * server through an environment variable and uses countEvents to count what that server received.
 */
#include "EditorTestSupport.h"
#include "LayoutInvariants.h"

#include "BinaryData.h"
#include "services/Analytics.h"
#include "services/AnalyticsSdk.h"

using namespace pellar::test::gui;
using korvel::Analytics;
using pellar::test::dispatchMessagesFor;
using pellar::test::getParameter;
using pellar::test::LoopbackServer;
using pellar::test::ScopedEnvironmentVariable;
using pellar::test::waitUntil;

namespace
{

// The address the link must open; it is compared with the addresses the fixture records as opened.
constexpr auto privacyPolicyAddress = "https://korvel.audio/en/legal-info-privacy/";

class ConsentOverlay : public EditorTest
{
protected:
    // Looks up the consent overlay in the open editor and records a test failure when there is
    // none.
    korvel::UserConsentComponent& overlay()
    {
        auto* found = consentOverlay();
        EXPECT_NE (found, nullptr);
        return *found;
    }

    // The link is found by its accessible title, not by the text it displays.
    juce::Label& link() { return byTitle<juce::Label> ("View the privacy policy."); }
};

class ConsentOverlayOnScreen : public ConsentOverlay
{
protected:
    // Opening the editor and then showing it gives each test a peer and real keyboard focus.
    void SetUp() override
    {
        openEditor();
        showOnScreen();
    }
};

// Adds up, across all captured requests, the events whose "key" equals key. Each request's
// "events" parameter is parsed as JSON, and one that is not an array adds nothing. Example:
// requests carrying [{"key":"InstanceCreated"},{"key":"Other"}] and [] give 1.
int countEvents (const juce::Array<juce::var>& requests, const juce::String& key)
{
    int count = 0;

    for (auto& request : requests)
    {
        const auto events = juce::JSON::parse (getParameter (request, "events").toString());

        if (auto* list = events.getArray())
            for (auto& event : *list)
                count += event["key"].toString() == key ? 1 : 0;
    }

    return count;
}

} // namespace

TEST_F (ConsentOverlay, AppearsOnFirstUseOverTheControlsBelowTheHeader)
{
    openEditor();
    auto& shown = overlay();
    EXPECT_TRUE (shown.isVisible());

    // The run of spaces in the footer's second line leaves the room that the link is laid over.
    auto& footer = label ("You can change your preferences at any time in the settings menu.\nView our                        .");
    EXPECT_TRUE (isLaidOutCleanly (shown, { &label ("HELP US IMPROVE YOUR EXPERIENCE"),
                                            &label ("Korvel would like to use anonymized usage and\ndiagnostic data to understand how our products are\n"
                                                    "used and improve your experience."),
                                            &label ("No personal data is collected and nothing is shared\nwith third parties. Please read our Privacy Policy."),
                                            &footer,
                                            &byTitle ("Allow Analytics"),
                                            &byTitle ("Don't Allow Analytics") }));

    // The link lies over the gap in the footer's second line, so the two read as one sentence:
    // its text starts after "View our " and ends before the full stop.
    ASSERT_EQ (link().getParentComponent(), &shown);
    // The link must sit wholly inside the footer's bounds and show all of its text without
    // overflow.
    EXPECT_TRUE (footer.getBounds().contains (link().getBounds())) << link().getBounds().toString();
    EXPECT_EQ (textOverflow (link()), juce::String());

    const auto footerFont = footer.getLookAndFeel().getLabelFont (footer);
    const auto secondLine = juce::StringArray::fromLines (footer.getText())[1];
    // The test treats the footer's lines as centred, so the second line starts half the unused
    // width in from the label's left edge. Example: a 400-wide footer at x 100 with a 300-wide
    // line starts at 150.
    const auto lineStart = (float) footer.getX() + ((float) footer.getWidth() - footerFont.getStringWidthFloat (secondLine)) / 2.0f;
    const auto gapStart = lineStart + footerFont.getStringWidthFloat ("View our ");
    // The gap ends where the full stop begins, which is the width of the line without its trailing
    // full stop.
    const auto gapEnd = lineStart + footerFont.getStringWidthFloat (secondLine.trimCharactersAtEnd ("."));
    const auto linkFont = link().getLookAndFeel().getLabelFont (link());
    const auto linkWidth = linkFont.getStringWidthFloat (link().getText());
    // The link's text is likewise taken as centred within its own label.
    const auto linkStart = (float) link().getX() + ((float) link().getWidth() - linkWidth) / 2.0f;
    const auto where = "gap " + juce::String (gapStart, 1) + " to " + juce::String (gapEnd, 1) + ", link "
                       + juce::String (linkStart, 1) + " to " + juce::String (linkStart + linkWidth, 1);
    // One pixel of slack is allowed at each end for rounding in the font measurements.
    EXPECT_GE (linkStart, gapStart - 1.0f) << "the link overprints \"View our\": " << where;
    EXPECT_LE (linkStart + linkWidth, gapEnd + 1.0f) << "the link overprints the full stop: " << where;

    EXPECT_EQ (byTitle<juce::Button> ("Allow Analytics").getButtonText(), "ALLOW");
    EXPECT_EQ (byTitle<juce::Button> ("Don't Allow Analytics").getButtonText(), "DON'T ALLOW");
    EXPECT_EQ (link().getText(), "Privacy Policy");
    EXPECT_EQ (link().findColour (juce::Label::textColourId), juce::Colour (0xffc89e0e));

    // It copies the panel's background rows beneath it, so it blends in.
    const auto panelImage = renderComponent (mainPanel());
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    // Three panel pixels, away from the controls, must equal the background image at the same
    // coordinates.
    for (const auto& [x, y] : { std::pair { 10, 70 }, { 10, 590 }, { 590, 500 } })
        EXPECT_EQ (panelImage.getPixelAt (x, y), background.getPixelAt (x, y)) << x << ", " << y;
}

TEST_F (ConsentOverlay, DontAllowStoresTheAnswerHidesTheOverlayAndStartsNoAnalytics)
{
    openEditor();
    click (byTitle<juce::Button> ("Don't Allow Analytics"));

    EXPECT_FALSE (overlay().isVisible());
    // Messages are pumped for 50 ms, so any analytics start posted asynchronously would already
    // have happened before the check.
    dispatchMessagesFor (50);
    EXPECT_EQ (Analytics::getInstanceWithoutCreating(), nullptr);

    closeEditor();
    // The file is read after closing. It must record an explicit answer with analytics turned off.
    const auto stored = readSettingsFile (home);
    EXPECT_EQ (stored.at ("ExplicitConsent"), "1");
    EXPECT_EQ (stored.at ("GatherAnalytics"), "0");

    openEditor();
    // Once an answer is stored, a reopened editor has no overlay at all.
    EXPECT_EQ (consentOverlay(), nullptr);
}

TEST_F (ConsentOverlay, AllowStoresTheAnswerHidesTheOverlayAndReportsThisInstanceOnce)
{
    // The server answers the "/i" path with one 200 response carrying a success body. The
    // DynamicObjects are kept alive by the vars that hold them.
    auto* routes = new juce::DynamicObject();
    const juce::var routesVar (routes);
    auto* success = new juce::DynamicObject();
    success->setProperty ("status", 200);
    success->setProperty ("body", R"({"result": "Success"})");
    routes->setProperty ("/i", juce::Array<juce::var> { juce::var (success) });
    const LoopbackServer server (juce::JSON::toString (routesVar, true));
    ASSERT_TRUE (server.isRunning());
    // Points the analytics client at the loopback server for the lifetime of this object.
    const ScopedEnvironmentVariable serverAddress ("PELLAR_ANALYTICS_SERVER_URL", server.getAddress());

    openEditor();
    ASSERT_EQ (Analytics::getInstanceWithoutCreating(), nullptr);
    click (byTitle<juce::Button> ("Allow Analytics"));

    EXPECT_FALSE (overlay().isVisible());
    EXPECT_NE (Analytics::getInstanceWithoutCreating(), nullptr);
    // Waits for two requests, then gives the message loop 300 ms more. Any further InstanceCreated
    // event would arrive by then, so a count of one means it was reported only once.
    ASSERT_TRUE (server.waitForRequests (2));
    dispatchMessagesFor (300);
    EXPECT_EQ (countEvents (server.getRequests(), "InstanceCreated"), 1);

    closeEditor();
    // The client is deleted before waiting on ended sessions, because the session's end is sent as
    // part of that teardown.
    Analytics::deleteInstance();

    // The session's end goes out after the client is gone; it must not outlive the test.
    cly::Countly::getInstance().waitForEndedSessions();

    const auto stored = readSettingsFile (home);
    EXPECT_EQ (stored.at ("ExplicitConsent"), "1");
    EXPECT_EQ (stored.at ("GatherAnalytics"), "1");
}

// Closing without an answer must leave the settings file empty, so the next editor shows the
// overlay again.
TEST_F (ConsentOverlay, ClosingTheEditorUnansweredStoresNothingAndAsksAgain)
{
    openEditor();
    closeEditor();

    EXPECT_TRUE (readSettingsFile (home).empty());

    openEditor();
    EXPECT_TRUE (overlay().isVisible());
}

TEST_F (ConsentOverlayOnScreen, FocusGoesLinkThenAllowThenDontAllowAndTheLinkOpensThePrivacyPolicy)
{
    // Collects the titles in the order the overlay's keyboard traverser visits them.
    std::unique_ptr<juce::ComponentTraverser> traverser (overlay().createKeyboardFocusTraverser());
    juce::StringArray order;

    for (auto* component : traverser->getAllComponents (&overlay()))
        order.add (component->getTitle());

    EXPECT_EQ (order, juce::StringArray ({ "View the privacy policy.", "Allow Analytics", "Don't Allow Analytics" }));
    EXPECT_TRUE (overlay().isKeyboardFocusContainer());
    EXPECT_TRUE (link().isAccessible());
    EXPECT_TRUE (link().hasFocusOutline());

    ASSERT_TRUE (Stage::focus (link()));
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    // Space must not open the link; the next step shows that Return does, and opens it exactly
    // once.
    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_TRUE (openedAddresses.isEmpty()) << "a key other than Return opened the link";

    peer->handleKeyPress (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_EQ (openedAddresses, juce::StringArray (privacyPolicyAddress));

    // Without a browser, Return is left to other listeners.
    const korvel::ScopedBrowserReplacement noBrowser ([] (const juce::URL&)
                                                      { return false; });
    // A free-standing button, used while the browser replacement refuses every address. Return
    // then reports the key as not handled, and so does any other key.
    korvel::UserConsentComponent::PrivacyPolicyButton button;
    EXPECT_FALSE (button.keyPressed (juce::KeyPress (juce::KeyPress::returnKey), &link()));
    EXPECT_FALSE (button.keyPressed (juce::KeyPress ('a'), &link()));
}

TEST_F (ConsentOverlayOnScreen, ClickingTheLinkWithAnyButtonOpensThePrivacyPolicy)
{
    auto* peer = editor->getPeer();
    // The centre of the link, converted into the editor's coordinates for the peer's mouse events.
    const auto position = editor->getLocalPoint (&link(), link().getLocalBounds().getCentre()).toFloat();

    // Each button is pressed and released one millisecond later at the same point, and both clicks
    // must open the address, giving two entries.
    for (const auto button : { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier })
    {
        const auto time = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys (button),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 1);
    }

    EXPECT_EQ (openedAddresses, juce::StringArray ({ privacyPolicyAddress, privacyPolicyAddress }));
}
