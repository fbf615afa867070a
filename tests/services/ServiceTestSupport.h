#pragma once

#include "MessageLoop.h"

#include "services/Analytics.h"
#include "services/Properties.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace pellar::test
{

/** A new, empty folder in the temporary folder whose name no other test process (ctest runs
    several at once) can pick at the same moment: "<prefix>-<process id>-<random>".
*/
inline juce::File createUniqueTemporaryFolder (const juce::String& prefix)
{
    const auto name = prefix + "-" + juce::String ((int) ::getpid()) + "-"
                      + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64());
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    folder.createDirectory();
    return folder;
}

/** Deletes the folders of createUniqueTemporaryFolder whose process has gone without
    cleaning up (a crash or a kill ends a test before its clean-up runs).
*/
inline void deleteTemporaryFoldersOfEndedProcesses (const juce::String& prefix)
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);

    for (const auto& folder : temporary.findChildFiles (juce::File::findDirectories, false, prefix + "-*-*"))
    {
        const auto pidText = folder.getFileName().fromFirstOccurrenceOf (prefix + "-", false, false).upToFirstOccurrenceOf ("-", false, false);

        if (pidText.isEmpty() || ! pidText.containsOnly ("0123456789"))
            continue;

        if (::kill ((pid_t) pidText.getIntValue(), 0) != 0 && errno == ESRCH)
            folder.deleteRecursively();
    }
}

/** Sets an environment variable for its lifetime and restores the old state after. */
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* nameToSet, const juce::String& value)
        : name (nameToSet)
    {
        if (auto* old = std::getenv (name))
            oldValue = juce::String (old);

        ::setenv (name, value.toRawUTF8(), 1);
    }

    ~ScopedEnvironmentVariable()
    {
        if (oldValue.has_value())
            ::setenv (name, oldValue->toRawUTF8(), 1);
        else
            ::unsetenv (name);
    }

    static void unset (const char* name) { ::unsetenv (name); }

private:
    const char* name;
    std::optional<juce::String> oldValue;

    JUCE_DECLARE_NON_COPYABLE (ScopedEnvironmentVariable)
};

/** A fresh, empty home folder for the settings store while it lives: HOME points at it and
    XDG_CONFIG_HOME at its "config" folder. The store and the analytics client are deleted
    on both ends, so the next store is created afresh from this folder.
*/
class TemporarySettingsHome
{
public:
    TemporarySettingsHome()
        : folder (createUniqueTemporaryFolder ("pellar-settings-test"))
    {
        korvel::Analytics::deleteInstance();
        korvel::Properties::deleteInstance();
        home.emplace ("HOME", folder.getFullPathName());
        configHome.emplace ("XDG_CONFIG_HOME", getConfigFolder().getFullPathName());
    }

    ~TemporarySettingsHome()
    {
        korvel::Analytics::deleteInstance();
        korvel::Properties::deleteInstance();
        configHome.reset();
        home.reset();
        folder.deleteRecursively();
    }

    juce::File getFolder() const { return folder; }
    juce::File getConfigFolder() const { return folder.getChildFile ("config"); }

    /** Where the store is expected to keep its file while XDG_CONFIG_HOME is ours. */
    juce::File getSettingsFile() const { return getConfigFolder().getChildFile ("Korvel/Pellar.properties"); }

    void writeSettingsFile (const juce::String& content) const
    {
        const auto file = getSettingsFile();
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (content));
    }

private:
    juce::File folder;
    std::optional<ScopedEnvironmentVariable> home, configHome;
};

/** The HTTP server of tests/http_server.py on 127.0.0.1, answering with the canned answers
    of the routes given (see the script) and recording every request it receives.
*/
class LoopbackServer
{
public:
    explicit LoopbackServer (const juce::String& routesJson = "{}")
        : folder (createUniqueTemporaryFolder ("pellar-http-server")),
          log (folder.getChildFile ("requests.jsonl"))
    {
        const auto python = juce::SystemStats::getEnvironmentVariable ("PELLAR_TEST_PYTHON", "python3");
        const auto script = juce::File (PELLAR_TEST_DATA_DIR).getChildFile ("http_server.py");

        if (! process.start (juce::StringArray { python, script.getFullPathName(),
                                                 "--routes", routesJson,
                                                 "--log", log.getFullPathName(),
                                                 "--parent", juce::String ((int) ::getpid()) },
                             juce::ChildProcess::wantStdOut))
            return;

        juce::String firstLine;
        char c = 0;

        while (process.readProcessOutput (&c, 1) == 1 && c != '\n')
            firstLine += c;

        port = firstLine.trim().getIntValue();
    }

    ~LoopbackServer()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
        folder.deleteRecursively();
    }

    bool isRunning() const { return port > 0; }
    int getPort() const { return port; }
    juce::String getAddress() const { return "http://127.0.0.1:" + juce::String (port); }

    /** Every request received so far, oldest first. */
    juce::Array<juce::var> getRequests() const
    {
        juce::Array<juce::var> requests;
        const auto text = log.loadFileAsString();

        // A line still being written has no newline yet.
        for (auto& line : juce::StringArray::fromLines (text.upToLastOccurrenceOf ("\n", false, false)))
            if (line.isNotEmpty())
                requests.add (juce::JSON::parse (line));

        return requests;
    }

    bool waitForRequests (int count, int timeoutMs = 20000) const
    {
        return waitUntil ([&]
                          { return getRequests().size() >= count; },
                          timeoutMs);
    }

private:
    juce::File folder, log;
    juce::ChildProcess process;
    int port = 0;

    JUCE_DECLARE_NON_COPYABLE (LoopbackServer)
};

/** The value of a decoded request parameter (query or form body), or an empty var. */
inline juce::var getParameter (const juce::var& request, const juce::String& name)
{
    if (auto* params = request["params"].getArray())
        for (auto& pair : *params)
            if (pair[0].toString() == name)
                return pair[1];

    return {};
}

inline bool hasParameter (const juce::var& request, const juce::String& name)
{
    return ! getParameter (request, name).isVoid();
}

/** A loopback port with nothing listening on it. */
inline int findClosedPort()
{
    juce::StreamingSocket socket;
    socket.createListener (0, "127.0.0.1");
    const auto port = socket.getBoundPort();
    socket.close();
    return port;
}

/** Ends the whole test process with a message if it is not destroyed in time, so that a
    hang fails in bounded time instead of blocking the run.
*/
class Watchdog
{
public:
    Watchdog (int timeoutMs, const char* whatMustFinish)
        : thread ([this, timeoutMs, whatMustFinish]
                  {
                      std::unique_lock<std::mutex> guard (lock);

                      if (! finished.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this] { return done; }))
                      {
                          std::fprintf (stderr, "Hung: %s did not finish within %d ms\n", whatMustFinish, timeoutMs);
                          std::fflush (stderr);
                          std::_Exit (1);
                      } })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            done = true;
        }

        finished.notify_all();
        thread.join();
    }

private:
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    std::thread thread;
};

} // namespace pellar::test
