/*
 * Checks the editor's scaling, layout, stacking order, accessibility, and two-way binding to the
 * processor's parameters. Each test writes settings, opens the editor through the shared fixture,
 * and finds components by title or caption. The helpers beside the tests are a listener that
 * counts resizes, exact text-colour checks for the two label states, and a plain RGB average used
 * to find drawn lines in rendered images. Tests that need a real window (mouse events through the
 * peer, keyboard focus, drawables refitted on showing) use EditorOnScreen and call showOnScreen
 * before probing.
 */
#include "EditorTestSupport.h"
#include "LayoutInvariants.h"

#include <thread>

using namespace pellar::test::gui;
using korvel::Properties;
using pellar::test::dispatchMessagesFor;
using pellar::test::waitUntil;

namespace
{

/** Counts the times a component is moved or resized. */
struct ResizeCounter : public juce::ComponentListener
{
    // Registers in the constructor and unregisters in the destructor, so the counter must be
    // destroyed before the component it watches. The reference is kept for that removal.
    explicit ResizeCounter (juce::Component& c) : component (c) { component.addComponentListener (this); }
    ~ResizeCounter() override { component.removeComponentListener (this); }

    // Only size changes count; a pure move arrives with wasResized false and adds nothing.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override { resizes += wasResized ? 1 : 0; }

    juce::Component& component;
    int resizes = 0;
};

// Compares the label's text colour exactly with one ARGB value, so any difference in alpha or
// shade counts as no match.
bool isGoldText (juce::Label& label)
{
    return label.findColour (juce::Label::textColourId) == juce::Colour (0xffc89e0e);
}

bool isGreyText (juce::Label& label)
{
    return label.findColour (juce::Label::textColourId) == juce::Colour (0xffb2b2b2);
}

// Unweighted mean of the red, green and blue channels on a 0 to 255 scale, ignoring alpha; for
// example, (60, 90, 120) gives 90.
float brightness (juce::Colour c)
{
    return (float) (c.getRed() + c.getGreen() + c.getBlue()) / 3.0f;
}

// Adds nothing to EditorTest; the separate name marks the tests that put the editor in a window.
class EditorOnScreen : public EditorTest
{
};

} // namespace

//==============================================================================
TEST_F (EditorTest, TheEditorIsTheScaledPanelWhichStaysAtItsDesignSize)
{
    // Each stored scale multiplies the 600-pixel design size: 0.75 gives 450 and 1.25 gives 750.
    const std::pair<const char*, int> cases[] = { { "0.75", 450 }, { "1.0", 600 }, { "1.25", 750 }, { "1.5", 900 } };

    for (const auto& [stored, size] : cases)
    {
        writeSettings ({ { "ExplicitConsent", "1" }, { "ScaleFactor", stored } });
        openEditor();

        EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, size, size)) << "scale " << stored;
        // The panel keeps 600 by 600 while its bounds in the parent match the editor's scaled
        // bounds, which only holds if the panel is shown through a scaling transform rather than
        // resized.
        EXPECT_EQ (mainPanel().getBounds(), juce::Rectangle<int> (0, 0, 600, 600)) << "scale " << stored;
        EXPECT_EQ (mainPanel().getBoundsInParent(), editor->getLocalBounds()) << "scale " << stored;
        EXPECT_FALSE (editor->isResizable());

        closeEditor();
    }
}

TEST_F (EditorTest, ASizeFromOutsideGivesThePanelTheUnscaledSizeInOneRound)
{
    writeSettings ({ { "ExplicitConsent", "1" }, { "ScaleFactor", "1.25" } });
    openEditor();
    ASSERT_EQ (editor->getWidth(), 750);
    // Captured at the design size before the outside resize, to prove the resize does not move the
    // controls.
    const auto earpadBoxAtDesignSize = byTitle ("Earpad Material").getBounds();

    // Exactly one resize each means the editor must not bounce through a second round of setSize
    // while it works out the panel size.
    const ResizeCounter editorResizes (*editor), panelResizes (mainPanel());
    editor->setSize (800, 800);

    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 800, 800));
    // The outside size is divided by the stored scale: 800 / 1.25 = 640.
    EXPECT_EQ (mainPanel().getBounds(), juce::Rectangle<int> (0, 0, 640, 640));
    EXPECT_EQ (editorResizes.resizes, 1);
    EXPECT_EQ (panelResizes.resizes, 1);

    // The controls keep their places; only what follows the panel's edges grows.
    EXPECT_EQ (byTitle ("Earpad Material").getBounds(), earpadBoxAtDesignSize);
    // The menu follows the panel's edges, so it grows with the panel to 640 by 640.
    EXPECT_EQ (settingsMenu().getBounds(), juce::Rectangle<int> (0, 0, 640, 640));
}

//==============================================================================
TEST_F (EditorTest, EveryPartOfThePanelSitsAtItsPlaceInItsStackingOrder)
{
    openEditor();
    auto& panel = mainPanel();

    // Only drawable children are collected; the table below relies on the hairlines coming first
    // in child order and the logo last.
    std::vector<juce::Component*> pictures;

    for (auto* child : panel.getChildren())
        if (dynamic_cast<juce::Drawable*> (child) != nullptr)
            pictures.push_back (child);

    ASSERT_EQ (pictures.size(), 2u) << "the hairlines and the maker's logo";

    struct Place
    {
        const char* what;
        juce::Component* component;
    };

    // In stacking order, bottom first.
    const Place places[] = {
        { "hairlines", pictures.front() },
        { "SETUP", &label ("SETUP") },
        { "Earpad Material label", &label ("Earpad Material") },
        { "earpad box", &byTitle ("Earpad Material") },
        { "Headphones label", &label ("Headphones") },
        { "headphone box", &byTitle ("Headphone Model") },
        { "Gain Compensation label", &label ("Gain Compensation") },
        { "gain box", &byTitle ("Gain Compensation") },
        { "Strell", &label ("Strell") },
        { "Calde", &label ("Calde") },
        { "voicing switch", &byTitle ("Voicing") },
        { "VOICING", &label ("VOICING") },
        { "EXTERNALIZATION", &label ("EXTERNALIZATION") },
        { "externalization switch", &byTitle ("Externalization") },
        { "bypass switch", &byTitle ("Bypass") },
        { "settings menu", &settingsMenu() },
        { "consent overlay", consentOverlay() },
        { "maker's logo", pictures.back() },
        { "settings button", &settingsButton() },
    };

    // Starting at -1 lets index 0 pass. Because each later index must be strictly greater, the
    // loop checks the stacking order and also rejects a component listed twice.
    int previousIndex = -1;

    for (const auto& place : places)
    {
        ASSERT_NE (place.component, nullptr) << place.what;
        EXPECT_EQ (place.component->getParentComponent(), &panel) << place.what;

        const auto index = panel.getIndexOfChildComponent (place.component);
        EXPECT_GT (index, previousIndex) << place.what << " lies below what the table lists before it";
        previousIndex = index;
    }

    // The captions and controls a user reads and works, and the header's logo and button.
    std::vector<juce::Component*> parts;

    // The hairlines, menu and overlay are left out because, as checked below, they overlap the
    // other parts by design.
    for (const auto& place : places)
        if (place.component != pictures.front() && place.component != &settingsMenu() && place.component != consentOverlay())
            parts.push_back (place.component);

    EXPECT_TRUE (isLaidOutCleanly (panel, parts));

    // The menu covers the whole panel; the overlay covers all of it below the header.
    EXPECT_EQ (settingsMenu().getBounds(), panel.getLocalBounds());
    const auto overlay = consentOverlay()->getBounds();
    // withTop (0) stretches the overlay up to the panel's top, so this checks that the overlay
    // meets the left, right and bottom edges and that only its top is lowered.
    EXPECT_EQ (overlay.withTop (0), panel.getLocalBounds()) << overlay.toString();
    // The overlay's top must lie between the bottom of the header parts and the SETUP row.
    EXPECT_GE (overlay.getY(), settingsButton().getBottom()) << "the overlay covers the settings button";
    EXPECT_GE (overlay.getY(), pictures.back()->getBottom()) << "the overlay covers the logo";
    EXPECT_LT (overlay.getY(), label ("SETUP").getY()) << "the overlay leaves the SETUP row uncovered";

    // Together with the strictly rising indices, an equal count means the table names each child
    // of the panel exactly once.
    EXPECT_EQ ((size_t) panel.getNumChildComponents(), std::size (places));
    EXPECT_FALSE (settingsMenu().isVisible());
    EXPECT_TRUE (consentOverlay()->isVisible());
    EXPECT_TRUE (panel.isOpaque());
}

TEST_F (EditorOnScreen, TheLogoAndTheHairlinesAreDrawnAtTwiceTheirSizeWhereTheLayoutPutsThem)
{
    writeSettings ({ { "ExplicitConsent", "1" } });
    openEditor();

    // Going on screen makes the framework fit each picture to its content again; the panel
    // must still show them where its layout put them.
    showOnScreen();
    // The image is rendered after showOnScreen, once the framework has refitted the drawables, so
    // it shows where the pictures finally land.
    const auto image = renderComponent (*editor);

    // Hairlines at y = 55.5 and 207.5 across the whole width, a level line at 456.5 on each side.
    for (const auto& [x, y] : { std::pair { 3, 55 }, { 300, 55 }, { 597, 55 }, { 300, 207 }, { 30, 456 }, { 570, 456 } })
        EXPECT_GT (brightness (image.getPixelAt (x, y)), brightness (image.getPixelAt (x, y + 3)) + 60.0f)
            << "no hairline at (" << x << ", " << y << ")";

    // At y = 110, twice 55, a hairline drawn at a doubled offset would show up; the pixel must
    // stay dark, under 80.
    EXPECT_LT (brightness (image.getPixelAt (300, 110)), 80.0f) << "a hairline drawn at twice its place";

    // The word mark's light outlines start at the logo's left edge and are twice the picture's height.
    const auto logo = boundsOfPixels (image.getClippedImage ({ 0, 0, 236, 50 }),
                                      [] (juce::Colour c)
                                      { return brightness (c) > 150.0f; });
    EXPECT_NEAR (logo.getX(), 20, 2);
    EXPECT_GE (logo.getY(), 8);
    EXPECT_LE (logo.getY(), 14);
    EXPECT_GT (logo.getRight(), 200);
    EXPECT_LE (logo.getBottom(), 8 + 34);
}

TEST_F (EditorTest, ControlsCarryTheirTitlesAndTooltipsWhileCaptionsAreHiddenFromAccessibility)
{
    // Tooltips are enabled through the stored settings, so each control should start with its
    // tooltip text.
    writeSettings ({ { "ExplicitConsent", "1" }, { "TooltipsEnabled", "1" } });
    openEditor();

    const std::pair<const char*, const char*> tooltips[] = {
        { "Earpad Material", "Adjusts to target curve based on the earpad material." },
        { "Headphone Model", "" },
        { "Gain Compensation", "Gain compensation corrects for the various gain changes across the algorithm, "
                               "either maintaining equal loudness or preventing output clipping (safe mode)." },
        { "Voicing", "CALDE: Natural-sounding suitable for creative use.\n"
                     "STRELL: Highly-accurate and neutral suitable for critical listening." },
        { "Externalization", "Apply crossfeed to ease translation to speakers." },
        { "Bypass", "Bypassess all processing. Should be activated on export." },
    };

    // The tooltip must empty as soon as the setting is switched off, so each control has to follow
    // the setting whenever it is asked. The setting is turned back on before the next control is
    // checked.
    for (const auto& [title, tooltip] : tooltips)
    {
        auto& control = byTitle<juce::SettableTooltipClient> (title);
        EXPECT_EQ (control.getTooltip(), juce::String (tooltip)) << title;

        Properties::getInstance()->setTooltipsEnabled (false);
        EXPECT_EQ (control.getTooltip(), juce::String()) << title << " with tooltips off";
        Properties::getInstance()->setTooltipsEnabled (true);
    }

    EXPECT_EQ (settingsButton().getTitle(), "Open Settings Menu");

    const char* headings[] = { "SETUP", "VOICING", "EXTERNALIZATION" };
    const char* captions[] = { "Earpad Material", "Headphones", "Gain Compensation", "Strell", "Calde" };
    // A fresh look-and-feel supplies the reference fonts. Captions are compared through its
    // getLabelFont for the label rather than through the label's own font.
    korvel::LookAndFeel lookAndFeel;

    for (auto* text : headings)
    {
        EXPECT_FALSE (label (text).isAccessible()) << text;
        EXPECT_EQ (label (text).getJustificationType(), juce::Justification::centred) << text;
        EXPECT_EQ (label (text).getFont().getTypefaceName(), lookAndFeel.headingFont.getTypefaceName()) << text;
        EXPECT_NEAR (label (text).getFont().getHeightInPoints(), 26.0f, 0.01f) << text;
    }

    for (auto* text : captions)
    {
        EXPECT_FALSE (label (text).isAccessible()) << text;
        EXPECT_EQ (label (text).getJustificationType(), juce::Justification::centred) << text;
        EXPECT_EQ (lookAndFeel.getLabelFont (label (text)).getTypefaceName(), lookAndFeel.bodyFont.getTypefaceName()) << text;
    }
}

TEST_F (EditorTest, BoxesListTheParameterChoicesAndShowTheCurrentOne)
{
    const auto& parameters = processor->getAlgorithmParameters();
    setParameter (*parameters.earpadMaterial, 1.0f);
    setParameter (*parameters.gainCompensation, 2.0f);
    openEditor();

    struct Case
    {
        const char* title;
        juce::StringArray items;
        int selectedId;
    };

    // Item ids are the list position plus one, so the selected id is the parameter index plus one:
    // earpad index 1 gives id 2, and gain index 2 gives id 3.
    const Case cases[] = {
        { "Earpad Material", { "Faux Leather", "Soft Cloth" }, 2 },
        { "Gain Compensation", { "Off", "Equal Loudness", "Safe Mode" }, 3 },
    };

    for (const auto& c : cases)
    {
        auto& box = byTitle<juce::ComboBox> (c.title);
        ASSERT_EQ (box.getNumItems(), c.items.size()) << c.title;

        for (int i = 0; i < c.items.size(); ++i)
        {
            EXPECT_EQ (box.getItemText (i), c.items[i]) << c.title;
            EXPECT_EQ (box.getItemId (i), i + 1) << c.title;
        }

        EXPECT_EQ (box.getSelectedId(), c.selectedId) << c.title;
        EXPECT_EQ (box.getJustificationType(), juce::Justification::centred) << c.title;
        EXPECT_TRUE (box.isEnabled()) << c.title;
    }

    // The user's choice reaches the parameter, so the host sees it.
    byTitle<juce::ComboBox> ("Earpad Material").setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (parameters.earpadMaterial->getIndex(), 0);

    // The headphone box has no items and is disabled; only its placeholder text is shown.
    auto& headphones = byTitle<juce::ComboBox> ("Headphone Model");
    EXPECT_EQ (headphones.getNumItems(), 0);
    EXPECT_EQ (headphones.getText(), "");
    EXPECT_EQ (headphones.getTextWhenNothingSelected(), "Veyra");
    EXPECT_FALSE (headphones.isEnabled());
}

TEST_F (EditorOnScreen, OnlyTheHeadphoneBoxOffersNoPopupWhenClicked)
{
    writeSettings ({ { "ExplicitConsent", "1" } });
    openEditor();
    showOnScreen();

    // Sends a left-button press and, one millisecond later, a release through the window's peer at
    // the target's centre in editor coordinates, so the click goes through the same hit testing as
    // a real mouse. Messages are then dispatched so that a popup has time to open.
    const auto clickAt = [this] (juce::Component& target)
    {
        auto* peer = editor->getPeer();
        const auto position = editor->getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();
        const auto time = juce::Time::currentTimeMillis();

        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 1);
        dispatchMessagesFor (100);
    };

    clickAt (byTitle ("Headphone Model"));
    // dismissAllActiveMenus reports whether any menu was open, so false means the click opened no
    // popup.
    EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), false) << "the headphone box opened a popup";

    clickAt (byTitle ("Earpad Material"));
    // The earpad box is the control case: the same click must open a popup. The final dispatch
    // lets the dismissed menu close before teardown.
    EXPECT_EQ (juce::PopupMenu::dismissAllActiveMenus(), true) << "the earpad box, clicked the same way, opened none";
    dispatchMessagesFor (50);
}

TEST_F (EditorTest, VoicingNamesTurnGoldForTheChosenVoicingWhoeverChangesIt)
{
    openEditor();
    auto& voicing = *processor->getAlgorithmParameters().voicing;
    auto& strell = label ("Strell");
    auto& calde = label ("Calde");
    auto& toggle = byTitle<juce::Button> ("Voicing");

    // With voicing off by default, Strell is the highlighted name.
    EXPECT_TRUE (isGoldText (strell));
    EXPECT_TRUE (isGreyText (calde));
    EXPECT_FALSE (toggle.getToggleState());

    // Both paths must update the highlight: a parameter change from outside, and a click on the
    // switch.
    setParameter (voicing, 1.0f); // as the host's automation does
    EXPECT_TRUE (isGreyText (strell));
    EXPECT_TRUE (isGoldText (calde));
    EXPECT_TRUE (toggle.getToggleState());

    click (toggle); // as the user does
    EXPECT_FALSE (voicing.get());
    EXPECT_TRUE (isGoldText (strell));
    EXPECT_TRUE (isGreyText (calde));
}

TEST_F (EditorTest, TheBypassSwitchIsCaptionedWithTheParameterNameWhichTurnsGoldWhenOn)
{
    openEditor();
    auto& bypass = byTitle<juce::Button> ("Bypass");
    EXPECT_EQ (bypass.getButtonText(), "BYPASS");

    // Counts the gold-looking pixels in the switch's 80 by 44 area of its own rendered image.
    const auto goldPixels = [&bypass]
    { return countPixels (renderComponent (bypass), { 0, 0, 80, 44 }, isGoldish); };
    EXPECT_EQ (goldPixels(), 0);

    setParameter (*processor->getAlgorithmParameters().bypass, 1.0f);
    EXPECT_TRUE (bypass.getToggleState());
    EXPECT_GT (goldPixels(), 20);

    click (bypass);
    EXPECT_FALSE (processor->getAlgorithmParameters().bypass->get());
}

TEST_F (EditorTest, ClicksBesideTheTriangleReachThePanel)
{
    writeSettings ({ { "ExplicitConsent", "1" } });
    openEditor();
    auto& panel = mainPanel();
    auto& triangle = byTitle ("Externalization");

    // The switch's rectangular bounds contain points outside its triangle. The lower corners at
    // (205, 430) and (395, 430) must fall through to the panel, while the centre hits the switch.
    EXPECT_EQ (panel.getComponentAt (300, 300), &triangle);
    EXPECT_EQ (panel.getComponentAt (205, 430), &panel) << "lower left corner of the switch's bounds";
    EXPECT_EQ (panel.getComponentAt (395, 430), &panel) << "lower right corner of the switch's bounds";
}

//==============================================================================
TEST_F (EditorOnScreen, TheSettingsButtonOpensAndClosesTheMenuAndMovesIntoIt)
{
    writeSettings ({ { "ExplicitConsent", "1" } });
    openEditor();
    showOnScreen();

    auto& panel = mainPanel();
    auto& menu = settingsMenu();
    auto& button = settingsButton();
    const auto closedBounds = button.getBounds();

    // Opening moves the button into the menu. The menu covers the panel from the origin, so the
    // button's bounds are unchanged in its new parent.
    click (button);
    EXPECT_TRUE (button.getToggleState());
    EXPECT_TRUE (menu.isVisible());
    EXPECT_EQ (button.getTitle(), "Close Settings Menu");
    EXPECT_EQ (button.getParentComponent(), &menu);
    EXPECT_EQ (button.getBounds(), closedBounds) << "the menu covers the panel, so the place is the same";
    EXPECT_TRUE (button.isVisible());
    EXPECT_TRUE (menu.isFocusContainer());
    // Focus moves asynchronously, so it is polled for up to 3000 ms.
    EXPECT_TRUE (waitUntil ([&button]
                            { return button.hasKeyboardFocus (false); },
                            3000));
    // (560, 27) is the button's place in the header; hit testing must reach it through the open
    // menu.
    EXPECT_EQ (panel.getComponentAt (560, 27), &button);

    // Open, the cross is drawn; the gear is not.
    const auto openFace = renderComponent (button);

    // Closing moves the button back to the panel, and focus must follow it there.
    click (button);
    EXPECT_FALSE (button.getToggleState());
    EXPECT_FALSE (menu.isVisible());
    EXPECT_EQ (button.getTitle(), "Open Settings Menu");
    EXPECT_EQ (button.getParentComponent(), &panel);
    EXPECT_EQ (button.getBounds(), closedBounds);
    EXPECT_TRUE (waitUntil ([&button]
                            { return button.hasKeyboardFocus (false); },
                            3000));
    EXPECT_FALSE (imagesEqual (openFace, renderComponent (button)));
}

TEST_F (EditorOnScreen, TheConsentOverlayStaysAboveTheOpenMenuBelowTheHeader)
{
    openEditor();
    showOnScreen();
    auto& panel = mainPanel();
    auto* overlay = consentOverlay();
    ASSERT_NE (overlay, nullptr);

    click (settingsButton());
    ASSERT_TRUE (settingsMenu().isVisible());

    // The overlay sits above the menu in child order, so a click at the panel's centre reaches the
    // overlay. The settings button stays reachable above both.
    EXPECT_GT (panel.getIndexOfChildComponent (overlay), panel.getIndexOfChildComponent (&settingsMenu()));

    auto* hit = panel.getComponentAt (300, 300);
    EXPECT_TRUE (hit == overlay || overlay->isParentOf (hit)) << "the menu took a click meant for the overlay";
    EXPECT_EQ (panel.getComponentAt (560, 27), &settingsButton());

    click (settingsButton());
    EXPECT_FALSE (settingsMenu().isVisible());
    EXPECT_TRUE (overlay->isVisible());
}

TEST_F (EditorTest, AnOpenEditorShowsAStateRestoredBehindItsBack)
{
    openEditor();

    // A separate processor produces a state with every parameter at normalized 1.0. Earpad 1.0
    // means index 1 (id 2), gain 1.0 means index 2 (id 3), and the three switches are on.
    korvel::AudioPluginAudioProcessor source;
    const auto& s = source.getAlgorithmParameters();
    s.earpadMaterial->setValueNotifyingHost (1.0f);
    s.gainCompensation->setValueNotifyingHost (1.0f);
    s.voicing->setValueNotifyingHost (1.0f);
    s.externalization->setValueNotifyingHost (1.0f);
    s.bypass->setValueNotifyingHost (1.0f);

    juce::MemoryBlock state;
    source.getStateInformation (state);
    processor->setStateInformation (state.getData(), (int) state.getSize());

    auto& earpad = byTitle<juce::ComboBox> ("Earpad Material");
    auto& gain = byTitle<juce::ComboBox> ("Gain Compensation");
    auto& voicing = byTitle<juce::Button> ("Voicing");
    auto& externalization = byTitle<juce::Button> ("Externalization");
    auto& bypass = byTitle<juce::Button> ("Bypass");

    // The controls may update after a delay, so their state is polled for up to 3000 ms; on
    // failure, the message prints what each control shows.
    EXPECT_TRUE (waitUntil ([&]
                            { return earpad.getSelectedId() == 2 && gain.getSelectedId() == 3 && voicing.getToggleState()
                                     && externalization.getToggleState() && bypass.getToggleState(); },
                            3000))
        << "earpad " << earpad.getText() << ", gain " << gain.getText() << ", voicing " << voicing.getToggleState()
        << ", externalization " << externalization.getToggleState() << ", bypass " << bypass.getToggleState();
    EXPECT_TRUE (isGoldText (label ("Calde")));

    // And back to the defaults, restored from another thread as some hosts do.
    korvel::AudioPluginAudioProcessor fresh;
    fresh.getStateInformation (state);
    std::thread ([&]
                 { processor->setStateInformation (state.getData(), (int) state.getSize()); })
        .join();

    EXPECT_TRUE (waitUntil ([&]
                            { return earpad.getSelectedId() == 1 && gain.getSelectedId() == 1 && ! voicing.getToggleState()
                                     && ! externalization.getToggleState() && ! bypass.getToggleState(); },
                            3000))
        << "earpad " << earpad.getText() << ", gain " << gain.getText() << ", voicing " << voicing.getToggleState()
        << ", externalization " << externalization.getToggleState() << ", bypass " << bypass.getToggleState();
    // With voicing back off, the highlight must return to Strell.
    EXPECT_TRUE (isGoldText (label ("Strell")));
}
