/*
 * Tests the settings store singleton: how it reads its file, snaps the scale, writes the
 * framework's XML format on deletion or after a quiet period, and announces changes. Every test
 * runs inside a TemporarySettingsHome, so the store's file lies in a fresh folder.
 * Properties::deleteInstance is called between cases so that the next getInstance builds a new
 * store, which reads the file again. Further tests cover where the file lives, what happens when
 * writing fails, and how an unreadable file is moved aside under a timestamped name instead of
 * being overwritten.
 */
#include "ServiceTestSupport.h"

#include "services/Properties.h"

#include <cmath>
#include <limits>
#include <optional>

using korvel::Properties;
using pellar::test::dispatchMessagesFor;
using pellar::test::ScopedEnvironmentVariable;
using pellar::test::TemporarySettingsHome;
using pellar::test::waitUntil;

namespace
{
// A snapshot of the four getters. read() creates the store if none exists, which makes it read the
// file.
struct Settings
{
    float scale;
    bool explicitConsent, gatherAnalytics, tooltips;

    static Settings read()
    {
        auto& p = *Properties::getInstance();
        return { p.getScalingFactor(), p.getUserConsentExplicitlySet(), p.getGatherAnalytics(), p.getTooltipsEnabled() };
    }

    // Exact float comparison works here because every expected scale is one of the snapped values,
    // each exactly representable.
    bool operator== (const Settings& other) const
    {
        return scale == other.scale && explicitConsent == other.explicitConsent
               && gatherAnalytics == other.gatherAnalytics && tooltips == other.tooltips;
    }
};

// Lets gtest print both sides of a failed Settings comparison.
std::ostream& operator<< (std::ostream& os, const Settings& s)
{
    return os << "{ scale " << s.scale << ", consent " << s.explicitConsent
              << ", analytics " << s.gatherAnalytics << ", tooltips " << s.tooltips << " }";
}

// What each getter returns when nothing usable is stored.
const Settings defaults { 1.0f, false, false, false };

// Wraps VALUE elements in the PROPERTIES root that the store's file format uses.
juce::String settingsXml (const juce::String& values)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
}

// Counts change messages, to tell none, one and duplicates apart.
struct CountingListener : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++messages; }
    int messages = 0;
};

class PropertiesTest : public ::testing::Test
{
protected:
    /** The settings files moved aside beside the settings file. */
    juce::Array<juce::File> filesMovedAside() const
    {
        // The moved-aside files sit in the same folder as the settings file, with a suffix after
        // the file name.
        return home.getSettingsFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "Pellar.properties.unreadable-*");
    }

    // Created before each test body, so each test starts with no store and an empty settings
    // folder.
    TemporarySettingsHome home;
};

/** The values of a settings file in the framework's XML format as "name=value" pairs in
    the order of their names, or "not a settings file".
*/
juce::String storedValues (const juce::File& file)
{
    // Null both for text that does not parse and for a document with another root element.
    const auto xml = juce::parseXMLIfTagMatches (file, "PROPERTIES");

    if (xml == nullptr)
        return "not a settings file";

    juce::StringArray values;

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        values.add (value->getStringAttribute ("name") + "=" + value->getStringAttribute ("val"));

    // Sorting makes the result independent of the order in which the store wrote the values, e.g.
    // "ExplicitConsent=1 ScaleFactor=1.25 TooltipsEnabled=1".
    values.sort (false);
    return values.joinIntoString (" ");
}

// A missing file gives an empty block, so "missing before" and "missing after" compare equal.
juce::MemoryBlock bytesOnDisk (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}
} // namespace

TEST_F (PropertiesTest, WithoutAFileEveryGetterReturnsItsDefault)
{
    ASSERT_FALSE (home.getSettingsFile().exists());
    EXPECT_EQ (Settings::read(), defaults);
}

// One bad or unrecognised entry gives defaults for the whole case. Keys are matched
// case-sensitively, values must have the right type, and entries without a name are ignored.
TEST_F (PropertiesTest, ReadsAWellFormedFileAndFallsBackToDefaultsForEveryBadOne)
{
    struct Case
    {
        const char* what;
        juce::String content;
        Settings expected;
    };

    const Case cases[] = {
        // The good file shows that the store reads this very file, so the bad ones below
        // are really read and rejected.
        { "a well-formed file",
          settingsXml ("<VALUE name=\"ScaleFactor\" val=\"1.25\"/>\n<VALUE name=\"ExplicitConsent\" val=\"1\"/>\n"
                       "<VALUE name=\"GatherAnalytics\" val=\"1\"/>\n<VALUE name=\"TooltipsEnabled\" val=\"1\"/>\n"),
          { 1.25f, true, true, true } },
        { "an empty file", "", defaults },
        { "text that is not XML", "ScaleFactor=1.5\nGatherAnalytics=true\n<<<", defaults },
        { "binary data", "\x01\x02\x03\x10\x7f\x1b[0m", defaults },
        { "an unclosed document", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n<VALUE name=\"GatherAnalytics\" val=\"1\"/>\n", defaults },
        { "the wrong root element",
          "<?xml version=\"1.0\"?>\n<SETTINGS>\n<VALUE name=\"GatherAnalytics\" val=\"1\"/>\n"
          "<VALUE name=\"TooltipsEnabled\" val=\"1\"/>\n</SETTINGS>\n",
          defaults },
        { "values of the wrong type",
          settingsXml ("<VALUE name=\"ScaleFactor\" val=\"large\"/>\n<VALUE name=\"ExplicitConsent\" val=\"yes\"/>\n"
                       "<VALUE name=\"GatherAnalytics\" val=\"maybe\"/>\n<VALUE name=\"TooltipsEnabled\" val=\"\"/>\n"),
          defaults },
        { "lower-case keys",
          settingsXml ("<VALUE name=\"scalefactor\" val=\"1.5\"/>\n<VALUE name=\"explicitconsent\" val=\"1\"/>\n"
                       "<VALUE name=\"gatheranalytics\" val=\"1\"/>\n<VALUE name=\"tooltipsenabled\" val=\"1\"/>\n"),
          defaults },
        { "values without names", settingsXml ("<VALUE val=\"1\"/>\n<VALUE name=\"\" val=\"1.5\"/>\n"), defaults },
    };

    for (const auto& c : cases)
    {
        // Deleting the store first makes the next read load this case's file.
        Properties::deleteInstance();
        home.writeSettingsFile (c.content);
        EXPECT_EQ (Settings::read(), c.expected) << c.what;
    }
}

TEST_F (PropertiesTest, StoredScaleSnapsToTheNearestOfferedScaleOrFallsBackToOne)
{
    struct Case
    {
        const char* stored;
        float expected;
    };

    const Case cases[] = {
        { "0.75", 0.75f },
        { "1", 1.0f },
        { "1.25", 1.25f },
        { "1.5", 1.5f },
        { "0.8", 0.75f },
        { "0.9", 1.0f },
        { "0.875", 0.75f }, // exactly between two: the smaller
        { "1.375", 1.25f },
        { "1.4", 1.5f },
        { "3", 1.5f },
        { "1e300", 1.5f },
        { "0.1", 0.75f },
        { "1e-300", 0.75f },
        { "0", 1.0f },
        { "-0", 1.0f },
        { "-1.25", 1.0f },
        { "nan", 1.0f },
        { "inf", 1.0f },
        { "-inf", 1.0f },
        { "huge", 1.0f },
        { "", 1.0f },
    };

    for (const auto& c : cases)
    {
        Properties::deleteInstance();
        home.writeSettingsFile (settingsXml ("<VALUE name=\"ScaleFactor\" val=\"" + juce::String (c.stored) + "\"/>\n"));
        EXPECT_EQ (Properties::getInstance()->getScalingFactor(), c.expected) << "stored \"" << c.stored << "\"";
    }

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();

    // The same rule called directly on doubles, without going through the file.
    for (auto value : { nan, infinity, -infinity, 0.0, -0.5 })
        EXPECT_EQ (Properties::snapToOfferedScale (value), 1.0) << value;

    // Each offered scale snaps to itself, so a stored valid scale is never changed.
    for (auto scale : Properties::offeredScales)
        EXPECT_EQ (Properties::snapToOfferedScale (scale), scale);
}

// Deleting the store writes its file, and a new store reads it back. The second round changes two
// values to show that the unchanged ones survive a rewrite.
TEST_F (PropertiesTest, SettersAreReadBackAndSurviveANewStore)
{
    auto* properties = Properties::getInstance();
    properties->setScalingFactor (0.75f);
    properties->setUserConsentExplicitlySet (true);
    properties->setGatherAnalytics (true);
    properties->setTooltipsEnabled (true);

    const Settings written { 0.75f, true, true, true };
    EXPECT_EQ (Settings::read(), written);

    // What happens at shutdown: the store is deleted, writing its file; a later store reads it.
    Properties::deleteInstance();
    ASSERT_TRUE (home.getSettingsFile().existsAsFile());
    EXPECT_EQ (Settings::read(), written);

    Properties::getInstance()->setGatherAnalytics (false);
    Properties::getInstance()->setScalingFactor (1.5f);
    Properties::deleteInstance();
    EXPECT_EQ (Settings::read(), (Settings { 1.5f, true, false, true }));
}

TEST_F (PropertiesTest, WritesTheFrameworkXmlFormatWithExactKeys)
{
    auto* properties = Properties::getInstance();
    properties->setScalingFactor (1.25f);
    properties->setTooltipsEnabled (true);
    Properties::deleteInstance();

    const auto xml = juce::parseXML (home.getSettingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");

    juce::StringPairArray values;

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        values.set (value->getStringAttribute ("name"), value->getStringAttribute ("val"));

    EXPECT_EQ (values.size(), 2);
    EXPECT_EQ (values["ScaleFactor"].getDoubleValue(), 1.25);
    EXPECT_EQ (values["TooltipsEnabled"], "1");
}

TEST_F (PropertiesTest, LivesUnderXdgConfigHomeOrElseUnderDotConfig)
{
    EXPECT_EQ (Properties::getInstance()->getFile(), home.getSettingsFile());

    const auto underHome = home.getFolder().getChildFile (".config/Korvel/Pellar.properties");

    // XDG_CONFIG_HOME counts only when it is an absolute path.
    for (auto* configHome : { "", "relative/config" })
    {
        Properties::deleteInstance();
        // An empty and a relative XDG_CONFIG_HOME both send the file to .config under HOME.
        const ScopedEnvironmentVariable variable ("XDG_CONFIG_HOME", configHome);
        EXPECT_EQ (Properties::getInstance()->getFile(), underHome) << "XDG_CONFIG_HOME=\"" << configHome << "\"";
        Properties::deleteInstance();
    }

    {
        // Created before unsetting, so its destructor restores whatever XDG_CONFIG_HOME held
        // before the test.
        const ScopedEnvironmentVariable variable ("XDG_CONFIG_HOME", "");
        ScopedEnvironmentVariable::unset ("XDG_CONFIG_HOME");
        EXPECT_EQ (Properties::getInstance()->getFile(), underHome) << "XDG_CONFIG_HOME unset";
        Properties::deleteInstance();
    }
}

// The first store of the default is left uncounted by recording the count after it. From then on,
// an unchanged value sends nothing and a real change sends exactly one message, later on the
// message loop.
TEST_F (PropertiesTest, SendsOneAsynchronousChangeMessageOnlyForARealChange)
{
    auto* properties = Properties::getInstance();
    CountingListener listener;
    properties->addListener (&listener);

    properties->setTooltipsEnabled (false); // the default, now stored
    dispatchMessagesFor (200);
    const auto afterFirstStore = listener.messages;

    properties->setTooltipsEnabled (false);
    dispatchMessagesFor (300);
    EXPECT_EQ (listener.messages, afterFirstStore) << "storing the same value again";

    properties->setTooltipsEnabled (true);
    // Checked right after the setter with no dispatch in between, so a synchronous message would
    // already be counted here.
    EXPECT_EQ (listener.messages, afterFirstStore) << "the message must not arrive synchronously";
    ASSERT_TRUE (waitUntil ([&]
                            { return listener.messages > afterFirstStore; }));
    // Extra dispatch time, so a second, duplicate message would also be counted.
    dispatchMessagesFor (300);
    EXPECT_EQ (listener.messages, afterFirstStore + 1) << "changing the value";

    properties->setScalingFactor (1.0f);
    properties->setScalingFactor (1.0f);
    dispatchMessagesFor (300);
    // The pair of calls adds exactly one message: the first stores the scale, and the repeat
    // changes nothing.
    EXPECT_EQ (listener.messages, afterFirstStore + 2) << "storing the default scale twice";

    properties->removeListener (&listener);
    properties->setTooltipsEnabled (false);
    dispatchMessagesFor (200);
    // No message after removeListener, even for a real change.
    EXPECT_EQ (listener.messages, afterFirstStore + 2) << "after removing the listener";
}

TEST_F (PropertiesTest, ABurstOfChangesIsWrittenOnce3000MsAfterTheLastOne)
{
    const auto file = home.getSettingsFile();
    auto* properties = Properties::getInstance();

    // The second change must come well within 3000 ms of the first, or the test can not show the
    // timer being restarted.
    const auto firstChange = juce::Time::getMillisecondCounterHiRes();
    properties->setTooltipsEnabled (true);
    dispatchMessagesFor (1000);

    const auto secondChange = juce::Time::getMillisecondCounterHiRes();

    if (secondChange - firstChange > 2500.0)
        GTEST_SKIP() << "the machine stalled for more than 2.5 s; the timing would say nothing";

    // One second after the first change, nothing may have been written yet.
    ASSERT_FALSE (file.exists()) << "written before 3000 ms had passed";
    properties->setGatherAnalytics (true);

    // The write happens on this thread, inside the message loop, so the moment the file is
    // first seen is at most one short dispatch after it was written (file times on this
    // system have whole seconds only).
    ASSERT_TRUE (waitUntil ([&]
                            { return file.existsAsFile(); }));
    // Measured from the second change, since a restarted timer counts from there.
    const auto delay = juce::Time::getMillisecondCounterHiRes() - secondChange;

    // Had the first change's timer not been restarted, the file would have appeared about
    // 2000 ms after the second change. (The framework's timers may fire up to one of their
    // ticks early, so "3000 ms" is measured with room to spare.)
    EXPECT_GE (delay, 2600.0);

    // The single write holds both changes, the first one included.
    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_NE (xml->getChildByAttribute ("name", "TooltipsEnabled"), nullptr);
    EXPECT_NE (xml->getChildByAttribute ("name", "GatherAnalytics"), nullptr);
}

TEST_F (PropertiesTest, AFailedWriteKeepsTheValuesAndIsTriedAgainAtDeletion)
{
    // A plain file where the folder should be: the store can neither create the folder nor write.
    const auto folder = home.getSettingsFile().getParentDirectory();
    // The grandparent must exist so that a plain file can take the settings folder's path.
    folder.getParentDirectory().createDirectory();
    ASSERT_TRUE (folder.replaceWithText ("in the way"));

    auto* properties = Properties::getInstance();
    properties->setGatherAnalytics (true);
    // Longer than the 3000 ms delay, so the timed write has been tried and has failed.
    dispatchMessagesFor (3600); // the timed write fails

    // The failed write leaves the in-memory value in place for the session.
    EXPECT_TRUE (properties->getGatherAnalytics());
    EXPECT_FALSE (home.getSettingsFile().exists());

    // With the obstacle removed, deleting the store retries the write and now succeeds.
    ASSERT_TRUE (folder.deleteFile());
    Properties::deleteInstance();

    ASSERT_TRUE (home.getSettingsFile().existsAsFile());
    EXPECT_TRUE (Properties::getInstance()->getGatherAnalytics());
}

TEST_F (PropertiesTest, AFileThatCanNotBeReadIsKeptAndNeverWrittenOver)
{
    const auto goodFile = settingsXml ("<VALUE name=\"ScaleFactor\" val=\"1.25\"/>\n<VALUE name=\"ExplicitConsent\" val=\"1\"/>\n");
    const auto badFile = juce::String ("ScaleFactor=1.5\nExplicitConsent=1\n<<<");

    enum class OnDisk
    {
        missing,
        readable,
        unopenable
    };

    struct Case
    {
        const char* what;
        OnDisk onDisk;
        juce::String content;
        Settings read;
        juce::String storedAfterwards; // empty: the file keeps its old bytes
        bool movedAside;
    };

    // A file that does not parse is moved aside, and a new file holds only the session's change. A
    // file that can not be opened reads as defaults and keeps its bytes, and nothing is moved
    // aside.
    const Case cases[] = {
        { "no file", OnDisk::missing, {}, defaults, "TooltipsEnabled=1", false },
        { "a good file", OnDisk::readable, goodFile, { 1.25f, true, false, false }, "ExplicitConsent=1 ScaleFactor=1.25 TooltipsEnabled=1", false },
        { "a file that does not parse", OnDisk::readable, badFile, defaults, "TooltipsEnabled=1", true },
        { "a file that can not be opened", OnDisk::unopenable, goodFile, defaults, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = home.getSettingsFile();
        // Removing the whole folder also removes files moved aside by earlier cases, so each case
        // counts only its own.
        file.getParentDirectory().deleteRecursively();

        if (c.onDisk != OnDisk::missing)
            home.writeSettingsFile (c.content);

        // Empty when the file is missing.
        const auto bytesBefore = bytesOnDisk (file);

        // Taken before and after, so a stamp is accepted even if the case runs across midnight.
        const auto dayBefore = juce::Time::getCurrentTime().formatted ("%Y%m%d");

        {
            // Applied only in the unopenable case, and kept until after the store has been deleted
            // inside this block.
            std::optional<Properties::ScopedUnopenableFile> unopenable;

            if (c.onDisk == OnDisk::unopenable)
                unopenable.emplace();

            EXPECT_EQ (Settings::read(), c.read);

            // A change, written when the store goes; in between it holds for the session.
            Properties::getInstance()->setTooltipsEnabled (true);
            EXPECT_TRUE (Properties::getInstance()->getTooltipsEnabled());
            Properties::deleteInstance();
        }

        const auto dayAfter = juce::Time::getCurrentTime().formatted ("%Y%m%d");

        // An empty expectation means the bytes must be exactly unchanged, not merely parse to the
        // same values.
        if (c.storedAfterwards.isEmpty())
            EXPECT_TRUE (bytesOnDisk (file) == bytesBefore) << "on disk: " << file.loadFileAsString();
        else
            EXPECT_EQ (storedValues (file), c.storedAfterwards);

        const auto aside = filesMovedAside();
        ASSERT_EQ (aside.size(), c.movedAside ? 1 : 0);

        if (c.movedAside)
        {
            EXPECT_TRUE (bytesOnDisk (aside[0]) == bytesBefore) << "moved aside: " << aside[0].loadFileAsString();

            // "Pellar.properties.unreadable-YYYYMMDD-hhmmss", dated today.
            const auto stamp = aside[0].getFileName().fromFirstOccurrenceOf (".unreadable-", false, false);
            EXPECT_EQ (stamp.length(), 15) << stamp;
            EXPECT_TRUE (stamp.substring (0, 8).containsOnly ("0123456789") && stamp[8] == '-'
                         && stamp.substring (9).containsOnly ("0123456789"))
                << stamp;
            EXPECT_TRUE (stamp.startsWith (dayBefore) || stamp.startsWith (dayAfter)) << stamp;
        }
    }
}

// Each round overwrites the file written by the previous deletion with new unreadable text, so
// three files are moved aside, likely within the same second. All three must be kept, none written
// over another; sorting makes the comparison independent of their names.
TEST_F (PropertiesTest, UnreadableFilesInQuickSuccessionAreAllKept)
{
    const juce::String contents[] = { "first <<<", "second <<<", "third <<<" };

    for (auto& content : contents)
    {
        home.writeSettingsFile (content);
        Properties::getInstance()->setGatherAnalytics (true);
        Properties::deleteInstance();
    }

    juce::StringArray kept;

    for (auto& file : filesMovedAside())
        kept.add (file.loadFileAsString());

    kept.sort (false);
    EXPECT_EQ (kept, juce::StringArray ({ "first <<<", "second <<<", "third <<<" }));
}
