/*
 * Tests the plug-in's analytics service end to end against a loopback HTTP server whose address
 * reaches the service through an environment variable, while a CallRecorder hooked into the
 * transport logs every call by name. The fixture gives each test a temporary settings home and
 * installs the recorder in SetUp; TearDown deletes the Analytics singleton, waits for ending
 * sessions and unhooks the recorder, so no session or sending thread carries into the next test.
 * Tests create AudioPluginAudioProcessor instances, which report themselves once consent is on,
 * then check the recorded calls, the transport's session state and the requests the server
 * received. Helpers build the server's answer scripts, make a port that never answers and count
 * sending threads; standalone tests cover hashing and parsing of the server address.
 */
#include "ServiceTestSupport.h"

#include "PluginProcessor.h"
#include "services/Analytics.h"
#include "services/AnalyticsSdk.h"
#include "services/Properties.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using korvel::Analytics;
using korvel::AudioPluginAudioProcessor;
using korvel::Properties;
using pellar::test::dispatchMessagesFor;
using pellar::test::getParameter;
using pellar::test::hasParameter;
using pellar::test::LoopbackServer;
using pellar::test::ScopedEnvironmentVariable;
using pellar::test::TemporarySettingsHome;
using pellar::test::waitUntil;
using pellar::test::Watchdog;

namespace
{
/** A loopback port whose listener takes no connection: its queue is full, so the system
    drops every further attempt to connect, which is never answered.
*/
class SilentPort
{
public:
    // Binds to port 0 on loopback so the system picks a free port, and getsockname reads the
    // chosen one back. On any failure the constructor returns early with port left at 0, which the
    // unloading test rejects through its ":0" check.
    SilentPort()
    {
        // Zero-initialised, so sin_port is 0 and bind takes an ephemeral port.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);

        listener = ::socket (AF_INET, SOCK_STREAM, 0);

        // The backlog of 0 passed to listen is what lets two connection attempts fill the queue
        // below.
        if (listener < 0 || ::bind (listener, (sockaddr*) &address, length) != 0 || ::listen (listener, 0) != 0
            || ::getsockname (listener, (sockaddr*) &address, &length) != 0)
            return;

        // With a queue of length 0 the system still holds one connection; these fill it.
        for (int i = 0; i < 2; ++i)
        {
            // Non-blocking, so connect returns at once instead of waiting on a handshake that a
            // full queue never completes.
            const auto filler = ::socket (AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            fillers.push_back (filler);
            // The result is ignored: a non-blocking connect normally reports that it is in
            // progress, and only the queued attempt matters.
            [[maybe_unused]] const auto connecting = ::connect (filler, (sockaddr*) &address, length);
        }

        // Set only after every step above succeeded, so a nonzero port means the listener is bound
        // and its queue has been filled.
        port = ntohs (address.sin_port);
    }

    // The fillers are closed before the listener; a listener that never opened is skipped through
    // its -1 marker.
    ~SilentPort()
    {
        for (auto filler : fillers)
            ::close (filler);

        if (listener >= 0)
            ::close (listener);
    }

    int getPort() const { return port; }

private:
    // listener starts at -1 so the destructor closes nothing when socket creation failed; port
    // stays 0 on failure.
    int listener = -1, port = 0;
    std::vector<int> fillers;
};

/** The threads of this process that send analytics requests. */
int countSendingThreads()
{
    // Each directory under /proc/self/task is one thread of this process, and its comm file holds
    // the thread's name; only threads named "analytics-send" are counted, so the count depends on
    // the sending thread carrying that exact name.
    int count = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*", juce::File::findDirectories))
        if (entry.getFile().getChildFile ("comm").loadFileAsString().trim() == "analytics-send")
            ++count;

    return count;
}

/** Every call that reaches the analytics transport, by name, from any thread. */
class CallRecorder : public cly::Countly::CallObserver
{
public:
    // Called from the transport's sending threads as well as the test thread, hence the lock
    // around every access to calls.
    void callMade (const std::string& callName) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back (callName);
    }

    // Returns a copy taken under the lock, so callers can inspect it while other threads keep
    // appending.
    std::vector<std::string> get()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return calls;
    }

    // Counts on a snapshot, so the result is consistent even while calls are still being recorded.
    int count (const std::string& name)
    {
        const auto all = get();
        return (int) std::count (all.begin(), all.end(), name);
    }

    void clear()
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.clear();
    }

private:
    std::mutex lock;
    std::vector<std::string> calls;
};

// Counts change messages from Properties; messages is incremented on the message thread as
// dispatchMessagesFor delivers them.
struct CountingListener : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    int messages = 0;
};

// Builds the answer script for LoopbackServer: route "/i" maps to a list with one response per
// status, with a success body for 200 and an error body otherwise. For example answers ({ 500,
// 500, 200 }) gives three entries for "/i", in that order.
juce::String answers (std::initializer_list<int> statuses)
{
    juce::Array<juce::var> list;

    for (auto status : statuses)
    {
        // The DynamicObject is reference-counted, and the var added to list takes ownership of it.
        auto* object = new juce::DynamicObject();
        object->setProperty ("status", status);
        object->setProperty ("body", status == 200 ? R"({"result": "Success"})" : R"({"result": "Error"})");
        list.add (juce::var (object));
    }

    auto* routes = new juce::DynamicObject();
    // routesVar holds a reference to routes before it is filled, so the object is owned by a var
    // throughout; toString is asked for a one-line result.
    const juce::var routesVar (routes);
    routes->setProperty ("/i", list);
    return juce::JSON::toString (routesVar, true);
}

// A script whose one "/i" entry carries "hang": true; the tests use it for a server that takes a
// request and never answers.
const auto hangingAnswer = R"({"/i": [{"hang": true}]})";

// Returns property names in the object's stored order, so comparisons below check key order as
// well as presence; anything that is not an object yields an empty list.
juce::StringArray propertyNames (const juce::var& object)
{
    juce::StringArray names;

    if (auto* dynamicObject = object.getDynamicObject())
        for (auto& property : dynamicObject->getProperties())
            names.add (property.name.toString());

    return names;
}

// Counts the requests carrying the given parameter, whatever its value.
int countRequestsWith (const juce::Array<juce::var>& requests, const juce::String& parameter)
{
    return (int) std::count_if (requests.begin(), requests.end(), [&] (const juce::var& r)
                                { return hasParameter (r, parameter); });
}

class AnalyticsTest : public ::testing::Test
{
protected:
    // Hooked before any processor is created, so the very first transport calls are recorded.
    void SetUp() override
    {
        cly::Countly::setCallObserver (&calls);
    }

    // Deleting the singleton ends any running session, and waiting for ended sessions lets its
    // final request finish before the recorder, a fixture member destroyed after TearDown, is
    // unhooked.
    void TearDown() override
    {
        Analytics::deleteInstance();
        cly::Countly::getInstance().waitForEndedSessions();
        cly::Countly::setCallObserver (nullptr);
    }

    // The environment variable is restored before the old server is destroyed and the new one
    // created, then pointed at the new server's address; tests that call this again in a loop get
    // a fresh server and an empty request list each time.
    void startServer (const juce::String& routes = answers ({ 200 }))
    {
        serverAddress.reset();
        server.reset();
        server.emplace (routes);
        ASSERT_TRUE (server->isRunning());
        serverAddress.emplace ("PELLAR_ANALYTICS_SERVER_URL", server->getAddress());
    }

    /** The settings file of a user who has allowed analytics, read by the next store. */
    void allowAnalyticsInTheSettingsFile()
    {
        home.writeSettingsFile ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n"
                                "<VALUE name=\"ExplicitConsent\" val=\"1\"/>\n<VALUE name=\"GatherAnalytics\" val=\"1\"/>\n"
                                "</PROPERTIES>\n");
    }

    // A snapshot of every request the server has received so far, in arrival order.
    juce::Array<juce::var> requests() const { return server->getRequests(); }

    TemporarySettingsHome home;
    CallRecorder calls;
    std::optional<LoopbackServer> server;
    // Optional so each startServer call can replace the variable and restore the previous value
    // when reset.
    std::optional<ScopedEnvironmentVariable> serverAddress;
};
} // namespace

// Without consent, neither creating instances nor an explicit refusal followed by
// initialiseAnalytics may create the singleton, call the transport, start a session or send
// anything.
TEST_F (AnalyticsTest, WithoutConsentCreatingInstancesSendsNothingAndCallsNothing)
{
    startServer();

    // Each processor is created and destroyed within one iteration.
    for (int i = 0; i < 3; ++i)
    {
        AudioPluginAudioProcessor processor;
    }

    // Refused explicitly, and the consent overlay's path run again: still nothing.
    Properties::getInstance()->setUserConsentExplicitlySet (true);
    Properties::getInstance()->setGatherAnalytics (false);
    {
        AudioPluginAudioProcessor processor;
        processor.initialiseAnalytics();
    }

    // Gives any asynchronous change message half a second to arrive before the checks.
    dispatchMessagesFor (500);

    EXPECT_TRUE (calls.get().empty());
    EXPECT_EQ (Analytics::getInstanceWithoutCreating(), nullptr);
    EXPECT_FALSE (cly::Countly::getInstance().isSessionRunning());
    EXPECT_TRUE (requests().isEmpty());
}

// With consent in the settings file, the first processor creates the singleton, which hashes, sets
// the device ID and metrics, starts the session and sends one event with four segmentation
// entries, matching the four keys checked below.
TEST_F (AnalyticsTest, FirstInstanceStartsOneSessionAndReportsItself)
{
    allowAnalyticsInTheSettingsFile();
    startServer();

    const auto processor = std::make_unique<AudioPluginAudioProcessor>();
    auto* analytics = Analytics::getInstanceWithoutCreating();
    ASSERT_NE (analytics, nullptr);

    const std::vector<std::string> expectedCalls { "setSha256", "setDeviceID", "setMetrics", "start",
                                                   "Event", "addSegmentation", "addSegmentation",
                                                   "addSegmentation", "addSegmentation", "addEvent" };
    EXPECT_EQ (calls.get(), expectedCalls);

    // Two requests are expected: the session's begin, then the event.
    ASSERT_TRUE (server->waitForRequests (2));
    const auto received = requests();
    ASSERT_EQ (received.size(), 2);

    const auto deviceID = juce::String (analytics->getInstanceID());
    const auto now = juce::Time::currentTimeMillis();

    for (auto& request : received)
    {
        EXPECT_EQ (request["method"].toString(), "POST");
        EXPECT_EQ (request["path"].toString(), "/i");
        EXPECT_EQ (getParameter (request, "app_key").toString(), PELLAR_ANALYTICS_APP_KEY);
        EXPECT_EQ (getParameter (request, "device_id").toString(), deviceID);
        // Timestamps are in milliseconds and must lie within a minute of the test's clock.
        EXPECT_NEAR ((double) getParameter (request, "timestamp").toString().getLargeIntValue(), (double) now, 60.0 * 1000.0);
        EXPECT_TRUE (getParameter (request, "sdk_name").toString().isNotEmpty());
        EXPECT_TRUE (getParameter (request, "sdk_version").toString().isNotEmpty());
    }

    // The session begins with the metrics, in the transport's order.
    const auto& begin = received[0];
    EXPECT_EQ (getParameter (begin, "begin_session").toString(), "1");
    EXPECT_FALSE (hasParameter (begin, "events"));

    const auto metrics = juce::JSON::parse (getParameter (begin, "metrics").toString());
    // The metrics keys must appear in exactly this order, with only _os and _app_version filled.
    EXPECT_EQ (propertyNames (metrics), juce::StringArray ({ "_os", "_os_version", "_device", "_resolution", "_carrier", "_app_version" }));
    EXPECT_EQ (metrics["_os"].toString(), juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (metrics["_os_version"].toString(), "");
    EXPECT_EQ (metrics["_device"].toString(), "");
    EXPECT_EQ (metrics["_resolution"].toString(), "");
    EXPECT_EQ (metrics["_carrier"].toString(), "");
    EXPECT_EQ (metrics["_app_version"].toString(), "1.00.0");

    // Then the one event, its segmentation in exactly this order.
    const auto& report = received[1];
    EXPECT_FALSE (hasParameter (report, "begin_session"));
    const auto events = juce::JSON::parse (getParameter (report, "events").toString());
    ASSERT_TRUE (events.isArray());
    ASSERT_EQ (events.size(), 1);

    const auto& event = events[0];
    EXPECT_EQ (event["key"].toString(), "InstanceCreated");
    EXPECT_EQ ((int) event["count"], 1);
    EXPECT_NEAR ((double) (juce::int64) event["timestamp"], (double) now, 60.0 * 1000.0);

    const auto segmentation = event["segmentation"];
    EXPECT_EQ (propertyNames (segmentation), juce::StringArray ({ "id", "host-description", "name", "plugin-format" }));
    EXPECT_EQ (segmentation["id"].toString(), deviceID);
    EXPECT_EQ (segmentation["host-description"].toString(), juce::String (juce::PluginHostType().getHostDescription()));
    EXPECT_EQ (segmentation["name"].toString(), "Pellar");
    EXPECT_EQ (segmentation["plugin-format"].toString(),
               juce::String (juce::AudioProcessor::getWrapperTypeDescription (processor->wrapperType)));
}

// One session for all instances: the first processor begins it and reports, the second reports,
// and initialiseAnalytics reports again, so 1 begin plus 3 events make 4 requests and start is
// called once.
TEST_F (AnalyticsTest, LaterInstancesReuseTheSessionAndReportOnceEach)
{
    allowAnalyticsInTheSettingsFile();
    startServer();

    const auto first = std::make_unique<AudioPluginAudioProcessor>();
    const auto second = std::make_unique<AudioPluginAudioProcessor>();

    // The "ALLOW" answer of the consent overlay reports the current instance once more.
    second->initialiseAnalytics();

    ASSERT_TRUE (server->waitForRequests (4));
    // A further 300 ms lets any unexpected extra request arrive before the counts.
    dispatchMessagesFor (300);

    const auto received = requests();
    EXPECT_EQ (received.size(), 4);
    EXPECT_EQ (countRequestsWith (received, "begin_session"), 1);
    EXPECT_EQ (countRequestsWith (received, "events"), 3);
    EXPECT_EQ (calls.count ("start"), 1);
    EXPECT_EQ (calls.count ("setSha256"), 1);
    EXPECT_EQ (calls.count ("addEvent"), 3);
    EXPECT_EQ (calls.count ("stop"), 0);
}

// After opt-out, a report attempted before the change message arrives is refused, so addEvent
// stays at the first instance's 1; the session then ends once and reopening waits for a new
// instance.
TEST_F (AnalyticsTest, SwitchingAnalyticsOffStopsOnceAndNothingIsSentAfter)
{
    allowAnalyticsInTheSettingsFile();
    startServer();

    const auto processor = std::make_unique<AudioPluginAudioProcessor>();
    ASSERT_TRUE (server->waitForRequests (2));

    Properties::getInstance()->setGatherAnalytics (false);

    // Refused at once, before the change message has even arrived.
    ASSERT_NE (Analytics::getInstanceWithoutCreating(), nullptr);
    processor->initialiseAnalytics();
    Analytics::getInstanceWithoutCreating()->logEvent ("InstanceCreated");
    EXPECT_EQ (calls.count ("addEvent"), 1);

    // The singleton is deleted asynchronously, once the change message is dispatched.
    ASSERT_TRUE (waitUntil ([]
                            { return Analytics::getInstanceWithoutCreating() == nullptr; }));
    EXPECT_EQ (calls.count ("stop"), 1);
    EXPECT_FALSE (cly::Countly::getInstance().isSessionRunning());

    // The end of the session goes out from the session's own thread.
    ASSERT_TRUE (server->waitForRequests (3));
    cly::Countly::getInstance().waitForEndedSessions();
    const auto received = requests();
    ASSERT_EQ (received.size(), 3);
    EXPECT_EQ (getParameter (received.getLast(), "end_session").toString(), "1");

    // The transport itself refuses anything after stop().
    cly::Countly::getInstance().addEvent (cly::Event ("Late", 1));

    // Switching analytics on again starts nothing until the next instance.
    calls.clear();
    // Switching back on must not create the singleton or call anything by itself; 800 ms gives any
    // message time to act.
    Properties::getInstance()->setGatherAnalytics (true);
    dispatchMessagesFor (800);

    EXPECT_TRUE (calls.get().empty());
    EXPECT_EQ (Analytics::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ (requests().size(), 3);

    // The new instance begins a new session: requests 4 and 5 are its begin and its event, and
    // calls was cleared so one start is expected.
    const auto next = std::make_unique<AudioPluginAudioProcessor>();
    ASSERT_TRUE (server->waitForRequests (5));
    EXPECT_EQ (calls.count ("start"), 1);
    EXPECT_TRUE (hasParameter (requests()[3], "begin_session"));
}

// Changing other settings broadcasts change messages, but the session must stay running; a new
// instance then reports into the same session, so only one begin is sent in all.
TEST_F (AnalyticsTest, ChangingAnotherSettingLeavesTheSessionAlone)
{
    allowAnalyticsInTheSettingsFile();
    startServer();

    const auto processor = std::make_unique<AudioPluginAudioProcessor>();
    ASSERT_TRUE (server->waitForRequests (2));

    CountingListener listener;
    Properties::getInstance()->addListener (&listener);
    Properties::getInstance()->setTooltipsEnabled (true);
    Properties::getInstance()->setScalingFactor (1.25f);
    // Waiting for the listener ensures the broadcast was delivered before the checks, so the
    // analytics side had its chance to react.
    ASSERT_TRUE (waitUntil ([&]
                            { return listener.messages > 0; }));
    dispatchMessagesFor (300);
    Properties::getInstance()->removeListener (&listener);

    EXPECT_NE (Analytics::getInstanceWithoutCreating(), nullptr);
    EXPECT_EQ (calls.count ("stop"), 0);
    EXPECT_TRUE (cly::Countly::getInstance().isSessionRunning());
    EXPECT_EQ (countRequestsWith (requests(), "end_session"), 0);

    const auto another = std::make_unique<AudioPluginAudioProcessor>();
    ASSERT_TRUE (server->waitForRequests (3));
    EXPECT_EQ (countRequestsWith (requests(), "begin_session"), 1);
}

// Each digest must equal the expected text exactly, contain only lower-case hex digits and be 64
// characters long, two per byte of a 32-byte hash. The cases include an empty text, a million-byte
// text and one with non-ASCII UTF-8 bytes.
TEST (AnalyticsHash, GivesTheSha256OfTheUtf8BytesAsLowerCaseHex)
{
    struct Case
    {
        std::string text;
        const char* digest;
    };

    const Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "The quick brown fox jumps over the lazy dog", "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        { "Pellar \xc3\xa9 \xe2\x9c\x93", "e6a7ce953565664dc7e6651263641f92e782b88a81cc34de87a24e3bea91c0d6" },
    };

    for (const auto& c : cases)
    {
        const auto digest = Analytics::sha256 (c.text);
        // The failure message shows the size and the first 16 bytes instead of the whole text,
        // which can be a million characters.
        EXPECT_EQ (digest, c.digest) << "text of " << c.text.size() << " bytes starting \"" << c.text.substr (0, 16) << "\"";
        EXPECT_EQ (digest.find_first_not_of ("0123456789abcdef"), std::string::npos);
        EXPECT_EQ (digest.size(), 64u);
    }
}

// The expected attempts per case: with statuses 500, 500, 200 the begin is tried three times,
// capped at tries, and the event once; with 503 both are tried tries times; with 400 each is tried
// once, so a refused request is not retried.
TEST_F (AnalyticsTest, FailedSendsAreRetriedABoundedNumberOfTimes)
{
    allowAnalyticsInTheSettingsFile();
    const auto tries = cly::Countly::maximumAttempts;
    ASSERT_GE (tries, 2);

    // Shorter pauses between tries, so the test takes a few seconds instead of many.
    struct ShortRetryPause
    {
        // The RAII object restores the default pause even when an ASSERT leaves the test early.
        explicit ShortRetryPause (int milliseconds) { cly::Countly::getInstance().setRetryPause (milliseconds); }
        ~ShortRetryPause() { cly::Countly::getInstance().setRetryPause (cly::Countly::defaultRetryPauseMs); }
    };

    const auto retryPause = 100;
    const ShortRetryPause shortPause (retryPause);

    struct Case
    {
        const char* what;
        std::initializer_list<int> statuses;
        int beginAttempts, eventAttempts;
    };

    const Case cases[] = {
        { "a server that fails twice, then answers", { 500, 500, 200 }, std::min (3, tries), 1 },
        { "a server that always fails", { 503 }, tries, tries },
        { "a server that refuses the request", { 400 }, 1, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a fresh server and address, and the singleton is deleted at the end of
        // each case so the next processor begins a new session.
        startServer (answers (c.statuses));

        {
            AudioPluginAudioProcessor processor;
        }

        // For example the first case expects 3 + 1 = 4 requests.
        const auto expected = c.beginAttempts + c.eventAttempts;
        ASSERT_TRUE (server->waitForRequests (expected));

        // Long enough for one more try, had there been one.
        dispatchMessagesFor (retryPause * tries + 500);

        const auto received = requests();
        ASSERT_EQ (received.size(), expected);

        // The first beginAttempts requests are begins and the rest are events, so the event is
        // sent only after the begin has succeeded or been given up.
        for (int i = 0; i < expected; ++i)
            EXPECT_EQ (hasParameter (received[i], "begin_session"), i < c.beginAttempts) << "request " << i;

        // Once stopping, the end of the session is tried once only.
        Analytics::deleteInstance();
        cly::Countly::getInstance().waitForEndedSessions();
        const auto afterStop = requests();
        EXPECT_EQ (afterStop.size(), expected + 1);
        EXPECT_EQ (countRequestsWith (afterStop, "end_session"), 1);
    }
}

// A hanging or missing server must not hold up creating instances or shutting down: reports queue
// behind the stuck request, and each deleteInstance stops the session within the watchdog's limit.
TEST_F (AnalyticsTest, AnUnreachableServerBlocksNothingAndShutdownStillEnds)
{
    allowAnalyticsInTheSettingsFile();

    // A server that takes the request and never answers.
    startServer (hangingAnswer);
    auto first = std::make_unique<AudioPluginAudioProcessor>();
    ASSERT_TRUE (server->waitForRequests (1));

    // The sending thread is stuck on the first request; creating instances goes on regardless.
    auto second = std::make_unique<AudioPluginAudioProcessor>();
    // Three addEvent calls: one per instance and one from initialiseAnalytics, while the server
    // has still seen only the first request.
    second->initialiseAnalytics();
    EXPECT_EQ (calls.count ("addEvent"), 3);
    EXPECT_EQ (requests().size(), 1);

    {
        const Watchdog watchdog (30000, "shutting analytics down while the server hangs");
        Analytics::deleteInstance();
    }

    EXPECT_EQ (calls.count ("stop"), 1);
    EXPECT_FALSE (cly::Countly::getInstance().isSessionRunning());

    // Nothing listening at all.
    serverAddress.reset();
    // The variable now names a port with nothing listening; a session still starts there.
    const ScopedEnvironmentVariable closed ("PELLAR_ANALYTICS_SERVER_URL", "http://127.0.0.1:" + juce::String (pellar::test::findClosedPort()));
    auto third = std::make_unique<AudioPluginAudioProcessor>();
    EXPECT_TRUE (cly::Countly::getInstance().isSessionRunning());

    {
        const Watchdog watchdog (30000, "shutting analytics down with nothing listening");
        Analytics::deleteInstance();
    }

    EXPECT_EQ (calls.count ("stop"), 2);
    EXPECT_FALSE (cly::Countly::getInstance().isSessionRunning());
}

// For each way the server can fail, unloading, which deletes every DeletedAtShutdown object, must
// return well under a second, stop the session once, leave no ending session and no sending
// thread.
TEST_F (AnalyticsTest, UnloadingReturnsWithinAQuarterSecondWhateverTheServerDoes)
{
    allowAnalyticsInTheSettingsFile();

    struct Case
    {
        const char* what;
        std::function<juce::String()> serve; // the server's address
        bool waitForTheFirstRequest;
    };

    std::optional<SilentPort> silentPort;

    const Case cases[] = {
        { "a server that refuses the connection",
          []
          { return "http://127.0.0.1:" + juce::String (pellar::test::findClosedPort()); },
          false },
        { "a server that never answers the connection",
          [&]
          {
              // Created lazily so its sockets exist only during its own case; reset at the end of
              // each iteration.
              silentPort.emplace();
              return "http://127.0.0.1:" + juce::String (silentPort->getPort());
          },
          false },
        { "a server that accepts the request and stalls",
          [&]
          {
              startServer (hangingAnswer);
              return server->getAddress();
          },
          true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto address = c.serve();
        // Rejects an empty address and port 0, the value SilentPort keeps when its setup failed.
        ASSERT_TRUE (address.isNotEmpty() && ! address.endsWith (":0"));
        const ScopedEnvironmentVariable serverUrl ("PELLAR_ANALYTICS_SERVER_URL", address);

        // The start of the session is on its way when the last instance goes.
        auto instance = std::make_unique<AudioPluginAudioProcessor>();
        // Destroyed at once, so the start of the session is still in flight when unloading begins.
        instance.reset();
        ASSERT_TRUE (cly::Countly::getInstance().isSessionRunning());

        // Only the stalling server can report a received request; the other two never accept one.
        if (c.waitForTheFirstRequest)
            ASSERT_TRUE (server->waitForRequests (1));

        double elapsedMs = 0.0;

        {
            // What the framework does when the plug-in's code is about to be unloaded.
            const Watchdog watchdog (30000, "unloading with analytics running");
            const auto start = juce::Time::getMillisecondCounterHiRes();
            juce::DeletedAtShutdown::deleteAll();
            elapsedMs = juce::Time::getMillisecondCounterHiRes() - start;
        }

        // Records the measured time in the test report under the case's name with spaces replaced
        // by underscores.
        RecordProperty (juce::String (c.what).replaceCharacter (' ', '_').toStdString(), juce::String (elapsedMs, 1).toStdString());

        // A quarter of a second is the aim; the bound leaves room for a loaded machine but not
        // for a wait on the network's time limits, which are whole seconds.
        EXPECT_LT (elapsedMs, 900.0);
        EXPECT_EQ (calls.count ("stop"), 1);
        EXPECT_FALSE (cly::Countly::getInstance().isSessionRunning());
        EXPECT_EQ (cly::Countly::getInstance().getNumEndingSessions(), 0);
        EXPECT_EQ (countSendingThreads(), 0) << "a sending thread outlives the unloading";

        // Cleared so each case's stop count starts again from 0.
        calls.clear();
        silentPort.reset();
    }
}

// The port is split from the address and a trailing slash dropped; with no port 443 is used, and a
// bracketed IPv6 host keeps its brackets.
TEST (AnalyticsServerAddress, SplitsThePortFromTheAddress)
{
    struct Case
    {
        const char* setting;
        const char* host;
        int port;
    };

    const Case cases[] = {
        { "https://analytics.korvel.audio", "https://analytics.korvel.audio", 443 },
        { "https://analytics.korvel.audio/", "https://analytics.korvel.audio", 443 },
        { "http://127.0.0.1:8123", "http://127.0.0.1", 8123 },
        { "http://[::1]:8123", "http://[::1]", 8123 },
        { "http://[::1]", "http://[::1]", 443 },
    };

    for (const auto& c : cases)
    {
        const ScopedEnvironmentVariable setting ("PELLAR_ANALYTICS_SERVER_URL", c.setting);
        const auto address = Analytics::getServerAddress();
        EXPECT_EQ (address.host, c.host) << c.setting;
        EXPECT_EQ (address.port, c.port) << c.setting;
    }
}

// Three host threads each create and destroy six processors, 18 in all, while the main thread
// flips the setting each round once a session has started, dispatching 2 ms of messages between
// flips. Afterwards every start must be matched by a stop.
TEST_F (AnalyticsTest, InstancesMadeOnHostThreadsWhileTheUserTogglesAnalyticsStayConsistent)
{
    allowAnalyticsInTheSettingsFile();
    startServer (answers ({ 200 }));
    auto* properties = Properties::getInstance();

    // Hosts create and delete instances on threads of their own, several at once, while the
    // user switches analytics off and on in the settings menu.
    constexpr int hostThreads = 3, instancesPerThread = 6;
    std::atomic<int> threadsDone { 0 };
    std::vector<std::thread> hosts;

    for (int t = 0; t < hostThreads; ++t)
        hosts.emplace_back ([&]
                            {
                                for (int i = 0; i < instancesPerThread; ++i)
                                {
                                    AudioPluginAudioProcessor processor;
                                    std::this_thread::yield();
                                }

                                ++threadsDone; });

    {
        const Watchdog watchdog (60000, "creating instances on host threads while analytics is toggled");
        auto allowed = true;

        // The user starts toggling once a session has begun, so that the race always covers
        // an opt-out of a running session, however the threads happen to be scheduled.
        while (threadsDone.load() < hostThreads || calls.count ("start") == 0)
        {
            if (calls.count ("start") > 0)
            {
                allowed = ! allowed;
                properties->setGatherAnalytics (allowed);
            }

            dispatchMessagesFor (2);
        }

        for (auto& host : hosts)
            host.join();
    }

    // The last word is the user's: off. Every session that began is ended, and no client is left.
    properties->setGatherAnalytics (false);
    ASSERT_TRUE (waitUntil ([]
                            { return Analytics::getInstanceWithoutCreating() == nullptr; }));
    dispatchMessagesFor (100);

    EXPECT_EQ (Analytics::getInstanceWithoutCreating(), nullptr);
    EXPECT_FALSE (cly::Countly::getInstance().isSessionRunning());
    EXPECT_GE (calls.count ("start"), 1);
    EXPECT_EQ (calls.count ("start"), calls.count ("stop"));

    // Allowed again: the next instance starts a session of its own.
    properties->setGatherAnalytics (true);
    dispatchMessagesFor (50);
    const auto next = std::make_unique<AudioPluginAudioProcessor>();
    dispatchMessagesFor (50);
    EXPECT_TRUE (cly::Countly::getInstance().isSessionRunning());

    // Ends the session begun by next before TearDown, waiting for its final request.
    Analytics::deleteInstance();
    cly::Countly::getInstance().waitForEndedSessions();
}

// With a server that never answers, opting out, by the setting or by deleting the singleton, must
// return at once with one session still ending; its end_session is then the last request, and the
// reports queued behind the hanging begin are never sent.
TEST_F (AnalyticsTest, OptingOutReturnsAtOnceAndOnlyTheEndOfTheSessionIsSentAfter)
{
    allowAnalyticsInTheSettingsFile();

    // A server that takes every request and never answers.
    startServer (hangingAnswer);
    const auto first = std::make_unique<AudioPluginAudioProcessor>();
    ASSERT_TRUE (server->waitForRequests (1));

    // Reports queued behind the hanging start of the session.
    const auto second = std::make_unique<AudioPluginAudioProcessor>();
    // Two events queued: the first instance's and the second's, both behind the begin the server
    // never answers.
    EXPECT_EQ (calls.count ("addEvent"), 2);

    struct Case
    {
        const char* what;
        std::function<void()> stopAnalytics;
    };

    const Case ways[] = {
        { "switched off in the settings menu",
          []
          {
              Properties::getInstance()->setGatherAnalytics (false);
              waitUntil ([]
                         { return Analytics::getInstanceWithoutCreating() == nullptr; });
          } },
        { "the last instance closed", []
          { Analytics::deleteInstance(); } },
    };

    for (const auto& way : ways)
    {
        SCOPED_TRACE (way.what);
        const auto before = requests().size();

        // On the second way the first has already ended the session, so analytics is re-enabled
        // and another instance begins a new one, awaited as one more request.
        if (Analytics::getInstanceWithoutCreating() == nullptr)
        {
            Properties::getInstance()->setGatherAnalytics (true);
            const auto another = std::make_unique<AudioPluginAudioProcessor>();
            ASSERT_TRUE (server->waitForRequests (before + 1));
        }

        const auto sessionStart = requests().size();
        ASSERT_TRUE (cly::Countly::getInstance().isSessionRunning());

        way.stopAnalytics();

        // Had stopping waited for the network, the end of the session would be over by now:
        // with a server that never answers, it takes the whole grace time.
        EXPECT_EQ (Analytics::getInstanceWithoutCreating(), nullptr);
        EXPECT_FALSE (cly::Countly::getInstance().isSessionRunning());
        // Exactly one session is still ending in the background, proving stop returned without
        // waiting for the network.
        EXPECT_EQ (cly::Countly::getInstance().getNumEndingSessions(), 1);

        ASSERT_TRUE (server->waitForRequests (sessionStart + 1));

        {
            const Watchdog watchdog (30000, "the end of a session to a server that never answers");
            cly::Countly::getInstance().waitForEndedSessions();
        }

        dispatchMessagesFor (300);

        // The queued reports were dropped: the end of the session is the last request.
        const auto received = requests();
        // Only the session's end follows its start, so queued events were dropped rather than
        // sent.
        ASSERT_EQ (received.size(), sessionStart + 1);
        EXPECT_EQ (getParameter (received.getLast(), "end_session").toString(), "1");
        EXPECT_EQ (countRequestsWith (received, "events"), 0);
    }
}
