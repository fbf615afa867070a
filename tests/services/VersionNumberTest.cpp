/*
 * Pins down VersionNumber with three tables: how text splits into major, minor and patch, how two
 * versions compare, and which texts isVersionText accepts. The parse table shows that any text
 * yields numbers, with "v1.2.3" giving 0.2.3. isVersionText is therefore what tells real versions
 * apart from such text.
 */
#include "services/VersionNumber.h"

#include <gtest/gtest.h>

#include <climits>

using korvel::VersionNumber;

namespace
{
struct ParseCase
{
    const char* text;
    // The expected pieces. Digits beyond the int range clamp to INT_MAX or INT_MIN, as the last
    // two cases show.
    int major, minor, patch;
};

// Each piece reads like atoi: leading white space and a sign, then digits up to the first
// other character; missing pieces are 0 and pieces after the third are ignored.
const ParseCase parseCases[] = {
    { "1.00.0", 1, 0, 0 },
    { "1", 1, 0, 0 },
    { "1..5", 1, 0, 5 },
    { "v1.2.3", 0, 2, 3 },
    { "1.2.3-rc1", 1, 2, 3 },
    { "1.2.3.4", 1, 2, 3 },
    { "", 0, 0, 0 },
    { "01.2", 1, 2, 0 },
    { "1.2.", 1, 2, 0 },
    { ".5", 0, 5, 0 },
    { " 2.\t+3. -4", 2, 3, -4 },
    { "7.x8.9", 7, 0, 9 },
    { "1 .2", 1, 2, 0 },
    { "99999999999.1", INT_MAX, 1, 0 },
    { "-99999999999.2147483647.-2147483648", INT_MIN, INT_MAX, INT_MIN },
};

struct ComparisonCase
{
    const char* left;
    const char* right;
    bool leftIsNewer;
};

// The > operator compares major, then minor, then patch as numbers, so "1.10.0" beats "1.9.0" and
// "1.0" equals "1.00.0". Suffixes such as -rc1 are ignored in both orders, and "" reads as 0.0.0.
const ComparisonCase comparisonCases[] = {
    { "1.00.1", "1.00.0", true },
    { "1.01.0", "1.00.0", true },
    { "2", "1.00.0", true },
    { "1.00.0", "1.00.0", false },
    { "1.0", "1.00.0", false },
    { "0.99.99", "1.00.0", false },
    { "1.10.0", "1.9.0", true },
    { "1.9.0", "1.10.0", false },
    { "1.2.3-rc1", "1.2.3", false },
    { "1.2.3", "1.2.3-rc1", false },
    { "2.0.0", "1.99.99", true },
    { "1.3.0", "1.2.99", true },
    { "1.2.-1", "1.2.0", false },
    { "-1.5.5", "0.0.0", false },
    { "", "1.00.0", false },
};
} // namespace

TEST (VersionNumber, ParsesDottedTextPieceByPieceLikeAtoi)
{
    for (const auto& c : parseCases)
    {
        // Each case builds a fresh VersionNumber and checks all three pieces, naming the text on
        // failure.
        const VersionNumber version (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (version.major, c.major) << "major of \"" << c.text << "\"";
        EXPECT_EQ (version.minor, c.minor) << "minor of \"" << c.text << "\"";
        EXPECT_EQ (version.patch, c.patch) << "patch of \"" << c.text << "\"";
    }
}

TEST (VersionNumber, IsNewerOnlyWhenTheFirstDifferingNumberIsLarger)
{
    // Only the listed order of each pair is checked, so rows such as the -rc1 pair give each order
    // separately to show that neither side is newer.
    for (const auto& c : comparisonCases)
        EXPECT_EQ (VersionNumber (c.left) > VersionNumber (c.right), c.leftIsNewer)
            << c.left << " > " << c.right;
}

TEST (VersionNumber, OnlyATextStartingWithADigitAfterWhiteSpaceNamesAVersion)
{
    const struct
    {
        const char* text;
        bool isVersion;
    } cases[] = {
        { "1.00.0", true },
        { "2", true },
        { "01.2", true },
        { " \t\n1.2", true },
        { "0", true },
        { "", false },
        { "   ", false },
        { "beta", false },
        { "v2", false },
        { "v1.2.3", false },
        { ".5", false },
        { "+1.0", false },
        { "-1.0", false },
        { "\xef\xbc\x91.0", false }, // a full-width digit one
    };

    // Only an ASCII digit after leading white space counts: signs, a leading dot, letters and the
    // full-width digit are refused, while "0" is accepted.
    for (const auto& c : cases)
        EXPECT_EQ (VersionNumber::isVersionText (juce::String::fromUTF8 (c.text)), c.isVersion) << "\"" << c.text << "\"";
}
