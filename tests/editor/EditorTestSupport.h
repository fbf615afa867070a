#pragma once

#include "GuiTestSupport.h"
#include "services/ServiceTestSupport.h"

#include "PluginProcessor.h"
#include "editor/MainComponent.h"
#include "editor/PluginEditor.h"
#include "services/BrowserLauncher.h"
#include "services/Properties.h"

#include <map>

namespace pellar::test::gui
{

/** Every component below the root (the root excluded), depth first, parents before children. */
inline std::vector<juce::Component*> allDescendants (juce::Component& root)
{
    std::vector<juce::Component*> found;

    for (auto* child : root.getChildren())
    {
        found.push_back (child);

        for (auto* grandChild : allDescendants (*child))
            found.push_back (grandChild);
    }

    return found;
}

/** The one component below the root whose accessible title is the text given, else null. */
template <typename ComponentType = juce::Component>
ComponentType* findByTitle (juce::Component& root, const juce::String& title)
{
    for (auto* component : allDescendants (root))
        if (component->getTitle() == title)
            return dynamic_cast<ComponentType*> (component);

    return nullptr;
}

/** The label below the root that shows the text given, else null. */
inline juce::Label* findLabel (juce::Component& root, const juce::String& text)
{
    for (auto* component : allDescendants (root))
        if (auto* label = dynamic_cast<juce::Label*> (component))
            if (label->getText() == text && dynamic_cast<juce::ComboBox*> (label->getParentComponent()) == nullptr)
                return label;

    return nullptr;
}

template <typename ComponentType>
ComponentType* findFirst (juce::Component& root)
{
    for (auto* component : allDescendants (root))
        if (auto* found = dynamic_cast<ComponentType*> (component))
            return found;

    return nullptr;
}

/** Clicks a button as the framework does for a real click (through its message queue). */
inline void click (juce::Button& button)
{
    button.triggerClick();
    dispatchMessagesFor (30);
}

/** The settings file as name → value, after the store has written what it holds. */
inline std::map<juce::String, juce::String> readSettingsFile (const TemporarySettingsHome& home)
{
    korvel::Properties::deleteInstance();

    std::map<juce::String, juce::String> values;

    if (const auto xml = juce::parseXML (home.getSettingsFile()))
        for (auto* value : xml->getChildIterator())
            values[value->getStringAttribute ("name")] = value->getStringAttribute ("val");

    return values;
}

/** Routes for the loopback server: the update service reports a newer version, whose
    download page is https://korvel.audio/pellar/download, to every check.
*/
inline juce::String newerVersionRoutes()
{
    auto* answer = new juce::DynamicObject();
    const juce::var answerVar (answer);
    answer->setProperty ("status", 200);
    answer->setProperty ("body", R"({"latest-version": "1.01.0", "info-url": "https://korvel.audio/pellar/download"})");

    auto* routes = new juce::DynamicObject();
    const juce::var routesVar (routes);
    routes->setProperty ("/v0/headphone-plugin/latest", juce::Array<juce::var> { answerVar });
    return juce::JSON::toString (routesVar, true);
}

/** Settings in a temporary home, one processor, and its editor once opened; browsers are
    replaced by a recorder of the addresses they would have shown.
*/
class EditorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        closeEditor();
    }

    korvel::AudioPluginAudioProcessorEditor& openEditor()
    {
        editor.reset (dynamic_cast<korvel::AudioPluginAudioProcessorEditor*> (processor->createEditor()));
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    /** Puts the open editor into a window on the (virtual) display, as a host does. */
    void showOnScreen()
    {
        ASSERT_TRUE (Stage::hasDisplay()) << "this test needs a display: run it under xvfb-run";
        window = std::make_unique<Stage> (nullptr, juce::Rectangle<int> (20, 20, editor->getWidth(), editor->getHeight()));
        window->addAndMakeVisible (*editor);
        ASSERT_TRUE (waitUntil ([this]
                                { return editor->isShowing(); },
                                3000));
    }

    void closeEditor()
    {
        Stage::unfocus();
        window.reset();

        editor.reset();
    }

    korvel::MainComponent& mainPanel()
    {
        auto* panel = dynamic_cast<korvel::MainComponent*> (editor->getChildComponent (0));
        EXPECT_NE (panel, nullptr);
        return *panel;
    }

    template <typename ComponentType = juce::Component>
    ComponentType& byTitle (const juce::String& title)
    {
        auto* found = findByTitle<ComponentType> (*editor, title);
        EXPECT_NE (found, nullptr) << "no component titled \"" << title << "\"";
        return *found;
    }

    juce::Label& label (const juce::String& text)
    {
        auto* found = findLabel (*editor, text);
        EXPECT_NE (found, nullptr) << "no label \"" << text << "\"";
        return *found;
    }

    korvel::PropertiesComponent& settingsMenu() { return *findFirst<korvel::PropertiesComponent> (*editor); }
    korvel::UserConsentComponent* consentOverlay() { return findFirst<korvel::UserConsentComponent> (*editor); }
    juce::ToggleButton& settingsButton()
    {
        for (auto* component : allDescendants (*editor))
            if (component->getTitle().endsWith (" Settings Menu"))
                return dynamic_cast<juce::ToggleButton&> (*component);

        ADD_FAILURE() << "no settings button";
        throw std::logic_error ("no settings button");
    }

    /** A settings file holding the values given (framework XML format), read by the next
        store; the current one is deleted first, so that it cannot write over the file.
    */
    void writeSettings (std::initializer_list<std::pair<const char*, const char*>> values)
    {
        korvel::Properties::deleteInstance();
        juce::String xml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n");

        for (auto& [name, value] : values)
            xml << "<VALUE name=\"" << name << "\" val=\"" << value << "\"/>\n";

        home.writeSettingsFile (xml + "</PROPERTIES>\n");
    }

    void setParameter (juce::RangedAudioParameter& parameter, float value)
    {
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    }

    TemporarySettingsHome home;
    juce::StringArray openedAddresses;
    korvel::ScopedBrowserReplacement browser { [this] (const juce::URL& address)
                                               {
                                                   openedAddresses.add (address.toString (true));
                                                   return true;
                                               } };
    std::unique_ptr<korvel::AudioPluginAudioProcessor> processor = std::make_unique<korvel::AudioPluginAudioProcessor>();
    std::unique_ptr<korvel::AudioPluginAudioProcessorEditor> editor;
    std::unique_ptr<Stage> window;
};

} // namespace pellar::test::gui
