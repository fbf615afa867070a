/*
 * Drives the editor through a series of states a user meets and writes a PNG of each for a person
 * to look at: the first-run consent question, the defaults after declining, all five parameters
 * switched on, the open settings menu, an update notice answered by a local server, and two stored
 * scale factors. The few assertions only check that neighbouring states look different and that
 * the first picture has the design size; the pictures themselves are the output.
 */
#include "EditorTestSupport.h"

using namespace pellar::test::gui;
using pellar::test::LoopbackServer;
using pellar::test::ScopedEnvironmentVariable;
using pellar::test::waitUntil;

namespace
{

class EditorPicturesOnScreen : public EditorTest
{
protected:
    /** The editor as the host shows it, also written out for a person to look at. */
    juce::Image picture (const juce::String& name)
    {
        // Queued messages are dispatched before rendering so that pending repaints and layout
        // changes show up in the image.
        pellar::test::dispatchMessagesFor (50);
        auto image = renderComponent (*editor);
        writePng (image, "editor-" + name + ".png");
        return image;
    }
};

} // namespace

TEST_F (EditorPicturesOnScreen, EveryStateAUserSeesIsRenderedForInspection)
{
    // First use: the consent question covers the controls below the header.
    openEditor();
    showOnScreen();
    const auto firstUse = picture ("first-use");
    // No scale was stored, and the first-use picture comes out at 600 by 600, which is the size
    // the other tests tie to scale 1.0.
    EXPECT_EQ (firstUse.getBounds(), juce::Rectangle<int> (0, 0, 600, 600));

    click (byTitle<juce::Button> ("Don't Allow Analytics"));
    const auto defaults = picture ("default");
    EXPECT_FALSE (imagesEqual (firstUse, defaults));

    const auto& parameters = processor->getAlgorithmParameters();
    setParameter (*parameters.earpadMaterial, 1.0f);
    setParameter (*parameters.voicing, 1.0f);
    setParameter (*parameters.gainCompensation, 2.0f);
    setParameter (*parameters.externalization, 1.0f);
    setParameter (*parameters.bypass, 1.0f);
    const auto everythingOn = picture ("everything-on");
    EXPECT_FALSE (imagesEqual (defaults, everythingOn));

    click (settingsButton());
    picture ("settings-menu");

    const LoopbackServer server (newerVersionRoutes());
    ASSERT_TRUE (server.isRunning());
    // While this object lives, the update check reads its service address from the variable and so
    // talks to the loopback server's routes.
    const ScopedEnvironmentVariable serviceAddress ("PELLAR_UPDATE_SERVICE_URL", server.getAddress());

    click (byTitle<juce::Button> ("Check for updates"));
    // The check finishes when its label goes away; only then does the picture show the result.
    ASSERT_TRUE (waitUntil ([this]
                            { return findLabel (*editor, "Check for updates") == nullptr; }));
    picture ("newer-version");
    closeEditor();

    // Each scale is stored together with consent, so the editor opens at 0.75 and at 1.5 without
    // the consent question.
    for (const auto& [scale, name] : { std::pair { "0.75", "75" }, std::pair { "1.5", "150" } })
    {
        writeSettings ({ { "ExplicitConsent", "1" }, { "ScaleFactor", scale } });
        openEditor();
        showOnScreen();
        picture ("scale-" + juce::String (name));
        closeEditor();
    }
}
