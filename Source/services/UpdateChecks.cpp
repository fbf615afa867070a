#include "UpdateChecks.h"

#include "BrowserLauncher.h"
#include "VersionNumber.h"
#include "editor/LookAndFeel.h"

#include <algorithm>
#include <optional>

#if ! defined (PELLAR_UPDATE_SERVICE_URL)
    #error "The build passes the update service's address (see CMakeLists.txt)."
#endif

namespace korvel
{

namespace
{
    constexpr auto latestPath = "/v0/headphone-plugin/latest";
    constexpr auto testPath = "/v0/headphone-plugin/test";

    // A real answer is a few hundred bytes; anything far larger is not one.
    constexpr int maximumAnswerBytes = 64 * 1024;

    void showNewerVersion (juce::Component::SafePointer<juce::TextButton> button,
                           juce::Component::SafePointer<juce::Label> label,
                           const juce::String& versionText,
                           const juce::String& downloadAddress)
    {
        if (button != nullptr)
        {
            button->setColour (juce::TextButton::buttonColourId, juce::Colour (LookAndFeel::Palette::gold));
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (LookAndFeel::Palette::darkText));
            button->setButtonText ("UPDATE");
            button->onClick = [downloadAddress]
            {
                if (downloadAddress.isNotEmpty())
                    launchInBrowser (juce::URL (downloadAddress));
            };
        }

        if (label != nullptr)
        {
            label->setColour (juce::Label::textColourId, juce::Colour (LookAndFeel::Palette::gold));
            label->setText ("Latest Version Available: V" + versionText, juce::dontSendNotification);
        }
    }

    void showUpToDate (juce::Component::SafePointer<juce::TextButton> button,
                       juce::Component::SafePointer<juce::Label> label)
    {
        if (button != nullptr)
            button->setColour (juce::TextButton::textColourOffId, juce::Colour (LookAndFeel::Palette::darkGreyText));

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
        cancel();
        waitForThreadToExit (-1);
    }

    /** Stops the check wherever it is: a connection or transfer in progress is aborted
        and no result is posted.
    */
    void cancel()
    {
        signalThreadShouldExit();

        const juce::ScopedLock sl (streamLock);

        if (streamInFlight != nullptr)
            streamInFlight->cancel();
    }

    void run() override
    {
        const auto answer = fetchAnswer();

        if (threadShouldExit())
            return;

        // Only an answer that names a version says anything about being up to date; no
        // network, an error status, a body that is not JSON or one without the version
        // is reported as a failed check.
        juce::var json;
        const auto parsed = answer.has_value() && juce::JSON::parse (*answer, json).wasOk();
        const auto latestVersion = parsed && json.isObject() ? json.getProperty ("latest-version", {}).toString()
                                                             : juce::String();

        if (latestVersion.isEmpty())
        {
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
            juce::MessageManager::callAsync ([b = button, l = label] { showUpToDate (b, l); });
        }
    }

private:
    /** The body of a successful answer, or nothing when the service could not be asked,
        answered with an error status, broke off or sent more than an answer can be.
    */
    std::optional<juce::String> fetchAnswer()
    {
        juce::WebInputStream stream (endpoint, false);
        stream.withConnectionTimeout (timeLimitMs);

        {
            const juce::ScopedLock sl (streamLock);

            if (threadShouldExit())
                return {};

            streamInFlight = &stream;
        }

        const auto answer = readAnswer (stream);

        const juce::ScopedLock sl (streamLock);
        streamInFlight = nullptr;
        return answer;
    }

    std::optional<juce::String> readAnswer (juce::WebInputStream& stream)
    {
        if (! stream.connect (nullptr))
            return {};

        const auto status = stream.getStatusCode();

        if (status < 200 || status >= 300)
            return {};

        juce::MemoryOutputStream answer;
        char buffer[4096];

        while (! (stream.isExhausted() || threadShouldExit()))
        {
            const auto bytesRead = stream.read (buffer, (int) sizeof (buffer));

            if (bytesRead <= 0)
                break;

            answer.write (buffer, (size_t) bytesRead);

            if (answer.getDataSize() > (size_t) maximumAnswerBytes)
                return {};
        }

        if (stream.isError())
            return {};

        return answer.toUTF8();
    }

    const juce::Component::SafePointer<juce::TextButton> button;
    const juce::Component::SafePointer<juce::Label> label;
    const juce::URL endpoint;
    const int timeLimitMs;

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
        const juce::ScopedLock sl (lock);

        // Cancel them all first, so that their waits overlap.
        for (auto& check : checks)
            check->cancel();

        checks.clear();
    }

    clearSingletonInstance();
}

void UpdateChecks::launch (juce::Component::SafePointer<juce::TextButton> button,
                           juce::Component::SafePointer<juce::Label> label,
                           bool useTestEndpoint)
{
    const juce::URL endpoint (getServiceAddress() + (useTestEndpoint ? testPath : latestPath));

    const juce::ScopedLock sl (lock);

    checks.erase (std::remove_if (checks.begin(), checks.end(), [] (const auto& check) { return ! check->isThreadRunning(); }),
                  checks.end());

    auto check = std::make_unique<CheckThread> (std::move (button), std::move (label), endpoint, timeLimitMs.load());

    if (check->startThread (juce::Thread::Priority::normal))
        checks.push_back (std::move (check));
}

int UpdateChecks::getNumRunningChecks()
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (checks.begin(), checks.end(), [] (const auto& check) { return check->isThreadRunning(); });
}

juce::String UpdateChecks::getServiceAddress()
{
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

    if (auto* checks = UpdateChecks::getInstance())
        checks->launch (&button, &label, useTestEndpoint);
}

} // namespace korvel
