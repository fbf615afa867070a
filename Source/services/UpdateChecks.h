#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace korvel
{

/** What an update check found out. */
struct UpdateCheckOutcome
{
    enum class Kind
    {
        newerVersion, // the service names a newer release
        upToDate, // the service names this release or an older one
        failed // the service could not be asked or gave no usable answer
    };

    Kind kind = Kind::failed;

    /** For a newer version: its text exactly as the service sent it, and the download page,
        which is empty when the service named no web address.
    */
    juce::String versionText, downloadAddress;
};

using UpdateCheckCallback = std::function<void (const UpdateCheckOutcome&)>;

/** Asks the update service whether a newer release exists.

    Call on the message thread (holding Shift asks the service's test endpoint instead).
    Returns at once; the outcome is handed to the callback later on the message thread, or
    never if the check is cancelled when the plug-in's code is shut down.
*/
void checkForUpdates (UpdateCheckCallback onOutcome);

/** Owns the update checks in progress, so that none outlives the plug-in's code: deleting
    it (at the latest when the framework shuts down) cancels every running check and waits
    for its thread. Every click starts a check of its own.
*/
class UpdateChecks : public juce::DeletedAtShutdown
{
public:
    UpdateChecks();
    ~UpdateChecks() override;

    void launch (UpdateCheckCallback onOutcome, bool useTestEndpoint);

    int getNumRunningChecks();

    /** How long a check waits for the service to connect, and at most between two parts of
        its answer, before it counts as failed (whole seconds; tests shorten it).
    */
    static constexpr int defaultTimeLimitMs = 10000;
    void setTimeLimit (int milliseconds) noexcept { timeLimitMs = milliseconds; }

    /** The service's base address: the build setting, or the PELLAR_UPDATE_SERVICE_URL
        environment variable when it is set.
    */
    static juce::String getServiceAddress();

    JUCE_DECLARE_SINGLETON (UpdateChecks, false)

private:
    class CheckThread;

    juce::CriticalSection lock;
    std::vector<std::unique_ptr<CheckThread>> checks;
    std::atomic<int> timeLimitMs { defaultTimeLimitMs };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateChecks)
};

} // namespace korvel
