#pragma once

#include "ForgiveX11Errors.h"
#include "MessageLoop.h"
#include "editor/LookAndFeel.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

namespace pellar::test::gui
{

inline juce::String describe (juce::Colour colour)
{
    return "0x" + colour.toDisplayString (true);
}

/** Whether every channel of the (unpremultiplied) colour lies within the tolerance; pixels
    with partial alpha are stored premultiplied, which costs a little precision.
*/
inline bool isNear (juce::Colour actual, juce::uint32 expectedArgb, int tolerance = 2)
{
    const juce::Colour expected (expectedArgb);

    return std::abs ((int) actual.getAlpha() - (int) expected.getAlpha()) <= tolerance
           && std::abs ((int) actual.getRed() - (int) expected.getRed()) <= tolerance
           && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
           && std::abs ((int) actual.getBlue() - (int) expected.getBlue()) <= tolerance;
}

inline juce::Image renderComponent (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

/** Writes a picture for a person to look at into the test's working folder (the build's
    tests folder under ctest) and prints where it went.
*/
inline void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (name);
    file.deleteFile();

    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    std::cout << "picture: " << file.getFullPathName() << std::endl;
}

/** Bounds of the pixels that satisfy the predicate; empty when there are none. */
template <typename Predicate>
juce::Rectangle<int> boundsOfPixels (const juce::Image& image, Predicate predicate)
{
    juce::Rectangle<int> bounds;
    bool found = false;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (predicate (image.getPixelAt (x, y)))
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                bounds = found ? bounds.getUnion (pixel) : pixel;
                found = true;
            }

    return bounds;
}

template <typename Predicate>
int countPixels (const juce::Image& image, juce::Rectangle<int> area, Predicate predicate)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (predicate (image.getPixelAt (x, y)))
                ++count;

    return count;
}

/** Gold-ish: clearly more red than blue, which none of the greys has. */
inline bool isGoldish (juce::Colour c)
{
    return c.getAlpha() > 0 && (int) c.getRed() - (int) c.getBlue() > 40;
}

inline bool imagesEqual (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return false;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return true;
}

using korvel::forgiveX11Errors;

/** A real window on the (virtual) display for the tests that need keyboard focus, the
    pointer or accessibility handlers, which the framework only gives to components on
    screen. It lies away from the display's centre, where the idle pointer rests.
*/
class Stage : public juce::Component
{
public:
    explicit Stage (juce::LookAndFeel* lookAndFeelToUse = nullptr, juce::Rectangle<int> screenBounds = { 20, 20, 560, 440 })
    {
        forgiveX11Errors();
        setLookAndFeel (lookAndFeelToUse);
        setBounds (screenBounds);
        addToDesktop (0);
        setVisible (true);
        waitUntil ([this]
                   { return isShowing(); },
                   3000);
    }

    ~Stage() override
    {
        while (! owned.empty())
            owned.pop_back();

        removeFromDesktop();
        setLookAndFeel (nullptr);
    }

    static bool hasDisplay()
    {
        return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    }

    /** Takes ownership of the child, places it and returns it. */
    template <typename ComponentType>
    ComponentType& add (std::unique_ptr<ComponentType> child, juce::Rectangle<int> bounds)
    {
        auto& result = *child;
        child->setBounds (bounds);
        addAndMakeVisible (*child);
        owned.push_back (std::move (child));
        return result;
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff1c1c1c));
    }

    /** Moves the pointer to a point of the component (local coordinates), or off every
        component when the point is null.
    */
    void movePointerTo (juce::Component* component, juce::Point<int> localPoint = {})
    {
        const auto inPeer = component != nullptr ? getLocalPoint (component, localPoint) : juce::Point<int> (-50, -50);

        if (auto* peer = getPeer())
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer.toFloat(), juce::ModifierKeys(),
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
    }

    /** Gives the component the keyboard focus; false if the window system never lets it. */
    static bool focus (juce::Component& component)
    {
        component.setWantsKeyboardFocus (true);

        return waitUntil ([&component]
                          {
                                  if (! component.hasKeyboardFocus (false))
                                      component.grabKeyboardFocus();

                                  return component.hasKeyboardFocus (false); });
    }

    static void unfocus()
    {
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent())
            focused->giveAwayKeyboardFocus();
    }

private:
    std::vector<std::unique_ptr<juce::Component>> owned;
};

#define PELLAR_REQUIRE_DISPLAY() \
    ASSERT_TRUE (pellar::test::gui::Stage::hasDisplay()) << "this test needs a display: run it under xvfb-run"

/** A fixture with a stage on the display in the plug-in's look and feel; it leaves nothing
    focused or hovered behind for the next test.
*/
template <typename Base = ::testing::Test>
class OnScreen : public Base
{
protected:
    void SetUp() override
    {
        PELLAR_REQUIRE_DISPLAY();
        stage = std::make_unique<Stage> (&lookAndFeel);
    }

    void TearDown() override
    {
        Stage::unfocus();

        if (stage != nullptr)
            stage->movePointerTo (nullptr);

        stage.reset();
    }

    korvel::LookAndFeel lookAndFeel;
    std::unique_ptr<Stage> stage;
};

} // namespace pellar::test::gui
