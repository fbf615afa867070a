/*
 * Turns dotted version text into three integers and compares them major first, then minor, then
 * patch; isVersionText only checks for a leading digit, letting callers reject text that would
 * silently read as zeros.
 */
#include "VersionNumber.h"

#include <tuple>

namespace korvel
{

namespace
{
    bool isSpace (juce::juce_wchar c) noexcept
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    // atoi's reading, with the overflow it leaves undefined clamped instead.
    int readInteger (const juce::String& piece) noexcept
    {
        auto p = piece.getCharPointer();

        while (isSpace (*p))
            ++p;

        const auto negative = *p == '-';

        if (*p == '-' || *p == '+')
            ++p;

        juce::int64 value = 0;

        // Capping at INT_MAX + 1 keeps value * 10 far from int64 overflow and lets "-2147483648"
        // negate to exactly INT_MIN.
        for (; *p >= '0' && *p <= '9'; ++p)
            value = juce::jmin ((juce::int64) std::numeric_limits<int>::max() + 1, value * 10 + (*p - '0'));

        if (negative)
            value = -value;

        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(),
                                   value);
    }
} // namespace

VersionNumber::VersionNumber (const juce::String& text)
{
    // StringArray's operator[] returns an empty string past the end, so "1.2" reads patch as 0;
    // pieces after the third are ignored.
    const auto pieces = juce::StringArray::fromTokens (text, ".", "");

    major = readInteger (pieces[0]);
    minor = readInteger (pieces[1]);
    patch = readInteger (pieces[2]);
}

bool VersionNumber::isVersionText (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();

    while (isSpace (*p))
        ++p;

    return *p >= '0' && *p <= '9';
}

bool VersionNumber::operator> (const VersionNumber& other) const noexcept
{
    // Tuple comparison decides on the first unequal field: 2.0.0 beats 1.9.9.
    return std::tie (major, minor, patch) > std::tie (other.major, other.minor, other.patch);
}

} // namespace korvel
