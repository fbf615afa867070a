#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace juce
{
class WebInputStream;
}

/** The analytics transport: sessions and events delivered to the analytics service's
    public HTTP API ("/i") by a sending thread of its own.

    The client hands over its calls in this order: setSha256, setDeviceID, setMetrics,
    start; then any number of events; then stop. Calls are accepted from any thread and never
    wait for the network, except stop(), which gives the end of the session a short,
    bounded time to go out before it ends the sending thread.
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

    /** How long stop() waits for the queue to drain before it cancels what is in flight. */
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

    /** Ends the session and the sending thread; nothing is sent after it returns. */
    void stop();

    bool isSessionRunning();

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

    struct Request
    {
        std::string body;
        int attempts = 0;
    };

    enum class Outcome
    {
        delivered,
        refused,
        failed
    };

    Parameters commonParameters() const;
    void queueRequest (Parameters extra);
    void run();
    Outcome post (const std::string& endpoint, const std::string& body);
    void endSenderThread (bool drainFirst);

    std::mutex lock;
    std::condition_variable wake;
    std::function<std::string (const std::string&)> sha256;
    std::string deviceID, appKey, endpoint, metrics;
    std::int64_t sessionStartMs = 0;
    std::deque<Request> queue;
    std::thread sender;
    bool sessionRunning = false;
    bool stopping = false;
    bool senderFinished = false;

    std::atomic<int> retryPauseMs { defaultRetryPauseMs };
    std::atomic<bool> abandon { false };
    std::mutex streamLock;
    juce::WebInputStream* streamInFlight = nullptr;
};

} // namespace cly
