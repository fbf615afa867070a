#include "UpdateChecks.h"

#include "BrowserLauncher.h"
#include "VersionNumber.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <optional>

#if ! defined(PELLAR_UPDATE_SERVICE_URL)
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
} // namespace

//==============================================================================
class UpdateChecks::CheckThread : public juce::Thread
{
public:
    CheckThread (UpdateCheckCallback callback, juce::URL endpointToAsk, int timeLimitToUse)
        : juce::Thread ("Update check"),
          onOutcome (std::move (callback)),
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
        // network, an error status, a body that is not JSON, one without the version or one
        // whose version is no number is reported as a failed check.
        juce::var json;
        const auto parsed = answer.has_value() && juce::JSON::parse (*answer, json).wasOk();
        const auto latestVersion = parsed && json.isObject() ? json.getProperty ("latest-version", {}).toString()
                                                             : juce::String();
        UpdateCheckOutcome outcome;

        if (! VersionNumber::isVersionText (latestVersion))
        {
            outcome.kind = UpdateCheckOutcome::Kind::failed;
        }
        else if (VersionNumber (latestVersion) > VersionNumber (versionString))
        {
            // Only a web address may reach the browser; anything else counts as missing.
            const auto infoAddress = json.getProperty ("info-url", {}).toString();

            outcome.kind = UpdateCheckOutcome::Kind::newerVersion;
            outcome.versionText = latestVersion;
            outcome.downloadAddress = isWebAddress (infoAddress) ? infoAddress : juce::String();
        }
        else
        {
            outcome.kind = UpdateCheckOutcome::Kind::upToDate;
        }

        juce::MessageManager::callAsync ([callback = onOutcome, outcome]
                                         { callback (outcome); });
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

    const UpdateCheckCallback onOutcome;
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

void UpdateChecks::launch (UpdateCheckCallback onOutcome, bool useTestEndpoint)
{
    const juce::URL endpoint (getServiceAddress() + (useTestEndpoint ? testPath : latestPath));

    const juce::ScopedLock sl (lock);

    checks.erase (std::remove_if (checks.begin(), checks.end(), [] (const auto& check)
                                  { return ! check->isThreadRunning(); }),
                  checks.end());

    auto check = std::make_unique<CheckThread> (std::move (onOutcome), endpoint, timeLimitMs.load());

    if (check->startThread (juce::Thread::Priority::normal))
        checks.push_back (std::move (check));
}

int UpdateChecks::getNumRunningChecks()
{
    const juce::ScopedLock sl (lock);
    return (int) std::count_if (checks.begin(), checks.end(), [] (const auto& check)
                                { return check->isThreadRunning(); });
}

juce::String UpdateChecks::getServiceAddress()
{
    return juce::SystemStats::getEnvironmentVariable ("PELLAR_UPDATE_SERVICE_URL", PELLAR_UPDATE_SERVICE_URL)
        .trim()
        .trimCharactersAtEnd ("/");
}

//==============================================================================
void checkForUpdates (UpdateCheckCallback onOutcome)
{
    // Read here on the message thread, which owns the modifier state, rather than racing
    // it from the check's thread.
    const auto useTestEndpoint = juce::ModifierKeys::currentModifiers.isShiftDown();

    if (auto* checks = UpdateChecks::getInstance())
        checks->launch (std::move (onOutcome), useTestEndpoint);
}

} // namespace korvel
