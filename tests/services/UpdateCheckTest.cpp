/*
 * Drives the update check end to end against a local HTTP server. Each test writes a route table
 * of canned replies, points PELLAR_UPDATE_SERVICE_URL at the server and calls
 * PropertiesComponent::startUpdateCheck on a button and label. It then waits until the label
 * changes. The checks answer asynchronously and are counted by the UpdateChecks singleton, whose
 * time limit one test shortens and then restores. The tests cover how each kind of answer changes
 * the row's text, colours and click handler, which endpoint Shift selects, components deleted
 * before the answer arrives, and deleting the singleton while checks hang.
 */
#include "ServiceTestSupport.h"

#include "editor/PropertiesComponent.h"
#include "services/BrowserLauncher.h"
#include "services/UpdateChecks.h"

using pellar::test::dispatchMessagesFor;
using pellar::test::LoopbackServer;
using pellar::test::ScopedEnvironmentVariable;
using pellar::test::waitUntil;
using pellar::test::Watchdog;

namespace
{
// Any label text other than this counts as a result in hasResult, so every expected text in the
// tests must differ from it.
constexpr auto initialLabelText = "Check for updates";
// The check asks for the base address plus one of these paths; the Shift test shows that holding
// Shift at the start selects the test path.
constexpr auto latestPath = "/v0/headphone-plugin/latest";
constexpr auto testPath = "/v0/headphone-plugin/test";

// The colours the tests expect a newer-version answer (highlight, darkText) or an up-to-date
// answer (greyText) to set on the row; a failed check sets no colour at all.
const juce::Colour highlight { 0xffc89e0e };
const juce::Colour darkText { 0xff121212 };
const juce::Colour greyText { 0xff575756 };

// Describes one canned reply for the route table handed to LoopbackServer: HTTP status, body and a
// delay in seconds. The delay is added only when positive, so the default 0.0 leaves out the delay
// key. The var holds a reference to the DynamicObject, which lives as long as the var and its
// copies.
juce::var answer (int status, const juce::String& body, double delaySeconds = 0.0)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("status", status);
    object->setProperty ("body", body);

    if (delaySeconds > 0.0)
        object->setProperty ("delay", delaySeconds);

    return juce::var (object);
}

// A reply marked with hang, for a server that takes the request and never answers, so the check
// can end only through its time limit or through deleting UpdateChecks.
juce::var hangingAnswer()
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("hang", true);
    return juce::var (object);
}

/** The update row of the settings menu as the menu first shows it. */
struct UpdateRow
{
    // Starts the row with its own CHECK text and a click handler that only counts clicks. A test
    // can then tell afterwards whether startUpdateCheck swapped the handler out.
    UpdateRow()
    {
        button.setButtonText ("CHECK");
        button.onClick = [this]
        { ++originalClicks; };
        label.setText (initialLabelText, juce::dontSendNotification);
    }

    // True once anything has changed the label, whatever the outcome. A check that left the text
    // as it started would look unfinished and run waitUntil out.
    bool hasResult() const { return label.getText() != initialLabelText; }

    juce::TextButton button;
    juce::Label label;
    int originalClicks = 0;
};

/** Records the addresses that would have been opened in the browser. */
struct BrowserRecorder
{
    juce::StringArray opened;
    // Each address handed to the replacement is recorded as text with its GET parameters, and true
    // is returned to the caller.
    korvel::ScopedBrowserReplacement replacement { [this] (const juce::URL& address)
                                                   {
                                                       opened.add (address.toString (true));
                                                       return true;
                                                   } };
};

// Asks without creating the singleton, so checking does not bring up a new owner after
// deleteInstance. No owner means no check can be running.
bool allChecksFinished()
{
    auto* checks = korvel::UpdateChecks::getInstanceWithoutCreating();
    return checks == nullptr || checks->getNumRunningChecks() == 0;
}
} // namespace

TEST (UpdateCheck, ShowsTheServiceAnswerOnTheUpdateRow)
{
    enum class Shown
    {
        newerVersion,
        upToDate,
        checkFailed
    };

    // One row of the table: the canned reply, which of the three looks the row must take, the
    // exact label text, and the address a later click must open.
    struct Case
    {
        const char* what;
        juce::var answer; // void: nothing listens at the service's address
        Shown shown;
        juce::String labelText;
        juce::String openedOnClick; // empty: a click opens nothing
    };

    // A newer version is shown as this prefix followed by the latest-version text exactly as sent,
    // so "01.2" stays "01.2" and the JSON number 2 shows as "2".
    const juce::String newerLabel = "Latest Version Available: V";
    const juce::String upToDateLabel = "Plug-in is up to date";
    const juce::String failedLabel = "Could not check for updates";
    const juce::var nothingListening;

    // Valid JSON naming a newer version, but more than any real answer: cut off, not believed.
    const auto oversizeBody = R"({"latest-version": "9.0.0", "padding": ")" + juce::String::repeatedString ("x", 70000) + "\"}";

    // The version cases treat 1.00.0 as the running version: it and 0.99.99 read as up to date,
    // while 1.00.1 and 1.01.0 read as newer. Among the info-url cases, the ones opened are http or
    // https addresses with a host. A missing or empty info-url, file, javascript and custom
    // schemes, https without a host, or an address with a space still show the newer version, but
    // the click opens nothing.
    const Case cases[] = {
        { "a newer version", answer (200, R"({"latest-version": "1.01.0", "info-url": "https://korvel.audio/pellar/download"})"),
          Shown::newerVersion, newerLabel + "1.01.0", "https://korvel.audio/pellar/download" },
        { "the version text as sent", answer (200, R"({"info-url": "http://korvel.audio/dl", "latest-version": "01.2", "notes": {"a": 1}})"),
          Shown::newerVersion, newerLabel + "01.2", "http://korvel.audio/dl" },
        { "the version as the JSON number 2", answer (200, R"({"latest-version": 2, "info-url": "https://korvel.audio/v2"})"),
          Shown::newerVersion, newerLabel + "2", "https://korvel.audio/v2" },
        { "the same version", answer (200, R"({"latest-version": "1.00.0", "info-url": "https://korvel.audio/x"})"), Shown::upToDate, upToDateLabel, {} },
        { "an older version", answer (200, R"({"latest-version": "0.99.99", "info-url": "https://korvel.audio/x"})"), Shown::upToDate, upToDateLabel, {} },
        // A version that does not start with a digit would read low and claim "up to date".
        { "an unparsable version", answer (200, R"({"latest-version": "beta"})"), Shown::checkFailed, failedLabel, {} },
        { "a newer version with a prefix", answer (200, R"({"latest-version": "v2", "info-url": "https://korvel.audio/v2"})"), Shown::checkFailed, failedLabel, {} },
        { "a dotted version with a prefix", answer (200, R"({"latest-version": "v1.2.3", "info-url": "https://korvel.audio/x"})"), Shown::checkFailed, failedLabel, {} },
        { "a body that is not JSON", answer (200, "<html><body>latest-version: 9.0.0</body></html>"), Shown::checkFailed, failedLabel, {} },
        { "an error page", answer (404, R"(<html>{"latest-version": "9.0.0"}</html>)"), Shown::checkFailed, failedLabel, {} },
        { "not found, with a JSON body", answer (404, R"({"latest-version": "9.0.0"})"), Shown::checkFailed, failedLabel, {} },
        { "a server error, with a JSON body", answer (500, R"({"latest-version": "9.0.0"})"), Shown::checkFailed, failedLabel, {} },
        { "a refused connection", nothingListening, Shown::checkFailed, failedLabel, {} },
        { "a server that never answers", hangingAnswer(), Shown::checkFailed, failedLabel, {} },
        { "an empty body", answer (200, ""), Shown::checkFailed, failedLabel, {} },
        { "a JSON array", answer (200, R"(["9.0.0"])"), Shown::checkFailed, failedLabel, {} },
        { "JSON without the version", answer (200, R"({"latest": "9.0.0", "info-url": "https://korvel.audio/x"})"), Shown::checkFailed, failedLabel, {} },
        { "an empty version", answer (200, R"({"latest-version": ""})"), Shown::checkFailed, failedLabel, {} },
        { "a body over the size limit", answer (200, oversizeBody), Shown::checkFailed, failedLabel, {} },
        { "JSON cut off", answer (200, R"({"latest-version": "9.0.0")"), Shown::checkFailed, failedLabel, {} },
        { "a missing info-url", answer (200, R"({"latest-version": "1.00.1"})"), Shown::newerVersion, newerLabel + "1.00.1", {} },
        { "an empty info-url", answer (200, R"({"latest-version": "1.00.1", "info-url": ""})"), Shown::newerVersion, newerLabel + "1.00.1", {} },
        { "a file info-url", answer (200, R"({"latest-version": "1.00.1", "info-url": "file:///etc/passwd"})"), Shown::newerVersion, newerLabel + "1.00.1", {} },
        { "a javascript info-url", answer (200, R"json({"latest-version": "1.00.1", "info-url": "javascript:alert(1)"})json"), Shown::newerVersion, newerLabel + "1.00.1", {} },
        { "a custom-scheme info-url", answer (200, R"({"latest-version": "1.00.1", "info-url": "korvel-helper://install"})"), Shown::newerVersion, newerLabel + "1.00.1", {} },
        { "an info-url without a host", answer (200, R"({"latest-version": "1.00.1", "info-url": "https:///etc/passwd"})"), Shown::newerVersion, newerLabel + "1.00.1", {} },
        { "an info-url with white space", answer (200, R"({"latest-version": "1.00.1", "info-url": "https://korvel.audio/a b"})"), Shown::newerVersion, newerLabel + "1.00.1", {} },
    };

    // routesVar takes its reference before the object is filled, so the object is owned from here
    // on and routes stays a plain pointer into it.
    auto* routes = new juce::DynamicObject();
    const juce::var routesVar (routes);

    // Each case gets its own path prefix, so case 3 is served at /case3/v0/headphone-plugin/latest
    // and answers can not mix between checks running at once. Void answers are added too but never
    // asked for, since those cases point at a closed port.
    for (int i = 0; i < (int) std::size (cases); ++i)
        routes->setProperty ("/case" + juce::String (i) + latestPath, juce::Array<juce::var> { cases[i].answer });

    const LoopbackServer server (juce::JSON::toString (routesVar, true));
    ASSERT_TRUE (server.isRunning());
    // The address of a port with nothing listening, used for the refused-connection case.
    const auto closedAddress = "http://127.0.0.1:" + juce::String (pellar::test::findClosedPort());

    // A server that never answers fails the check after the time limit, shortened here, but
    // not so far that two dozen checks at once on a busy machine run into it.
    korvel::UpdateChecks::getInstance()->setTimeLimit (6000);

    // Rows are held by pointer so that growing the vector never moves a row whose button and label
    // a running check already refers to.
    BrowserRecorder browser;
    std::vector<std::unique_ptr<UpdateRow>> rows;

    // All checks run at once, as after quick clicks on several menus; each keeps to its row.
    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto base = cases[i].answer.isVoid() ? closedAddress : server.getAddress();
        const ScopedEnvironmentVariable address ("PELLAR_UPDATE_SERVICE_URL", base + "/case" + juce::String (i));
        rows.push_back (std::make_unique<UpdateRow>());
        korvel::PropertiesComponent::startUpdateCheck (rows.back()->button, rows.back()->label);
    }

    // Waits up to 30000 ms for every row to show some result. The hanging case gets there only
    // because of the shortened 6000 ms limit.
    const auto allAnswered = waitUntil ([&]
                                        { return std::all_of (rows.begin(), rows.end(), [] (auto& row)
                                                              { return row->hasResult(); }); },
                                        30000);
    // The default limit is restored before the assertion, which returns early on failure and would
    // otherwise leave the shared singleton shortened for later tests.
    korvel::UpdateChecks::getInstance()->setTimeLimit (korvel::UpdateChecks::defaultTimeLimitMs);
    ASSERT_TRUE (allAnswered);

    // There are 27 cases, one of them with nothing listening, so exactly 26 requests are expected.
    // That is one per check, the hanging one included, with no retries.
    const auto requests = server.getRequests();
    const auto casesWithServer = std::count_if (std::begin (cases), std::end (cases), [] (auto& c)
                                                { return ! c.answer.isVoid(); });
    EXPECT_EQ (requests.size(), (int) casesWithServer);

    for (int i = 0; i < (int) std::size (cases); ++i)
    {
        const auto& c = cases[i];
        auto& row = *rows[(size_t) i];
        SCOPED_TRACE (c.what);

        // A request counts only with GET and this case's exact path, so a check that used the
        // wrong prefix or path fails here as not asked.
        const auto expectedPath = "/case" + juce::String (i) + latestPath;
        const auto asked = std::any_of (requests.begin(), requests.end(), [&] (const juce::var& r)
                                        { return r["method"] == "GET" && r["path"] == expectedPath; });
        EXPECT_EQ (asked, ! c.answer.isVoid());

        EXPECT_EQ (row.label.getText(), c.labelText);

        if (c.shown == Shown::newerVersion)
        {
            // A newer version turns the button into UPDATE with the highlight fill and dark text,
            // and colours the label to match.
            EXPECT_EQ (row.button.getButtonText(), "UPDATE");
            EXPECT_EQ (row.button.findColour (juce::TextButton::buttonColourId), highlight);
            EXPECT_EQ (row.button.findColour (juce::TextButton::textColourOffId), darkText);
            EXPECT_EQ (row.label.findColour (juce::Label::textColourId), highlight);
        }
        else if (c.shown == Shown::upToDate)
        {
            // Up to date sets only the button's text colour; the fill and the label colour stay at
            // the look and feel's defaults.
            EXPECT_EQ (row.button.getButtonText(), "CHECK");
            EXPECT_FALSE (row.button.isColourSpecified (juce::TextButton::buttonColourId));
            EXPECT_EQ (row.button.findColour (juce::TextButton::textColourOffId), greyText);
            EXPECT_FALSE (row.label.isColourSpecified (juce::Label::textColourId));
        }
        else
        {
            // The button is left exactly as it was, its default looks included.
            EXPECT_EQ (row.button.getButtonText(), "CHECK");
            EXPECT_FALSE (row.button.isColourSpecified (juce::TextButton::buttonColourId));
            EXPECT_FALSE (row.button.isColourSpecified (juce::TextButton::textColourOffId));
            EXPECT_FALSE (row.label.isColourSpecified (juce::Label::textColourId));
        }

        // onClick is called directly, so the click runs synchronously and the recorder holds its
        // result at once. The guard keeps a null handler from being called.
        browser.opened.clear();
        ASSERT_TRUE (row.button.onClick != nullptr);
        row.button.onClick();

        // Every outcome other than a newer version keeps UpdateRow's own handler, so the click
        // counts once. A newer version replaces the handler, so the count must stay at 0.
        if (c.shown != Shown::newerVersion)
            EXPECT_EQ (row.originalClicks, 1) << "the click must still start a check";
        else
            EXPECT_EQ (row.originalClicks, 0) << "the click must no longer start a check";

        // The recorder was cleared just before the click, so only this row's click is seen; the
        // recorded list is printed on failure.
        if (c.openedOnClick.isEmpty())
            EXPECT_TRUE (browser.opened.isEmpty()) << browser.opened.joinIntoString (", ");
        else
            EXPECT_EQ (browser.opened, juce::StringArray (c.openedOnClick));
    }
}

TEST (UpdateCheck, ShiftHeldWhileClickingAsksTheTestEndpoint)
{
    auto* routes = new juce::DynamicObject();
    const juce::var routesVar (routes);
    // Each path has its own reply, so the label text alone shows which endpoint answered: 1.00.0
    // would read as up to date, 1.02.0-beta as newer.
    routes->setProperty (latestPath, juce::Array<juce::var> { answer (200, R"({"latest-version": "1.00.0"})") });
    routes->setProperty (testPath, juce::Array<juce::var> { answer (200, R"({"latest-version": "1.02.0-beta", "info-url": "https://korvel.audio/beta"})") });

    const LoopbackServer server (juce::JSON::toString (routesVar, true));
    ASSERT_TRUE (server.isRunning());
    const ScopedEnvironmentVariable address ("PELLAR_UPDATE_SERVICE_URL", server.getAddress());

    UpdateRow row;
    // Shift is read from the global modifier state. It is set around the call and cleared right
    // after, so no later code sees it held, and the test relies on the endpoint being chosen
    // before startUpdateCheck returns.
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    korvel::PropertiesComponent::startUpdateCheck (row.button, row.label);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();

    ASSERT_TRUE (waitUntil ([&]
                            { return row.hasResult(); }));
    // The -beta suffix does not stop the version from reading as newer, and it is shown as sent.
    EXPECT_EQ (row.label.getText(), "Latest Version Available: V1.02.0-beta");

    const auto requests = server.getRequests();
    // Exactly one request, on the test path, and none on the normal one.
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["path"].toString(), testPath);

    // Without Shift the same row asks the normal endpoint again.
    UpdateRow plainRow;
    korvel::PropertiesComponent::startUpdateCheck (plainRow.button, plainRow.label);
    ASSERT_TRUE (waitUntil ([&]
                            { return plainRow.hasResult(); }));
    EXPECT_EQ (plainRow.label.getText(), "Plug-in is up to date");
    // The second request, from the row started without Shift, went to latestPath.
    EXPECT_EQ (server.getRequests()[1]["path"].toString(), latestPath);
}

TEST (UpdateCheck, ComponentsDeletedBeforeTheAnswerAreLeftAlone)
{
    auto* routes = new juce::DynamicObject();
    const juce::var routesVar (routes);
    // The 0.3 s delay holds the answer back until after the first two rows' components are
    // destroyed.
    routes->setProperty (latestPath, juce::Array<juce::var> { answer (200, R"({"latest-version": "1.01.0", "info-url": "https://korvel.audio/d"})", 0.3) });

    const LoopbackServer server (juce::JSON::toString (routesVar, true));
    ASSERT_TRUE (server.isRunning());
    const ScopedEnvironmentVariable address ("PELLAR_UPDATE_SERVICE_URL", server.getAddress());

    // The editor closes while the check runs: both components go.
    {
        auto row = std::make_unique<UpdateRow>();
        // Both components are destroyed when the block ends, while the check still waits for its
        // answer.
        korvel::PropertiesComponent::startUpdateCheck (row->button, row->label);
    }

    // Only the label goes: the button still gets its part of the answer.
    auto keptButton = std::make_unique<juce::TextButton> ("CHECK");
    {
        auto label = std::make_unique<juce::Label>();
        // Only the label is destroyed at the end of the block; keptButton outlives the check.
        korvel::PropertiesComponent::startUpdateCheck (*keptButton, *label);
    }

    // A row that stays, to show that the answers did arrive.
    UpdateRow liveRow;
    korvel::PropertiesComponent::startUpdateCheck (liveRow.button, liveRow.label);

    // All three checks reach the server before the test waits for their answers.
    ASSERT_TRUE (server.waitForRequests (3));
    // liveRow having a result is not enough, since the other two checks may still be running, so
    // allChecksFinished waits for them too. Dispatching messages for 300 ms afterwards lets any
    // callbacks they posted run, so touching a destroyed component would show up here.
    ASSERT_TRUE (waitUntil ([&]
                            { return liveRow.hasResult() && allChecksFinished(); }));
    dispatchMessagesFor (300);

    EXPECT_EQ (liveRow.label.getText(), "Latest Version Available: V1.01.0");
    // The button whose label is gone still turns into UPDATE.
    EXPECT_EQ (keptButton->getButtonText(), "UPDATE");
}

TEST (UpdateCheck, ShutdownCancelsAHangingCheckWithoutTouchingTheRow)
{
    auto* routes = new juce::DynamicObject();
    const juce::var routesVar (routes);
    routes->setProperty (latestPath, juce::Array<juce::var> { hangingAnswer() });

    const LoopbackServer server (juce::JSON::toString (routesVar, true));
    ASSERT_TRUE (server.isRunning());
    const ScopedEnvironmentVariable address ("PELLAR_UPDATE_SERVICE_URL", server.getAddress());

    UpdateRow row;
    korvel::PropertiesComponent::startUpdateCheck (row.button, row.label);
    // The same row is given two checks at once; both reach the hanging server and both count as
    // running.
    korvel::PropertiesComponent::startUpdateCheck (row.button, row.label);
    ASSERT_TRUE (server.waitForRequests (2));
    EXPECT_EQ (korvel::UpdateChecks::getInstance()->getNumRunningChecks(), 2);

    {
        // What the framework does when the last plug-in instance goes or the host quits.
        const Watchdog watchdog (20000, "deleting the owner of two hanging update checks");
        // The watchdog bounds how long deleting the owner may take while both requests still hang,
        // at the default time limit.
        korvel::UpdateChecks::deleteInstance();
    }

    // Any messages the ended checks posted are delivered first. The row must then still have its
    // starting text and no text colour.
    dispatchMessagesFor (300);
    EXPECT_EQ (row.label.getText(), initialLabelText);
    EXPECT_EQ (row.button.getButtonText(), "CHECK");
    EXPECT_FALSE (row.button.isColourSpecified (juce::TextButton::textColourOffId));

    // Checks work again afterwards, with a fresh owner.
    const ScopedEnvironmentVariable closed ("PELLAR_UPDATE_SERVICE_URL", "http://127.0.0.1:" + juce::String (pellar::test::findClosedPort()));
    // startUpdateCheck works after deleteInstance. The closed port gives a refused connection, so
    // the row gets a result without waiting out a time limit.
    korvel::PropertiesComponent::startUpdateCheck (row.button, row.label);
    ASSERT_TRUE (waitUntil ([&]
                            { return row.hasResult(); }));
}
