#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <array>

namespace korvel
{

/** The per-user settings, shared by every instance of the plug-in in the host process.

    A typed front for one small properties file. Setters mark the file dirty and it is
    written 3000 ms after the last change (or when the store is deleted); a setter that
    changes the stored text also sends an asynchronous change message on the message
    thread. Unreadable files and unexpected values read as the defaults, silently, but the
    user's file is never lost: one that does not parse is moved aside under a dated name
    before a new one is written, and one that can not be opened is not written at all (the
    values then live in memory for the session).
*/
class Properties : public juce::DeletedAtShutdown
{
public:
    Properties();
    ~Properties() override;

    /** The interface scales the settings menu offers. */
    static constexpr std::array<double, 4> offeredScales { 0.75, 1.0, 1.25, 1.5 };

    /** The offered scale for a stored value: the nearest one for a finite positive value
        (the smaller one when it lies exactly between two), 1.0 for anything else.
    */
    static double snapToOfferedScale (double storedScale) noexcept;

    float getScalingFactor() const;
    void setScalingFactor (float newScale);

    bool getUserConsentExplicitlySet() const;
    void setUserConsentExplicitlySet (bool consentWasGiven);

    bool getGatherAnalytics() const;
    void setGatherAnalytics (bool shouldGather);

    bool getTooltipsEnabled() const;
    void setTooltipsEnabled (bool shouldShowTooltips);

    void addListener (juce::ChangeListener* listener);
    void removeListener (juce::ChangeListener* listener);

    /** Where the settings are kept. */
    juce::File getFile() const;

    /** While an object of this class lives, a new store finds its existing file impossible to
        open for reading, as when the file's permissions forbid it to the user (they forbid
        nothing to the superuser, so tests can not rely on them).
    */
    class ScopedUnopenableFile
    {
    public:
        ScopedUnopenableFile();
        ~ScopedUnopenableFile();

        JUCE_DECLARE_NON_COPYABLE (ScopedUnopenableFile)
    };

    JUCE_DECLARE_SINGLETON (Properties, false)

private:
    const juce::File file;
    std::unique_ptr<juce::PropertiesFile> propertiesFile;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Properties)
};

} // namespace korvel
