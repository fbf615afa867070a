/*
 * Builds the whole 600 x 600 panel and keeps it laid out. The constructor creates each control and
 * binds it to a processor parameter through an attachment, loads the SVG pictures, and adds the
 * hidden settings menu and, while no consent choice is stored, the consent overlay. resized()
 * places everything at fixed design coordinates, and paint() draws the background image plus the
 * two pictures that are not children. Every size here is in design pixels, because the user's
 * scale is applied afterwards as one transform on the whole panel.
 */
#include "MainComponent.h"

#include "BinaryData.h"
#include "PluginProcessor.h"
#include "StaticText.h"
#include "gui/Pictures.h"
#include "services/Properties.h"

namespace korvel
{

namespace
{
    // The header logo and the hairlines are drawn at twice the size of their pictures.
    constexpr float pictureScale = 2.0f;

    // Rows of the background picture that the header occupies: the consent overlay leaves
    // them to the main panel.
    constexpr int overlayTop = 58;
} // namespace

MainComponent::MainComponent (AudioPluginAudioProcessor& processorToUse)
    : processor (processorToUse)
{
    setLookAndFeel (&lookAndFeel);

    // earpadMaterial, gainCompensation and externalization are dereferenced as they are, so they
    // must be set; voicing and bypass are checked before use below.
    const auto& parameters = processor.getAlgorithmParameters();
    const auto headingFont = lookAndFeel.headingFontAt (LookAndFeel::panelHeadingPointHeight);

    // If the SVG fails to parse, the pointer stays null and the hairlines are simply left out,
    // both here and in resized().
    dividers = createDrawableFromSvg (BinaryData::Dividers_svg, BinaryData::Dividers_svgSize);

    if (dividers != nullptr)
    {
        dividers->setDrawableTransform (juce::AffineTransform::scale (pictureScale));
        addAndMakeVisible (*dividers);
    }

    setStaticText (setupLabel, "SETUP", juce::Justification::centred);
    setupLabel.setFont (headingFont);
    addAndMakeVisible (setupLabel);

    setStaticText (earpadLabel, "Earpad Material", juce::Justification::centred);
    addAndMakeVisible (earpadLabel);

    earpadAttachment = std::make_unique<ComboboxParameterAttachment> (*parameters.earpadMaterial, earpadBox);
    earpadBox.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (earpadBox);
    earpadBox.setTooltip ("Adjusts to target curve based on the earpad material.");
    earpadBox.setTitle ("Earpad Material");

    setStaticText (headphoneLabel, "Headphones", juce::Justification::centred);
    addAndMakeVisible (headphoneLabel);

    // The one headphone model the curves are made for: shown, never chosen.
    headphoneBox.setTextWhenNothingSelected ("Veyra");
    // Disabled so it shows its fixed text but never opens a list.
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

    // Two attachments share this parameter: the button's attachment writes it on a click, and this
    // one hears every change, from the button, the host or automation, and recolours the two
    // names.
    if (parameters.voicing != nullptr)
    {
        // The chosen voicing's name is gold, the other grey, whoever changes the parameter.
        voicingAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameters.voicing,
            [this] (float value)
            {
                // For a switch the value is 0 or 1, so for example 1 makes the second name gold
                // and the first grey.
                const auto secondIsChosen = value > 0.5f;
                const juce::Colour gold (LookAndFeel::Palette::gold), grey (LookAndFeel::Palette::greyText);

                firstVoicingLabel.setColour (juce::Label::textColourId, secondIsChosen ? grey : gold);
                secondVoicingLabel.setColour (juce::Label::textColourId, secondIsChosen ? gold : grey);
            },
            nullptr);

        voicingButtonAttachment = std::make_unique<juce::ButtonParameterAttachment> (*parameters.voicing, voicingButton, nullptr);
        // Colours the names for the parameter's current value at once; without it both would keep
        // their default colour until the first change.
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

    // Without a bypass parameter the button is never added, so it stays hidden even though
    // resized() still gives it bounds.
    if (parameters.bypass != nullptr)
    {
        bypassAttachment = std::make_unique<juce::ButtonParameterAttachment> (*parameters.bypass, bypassButton, nullptr);
        // The parameter's name, cut to 32 characters and upper-cased, is the button's caption.
        bypassButton.setButtonText (parameters.bypass->getName (32).toUpperCase());
        addAndMakeVisible (bypassButton);
        bypassButton.setTooltip ("Bypassess all processing. Should be activated on export.");
        bypassButton.setTitle ("Bypass");
    }

    // Added hidden; only the settings button's click shows it.
    propertiesComponent = std::make_unique<PropertiesComponent>();
    addChildComponent (*propertiesComponent);

    // Added after the menu, the overlay lies above it in z-order; the settings button, added last,
    // stays above both.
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

    // These two are never added as children: resized() only records where they go, and paint()
    // draws them there.
    developerLogo = createDrawableFromSvg (BinaryData::Tamsel_Logo_svg, BinaryData::Tamsel_Logo_svgSize);
    crossMark = createDrawableFromSvg (BinaryData::X_svg, BinaryData::X_svgSize);

    // propertiesButtonLookAndFeel is declared before the button, so it outlives it and the button
    // never points at a destroyed look and feel.
    propertiesButtonLookAndFeel = std::make_unique<PropertiesButtonLookAndFeel>();
    propertiesButton.setLookAndFeel (propertiesButtonLookAndFeel.get());
    propertiesButton.setTitle ("Open Settings Menu");
    propertiesButton.onClick = [this]
    {
        // While open, the menu is a keyboard focus container, so Tab cycles within it.
        propertiesComponent->setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);

        const auto open = propertiesButton.getToggleState();
        propertiesComponent->setVisible (open);
        propertiesButton.setTitle (juce::String (open ? "Close" : "Open") + " Settings Menu");

        // Inside the open menu the button stays on top of it and in its focus order; the
        // menu covers the whole panel, so the bounds are the same in either parent.
        if (open)
            propertiesComponent->addAndMakeVisible (propertiesButton);
        else
            addAndMakeVisible (propertiesButton);

        // Moving the button between parents can leave focus elsewhere, so it is taken again and
        // keyboard users stay on the button.
        propertiesButton.grabKeyboardFocus();
    };
    addAndMakeVisible (propertiesButton);

    // Opaque because the background image fills the whole bounds.
    setOpaque (true);
    // The size is set before the transform, so layout happens at 600 x 600; a stored factor of
    // 1.25 then shows the panel at 750 x 750 in the editor.
    setSize (600, 600);
    setTransform (juce::AffineTransform::scale (Properties::getInstance()->getScalingFactor()));
}

MainComponent::~MainComponent()
{
    // lookAndFeel is the last member, so it is destroyed first; detaching it here means no
    // component still refers to it when it goes.
    setLookAndFeel (nullptr);
}

void MainComponent::paint (juce::Graphics& g)
{
    // ImageCache keeps the decoded image, so later repaints do not decode the PNG again; drawImage
    // stretches it over the 600 x 600 bounds.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);
    g.drawImage (background, getLocalBounds().toFloat());

    // Pictures outside the area being repainted are skipped; a null picture is one that failed to
    // load.
    for (auto* picture : { developerLogo.get(), crossMark.get() })
        if (picture != nullptr && g.clipRegionIntersects (picture->getBounds()))
            picture->drawWithin (g, picture->getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
}

juce::Rectangle<int> MainComponent::getDividersBounds() const
{
    const auto bounds = getLocalBounds();
    // On a 600 x 600 panel this gives x -1, y 54, 600 wide and 446 tall, so the hairlines end 100
    // rows above the bottom; jmax stops a panel under 154 rows from getting a negative height.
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

    // The menu covers the whole panel; it leaves the header rows unpainted itself.
    if (propertiesComponent != nullptr)
        propertiesComponent->setBounds (bounds);

    if (makerLogo != nullptr)
        placeScaledPicture (*makerLogo, { 20, 8, 200, 34 });

    // Bounds only, for paint(), since the cross and the developer logo are not children.
    if (crossMark != nullptr)
        crossMark->setBounds (237, 22, 12, 11);

    if (developerLogo != nullptr)
        developerLogo->setBounds (261, 15, 81, 27);

    if (dividers != nullptr)
        placeScaledPicture (*dividers, getDividersBounds());

    // On 600 rows the overlay covers rows 58 to 600, 542 tall, so the header and the settings
    // button stay visible.
    if (userConsentComponent != nullptr)
        userConsentComponent->setBounds (bounds.getX(), bounds.getY() + overlayTop, bounds.getWidth(), juce::jmax (0, bounds.getHeight() - overlayTop));

    // Fixed coordinates in the 600 x 600 design; the panel's transform scales them all together.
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
