/*
 * Tests the editor's own controls on their own. It covers the accessibility handlers of combo
 * boxes and labels (role, title, help, read-only value, actions, expanded state), the tooltip
 * wrapper that follows the tooltip setting, the combo-box parameter attachment, and the
 * externaliser's triangular hit area. Controls gives each test settings in a fresh temporary home,
 * while ControlsOnScreen adds an on-screen stage for tests that need focus, the pointer or popups.
 * ContactSheet, renderDrawable and zoom only build images. The last test writes every control in
 * every state to two PNG sheets and checks that states differ where they should.
 */
#include "PluginProcessor.h"
#include "editor/ComboBox.h"
#include "editor/ComboboxParameterAttachment.h"
#include "editor/ExternaliserButton.h"
#include "editor/Label.h"
#include "editor/LookAndFeel.h"
#include "editor/PropertiesButtonLookAndFeel.h"
#include "editor/TitledAccessibilityHandler.h"
#include "editor/TooltipRemoved.h"

#include "BinaryData.h"
#include "GuiTestSupport.h"
#include "services/ServiceTestSupport.h"

#include <iostream>
#include <optional>

using namespace pellar::test::gui;

namespace
{

// True only when none of the twelve flags it reads is set. It checks that a label whose editor is
// open reports nothing at all.
bool hasNoFlags (const juce::AccessibleState& s)
{
    return ! (s.isCheckable() || s.isChecked() || s.isCollapsed() || s.isExpandable() || s.isExpanded()
              || s.isFocusable() || s.isFocused() || s.isIgnored() || s.isMultiSelectable() || s.isSelectable()
              || s.isSelected() || s.isAccessibleOffscreen());
}

// The four action types the label test checks. Press is expected only on an editable label, and
// the other three never.
const juce::AccessibilityActionType allActionTypes[] = {
    juce::AccessibilityActionType::press,
    juce::AccessibilityActionType::toggle,
    juce::AccessibilityActionType::focus,
    juce::AccessibilityActionType::showMenu,
};

/** Counts the popups it is asked to show instead of showing them. */
class PopupCountingBox : public korvel::ComboBox
{
public:
    void showPopup() override { ++popupsShown; }

    int popupsShown = 0;
};

/** Settings in a temporary home, so the store starts from its defaults. */
class Controls : public ::testing::Test
{
protected:
    pellar::test::TemporarySettingsHome home;
};

class ControlsOnScreen : public OnScreen<Controls>
{
};

} // namespace

//==============================================================================
TEST_F (Controls, AComboBoxIsAnnouncedByItsTitleWithTheDisplayedChoiceAsItsValue)
{
    // The constructor argument becomes the component name, which is separate from the title the
    // handler announces.
    korvel::ComboBox box ("earpad");
    EXPECT_EQ (box.getName(), "earpad");

    box.setTitle ("Earpad Material");
    box.addItem ("Faux Leather", 1);
    box.addItem ("Soft Cloth", 2);
    box.setSelectedId (2, juce::dontSendNotification);
    box.setTooltip ("Choose the earpads fitted to your headphones");

    // The handler is created directly, without putting the box on screen, so it can be inspected
    // in isolation.
    const auto handler = box.createAccessibilityHandler();
    ASSERT_NE (dynamic_cast<korvel::TitledAccessibilityHandler*> (handler.get()), nullptr);

    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::comboBox);
    EXPECT_EQ (handler->getTitle(), "Earpad Material");
    EXPECT_EQ (handler->getHelp(), "Choose the earpads fitted to your headphones");

    auto* value = handler->getValueInterface();
    ASSERT_NE (value, nullptr);
    EXPECT_NE (dynamic_cast<korvel::TitledAccessibilityHandler::ValueInterface*> (value), nullptr);
    // The value is read-only. Setting a string changes neither the selection nor the reported
    // value, which follows only the selected item, as the next steps show.
    EXPECT_TRUE (value->isReadOnly());
    EXPECT_EQ (value->getCurrentValueAsString(), "Soft Cloth");

    value->setValueAsString ("Faux Leather");
    EXPECT_EQ (box.getSelectedId(), 2);
    EXPECT_EQ (value->getCurrentValueAsString(), "Soft Cloth");

    box.setSelectedId (1, juce::dontSendNotification);
    EXPECT_EQ (value->getCurrentValueAsString(), "Faux Leather");
    EXPECT_EQ (handler->getTitle(), "Earpad Material");

    // With no popup open, the box reports itself as expandable and collapsed.
    const auto state = handler->getCurrentState();
    EXPECT_TRUE (state.isExpandable());
    EXPECT_TRUE (state.isCollapsed());
    EXPECT_FALSE (state.isExpanded());
    EXPECT_TRUE (state.isFocusable());
}

TEST_F (Controls, AComboBoxsPressAndShowMenuActionsBothOpenItsPopup)
{
    PopupCountingBox box;
    const auto handler = box.createAccessibilityHandler();
    const auto& actions = handler->getActions();

    struct Case
    {
        juce::AccessibilityActionType type;
        bool present;
    };

    const Case cases[] = {
        { juce::AccessibilityActionType::press, true },
        { juce::AccessibilityActionType::showMenu, true },
        { juce::AccessibilityActionType::toggle, false },
        { juce::AccessibilityActionType::focus, false },
    };

    for (const auto& c : cases)
    {
        // The popup count is taken before each invocation. A present action must report success
        // and open exactly one popup, and an absent one must fail and open none.
        const auto before = box.popupsShown;
        EXPECT_EQ (actions.contains (c.type), c.present) << "action " << (int) c.type;
        EXPECT_EQ (actions.invoke (c.type), c.present) << "action " << (int) c.type;
        EXPECT_EQ (box.popupsShown, before + (c.present ? 1 : 0)) << "action " << (int) c.type;
    }
}

TEST_F (ControlsOnScreen, AComboBoxReportsExpandedWhileItsPopupIsOpenAndCollapsedOtherwise)
{
    auto& box = stage->add (std::make_unique<korvel::ComboBox>(), { 20, 20, 144, 44 });
    box.setTitle ("Gain Compensation");
    box.addItemList ({ "Off", "Equal Loudness", "Safe Mode" }, 1);
    box.setSelectedId (1, juce::dontSendNotification);

    // The framework asks the box for its handler once the box is on screen.
    auto* handler = box.getAccessibilityHandler();
    ASSERT_NE (dynamic_cast<korvel::TitledAccessibilityHandler*> (handler), nullptr);
    EXPECT_EQ (handler->getTitle(), "Gain Compensation");
    EXPECT_EQ (handler->getValueInterface()->getCurrentValueAsString(), "Off");

    auto expectState = [&] (bool expanded, const char* when)
    {
        const auto state = handler->getCurrentState();
        EXPECT_TRUE (state.isExpandable()) << when;
        EXPECT_EQ (state.isExpanded(), expanded) << when;
        EXPECT_EQ (state.isCollapsed(), ! expanded) << when;
    };

    expectState (false, "before");

    // Press opens the real popup, and while it is active the state must read expanded.
    ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press));
    ASSERT_TRUE (box.isPopupActive());
    expectState (true, "while open");

    box.hidePopup();
    // The test waits until the box reports no active popup before checking the state again.
    ASSERT_TRUE (pellar::test::waitUntil ([&box]
                                          { return ! box.isPopupActive(); }));
    expectState (false, "after closing");

    ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::showMenu));
    expectState (true, "opened from the menu action");
    box.hidePopup();

    // The menu window goes away asynchronously.
    EXPECT_TRUE (pellar::test::waitUntil ([]
                                          { return juce::ModalComponentManager::getInstance()->getNumModalComponents() == 0; }));
}

//==============================================================================
// On screen: pressing an editable label opens its editor, which takes the keyboard focus.
TEST_F (ControlsOnScreen, ALabelIsAnnouncedByItsTitleAndOnlyAnEditableOneCanBePressedIntoEditing)
{
    struct Case
    {
        bool onSingleClick, onDoubleClick;
        juce::AccessibilityRole role;
        bool canPress;
    };

    const Case cases[] = {
        { false, false, juce::AccessibilityRole::label, false },
        { true, false, juce::AccessibilityRole::editableText, true },
        { false, true, juce::AccessibilityRole::editableText, true },
        { true, true, juce::AccessibilityRole::editableText, true },
    };

    for (const auto& c : cases)
    {
        // Describes the case in each failure message, because the same checks run four times.
        const auto what = juce::String ("single click ") + (c.onSingleClick ? "on" : "off") + ", double click " + (c.onDoubleClick ? "on" : "off");

        // Each case adds a fresh label at the same place on the stage.
        auto& label = stage->add (std::make_unique<korvel::Label> ("rate", "44.1 kHz"), { 20, 20, 120, 30 });
        EXPECT_EQ (label.getName(), "rate");
        label.setTitle ("Sample Rate");
        label.setTooltip ("The host's sample rate");
        // The arguments are editable on single click, on double click, and discard on losing
        // focus. Either of the first two makes the label editable text that press can open.
        label.setEditable (c.onSingleClick, c.onDoubleClick, false);

        const auto handler = label.createAccessibilityHandler();
        ASSERT_NE (dynamic_cast<korvel::TitledAccessibilityHandler*> (handler.get()), nullptr) << what;
        EXPECT_EQ (handler->getRole(), c.role) << what;
        EXPECT_EQ (handler->getTitle(), "Sample Rate") << what;
        EXPECT_EQ (handler->getHelp(), "The host's sample rate") << what;

        auto* value = handler->getValueInterface();
        ASSERT_NE (dynamic_cast<korvel::TitledAccessibilityHandler::ValueInterface*> (value), nullptr) << what;
        EXPECT_TRUE (value->isReadOnly()) << what;
        EXPECT_EQ (value->getCurrentValueAsString(), "44.1 kHz") << what;
        value->setValueAsString ("48 kHz");
        EXPECT_EQ (label.getText(), "44.1 kHz") << what;

        // Only press may be offered, and only by an editable label; every other action type must
        // be absent.
        for (auto type : allActionTypes)
            EXPECT_EQ (handler->getActions().contains (type), c.canPress && type == juce::AccessibilityActionType::press)
                << what << ", action " << (int) type;

        EXPECT_TRUE (handler->getCurrentState().isFocusable()) << what;

        // For a plain label, press must fail and no editor may open. The remaining steps apply
        // only to editable labels.
        if (! c.canPress)
        {
            EXPECT_FALSE (handler->getActions().invoke (juce::AccessibilityActionType::press)) << what;
            EXPECT_FALSE (label.isBeingEdited()) << what;
            continue;
        }

        ASSERT_TRUE (handler->getActions().invoke (juce::AccessibilityActionType::press)) << what;
        ASSERT_TRUE (label.isBeingEdited()) << what;

        // While the editor is open: no flags at all, and the value is still the label's text.
        label.getCurrentTextEditor()->setText ("96 kHz", false);
        EXPECT_TRUE (hasNoFlags (handler->getCurrentState())) << what;
        EXPECT_EQ (value->getCurrentValueAsString(), "44.1 kHz") << what;

        // Passing true discards the typed text, and the closed label must be focusable again.
        label.hideEditor (true);
        EXPECT_FALSE (label.isBeingEdited()) << what;
        EXPECT_TRUE (handler->getCurrentState().isFocusable()) << what;
    }
}

TEST_F (ControlsOnScreen, ALabelGetsANewHandlerWhenItsEditabilityChanges)
{
    auto& label = stage->add (std::make_unique<korvel::Label> ("scale", "100 %"), { 20, 20, 120, 30 });
    label.setTitle ("Interface Scale");

    // The handler the framework created once the label went on screen.
    auto* handler = label.getAccessibilityHandler();
    ASSERT_NE (dynamic_cast<korvel::TitledAccessibilityHandler*> (handler), nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::label);

    // Making the label editable on double click must replace the registered handler. The new one
    // must be editable text with a press action and the same title.
    label.setEditable (false, true, false);
    handler = label.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);
    EXPECT_EQ (handler->getRole(), juce::AccessibilityRole::editableText);
    EXPECT_TRUE (handler->getActions().contains (juce::AccessibilityActionType::press));
    EXPECT_EQ (handler->getTitle(), "Interface Scale");
}

//==============================================================================
template <typename Wrapped>
class TooltipRemovedOnScreen : public ControlsOnScreen
{
};

using WrappedControls = ::testing::Types<korvel::TooltipRemoved<korvel::ComboBox>,
                                         korvel::TooltipRemoved<juce::ToggleButton>,
                                         korvel::TooltipRemoved<korvel::ExternaliserButton>,
                                         korvel::TooltipRemoved<korvel::Label>>;
// Runs the tooltip test once for each wrapped control type in WrappedControls.
TYPED_TEST_SUITE (TooltipRemovedOnScreen, WrappedControls);

TYPED_TEST (TooltipRemovedOnScreen, TooltipAndHelpVanishAndReturnWithTheSettingWithoutRecreatingTheControl)
{
    // 200 x 175 is large enough for the largest wrapped control, the externaliser.
    auto& control = this->stage->add (std::make_unique<TypeParam>(), { 20, 20, 200, 175 });
    control.setTooltip ("Sends part of each channel to the other ear");

    // A tooltip window on the stage. The test asks it directly for each control's tip instead of
    // waiting for one to appear.
    juce::TooltipWindow tooltipWindow (this->stage.get(), 700);
    ASSERT_TRUE (Stage::focus (*this->stage)); // the tooltip window serves the foreground process only

    auto* handler = control.getAccessibilityHandler();
    ASSERT_NE (handler, nullptr);

    struct Step
    {
        const char* what;
        std::optional<bool> setting;
        const char* expected;
    };

    // The steps run in order against one control. The first sets nothing, so the store's default
    // alone must already hide the tip.
    const Step steps[] = {
        { "store default (off)", std::nullopt, "" },
        { "switched on", true, "Sends part of each channel to the other ear" },
        { "switched off", false, "" },
        { "switched on again", true, "Sends part of each channel to the other ear" },
    };

    auto* properties = korvel::Properties::getInstance();
    ASSERT_NE (properties, nullptr);

    for (const auto& step : steps)
    {
        if (step.setting.has_value())
            properties->setTooltipsEnabled (*step.setting);

        // The tip must be the same from the control, its accessibility help and the tooltip window
        // at every step.
        EXPECT_EQ (control.getTooltip(), step.expected) << step.what;
        EXPECT_EQ (handler->getHelp(), step.expected) << step.what;
        EXPECT_EQ (tooltipWindow.getTipFor (control), step.expected) << step.what;
        // The handler pointer must not change, so switching the setting never gives the control a
        // new accessibility handler.
        EXPECT_EQ (control.getAccessibilityHandler(), handler) << step.what;
    }
}

//==============================================================================
TEST_F (Controls, AnAttachmentFillsAnEmptyBoxWithTheChoicesAndSelectsTheCurrentOne)
{
    // Attachments report gestures to the host, so the parameters must belong to a processor.
    korvel::AudioPluginAudioProcessor processor;
    const auto& parameters = processor.getAlgorithmParameters();

    struct Case
    {
        juce::AudioParameterChoice* parameter;
        int current;
    };

    // Two starting indices for each of the two choice parameters, so a wrong initial selection
    // cannot pass by chance.
    const Case cases[] = {
        { parameters.earpadMaterial, 0 },
        { parameters.earpadMaterial, 1 },
        { parameters.gainCompensation, 2 },
        { parameters.gainCompensation, 1 },
    };

    for (const auto& c : cases)
    {
        auto& parameter = *c.parameter;
        const auto& choices = parameter.choices;
        // The parameter is set before the box exists, so the attachment must read the value when
        // it is created. convertTo0to1 maps a choice index to the normalised value; for example,
        // index 1 of 3 choices maps to 0.5.
        parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) c.current));
        korvel::ComboBox box;

        auto attachment = std::make_unique<korvel::ComboboxParameterAttachment> (parameter, box);
        const auto what = choices.joinIntoString (", ") + " at " + juce::String (c.current);

        // Item ids are each index plus one, because a combo box uses id 0 for "nothing selected".
        ASSERT_EQ (box.getNumItems(), choices.size()) << what;

        for (int i = 0; i < choices.size(); ++i)
        {
            EXPECT_EQ (box.getItemId (i), i + 1) << what;
            EXPECT_EQ (box.getItemText (i), choices[i]) << what;
        }

        EXPECT_EQ (box.getSelectedId(), c.current + 1) << what;
        EXPECT_EQ (box.getText(), choices[c.current]) << what;

        // From then on the framework exchanges the value both ways.
        const auto last = choices.size() - 1;
        // Selecting the last item synchronously must move the parameter to the last index. Setting
        // the parameter back to 0 must then reselect id 1.
        box.setSelectedId (last + 1, juce::sendNotificationSync);
        EXPECT_EQ (parameter.getIndex(), last) << what;

        parameter.setValueNotifyingHost (parameter.convertTo0to1 (0.0f));
        EXPECT_EQ (box.getSelectedId(), 1) << what;

        // Once the attachment is gone, parameter changes no longer reach the box, so it keeps id
        // 1.
        attachment.reset();
        parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) last));
        EXPECT_EQ (box.getSelectedId(), 1) << what << ": detached";
    }
}

//==============================================================================
TEST_F (Controls, TheExternaliserAnswersHitsOnlyInsideTheTriangleOfItsBounds)
{
    juce::Component panel;
    panel.setBounds (0, 0, 400, 300);
    panel.setVisible (true);
    korvel::ExternaliserButton button;
    panel.addAndMakeVisible (button);
    // The button sits at (100, 50) in the panel. Cases give button-local points, and the panel
    // lookup adds that offset.
    button.setBounds (100, 50, 200, 175);

    EXPECT_TRUE (button.getButtonText().isEmpty());
    // The button starts with its own externaliser look and has no text.
    EXPECT_NE (dynamic_cast<korvel::ExternaliserLookAndFeel*> (&button.getLookAndFeel()), nullptr);

    // The panel's look does not replace the button's own.
    korvel::LookAndFeel panelLook;
    panel.setLookAndFeel (&panelLook);
    EXPECT_NE (dynamic_cast<korvel::ExternaliserLookAndFeel*> (&button.getLookAndFeel()), nullptr);

    struct Case
    {
        int x, y;
        bool hit;
        const char* what;
    };

    // The triangle's base is the top edge and its apex is the bottom centre (100, 174). The bottom
    // corners, points beside the slanted edges and points left of the left edge must all miss.
    const Case cases[] = {
        { 0, 174, false, "bottom left corner" },
        { 199, 174, false, "bottom right corner" },
        { 20, 150, false, "near the bottom left, outside the slanted edge" },
        { 180, 150, false, "near the bottom right, outside the slanted edge" },
        { 40, 100, false, "left of the left edge" },
        { 1, 1, true, "just below the top edge, left end" },
        { 50, 1, true, "just below the top edge, quarter" },
        { 100, 1, true, "just below the top edge, middle" },
        { 150, 1, true, "just below the top edge, three quarters" },
        { 198, 1, true, "just below the top edge, right end" },
        { 100, 174, true, "the apex" },
        { 100, 87, true, "the middle" },
        { 60, 70, true, "left of centre, inside" },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (button.hitTest (c.x, c.y), c.hit) << c.what;

        // Clicks outside the triangle go to whatever lies beneath.
        auto* target = panel.getComponentAt (juce::Point<int> (c.x + 100, c.y + 50));
        // A hit must resolve to the button, and a miss to the panel behind it.
        EXPECT_EQ (target, c.hit ? static_cast<juce::Component*> (&button) : &panel) << c.what;
    }

    // panelLook is destroyed before panel, so the panel drops it here rather than keep a pointer
    // to a dead object.
    panel.setLookAndFeel (nullptr);
}

//==============================================================================
namespace
{

// One entry on a contact sheet: a caption and the image drawn beneath it.
struct Cell
{
    juce::String caption;
    juce::Image image;
};

// Draws titled rows of captioned images onto one image filled with the editor background. y is the
// top of the next free row and moves down with each addRow.
class ContactSheet
{
public:
    // g draws into sheet, so sheet must be declared and built before g. The fonts come from the
    // look and feel so captions match the editor.
    ContactSheet (const korvel::LookAndFeel& lookAndFeel, int width, int height)
        : sheet (juce::Image::ARGB, width, height, true),
          g (sheet),
          titleFont (lookAndFeel.headingFontAt (14.0f)),
          captionFont (lookAndFeel.bodyFontAt (10.0f))
    {
        const auto background = juce::ImageFileFormat::loadFrom (BinaryData::background_png, (size_t) BinaryData::background_pngSize);
        g.drawImage (background, sheet.getBounds().toFloat());
    }

    // Lays out one row. The title is 18 high and the row advances 22. Each cell is at least 96
    // wide, with its caption 13 high and its image 15 below the caption's top. Cells are 14 apart,
    // and the row ends 14 below its tallest cell. Example: one 80 x 44 image gives a 96-wide cell
    // and moves y by 44 + 15 + 14 = 73.
    void addRow (const juce::String& title, const std::vector<Cell>& cells)
    {
        g.setColour (juce::Colour (0xffc6c6c6));
        g.setFont (titleFont);
        g.drawText (title, 12, y, sheet.getWidth() - 24, 18, juce::Justification::centredLeft);
        y += 22;

        int x = 12, rowHeight = 0;

        for (const auto& cell : cells)
        {
            const auto cellWidth = std::max (cell.image.getWidth(), 96);
            g.setColour (juce::Colour (0xffb2b2b2));
            g.setFont (captionFont);
            g.drawText (cell.caption, x, y, cellWidth, 13, juce::Justification::centredLeft);
            g.drawImageAt (cell.image, x, y + 15);
            x += cellWidth + 14;
            rowHeight = std::max (rowHeight, cell.image.getHeight() + 15);
        }

        y += rowHeight + 14;
    }

    const juce::Image& getImage() const { return sheet; }
    // The height used so far, which the test compares with the sheet's height to catch rows
    // running off the bottom.
    int getUsedHeight() const { return y; }

private:
    // Declared before g, because g is constructed from it.
    juce::Image sheet;
    juce::Graphics g;
    juce::Font titleFont, captionFont;
    int y = 10;
};

// Parses the SVG bytes, scales the drawable's content area by scale, and renders it into a
// transparent image whose size is the scaled area rounded. Example: a 100 x 40 area at scale 2
// gives a 200 x 80 image.
juce::Image renderDrawable (const char* data, int size, float scale)
{
    const auto drawable = juce::Drawable::createFromSVG (*juce::parseXML (juce::String::fromUTF8 (data, size)));
    const auto bounds = dynamic_cast<juce::DrawableComposite&> (*drawable).getContentArea() * scale;
    juce::Image image (juce::Image::ARGB, juce::roundToInt (bounds.getWidth()), juce::roundToInt (bounds.getHeight()), true);
    juce::Graphics g (image);
    drawable->draw (g, 1.0f, juce::AffineTransform::scale (scale));
    return image;
}

/** Enlarges part of an image without smoothing, so single pixels can be seen. */
juce::Image zoom (const juce::Image& image, juce::Rectangle<int> area, int factor)
{
    // The result is the area times the factor; for example, a 72 x 44 area at factor 4 gives 288 x
    // 176.
    juce::Image enlarged (juce::Image::ARGB, area.getWidth() * factor, area.getHeight() * factor, true);
    juce::Graphics g (enlarged);
    // Low resampling quality keeps each source pixel as a solid block, so single pixels stay
    // visible.
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (image, 0, 0, enlarged.getWidth(), enlarged.getHeight(), area.getX(), area.getY(), area.getWidth(), area.getHeight());
    return enlarged;
}

} // namespace

TEST_F (ControlsOnScreen, ContactSheetShowsEveryControlInEveryState)
{
    using Image = juce::Image;
    auto& switchButton = stage->add (std::make_unique<juce::ToggleButton>(), { 10, 10, 80, 44 });
    auto& captioned = stage->add (std::make_unique<juce::ToggleButton> ("BYPASS"), { 100, 10, 200, 44 });
    auto& box = stage->add (std::make_unique<korvel::ComboBox>(), { 10, 70, 144, 44 });
    auto& promptBox = stage->add (std::make_unique<korvel::ComboBox>(), { 170, 70, 144, 44 });
    auto& externaliser = stage->add (std::make_unique<korvel::ExternaliserButton>(), { 10, 130, 200, 175 });
    auto& settings = stage->add (std::make_unique<juce::ToggleButton>(), { 230, 130, 38, 38 });
    auto& textButton = stage->add (std::make_unique<juce::TextButton> ("CHECK"), { 280, 130, 120, 44 });
    auto& label = stage->add (std::make_unique<korvel::Label> ("label", "Earpad Material"), { 230, 190, 200, 30 });
    // An empty component far from the others. The pointer is parked on it so nothing looks
    // hovered.
    auto& away = stage->add (std::make_unique<juce::Component>(), { 450, 400, 20, 20 });

    korvel::PropertiesButtonLookAndFeel settingsLook;
    settings.setLookAndFeel (&settingsLook);
    // Removes the settings look when the test ends, so the button never refers to settingsLook
    // after that local is destroyed.
    const juce::ScopeGuard takeSettingsLookOff { [&settings]
                                                 { settings.setLookAndFeel (nullptr); } };

    box.addItemList ({ "Faux Leather", "Soft Cloth" }, 1);
    box.setSelectedId (2, juce::dontSendNotification);
    promptBox.setTextWhenNothingSelected ("Choose a model");

    // Renders with no focus and the pointer parked away, so neither hover nor focus shows.
    auto plain = [&] (juce::Component& c)
    {
        Stage::unfocus();
        stage->movePointerTo (&away, { 5, 5 });
        return renderComponent (c);
    };

    // Moves the pointer onto the control and checks the control sees it before rendering, so a
    // missed hover fails instead of producing a plain picture.
    auto hovered = [&] (juce::Component& c, juce::Point<int> where)
    {
        Stage::unfocus();
        stage->movePointerTo (&c, where);
        EXPECT_TRUE (c.isMouseOverOrDragging (true)) << c.getName();
        return renderComponent (c);
    };

    // Parks the pointer away and then gives the control focus, so the picture shows focus without
    // hover.
    auto focused = [&] (juce::Component& c)
    {
        stage->movePointerTo (&away, { 5, 5 });
        EXPECT_TRUE (Stage::focus (c)) << c.getName();
        return renderComponent (c);
    };

    auto setOn = [] (juce::Button& b, bool on)
    { b.setToggleState (on, juce::dontSendNotification); };

    // The main sheet is 1100 x 1000; the check after the last row confirms everything fitted.
    ContactSheet sheet (lookAndFeel, 1100, 1000);

    // Switch
    setOn (switchButton, false);
    const auto switchOff = plain (switchButton);
    const auto switchOffHovered = hovered (switchButton, { 40, 22 });
    const auto switchOffFocused = focused (switchButton);
    setOn (switchButton, true);
    const auto switchOn = plain (switchButton);
    const auto switchOnHovered = hovered (switchButton, { 40, 22 });
    sheet.addRow ("Switch 80 x 44 (knob left off, right on)",
                  { { "off", switchOff }, { "off, hovered", switchOffHovered }, { "off, focused", switchOffFocused }, { "on", switchOn }, { "on, hovered", switchOnHovered } });

    // Captioned toggle
    setOn (captioned, false);
    const auto captionOff = plain (captioned);
    const auto captionOffHovered = hovered (captioned, { 100, 22 });
    setOn (captioned, true);
    const auto captionOn = plain (captioned);
    const auto captionOnFocused = focused (captioned);
    // Disabled while hovered must render exactly like plain on; the difference table checks this.
    captioned.setEnabled (false);
    const auto captionOnDisabledHovered = hovered (captioned, { 100, 22 });
    captioned.setEnabled (true);
    sheet.addRow ("Captioned toggle 200 x 44",
                  { { "off", captionOff }, { "off, hovered", captionOffHovered }, { "on", captionOn }, { "on, focused", captionOnFocused }, { "on, disabled, hovered", captionOnDisabledHovered } });

    // Combo boxes
    const auto boxPlain = plain (box);
    const auto boxHovered = hovered (box, { 72, 22 });
    const auto boxFocused = focused (box);
    const auto prompt = plain (promptBox);
    box.setEnabled (false);
    box.setBounds (box.getBounds()); // lays the text out for the disabled box
    // The box is laid out again after the state changes so that its picture and its later pictures
    // reflect them.
    box.resized();
    const auto boxDisabled = plain (box);
    box.setEnabled (true);
    box.resized();
    sheet.addRow ("Combo box 144 x 44 (chevron centred at 125, 22)",
                  { { "selected", boxPlain }, { "hovered", boxHovered }, { "focused", boxFocused }, { "nothing selected", prompt }, { "disabled", boxDisabled } });

    // Externaliser
    setOn (externaliser, false);
    const auto externaliserOff = plain (externaliser);
    const auto externaliserHovered = hovered (externaliser, { 100, 60 });
    const auto externaliserFocused = focused (externaliser);
    setOn (externaliser, true);
    const auto externaliserOn = plain (externaliser);
    stage->movePointerTo (&externaliser, { 5, 170 }); // a bottom corner: outside the triangle
    // Captured now, because later pointer moves change the answer. It is checked at the end.
    const auto cornerIsNotHover = ! externaliser.isMouseOverOrDragging (true);
    sheet.addRow ("Externalization button 200 x 175",
                  { { "off", externaliserOff }, { "off, hovered", externaliserHovered }, { "off, focused", externaliserFocused }, { "on", externaliserOn } });

    // Settings button, text button, label, tooltip
    setOn (settings, false);
    const auto gear = plain (settings);
    const auto gearHovered = hovered (settings, { 19, 19 });
    const auto gearFocused = focused (settings);
    setOn (settings, true);
    const auto cross = plain (settings);
    const auto crossHovered = hovered (settings, { 19, 19 });
    const auto crossFocused = focused (settings);

    const auto textPlain = plain (textButton);
    const auto textHovered = hovered (textButton, { 60, 22 });
    // The gold colours make the button look the way it does when an update is found.
    textButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xffc89e0e));
    textButton.setColour (juce::TextButton::textColourOffId, juce::Colour (0xff121212));
    const auto textGold = plain (textButton);
    const auto labelImage = plain (label);

    const juce::String tip ("Bypass the plug-in when you export your mix");
    // The tooltip's size comes from the look and feel within a 1000 x 1000 area, and the tip is
    // drawn straight into an image of that size.
    const auto tipBounds = lookAndFeel.getTooltipBounds (tip, {}, { 0, 0, 1000, 1000 });
    Image tooltip (Image::ARGB, tipBounds.getWidth(), tipBounds.getHeight(), true);
    {
        juce::Graphics g (tooltip);
        lookAndFeel.drawTooltip (g, tip, tooltip.getWidth(), tooltip.getHeight());
    }

    sheet.addRow ("Settings button 38 x 38, text button, label, tooltip",
                  { { "closed", gear }, { "closed, hovered", gearHovered }, { "closed, focused", gearFocused }, { "open", cross }, { "open, hovered", crossHovered }, { "open, focused", crossFocused } });
    sheet.addRow ("", { { "text button", textPlain }, { "hovered", textHovered }, { "gold (update found)", textGold }, { "label", labelImage }, { "tooltip", tooltip } });

    // The pictures
    sheet.addRow ("Pictures",
                  { { "Logos (x2)", renderDrawable (BinaryData::Logos_svg, BinaryData::Logos_svgSize, 2.0f) },
                    { "X (x2)", renderDrawable (BinaryData::X_svg, BinaryData::X_svgSize, 2.0f) },
                    { "Tamsel Logo (x2)", renderDrawable (BinaryData::Tamsel_Logo_svg, BinaryData::Tamsel_Logo_svgSize, 2.0f) },
                    { "Dividers", renderDrawable (BinaryData::Dividers_svg, BinaryData::Dividers_svgSize, 1.0f) } });

    // All rows must fit within the sheet's height, or the PNG would cut them off.
    EXPECT_LE (sheet.getUsedHeight(), sheet.getImage().getHeight());
    writePng (sheet.getImage(), "controls-contact-sheet.png");

    // Details, enlarged four times.
    const juce::Rectangle<int> boxRight (72, 0, 72, 44), triangleCorner (0, 0, 48, 36);
    ContactSheet details (lookAndFeel, 1100, 1000);
    details.addRow ("Switch, x4", { { "off", zoom (switchOff, switchOff.getBounds(), 4) },
                                    { "off, hovered", zoom (switchOffHovered, switchOff.getBounds(), 4) },
                                    { "off, focused", zoom (switchOffFocused, switchOff.getBounds(), 4) } });
    details.addRow ("Combo box, right half, x4 (hover tint and inner shadow; chevron)",
                    { { "selected", zoom (boxPlain, boxRight, 4) }, { "hovered", zoom (boxHovered, boxRight, 4) }, { "focused", zoom (boxFocused, boxRight, 4) } });
    details.addRow ("Externalization button, top left corner, x4",
                    { { "off", zoom (externaliserOff, triangleCorner, 4) }, { "off, hovered", zoom (externaliserHovered, triangleCorner, 4) }, { "off, focused", zoom (externaliserFocused, triangleCorner, 4) }, { "on", zoom (externaliserOn, triangleCorner, 4) } });
    details.addRow ("Settings button, x4", { { "closed", zoom (gear, gear.getBounds(), 4) }, { "closed, hovered", zoom (gearHovered, gear.getBounds(), 4) }, { "open", zoom (cross, cross.getBounds(), 4) }, { "open, hovered", zoom (crossHovered, cross.getBounds(), 4) } });
    details.addRow ("Pictures, x4", { { "Logos", renderDrawable (BinaryData::Logos_svg, BinaryData::Logos_svgSize, 4.0f) },
                                      { "X", renderDrawable (BinaryData::X_svg, BinaryData::X_svgSize, 4.0f) },
                                      { "Tamsel Logo", renderDrawable (BinaryData::Tamsel_Logo_svg, BinaryData::Tamsel_Logo_svgSize, 4.0f) } });
    writePng (details.getImage(), "controls-contact-sheet-details.png");

    // Every state shows: hover, focus and the toggle state each change the picture, and a
    // disabled control ignores the pointer.
    struct Difference
    {
        const char* what;
        const Image& a;
        const Image& b;
        bool differ;
    };

    // Each entry names two renders and whether they must differ. Hover and focus on the settings
    // button must look the same.
    const Difference differences[] = {
        { "switch hover", switchOff, switchOffHovered, true },
        { "switch focus", switchOff, switchOffFocused, true },
        { "switch on", switchOff, switchOn, true },
        { "caption hover", captionOff, captionOffHovered, true },
        { "caption on", captionOff, captionOn, true },
        { "caption focus", captionOn, captionOnFocused, true },
        { "caption disabled hover", captionOn, captionOnDisabledHovered, false },
        { "box hover", boxPlain, boxHovered, true },
        { "box focus", boxPlain, boxFocused, true },
        { "box disabled", boxPlain, boxDisabled, true },
        { "externaliser hover", externaliserOff, externaliserHovered, true },
        { "externaliser focus", externaliserOff, externaliserFocused, true },
        { "externaliser on", externaliserOff, externaliserOn, true },
        { "gear hover", gear, gearHovered, true },
        { "gear hover and focus look alike", gearHovered, gearFocused, false },
        { "cross", gear, cross, true },
        { "cross hover and focus look alike", crossHovered, crossFocused, false },
        { "text button hover", textPlain, textHovered, true },
        { "text button gold", textPlain, textGold, true },
    };

    // imagesEqual is negated, so each entry's differ flag reads directly as whether the two
    // pictures must differ.
    for (const auto& d : differences)
        EXPECT_EQ (! imagesEqual (d.a, d.b), d.differ) << d.what;

    EXPECT_TRUE (cornerIsNotHover);
}
