#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

/** The analytics transport: sessions and events delivered to the analytics service's
    public HTTP API ("/i") by a sending thread of its own.

    The client hands over its calls in this order: setSha256, setDeviceID, setMetrics,
    start; then any number of events; then stop. Calls are accepted from any thread and none
    of them waits for the network: stop() leaves the end of the session to the session's own
    sending thread, which gives it one short, bounded try and ends. Any request in flight can
    be cancelled at once, so finishEndedSessions() keeps its time limit whatever the server
    does, and the process-wide instance joins every sending thread when it is destroyed: none
    outlives the code it runs.
*/
namespace cly
{

class Event
{
public:
    Event (const std::string& key, unsigned long count);

    void addSegmentation (const std::string& key, std::string value);

    const std::string& getKey() const noexcept { return key; }
    unsigned long getCount() const noexcept { return count; }
    std::int64_t getTimestamp() const noexcept { return timestamp; }
    const std::vector<std::pair<std::string, std::string>>& getSegmentation() const noexcept { return segmentation; }

private:
    std::string key;
    unsigned long count;
    std::int64_t timestamp;
    std::vector<std::pair<std::string, std::string>> segmentation;
};

class Countly
{
public:
    static constexpr const char* sdkName = "korvel-cly";
    static constexpr const char* sdkVersion = "1.0.0";

    /** How often one request is tried before it is dropped, and the pause before the
        second try (each later pause is this times the number of tries made so far).
    */
    static constexpr int maximumAttempts = 3;
    static constexpr int defaultRetryPauseMs = 1000;

    /** The time limit of the one try that the end of a session gets. */
    static constexpr int stopGraceMs = 2000;
    static constexpr int connectionTimeoutMs = 10000;

    static Countly& getInstance();

    void setSha256 (std::function<std::string (const std::string&)> hashFunction);
    void setDeviceID (const std::string& deviceID, bool sameUser);
    void setMetrics (const std::string& os,
                     const std::string& osVersion,
                     const std::string& device,
                     const std::string& resolution,
                     const std::string& carrier,
                     const std::string& appVersion);

    /** Begins a session with the service at host (scheme and host name) and port. The
        requests always go out from the sending thread, whatever the last argument says.
    */
    void start (const std::string& appKey, const std::string& host, int port, bool startThread);

    /** Queues the event for the running session; without one it is dropped. */
    void addEvent (const Event& event);

    /** Ends the session at once: what was not sent yet is dropped, a request in flight is
        cancelled, and only the end of the session is still sent, by the session's thread.
        Returns without waiting for the network.
    */
    void stop();

    bool isSessionRunning();

    /** The number of ended sessions whose sending thread is still at work. */
    int getNumEndingSessions();

    /** Waits for the sending threads of ended sessions; each ends within about the grace
        time of its last request.
    */
    void waitForEndedSessions();

    /** Gives the ends of sessions what is left of the time limit, then cancels them; every
        sending thread of an ended session has been joined on return.
    */
    void finishEndedSessions (std::chrono::milliseconds timeLimit);

    /** Changes the pause before a second try; tests shorten it. */
    void setRetryPause (int milliseconds) noexcept { retryPauseMs = milliseconds; }

    /** Sees the name of every call made to this layer; for tests. */
    struct CallObserver
    {
        virtual ~CallObserver() = default;
        virtual void callMade (const std::string& callName) = 0;
    };

    static void setCallObserver (CallObserver* observer) noexcept;
    static void notifyCall (const char* callName);

private:
    Countly() = default;
    ~Countly();

    using Parameters = std::vector<std::pair<std::string, std::string>>;

    /** One session's queue and sending thread. */
    class Sender;

    Parameters commonParameters() const;
    std::string makeRequestBody (Parameters extra) const;
    void joinFinishedSenders();

    std::mutex lock;
    std::function<std::string (const std::string&)> sha256;
    std::string deviceID, appKey, metrics;
    std::int64_t sessionStartMs = 0;
    std::shared_ptr<Sender> running;
    std::vector<std::shared_ptr<Sender>> ending;

    std::atomic<int> retryPauseMs { defaultRetryPauseMs };
};

} // namespace cly
