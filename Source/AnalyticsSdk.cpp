/*
 * Builds form-encoded requests for the analytics service and delivers them, oldest first, from one
 * sending thread. start() queues the begin-session request and launches run(). run() takes the
 * head of the queue under lock, posts it with the lock released, and pops it once it is delivered,
 * refused or out of tries. addEvent() and stop() append to the same queue and wake the thread
 * through the shared condition variable. stop() then waits up to stopGraceMs for the queue to
 * drain; if it does not drain, stop() sets abandon and cancels the stream in flight through
 * streamLock, so the join does not wait on the network.
 */
#include "AnalyticsSdk.h"

#include <juce_core/juce_core.h>

#include <chrono>

namespace cly
{

namespace
{
    // Atomic, because notifyCall reads it from whatever thread makes a call, without taking any
    // lock.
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
        // Three characters per byte is the worst case, so the string never reallocates.
        encoded.reserve (text.size() * 3);

        for (auto c : text)
        {
            // Cast first, so that bytes above 127 index the digit table by their value rather than
            // as negative chars.
            const auto byte = (unsigned char) c;

            // Unreserved bytes pass through. Every other byte, including the space and each byte
            // of a multi-byte UTF-8 sequence, becomes %XX in upper-case hex: "a b" gives "a%20b",
            // and "é" (bytes C3 A9) gives "%C3%A9".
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
        // The second argument asks for the compact one-line form, so the value fits in a single
        // form field.
        return juce::JSON::toString (value, true).toStdString();
    }

    juce::String fromUtf8 (const std::string& text)
    {
        // Bounded by the string's length rather than by a terminating NUL.
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }
} // namespace

//==============================================================================
Event::Event (const std::string& keyToUse, unsigned long countToUse)
    : key (keyToUse),
      count (countToUse),
      timestamp (nowMs())
{
    // The timestamp is taken when the event is built, not when it is queued or sent, so a retried
    // request keeps the original time.
    Countly::notifyCall ("Event");
}

void Event::addSegmentation (const std::string& segmentKey, std::string value)
{
    Countly::notifyCall ("addSegmentation");

    // A repeated key overwrites its earlier value in place, so the key keeps its first position.
    // New keys go to the end, and addEvent builds the JSON object in this order.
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
Countly& Countly::getInstance()
{
    // Built on first use and destroyed at program exit, which is the only time the destructor
    // below runs.
    static Countly instance;
    return instance;
}

Countly::~Countly()
{
    // Only reached at exit with a session that nobody stopped: end the thread without
    // touching the network again.
    if (sender.joinable())
        endSenderThread (false);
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
    // Wrapped in a var at once, so the reference-counted object is released when the function
    // returns.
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

    // A second start during a session changes nothing: the key, endpoint and start time of the
    // first session stay.
    if (sessionRunning)
        return;

    appKey = newAppKey;
    // The port is always written out, so a host with port 443 becomes host + ":443/i".
    endpoint = host + ":" + std::to_string (port) + "/i";
    sessionStartMs = nowMs();
    // Clears what a previous session's endSenderThread may have left, so the new thread starts
    // with no stop or abandon pending.
    queue.clear();
    stopping = false;
    senderFinished = false;
    abandon = false;

    // Uses whatever setMetrics stored, so setMetrics must come first. The request is queued before
    // the thread exists, so the thread finds it without a notify.
    queueRequest ({ { "begin_session", "1" }, { "metrics", metrics } });

    try
    {
        // Created while start() still holds lock, so run() blocks on its first lock until start()
        // returns.
        sender = std::thread ([this] { run(); });
        sessionRunning = true;
    }
    catch (const std::system_error&)
    {
        // If no thread can be made, the session stays off and the begin request is discarded.
        // Later events are dropped as well.
        queue.clear();
    }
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

    // The event is serialised outside the lock, as a one-element JSON array.
    const auto events = toJson (juce::Array<juce::var> { eventJson });

    {
        const std::lock_guard<std::mutex> guard (lock);

        // Checked only now, under the lock: an event made without a session, or after stop() has
        // begun, is built and then dropped.
        if (! sessionRunning || stopping)
            return;

        queueRequest ({ { "events", events } });
    }

    // Notified after the lock is released, so the woken thread can take the lock at once.
    wake.notify_all();
}

void Countly::stop()
{
    notifyCall ("stop");

    {
        const std::lock_guard<std::mutex> guard (lock);

        if (! sessionRunning || stopping)
            return;

        // Whole seconds, rounded down: a session of 2999 ms reports 2.
        const auto seconds = (nowMs() - sessionStartMs) / 1000;
        queueRequest ({ { "end_session", "1" }, { "session_duration", std::to_string (seconds) } });
        // Set in the same locked block as the push, so no addEvent can queue anything behind the
        // end request.
        stopping = true;
    }

    wake.notify_all();
    endSenderThread (true);
}

bool Countly::isSessionRunning()
{
    const std::lock_guard<std::mutex> guard (lock);
    return sessionRunning;
}

//==============================================================================
Countly::Parameters Countly::commonParameters() const
{
    // The timestamp is taken when the request is queued, not when it is sent.
    return { { "app_key", appKey },
             { "device_id", deviceID },
             { "timestamp", std::to_string (nowMs()) },
             { "sdk_name", sdkName },
             { "sdk_version", sdkVersion } };
}

void Countly::queueRequest (Parameters extra)
{
    // Common fields come first, then the request's own fields in their given order. Callers hold
    // lock, because these fields and the queue are shared with the sending thread.
    auto parameters = commonParameters();
    parameters.insert (parameters.end(), extra.begin(), extra.end());

    std::string body;

    for (const auto& parameter : parameters)
    {
        if (! body.empty())
            body += '&';

        body += encodeFormComponent (parameter.first) + '=' + encodeFormComponent (parameter.second);
    }

    queue.push_back ({ std::move (body), 0 });
}

void Countly::run()
{
    std::unique_lock<std::mutex> guard (lock);

    for (;;)
    {
        // Wakes for new work, for stop(), or for abandon. A wake with an empty queue can only come
        // from stopping or abandon, so the loop ends.
        wake.wait (guard, [this] { return abandon.load() || stopping || ! queue.empty(); });

        if (abandon || queue.empty())
            break;

        // Copied, so that nothing shared is read while the lock is released for the post.
        const auto body = queue.front().body;
        const auto target = endpoint;

        guard.unlock();
        const auto outcome = post (target, body);
        guard.lock();

        // If abandon was set during the post, the loop ends without touching the queue.
        // endSenderThread clears the queue after the join.
        if (abandon)
            break;

        auto& request = queue.front();

        // Once stop() has been called, every request left gets this one try only.
        if (outcome == Outcome::failed && ++request.attempts < maximumAttempts && ! stopping)
        {
            const auto pause = std::chrono::milliseconds (retryPauseMs.load() * request.attempts);
            // stop() or abandon cuts the pause short. After stop(), the next try is the request's
            // last.
            wake.wait_for (guard, pause, [this] { return abandon.load() || stopping; });
            continue;
        }

        queue.pop_front();
    }

    // Set under the lock and then announced, so the bounded wait in endSenderThread can end early.
    senderFinished = true;
    guard.unlock();
    wake.notify_all();
}

Countly::Outcome Countly::post (const std::string& target, const std::string& body)
{
    juce::WebInputStream stream (juce::URL (fromUtf8 (target)).withPOSTData (fromUtf8 (body)), true);
    stream.withExtraHeaders ("Content-Type: application/x-www-form-urlencoded")
          .withConnectionTimeout (connectionTimeoutMs)
          .withNumRedirectsToFollow (0);

    {
        const std::lock_guard<std::mutex> guard (streamLock);

        // If stop() has already abandoned the session, nothing is registered or opened, since the
        // cancel may already have passed this stream.
        if (abandon)
            return Outcome::failed;

        // Registered so that endSenderThread can cancel a connect or read that is blocking.
        streamInFlight = &stream;
    }

    auto outcome = Outcome::failed;

    if (stream.connect (nullptr))
    {
        const auto status = stream.getStatusCode();

        // The answer itself is of no interest, but the exchange should run to its end.
        char buffer[1024];

        // Reads and discards at most about 64 KiB of the answer.
        for (int total = 0; total < 65536 && ! stream.isExhausted();)
        {
            const auto bytesRead = stream.read (buffer, (int) sizeof (buffer));

            if (bytesRead <= 0)
                break;

            total += bytesRead;
        }

        // 200–299 counts as delivered. Other statuses below 500, such as 400 or 404, are refused
        // and dropped. 408, 429, 5xx, or no status at all (0) count as failed and are retried.
        if (status >= 200 && status < 300)
            outcome = Outcome::delivered;
        else if (status > 0 && status != 408 && status != 429 && status < 500)
            outcome = Outcome::refused;
    }

    const std::lock_guard<std::mutex> guard (streamLock);
    // Cleared under streamLock before the stream is destroyed, so a cancel never reaches a dead
    // stream.
    streamInFlight = nullptr;
    return outcome;
}

void Countly::endSenderThread (bool drainFirst)
{
    auto finished = false;

    if (drainFirst)
    {
        std::unique_lock<std::mutex> guard (lock);
        finished = wake.wait_for (guard, std::chrono::milliseconds (stopGraceMs), [this] { return senderFinished; });
    }

    // Either a drain was not asked for or it timed out. abandon stops the loop at its next check,
    // and cancel() breaks a transfer that is blocking.
    if (! finished)
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            abandon = true;
        }

        {
            const std::lock_guard<std::mutex> guard (streamLock);

            if (streamInFlight != nullptr)
                streamInFlight->cancel();
        }

        wake.notify_all();
    }

    if (sender.joinable())
        sender.join();

    const std::lock_guard<std::mutex> guard (lock);
    // Resets every flag so that a later start() can begin a new session. Requests that were never
    // sent are lost.
    queue.clear();
    sessionRunning = false;
    stopping = false;
    senderFinished = false;
    abandon = false;
}

} // namespace cly
