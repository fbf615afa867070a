#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace korvel
{

/** Asks the update service whether a newer release exists and shows the answer on the
    settings menu's update row: the button becomes "UPDATE" and opens the download page, or
    the label says that the plug-in is up to date.

    Call on the message thread (holding Shift asks the service's test endpoint instead).
    Returns at once; the answer arrives later on the message thread. Either component may
    be deleted in the meantime.
*/
void checkForUpdates (juce::TextButton& button, juce::Label& label);

/** Owns the update checks in progress, so that none outlives the plug-in's code: deleting
    it (at the latest when the framework shuts down) cancels every running check and waits
    for its thread. Every click starts a check of its own.
*/
class UpdateChecks : public juce::DeletedAtShutdown
{
public:
    UpdateChecks();
    ~UpdateChecks() override;

    void launch (juce::Component::SafePointer<juce::TextButton> button,
                 juce::Component::SafePointer<juce::Label> label,
                 bool useTestEndpoint);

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
