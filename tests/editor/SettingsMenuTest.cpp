/*
 * Exercises the editor's settings menu through the EditorTest fixture: each test opens an editor,
 * finds controls by accessibility title or caption text, clicks them, and checks the screen, the
 * shared Properties store and the settings file written when the editor closes. SettingsMenu adds
 * helpers that open or close the menu through the settings button and look up its toggles and
 * scale box. SettingsMenuOnScreen starts each test from a settings file holding a consent answer,
 * with the editor shown on screen. To start from a missing file, a test deletes it, closes the
 * editor and deletes the Properties instance before opening a new editor.
 */
#include "EditorTestSupport.h"
#include "LayoutInvariants.h"

using namespace pellar::test::gui;
using korvel::Properties;
using pellar::test::dispatchMessagesFor;
using pellar::test::LoopbackServer;
using pellar::test::ScopedEnvironmentVariable;
using pellar::test::waitUntil;

namespace
{

/** Counts the store's change messages. */
struct ChangeCounter : public juce::ChangeListener
{
    // Registers on construction, so every change message the store broadcasts while this object
    // lives is counted, including those caused by opening an editor afterwards.
    ChangeCounter() { Properties::getInstance()->addListener (this); }
    ~ChangeCounter() override
    {
        // Uses the non-creating accessor so that a test which has already deleted the store does
        // not bring a new one into being just to unregister.
        if (auto* store = Properties::getInstanceWithoutCreating())
            store->removeListener (this);
    }

    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    int messages = 0;
};

// Searches only the panel's direct children and returns the first tooltip window found, or null
// when there is none, so a window parented deeper down is not found.
juce::TooltipWindow* findTooltipWindow (juce::Component& panel)
{
    for (auto* child : panel.getChildren())
        if (auto* window = dynamic_cast<juce::TooltipWindow*> (child))
            return window;

    return nullptr;
}

class SettingsMenu : public EditorTest
{
protected:
    // Clicks only when the settings button is not already toggled on, so calling this twice leaves
    // the menu open instead of closing it again.
    void openMenu()
    {
        auto& button = settingsButton();

        if (! button.getToggleState())
            click (button);

        // An ASSERT inside a void helper only returns from the helper; the calling test carries on
        // but is already marked as failed.
        ASSERT_TRUE (settingsMenu().isVisible());
    }

    // Mirrors openMenu: clicks only while the button is on, so closing a closed menu is harmless.
    void closeMenu()
    {
        auto& button = settingsButton();

        if (button.getToggleState())
            click (button);

        ASSERT_FALSE (settingsMenu().isVisible());
    }

    // Looks controls up by accessibility title, which for most rows matches the caption text; the
    // licence row's button is titled differently from its caption.
    juce::Button& toggle (const char* title) { return byTitle<juce::Button> (title); }
    juce::ComboBox& scaleBox() { return byTitle<juce::ComboBox> ("Interface Scale"); }
};

class SettingsMenuOnScreen : public SettingsMenu
{
protected:
    void SetUp() override
    {
        // A stored consent answer keeps the consent overlay away, as the consent test below shows
        // by writing no answer and finding the overlay present.
        writeSettings ({ { "ExplicitConsent", "1" } });
        openEditor();
        showOnScreen();
    }
};

} // namespace

//==============================================================================
TEST_F (SettingsMenuOnScreen, WithoutASettingsFileItShowsTheDefaultsAndReadsAnalyticsOnEachOpening)
{
    // The file is deleted and the store instance thrown away, so the next editor's store has no
    // file to read and must fall back to its defaults.
    home.getSettingsFile().deleteFile();
    closeEditor();
    Properties::deleteInstance();
    openEditor();
    showOnScreen();

    EXPECT_FALSE (toggle ("Show help tooltips").getToggleState());
    // Item ids equal the percentage, so 100 selects "100%"; the loop below checks this for every
    // item, for example "125%".getIntValue() gives 125.
    EXPECT_EQ (scaleBox().getSelectedId(), 100);
    EXPECT_EQ (scaleBox().getText(), "100%");

    const juce::StringArray items { "75%", "100%", "125%", "150%" };
    ASSERT_EQ (scaleBox().getNumItems(), items.size());

    for (int i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (scaleBox().getItemText (i), items[i]);
        EXPECT_EQ (scaleBox().getItemId (i), items[i].getIntValue());
    }

    openMenu();
    EXPECT_FALSE (toggle ("Send usage and diagnostic data").getToggleState());
    // The version is expected to be a row of the menu itself, not of some other part of the
    // editor.
    EXPECT_EQ (label ("Application Version").getParentComponent(), &settingsMenu());
    EXPECT_EQ (byTitle<juce::Label> ("Application Version").getText(), "v1.00.0");

    // Changed elsewhere (another instance's consent overlay): the next opening shows it.
    closeMenu();
    // Written straight into the store while the menu is closed, so the toggle only shows it if the
    // menu reads the value again each time it opens.
    Properties::getInstance()->setGatherAnalytics (true);
    openMenu();
    EXPECT_TRUE (toggle ("Send usage and diagnostic data").getToggleState());
}

TEST_F (SettingsMenuOnScreen, EveryRowSitsAtItsPlace)
{
    // Every row's caption and control, in the menu and clear of each other and of the
    // settings button, which sits on the menu while it is open.
    std::vector<juce::Component*> parts {
        &label ("GENERAL"),
        &label ("Application Version"),
        &label ("Check for updates"),
        &label ("End user license agreement"),
        &label ("Show help tooltips"),
        &label ("Interface Scale"),
        &label ("Send usage and diagnostic data"),
        &label ("BEHAVIOUR"),
        &byTitle ("Application Version"),
        &byTitle ("Check for updates"),
        &byTitle ("View the end user license agreement"),
        &byTitle ("Show help tooltips"),
        &byTitle ("Interface Scale"),
        &byTitle ("Send usage and diagnostic data"),
    };

    // Checks that all fourteen components lie inside the menu and that none overlaps another or
    // the settings button.
    EXPECT_TRUE (isLaidOutCleanly (settingsMenu(), parts));

    // Each caption shares its row with its control.
    const std::pair<const char*, const char*> rows[] {
        { "Application Version", "Application Version" },
        { "Check for updates", "Check for updates" },
        { "End user license agreement", "View the end user license agreement" },
        { "Show help tooltips", "Show help tooltips" },
        { "Interface Scale", "Interface Scale" },
        { "Send usage and diagnostic data", "Send usage and diagnostic data" },
    };

    // A caption shares a row with its control when the caption's vertical centre falls within the
    // control's top and bottom, and the caption ends left of where the control begins.
    for (const auto& [caption, control] : rows)
    {
        const auto captionBounds = label (caption).getBounds();
        const auto controlBounds = byTitle (control).getBounds();
        EXPECT_TRUE (captionBounds.getCentreY() >= controlBounds.getY() && captionBounds.getCentreY() <= controlBounds.getBottom())
            << caption << " at " << captionBounds.toString() << ", its control at " << controlBounds.toString();
        EXPECT_LT (captionBounds.getRight(), controlBounds.getX()) << caption;
    }

    // Captions are hidden from accessibility, so titles reach assistive tools only through the
    // controls.
    for (auto* text : { "GENERAL", "Application Version", "Check for updates", "End user license agreement",
                        "Show help tooltips", "Interface Scale", "Send usage and diagnostic data", "BEHAVIOUR" })
        EXPECT_FALSE (label (text).isAccessible()) << text;

    // The menu leaves the header to the panel and draws the separator between its sections.
    openMenu();
    // The panel render shows the separator; the menu rendered on its own shows which pixels the
    // menu paints, transparent in the header area and opaque below it.
    const auto image = renderComponent (mainPanel());
    const auto menuOnly = renderComponent (settingsMenu());
    EXPECT_EQ (menuOnly.getPixelAt (300, 30).getAlpha(), 0) << "the menu painted over the header";
    EXPECT_EQ (menuOnly.getPixelAt (300, 60).getAlpha(), 255);
    // Two pixels apart vertically: the first is expected to be the separator colour and the second
    // clearly not, so the separator is at most a couple of pixels high.
    EXPECT_TRUE (isNear (image.getPixelAt (300, 284), 0xffb2b2b2, 8));
    EXPECT_FALSE (isNear (image.getPixelAt (300, 286), 0xffb2b2b2, 40));
}

TEST_F (SettingsMenuOnScreen, Choosing150PercentStoresItAndScalesTheEditorAtOnce)
{
    openMenu();
    // Sent synchronously so the store and editor size are updated before the checks below run.
    scaleBox().setSelectedId (150, juce::sendNotificationSync);

    // The panel keeps its 600 x 600 bounds and is scaled by 1.5, so the editor grows to 600 x 1.5
    // = 900 on each side.
    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (0, 0, 900, 900));
    EXPECT_EQ (mainPanel().getBounds(), juce::Rectangle<int> (0, 0, 600, 600));
    EXPECT_EQ (mainPanel().getTransform(), juce::AffineTransform::scale (1.5f));

    // Closing the editor is what writes the settings file, so the stored factor can only be read
    // after this.
    closeEditor();
    EXPECT_EQ (readSettingsFile (home)["ScaleFactor"], "1.5");

    openEditor();
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (scaleBox().getSelectedId(), 150);
}

// Uses the off-screen fixture and writes its own settings, so the editor starts at 1.25 scale: 600
// x 1.25 = 750 wide.
TEST_F (SettingsMenu, AfterConstructionTheStoredScaleIsAppliedOnceMoreWithoutChangingIt)
{
    writeSettings ({ { "ExplicitConsent", "1" }, { "ScaleFactor", "1.25" } });
    // Created before the editor opens, so any write to the store during construction or during the
    // deferred re-application would show up as a change message.
    const ChangeCounter changes;
    openEditor();
    ASSERT_EQ (editor->getWidth(), 750);

    // Undone behind the menu's back before its deferred change action runs: that run puts it back.
    mainPanel().setTransform ({});
    ASSERT_EQ (editor->getWidth(), 600);

    // Waits up to 3000 ms for the deferred action to apply the stored scale once more and restore
    // 750.
    EXPECT_TRUE (waitUntil ([this]
                            { return editor->getWidth() == 750; },
                            3000));
    // Change messages are delivered through the message loop, so pumping it briefly lets any
    // pending ones arrive before the count is checked.
    dispatchMessagesFor (50);
    EXPECT_EQ (changes.messages, 0);
    EXPECT_EQ (Properties::getInstance()->getScalingFactor(), 1.25f);
}

TEST_F (SettingsMenuOnScreen, TheAnalyticsToggleAlsoCountsAsTheConsentAnswer)
{
    // With no consent answer stored, the reopened editor shows the consent overlay, which the
    // assertion below requires.
    writeSettings ({});
    closeEditor();
    openEditor();
    showOnScreen();
    ASSERT_NE (consentOverlay(), nullptr);
    openMenu();

    auto& analytics = toggle ("Send usage and diagnostic data");
    // One click both switches analytics on and records that the user has answered the consent
    // question.
    click (analytics);
    EXPECT_TRUE (Properties::getInstance()->getUserConsentExplicitlySet());
    EXPECT_TRUE (Properties::getInstance()->getGatherAnalytics());

    // Switching analytics back off keeps the consent answer, so the stored file has consent set
    // and gathering off, and the next editor shows no overlay.
    click (analytics);
    closeEditor();

    auto stored = readSettingsFile (home);
    EXPECT_EQ (stored["ExplicitConsent"], "1");
    EXPECT_EQ (stored["GatherAnalytics"], "0");

    openEditor();
    EXPECT_EQ (consentOverlay(), nullptr);
}

TEST_F (SettingsMenuOnScreen, HelpTooltipsLiveInTheMainPanelOnlyWhileSwitchedOn)
{
    auto& panel = mainPanel();
    // No tooltip window exists before the toggle is switched on, because the stored setting starts
    // off.
    EXPECT_EQ (findTooltipWindow (panel), nullptr);

    openMenu();
    auto& tooltips = toggle ("Show help tooltips");

    click (tooltips);
    EXPECT_TRUE (Properties::getInstance()->getTooltipsEnabled());
    auto* tooltipWindow = findTooltipWindow (panel);
    ASSERT_NE (tooltipWindow, nullptr);
    // The tooltip window is owned by the panel itself, not by the menu or the editor.
    EXPECT_EQ (tooltipWindow->getParentComponent(), &panel);
    EXPECT_EQ (byTitle<juce::SettableTooltipClient> ("Externalization").getTooltip(),
               "Apply crossfeed to ease translation to speakers.");

    click (tooltips);
    EXPECT_FALSE (Properties::getInstance()->getTooltipsEnabled());
    EXPECT_EQ (findTooltipWindow (panel), nullptr);
    // Switching tooltips off also clears the controls' tooltip texts, not only the window.
    EXPECT_EQ (byTitle<juce::SettableTooltipClient> ("Externalization").getTooltip(), "");

    // Stored: the next editor starts with its tooltip window.
    click (tooltips);
    closeEditor();
    openEditor();
    EXPECT_TRUE (toggle ("Show help tooltips").getToggleState());
    EXPECT_NE (findTooltipWindow (mainPanel()), nullptr);
}

TEST_F (SettingsMenuOnScreen, ReopeningTheMenuResetsTheUpdateRowAfterANewerVersionWasFound)
{
    const LoopbackServer server (newerVersionRoutes());
    ASSERT_TRUE (server.isRunning());
    // Points the update check at the loopback server for the lifetime of this object, so the
    // server's newer-version replies drive the row.
    const ScopedEnvironmentVariable serviceAddress ("PELLAR_UPDATE_SERVICE_URL", server.getAddress());

    openMenu();
    auto& check = byTitle<juce::TextButton> ("Check for updates");
    EXPECT_EQ (check.getButtonText(), "CHECK");

    // The check runs asynchronously; the button text changes to UPDATE only once the server's
    // reply has been handled.
    click (check);
    ASSERT_TRUE (waitUntil ([&check]
                            { return check.getButtonText() == "UPDATE"; }));
    ASSERT_TRUE (check.isColourSpecified (juce::TextButton::buttonColourId));

    // With a newer version found, the same button opens the download page, which is recorded in
    // openedAddresses.
    click (check);
    EXPECT_EQ (openedAddresses, juce::StringArray ("https://korvel.audio/pellar/download"));

    closeMenu();
    openMenu();

    // Takes the first PropertiesComponent in the editor, and the caption lookup below is limited
    // to it.
    auto& row = *findFirst<korvel::PropertiesComponent> (*editor);
    EXPECT_EQ (check.getButtonText(), "CHECK");
    EXPECT_FALSE (check.isColourSpecified (juce::TextButton::buttonColourId));
    EXPECT_FALSE (check.isColourSpecified (juce::TextButton::textColourOffId));
    ASSERT_NE (findLabel (row, "Check for updates"), nullptr);
    EXPECT_FALSE (findLabel (row, "Check for updates")->isColourSpecified (juce::Label::textColourId));

    // CHECK asks the service again instead of opening the old download page.
    click (check);
    // A second request to the server shows that CHECK queried the service again, while
    // openedAddresses staying at one entry shows no page was opened.
    EXPECT_TRUE (server.waitForRequests (2));
    EXPECT_EQ (openedAddresses.size(), 1);
    ASSERT_TRUE (waitUntil ([&check]
                            { return check.getButtonText() == "UPDATE"; }));
}

TEST_F (SettingsMenuOnScreen, ViewOpensTheLicenceAgreement)
{
    openMenu();
    // The button's title differs from its caption, "End user license agreement", so it is looked
    // up by its own title.
    click (byTitle<juce::Button> ("View the end user license agreement"));

    EXPECT_EQ (openedAddresses,
               juce::StringArray ("https://korvel.audio/content/uploads/2024/06/korvel-end-user-license-agreement-english.pdf"));
}
