/*  The Standalone application: the framework's plug-in window and settings file, plus the
    command-line option --jack, which opens the JACK server (or PipeWire's JACK interface)
    straight away, for listening through a system-wide chain.
*/

// The framework's plug-in client headers only build in this order.
// clang-format off
#include <juce_core/system/juce_TargetPlatform.h>
#include <juce_audio_plugin_client/utility/juce_CheckSettingMacros.h>
#include <juce_audio_plugin_client/utility/juce_IncludeSystemHeaders.h>
#include <juce_audio_plugin_client/utility/juce_IncludeModuleHeaders.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
// clang-format on

#include <iostream>

namespace korvel
{

class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        // The framework's own place for a standalone plug-in's settings (~/.config/Pellar.settings
        // on Linux): the audio device, the input muting, the window position and the plug-in state.
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override
    {
        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            appProperties.getUserSettings(),
            false);

        if (juce::StringArray::fromTokens (commandLine, true).contains ("--jack"))
            startOnJack();

        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The window's plug-in holder writes the device choice and the plug-in state into the
        // settings as it goes; saving after it is gone keeps both across starts.
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
                                         {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit(); });
        }
        else
        {
            quit();
        }
    }

private:
    /*  A JACK client is wired by the listener in a patchbay, so there is no acoustic loop for
        the framework's input muting to guard against: with JACK chosen on the command line the
        inputs are heard. Both choices are saved with the settings, so later starts without the
        option come up the same way.
    */
    void startOnJack()
    {
        auto& holder = *mainWindow->pluginHolder;
        auto& deviceManager = holder.deviceManager;
        deviceManager.setCurrentAudioDeviceType ("JACK", true);

        auto* device = deviceManager.getCurrentAudioDevice();

        if (device == nullptr || device->getTypeName() != "JACK")
        {
            std::cerr << getApplicationName() << ": no JACK server to connect to; using "
                      << (device != nullptr ? device->getTypeName() + " " + device->getName() : juce::String ("no audio device"))
                      << std::endl;
            return;
        }

        // JACK may already have been the framework's first choice, and only a setup chosen
        // explicitly is written to the settings; the device manager takes an unchanged setup
        // as a choice only when it reopens the device.
        const auto setup = deviceManager.getAudioDeviceSetup();
        deviceManager.closeAudioDevice();
        deviceManager.setAudioDeviceSetup (setup, true);
        holder.getMuteInputValue() = false;
        holder.saveAudioDeviceState();
        appProperties.saveIfNeeded();
    }

    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};

} // namespace korvel

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new korvel::StandaloneApp();
}
