#include "Properties.h"

#include <atomic>
#include <cmath>

namespace korvel
{

JUCE_IMPLEMENT_SINGLETON (Properties)

namespace
{
    constexpr auto scaleFactorKey = "ScaleFactor";
    constexpr auto explicitConsentKey = "ExplicitConsent";
    constexpr auto gatherAnalyticsKey = "GatherAnalytics";
    constexpr auto tooltipsEnabledKey = "TooltipsEnabled";

    juce::PropertiesFile::Options makeOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Pellar";
        options.filenameSuffix = ".properties";
        options.folderName = "Korvel";
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave = false;
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.processLock = nullptr;
        return options;
    }

    juce::File getSettingsFile (const juce::PropertiesFile::Options& options)
    {
#if JUCE_LINUX || JUCE_BSD
        // The framework would put the folder straight into the home folder; per-user
        // settings belong under $XDG_CONFIG_HOME, which must be absolute to count.
        const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        const auto base = configHome.startsWithChar ('/') ? juce::File (configHome)
                                                          : juce::File ("~/.config");

        return base.getChildFile (options.folderName)
            .getChildFile (options.applicationName)
            .withFileExtension (options.filenameSuffix);
#else
        return options.getDefaultFile();
#endif
    }

    std::atomic<int> unopenableFileReplacements { 0 };

    bool canOpenForReading (const juce::File& file)
    {
        if (unopenableFileReplacements.load() > 0)
            return false;

        juce::FileInputStream stream (file);
        return stream.openedOk();
    }

    /** Values in memory for the session, starting from the defaults. */
    std::unique_ptr<juce::PropertiesFile> makeStoreThatNeverWrites (juce::PropertiesFile::Options options)
    {
        options.doNotSave = true;
        return std::make_unique<juce::PropertiesFile> (juce::File(), options);
    }

    /** Renames the file to "<name>.unreadable-<local date>-<time>" beside itself, with a
        number added if that name is taken.
    */
    bool moveAside (const juce::File& unreadable)
    {
        const auto name = unreadable.getFileName() + ".unreadable-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
        auto aside = unreadable.getSiblingFile (name);

        for (int number = 2; aside.exists(); ++number)
            aside = unreadable.getSiblingFile (name + "-" + juce::String (number));

        return unreadable.moveFileTo (aside);
    }
} // namespace

Properties::Properties()
    : file (getSettingsFile (makeOptions()))
{
    const auto options = makeOptions();

    // The user's values may be in a file that can not be read now; nothing may replace it.
    if (file.existsAsFile() && ! canOpenForReading (file))
    {
        propertiesFile = makeStoreThatNeverWrites (options);
        return;
    }

    propertiesFile = std::make_unique<juce::PropertiesFile> (file, options);

    // It did not parse (or could not be opened after all): it goes out of the way of the
    // next write, or, where it can not be moved, keeps its place untouched.
    if (file.existsAsFile() && ! propertiesFile->isValidFile() && ! moveAside (file))
        propertiesFile = makeStoreThatNeverWrites (options);
}

Properties::~Properties()
{
    clearSingletonInstance();
    propertiesFile.reset();
}

double Properties::snapToOfferedScale (double storedScale) noexcept
{
    if (! std::isfinite (storedScale) || storedScale <= 0.0)
        return 1.0;

    // Limited to the offered range first: far outside it, the distances to the outermost
    // scales would round to the same double.
    const auto scale = juce::jlimit (offeredScales.front(), offeredScales.back(), storedScale);
    auto nearest = offeredScales.front();

    for (auto offered : offeredScales)
        if (std::abs (offered - scale) < std::abs (nearest - scale))
            nearest = offered;

    return nearest;
}

float Properties::getScalingFactor() const
{
    return (float) snapToOfferedScale (propertiesFile->getDoubleValue (scaleFactorKey, 1.0));
}

void Properties::setScalingFactor (float newScale)
{
    propertiesFile->setValue (scaleFactorKey, juce::var ((double) newScale));
}

bool Properties::getUserConsentExplicitlySet() const
{
    return propertiesFile->getBoolValue (explicitConsentKey, false);
}

void Properties::setUserConsentExplicitlySet (bool consentWasGiven)
{
    propertiesFile->setValue (explicitConsentKey, juce::var (consentWasGiven));
}

bool Properties::getGatherAnalytics() const
{
    return propertiesFile->getBoolValue (gatherAnalyticsKey, false);
}

void Properties::setGatherAnalytics (bool shouldGather)
{
    propertiesFile->setValue (gatherAnalyticsKey, juce::var (shouldGather));
}

bool Properties::getTooltipsEnabled() const
{
    return propertiesFile->getBoolValue (tooltipsEnabledKey, false);
}

void Properties::setTooltipsEnabled (bool shouldShowTooltips)
{
    propertiesFile->setValue (tooltipsEnabledKey, juce::var (shouldShowTooltips));
}

void Properties::addListener (juce::ChangeListener* listener)
{
    propertiesFile->addChangeListener (listener);
}

void Properties::removeListener (juce::ChangeListener* listener)
{
    propertiesFile->removeChangeListener (listener);
}

juce::File Properties::getFile() const
{
    return file;
}

Properties::ScopedUnopenableFile::ScopedUnopenableFile()
{
    ++unopenableFileReplacements;
}

Properties::ScopedUnopenableFile::~ScopedUnopenableFile()
{
    --unopenableFileReplacements;
}

} // namespace korvel
