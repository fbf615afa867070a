#include "AnalyticsSdk.h"

#include <juce_core/juce_core.h>

#if ! JUCE_WINDOWS
    #include <curl/curl.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace cly
{

namespace
{
    std::atomic<Countly::CallObserver*> callObserver { nullptr };

    std::int64_t nowMs()
    {
        return juce::Time::currentTimeMillis();
    }

    // application/x-www-form-urlencoded, keeping only the unreserved characters of RFC 3986.
    std::string encodeFormComponent (const std::string& text)
    {
        static constexpr char hexDigits[] = "0123456789ABCDEF";
        std::string encoded;
        encoded.reserve (text.size() * 3);

        for (auto c : text)
        {
            const auto byte = (unsigned char) c;

            if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')
                || byte == '-' || byte == '_' || byte == '.' || byte == '~')
            {
                encoded += c;
            }
            else
            {
                encoded += '%';
                encoded += hexDigits[byte >> 4];
                encoded += hexDigits[byte & 15];
            }
        }

        return encoded;
    }

    std::string toJson (const juce::var& value)
    {
        return juce::JSON::toString (value, true).toStdString();
    }

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

#if JUCE_WINDOWS
    /** One form POST through the framework's Windows network code (a Windows build has no
        libcurl). Closing the stream's handles from another thread ends its wait at once.
        The connection limit holds; the total and stall limits are left to the system.
    */
    class Transfer
    {
    public:
        struct TimeLimits
        {
            long connectMs;
            long totalMs;
            long stallSeconds;
        };

        long post (const std::string& url, const std::string& body, TimeLimits limits)
        {
            const auto address = juce::URL (fromUtf8 (url)).withPOSTData (juce::MemoryBlock (body.data(), body.size()));

            {
                const std::lock_guard<std::mutex> guard (streamLock);

                if (cancelled)
                    return 0;

                stream = std::make_unique<juce::WebInputStream> (address, true);
            }

            stream->withExtraHeaders ("Content-Type: application/x-www-form-urlencoded")
                .withConnectionTimeout ((int) limits.connectMs);

            if (! stream->connect (nullptr))
                return 0;

            char answer[512];

            while (! cancelled && ! stream->isExhausted() && stream->read (answer, (int) sizeof (answer)) > 0)
            {
            }

            return cancelled ? 0 : (long) stream->getStatusCode();
        }

        void cancel()
        {
            const std::lock_guard<std::mutex> guard (streamLock);
            cancelled = true;

            if (stream != nullptr)
                stream->cancel();
        }

    private:
        std::mutex streamLock;
        std::unique_ptr<juce::WebInputStream> stream;
        std::atomic<bool> cancelled { false };
    };
#else
    /** One form POST, run on the calling thread, that another thread can cancel at once.

        The framework's web stream notices a cancel only when its wait for the socket next
        times out (up to a second later) and counts its time limits in whole seconds, so a
        server that never answers would hold the thread that long. Here the wait is libcurl's
        own poll, which cancel() wakes.
    */
    class Transfer
    {
    public:
        struct TimeLimits
        {
            long connectMs;
            long totalMs; // 0: none, the transfer ends when it stalls instead
            long stallSeconds;
        };

        Transfer()
            : easy (curl_easy_init()),
              multi (curl_multi_init())
        {
        }

        ~Transfer()
        {
            if (multi != nullptr && easy != nullptr && added)
                curl_multi_remove_handle (multi, easy);

            if (easy != nullptr)
                curl_easy_cleanup (easy);

            if (multi != nullptr)
                curl_multi_cleanup (multi);

            curl_slist_free_all (headers);
        }

        /** The status of the answer, or 0 when there was none: refused, timed out, broken
            off or cancelled.
        */
        long post (const std::string& url, const std::string& body, TimeLimits limits)
        {
            if (easy == nullptr || multi == nullptr || ! configure (url, body, limits))
                return 0;

            if (curl_multi_add_handle (multi, easy) != CURLM_OK)
                return 0;

            added = true;
            int stillRunning = 1;

            while (stillRunning > 0 && ! cancelled)
            {
                if (curl_multi_perform (multi, &stillRunning) != CURLM_OK)
                    return 0;

                if (stillRunning > 0 && curl_multi_poll (multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
                    return 0;
            }

            if (cancelled)
                return 0;

            int messagesLeft = 0;

            while (auto* message = curl_multi_info_read (multi, &messagesLeft))
            {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy && message->data.result == CURLE_OK)
                {
                    long status = 0;
                    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
                    return status;
                }
            }

            return 0;
        }

        /** Ends post() as soon as it can run; any thread, while this object lives. */
        void cancel()
        {
            cancelled = true;

            if (multi != nullptr)
                curl_multi_wakeup (multi);
        }

    private:
        bool configure (const std::string& url, const std::string& body, TimeLimits limits)
        {
            // The empty "Expect:" keeps a larger body from first waiting up to a second for
            // the server's permission to send it, which many servers never give.
            for (auto* header : { "Content-Type: application/x-www-form-urlencoded", "Expect:" })
            {
                auto* list = curl_slist_append (headers, header);

                if (list == nullptr)
                    return false;

                headers = list;
            }

            return curl_easy_setopt (easy, CURLOPT_URL, url.c_str()) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE, (long) body.size()) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_COPYPOSTFIELDS, body.c_str()) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &discardAnswer) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, limits.connectMs) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, limits.totalMs) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
                   && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds) == CURLE_OK;
        }

        // The answer itself is of no interest, but the exchange runs to its end.
        static size_t discardAnswer (char*, size_t size, size_t count, void*) { return size * count; }

        CURL* const easy;
        CURLM* const multi;
        curl_slist* headers = nullptr;
        bool added = false;
        std::atomic<bool> cancelled { false };
    };
#endif
} // namespace

//==============================================================================
Event::Event (const std::string& keyToUse, unsigned long countToUse)
    : key (keyToUse),
      count (countToUse),
      timestamp (nowMs())
{
    Countly::notifyCall ("Event");
}

void Event::addSegmentation (const std::string& segmentKey, std::string value)
{
    Countly::notifyCall ("addSegmentation");

    for (auto& entry : segmentation)
    {
        if (entry.first == segmentKey)
        {
            entry.second = std::move (value);
            return;
        }
    }

    segmentation.emplace_back (segmentKey, std::move (value));
}

//==============================================================================
/** One session's requests, sent in order by a thread of its own. While the session runs a
    failed request is tried again a bounded number of times; once it ends, the queue holds
    the end of the session alone, which gets one try with a short time limit, and the thread
    ends after it.
*/
class Countly::Sender
{
public:
    Sender (std::string endpointToUse, const std::atomic<int>& retryPause)
        : endpoint (std::move (endpointToUse)),
          retryPauseMs (retryPause)
    {
    }

    ~Sender() { join(); }

    bool start() // false if no thread could be started
    {
        try
        {
            thread = std::thread ([this]
                                  {
                                      juce::Thread::setCurrentThreadName (threadName);
                                      run(); });
            return true;
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }

    void add (std::string body)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            queue.push_back ({ std::move (body), 0 });
        }

        wake.notify_all();
    }

    /** Replaces everything not yet sent with the last request and cancels the one in flight. */
    void finishWith (std::string lastBody)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            queue.clear();
            queue.push_back ({ std::move (lastBody), 0 });
            ending = true;
        }

        cancelRequestInFlight (false);
        wake.notify_all();
    }

    /** Ends the thread without sending anything more. */
    void abandon()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            queue.clear();
            abandoned = true;
        }

        cancelRequestInFlight (true);
        wake.notify_all();
    }

    bool hasFinished()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return finished;
    }

    /** Waits until the thread has nothing more to do or the deadline has passed; true if it
        has finished.
    */
    bool waitUntilFinished (std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> guard (lock);
        return done.wait_until (guard, deadline, [this]
                                { return finished; });
    }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

private:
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

    void run()
    {
        std::unique_lock<std::mutex> guard (lock);

        for (;;)
        {
            wake.wait (guard, [this]
                       { return abandoned || ending || ! queue.empty(); });

            if (abandoned || queue.empty())
                break;

            auto request = std::move (queue.front());
            queue.pop_front();
            const auto isLast = ending.load();

            guard.unlock();
            const auto outcome = post (request.body, isLast);
            guard.lock();

            if (outcome == Outcome::failed && ! (ending || abandoned) && ++request.attempts < maximumAttempts)
            {
                queue.push_front (std::move (request));
                const auto pause = std::chrono::milliseconds (retryPauseMs.load() * queue.front().attempts);
                wake.wait_for (guard, pause, [this]
                               { return abandoned || ending; });
            }
        }

        finished = true;
        done.notify_all();
    }

    Outcome post (const std::string& body, bool isLast)
    {
        // The end of a session gets one short try as a whole; other requests may take their
        // time as long as data keeps coming.
        const auto limits = isLast ? Transfer::TimeLimits { stopGraceMs, stopGraceMs, stopGraceMs / 1000 }
                                   : Transfer::TimeLimits { connectionTimeoutMs, 0, connectionTimeoutMs / 1000 };
        Transfer transfer;

        {
            const std::lock_guard<std::mutex> guard (transferLock);

            // Taken from the queue just before the session ended: it is not sent at all.
            if (abandoned || (ending && ! isLast))
                return Outcome::failed;

            transferInFlight = &transfer;
            lastRequestInFlight = isLast;
        }

        const auto status = transfer.post (endpoint, body, limits);

        {
            const std::lock_guard<std::mutex> guard (transferLock);
            transferInFlight = nullptr;
        }

        if (status >= 200 && status < 300)
            return Outcome::delivered;

        if (status > 0 && status != 408 && status != 429 && status < 500)
            return Outcome::refused;

        return Outcome::failed;
    }

    /** The end of the session may already be on its way when the session ends; that one is
        cancelled only when it is abandoned.
    */
    void cancelRequestInFlight (bool evenTheLast)
    {
        const std::lock_guard<std::mutex> guard (transferLock);

        if (transferInFlight != nullptr && (evenTheLast || ! lastRequestInFlight))
            transferInFlight->cancel();
    }

    static constexpr auto threadName = "analytics-send";

    const std::string endpoint;
    const std::atomic<int>& retryPauseMs;

    std::mutex lock;
    std::condition_variable wake, done;
    std::deque<Request> queue;
    // Written under the lock; read also by post() under the stream's lock.
    std::atomic<bool> ending { false }, abandoned { false };
    bool finished = false;
    std::thread thread;

    std::mutex transferLock;
    Transfer* transferInFlight = nullptr;
    bool lastRequestInFlight = false;
};

//==============================================================================
Countly& Countly::getInstance()
{
    static Countly instance;
    return instance;
}

Countly::~Countly()
{
    // Reached when the process ends or the plug-in's code is unloaded: no sending thread may
    // outlive it, nor hold it up. A session that nobody stopped ends without touching the
    // network again, and the end of a stopped one is given up.
    if (running != nullptr)
        running->abandon();

    for (auto& sender : ending)
        sender->abandon();

    running.reset();
    ending.clear();
}

void Countly::setCallObserver (CallObserver* observer) noexcept
{
    callObserver.store (observer);
}

void Countly::notifyCall (const char* callName)
{
    if (auto* observer = callObserver.load())
        observer->callMade (callName);
}

void Countly::setSha256 (std::function<std::string (const std::string&)> hashFunction)
{
    notifyCall ("setSha256");
    const std::lock_guard<std::mutex> guard (lock);
    sha256 = std::move (hashFunction);
}

void Countly::setDeviceID (const std::string& newDeviceID, bool)
{
    notifyCall ("setDeviceID");
    const std::lock_guard<std::mutex> guard (lock);
    deviceID = newDeviceID;
}

void Countly::setMetrics (const std::string& os,
                          const std::string& osVersion,
                          const std::string& device,
                          const std::string& resolution,
                          const std::string& carrier,
                          const std::string& appVersion)
{
    notifyCall ("setMetrics");

    auto* object = new juce::DynamicObject();
    const juce::var json (object);
    object->setProperty ("_os", fromUtf8 (os));
    object->setProperty ("_os_version", fromUtf8 (osVersion));
    object->setProperty ("_device", fromUtf8 (device));
    object->setProperty ("_resolution", fromUtf8 (resolution));
    object->setProperty ("_carrier", fromUtf8 (carrier));
    object->setProperty ("_app_version", fromUtf8 (appVersion));

    const std::lock_guard<std::mutex> guard (lock);
    metrics = toJson (json);
}

void Countly::start (const std::string& newAppKey, const std::string& host, int port, bool)
{
    notifyCall ("start");
    const std::lock_guard<std::mutex> guard (lock);

    if (running != nullptr)
        return;

    joinFinishedSenders();

    appKey = newAppKey;
    sessionStartMs = nowMs();

    auto sender = std::make_shared<Sender> (host + ":" + std::to_string (port) + "/i", retryPauseMs);
    sender->add (makeRequestBody ({ { "begin_session", "1" }, { "metrics", metrics } }));

    if (sender->start())
        running = std::move (sender);
}

void Countly::addEvent (const Event& event)
{
    notifyCall ("addEvent");

    auto* segmentation = new juce::DynamicObject();
    const juce::var segmentationJson (segmentation);

    for (const auto& entry : event.getSegmentation())
        segmentation->setProperty (fromUtf8 (entry.first), fromUtf8 (entry.second));

    auto* eventObject = new juce::DynamicObject();
    const juce::var eventJson (eventObject);
    eventObject->setProperty ("key", fromUtf8 (event.getKey()));
    eventObject->setProperty ("count", (juce::int64) event.getCount());
    eventObject->setProperty ("segmentation", segmentationJson);
    eventObject->setProperty ("timestamp", (juce::int64) event.getTimestamp());

    const auto events = toJson (juce::Array<juce::var> { eventJson });

    const std::lock_guard<std::mutex> guard (lock);

    if (running != nullptr)
        running->add (makeRequestBody ({ { "events", events } }));
}

void Countly::stop()
{
    notifyCall ("stop");
    const std::lock_guard<std::mutex> guard (lock);

    if (running == nullptr)
        return;

    const auto seconds = (nowMs() - sessionStartMs) / 1000;
    running->finishWith (makeRequestBody ({ { "end_session", "1" }, { "session_duration", std::to_string (seconds) } }));
    ending.push_back (std::move (running));
    running.reset();
    joinFinishedSenders();
}

bool Countly::isSessionRunning()
{
    const std::lock_guard<std::mutex> guard (lock);
    return running != nullptr;
}

int Countly::getNumEndingSessions()
{
    const std::lock_guard<std::mutex> guard (lock);
    joinFinishedSenders();
    return (int) ending.size();
}

void Countly::finishEndedSessions (std::chrono::milliseconds timeLimit)
{
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    std::vector<std::shared_ptr<Sender>> senders;

    {
        const std::lock_guard<std::mutex> guard (lock);
        senders.swap (ending);
    }

    for (auto& sender : senders)
    {
        if (! sender->waitUntilFinished (deadline))
            sender->abandon();

        sender->join();
    }
}

void Countly::waitForEndedSessions()
{
    std::vector<std::shared_ptr<Sender>> senders;

    {
        const std::lock_guard<std::mutex> guard (lock);
        senders.swap (ending);
    }

    for (auto& sender : senders)
        sender->join();
}

//==============================================================================
Countly::Parameters Countly::commonParameters() const
{
    return { { "app_key", appKey },
             { "device_id", deviceID },
             { "timestamp", std::to_string (nowMs()) },
             { "sdk_name", sdkName },
             { "sdk_version", sdkVersion } };
}

std::string Countly::makeRequestBody (Parameters extra) const
{
    auto parameters = commonParameters();
    parameters.insert (parameters.end(), extra.begin(), extra.end());

    std::string body;

    for (const auto& parameter : parameters)
    {
        if (! body.empty())
            body += '&';

        body += encodeFormComponent (parameter.first) + '=' + encodeFormComponent (parameter.second);
    }

    return body;
}

void Countly::joinFinishedSenders()
{
    // A finished thread joins at once, so this never waits for the network.
    ending.erase (std::remove_if (ending.begin(),
                                  ending.end(),
                                  [] (const auto& sender)
                                  {
                                      if (! sender->hasFinished())
                                          return false;

                                      sender->join();
                                      return true;
                                  }),
                  ending.end());
}

} // namespace cly
