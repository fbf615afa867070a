/*
 * Tests how web addresses are screened and handed to the desktop's opener. isWebAddress is checked
 * against a table of strings, and ScopedBrowserReplacement is shown to capture launches in place
 * of a real browser, innermost replacement first. On Linux and BSD, the FakeDesktopOpener fixture
 * puts a script named xdg-open first on the PATH. That script records its process id and
 * arguments, so the tests can check that an address arrives as a single argument with no shell in
 * between. They also check that the opener is never left as an unreaped child of this process, and
 * that a missing or broken opener is reported as a failure.
 */
#include "ServiceTestSupport.h"

#include "services/BrowserLauncher.h"

using pellar::test::dispatchMessagesFor;
using pellar::test::ScopedEnvironmentVariable;
using pellar::test::waitUntil;

#if JUCE_LINUX || JUCE_BSD
namespace
{
// One line of /proc/<pid>/stat reduced to the two fields the zombie checks need.
struct ProcessStatus
{
    char state; // as in /proc/<pid>/stat: 'Z' for a zombie, 0 for no such process
    // The parent's process id, or 0 when the stat file is missing or has too few fields.
    int parent;
};

// A process that no longer exists has no stat file, so the loaded text is empty, no fields come
// out, and the result is { 0, 0 }.
ProcessStatus readProcessStatus (int pid)
{
    // "pid (name) state parent ...", where the name may hold spaces and parentheses.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    // Splitting only what follows the last ')' keeps spaces or parentheses inside the process name
    // from shifting the fields.
    const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

    if (fields.size() < 2)
        return { 0, 0 };

    return { (char) fields[0][0], fields[1].getIntValue() };
}

/** The children of this process that have ended and were never waited for. */
juce::Array<int> zombieChildren()
{
    juce::Array<int> zombies;

    // Each numeric directory in /proc is a process; names such as "self" give 0 from getIntValue
    // and are skipped by the pid > 0 check below.
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        const auto pid = entry.getFile().getFileName().getIntValue();
        const auto status = pid > 0 ? readProcessStatus (pid) : ProcessStatus { 0, 0 };

        // A zombie whose parent is another process is not counted; only children left unreaped by
        // this test process matter.
        if (status.state == 'Z' && status.parent == (int) ::getpid())
            zombies.add (pid);
    }

    return zombies;
}
} // namespace
#endif

// The table pins down the rule: only http or https, with a non-empty host, and no whitespace or
// control character anywhere, leading space included. Relative, scheme-relative, file, script and
// custom-scheme addresses are all refused.
TEST (BrowserLauncher, AcceptsOnlyAbsoluteWebAddresses)
{
    struct Case
    {
        const char* text;
        bool accepted;
    };

    const Case cases[] = {
        { "https://korvel.audio/en/legal-info-privacy/", true },
        { "http://korvel.audio", true },
        { "HTTPS://korvel.audio/Download?v=1.01.0#notes", true },
        { "https://korvel.audio:8443/x", true },
        { "https://user@korvel.audio/x", true },
        { "https://[::1]/x", true },
        { "", false },
        { "korvel.audio/download", false },
        { "//korvel.audio/download", false },
        { "file:///etc/passwd", false },
        { "file://localhost/etc/passwd", false },
        { "javascript:alert(1)", false },
        { "korvel-helper://install", false },
        { "ftp://korvel.audio/pellar.zip", false },
        { "mailto:support@korvel.audio", false },
        { "https://", false },
        { "https:///etc/passwd", false },
        { "https://:443/x", false },
        { "https://korvel.audio/a b", false },
        { " https://korvel.audio", false },
        { "https://korvel.audio/\n--option", false },
        { "https://korvel.audio/\t", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (korvel::isWebAddress (c.text), c.accepted) << "\"" << c.text << "\"";
}

// Replacements nest. The most recently created one takes every launch while it lives, and its
// return value becomes launchInBrowser's result; once it is destroyed, the outer one takes over
// again.
TEST (BrowserLauncher, ATestReplacementSeesEveryAddressInsteadOfTheBrowser)
{
    juce::StringArray outer, inner;
    const korvel::ScopedBrowserReplacement outerReplacement ([&] (const juce::URL& u)
                                                             { outer.add (u.toString (true)); return true; });

    {
        const korvel::ScopedBrowserReplacement innerReplacement ([&] (const juce::URL& u)
                                                                 { inner.add (u.toString (true)); return false; });
        EXPECT_FALSE (korvel::launchInBrowser (juce::URL ("https://korvel.audio/one")));
    }

    EXPECT_TRUE (korvel::launchInBrowser (juce::URL ("https://korvel.audio/two")));

    // Each replacement saw exactly one address, so a launch never reaches more than the innermost
    // replacement.
    EXPECT_EQ (inner, juce::StringArray ("https://korvel.audio/one"));
    EXPECT_EQ (outer, juce::StringArray ("https://korvel.audio/two"));
}

#if JUCE_LINUX || JUCE_BSD
// A stand-in for the desktop's opener, first on the PATH, that writes down the arguments
// it was started with.
class FakeDesktopOpener : public ::testing::Test
{
protected:
    // The script writes its arguments one per line to a temporary file and then renames it to
    // record(). The record therefore appears complete in one step, and waiting for it to exist
    // never reads half a list.
    void SetUp() override
    {
        folder = pellar::test::createUniqueTemporaryFolder ("pellar-browser-test");
        ASSERT_TRUE (folder.isDirectory());

        const auto script = folder.getChildFile ("xdg-open");
        ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\n"
                                             "echo $$ > '"
                                                 + processRecord().getFullPathName() + "'\n"
                                                                                       "for argument in \"$@\"; do printf '%s\\n' \"$argument\"; done > '"
                                                 + folder.getFullPathName() + "/arguments.tmp'\n"
                                                                              "mv '"
                                                 + folder.getFullPathName() + "/arguments.tmp' '" + record().getFullPathName() + "'\n",
                                             false, false, "\n"));
        ASSERT_TRUE (script.setExecutePermission (true));

        // Putting the folder first makes this script the opener found by a PATH search;
        // "/usr/bin:/bin" stands in when PATH is unset.
        path.emplace ("PATH", folder.getFullPathName() + ":" + juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"));
    }

    void TearDown() override
    {
        // PATH is restored before the folder holding the script is deleted.
        path.reset();
        folder.deleteRecursively();
    }

    juce::File record() const { return folder.getChildFile ("arguments"); }
    juce::File processRecord() const { return folder.getChildFile ("pid"); }

    juce::File folder;
    // Optional so that it is set only in SetUp, once the folder exists, and restored explicitly in
    // TearDown.
    std::optional<ScopedEnvironmentVariable> path;
};

TEST_F (FakeDesktopOpener, TheAddressReachesTheOpenerAsOneArgumentAndNoShellRunsIt)
{
    // Shell syntax in an otherwise valid address: were it pasted into a command line, the
    // markers would be created.
    const auto marker = folder.getChildFile ("marker");
    // The address holds command substitutions, backticks and quotes; a shell would evaluate them
    // and create the marker.
    const auto address = "https://korvel.audio/$(touch${IFS}" + marker.getFullPathName() + ")/`touch${IFS}"
                         + marker.getFullPathName() + "`/\"';x";
    ASSERT_TRUE (korvel::isWebAddress (address));

    EXPECT_TRUE (korvel::launchInBrowser (juce::URL (address)));
    ASSERT_TRUE (waitUntil ([&]
                            { return record().existsAsFile(); }));

    // The record must equal the whole address followed by one newline, so the address arrived as
    // exactly one argument, unsplit.
    EXPECT_EQ (record().loadFileAsString(), juce::URL (address).toString (true) + "\n");
    EXPECT_FALSE (marker.exists());
}

// Each launch must leave its opener neither running as this process's child nor as a zombie of it;
// two addresses show that this holds for more than one launch.
TEST_F (FakeDesktopOpener, EveryOpenedPageLeavesNoProcessBehind)
{
    for (auto* address : { "https://korvel.audio/en/legal-info-privacy/", "https://korvel.audio/pellar/download" })
    {
        SCOPED_TRACE (address);
        // Cleared on each pass so the waits below see this launch's records, not the previous
        // one's.
        record().deleteFile();
        processRecord().deleteFile();

        ASSERT_TRUE (korvel::launchInBrowser (juce::URL (address)));
        ASSERT_TRUE (waitUntil ([&]
                                { return record().existsAsFile(); }));

        // Once the opener has ended, someone must have waited for it, and not this process,
        // which would have to block or poll to do so.
        const auto opener = processRecord().loadFileAsString().getIntValue();
        ASSERT_GT (opener, 0);
        ASSERT_TRUE (waitUntil ([&]
                                { const auto s = readProcessStatus (opener); return s.state == 0 || s.state == 'Z'; }));
        EXPECT_NE (readProcessStatus (opener).parent, (int) ::getpid()) << "the opener is a child of the host";
    }

    EXPECT_TRUE (zombieChildren().isEmpty()) << "zombie children: " << juce::String (zombieChildren().size());
}

TEST_F (FakeDesktopOpener, ABrowserThatCanNotBeStartedIsReportedAsAFailure)
{
    struct Case
    {
        const char* what;
        juce::String opener; // empty: none on the PATH
        bool executable;
    };

    // The second opener would create the record if it ever ran, which the check after the loop
    // rules out.
    const Case cases[] = {
        { "no browser on the PATH", {}, false },
        { "an opener without permission to run", "#!/bin/sh\ntouch '" + record().getFullPathName() + "'\n", false },
        { "an opener whose interpreter is missing", "#!/nonexistent/shell\n", true },
        { "an opener that is no program", "not a program\n", true },
    };

    const auto onlyPath = folder.getChildFile ("only");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh folder per case, so an opener from an earlier case can not be found.
        onlyPath.deleteRecursively();
        ASSERT_TRUE (onlyPath.createDirectory());

        if (c.opener.isNotEmpty())
        {
            const auto opener = onlyPath.getChildFile ("xdg-open");
            ASSERT_TRUE (opener.replaceWithText (c.opener, false, false, "\n"));
            ASSERT_TRUE (opener.setExecutePermission (c.executable));
        }

        // Nothing else to fall back on.
        const ScopedEnvironmentVariable onlyThis ("PATH", onlyPath.getFullPathName());
        EXPECT_FALSE (korvel::launchInBrowser (juce::URL ("https://korvel.audio/pellar/download")));
    }

    // Gives any process started despite the failure time to write the record before its absence is
    // checked.
    dispatchMessagesFor (300);
    EXPECT_FALSE (record().exists());
    EXPECT_TRUE (zombieChildren().isEmpty()) << "zombie children: " << juce::String (zombieChildren().size());
}

TEST_F (FakeDesktopOpener, AnAddressThatIsNotAWebAddressStartsNothing)
{
    for (auto* address : { "file:///etc/passwd", "javascript:alert(1)", "korvel-helper://install" })
        EXPECT_FALSE (korvel::launchInBrowser (juce::URL (address))) << address;

    // A grace period long enough for a wrongly started opener to leave its record.
    dispatchMessagesFor (500);
    EXPECT_FALSE (record().exists());
}
#endif
