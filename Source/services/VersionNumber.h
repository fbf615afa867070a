#pragma once

#include <juce_core/juce_core.h>

namespace korvel
{

/** The product's version text: shown to the user, compared by the update check and sent with
    the analytics metrics. It comes from the build (the project version).
*/
inline const juce::String versionString { JucePlugin_VersionString };

/** A dotted release number such as 1.00.0, compared number by number. */
class VersionNumber
{
public:
    /** Reads up to three pieces separated by dots; a missing or non-numeric piece counts as 0,
        and each piece is read like the C library's atoi ("1.2.3-rc1" is 1.2.3, "v1.2.3" is
        0.2.3). Values beyond the range of a 32-bit integer are clamped to it.
    */
    explicit VersionNumber (const juce::String& text);

    /** True when the text's first character after leading white space is a digit. Any other
        text names no version at all, although it reads as one: "beta" as 0.0.0, and
        "v1.2.3" as 0.2.3, lower than the release it names.
    */
    static bool isVersionText (const juce::String& text) noexcept;

    /** True when this version is strictly newer than the other. */
    bool operator> (const VersionNumber& other) const noexcept;

    int major = 0;
    int minor = 0;
    int patch = 0;
};

} // namespace korvel
