/*
 * Tests a stack-blur shadow: blurMask on single-channel masks, the radius clamping of
 * getEffectiveRadius, and outer and inner path shadows drawn through a Graphics context. Helpers
 * build masks from literal rows, a uniform fill or seeded noise, read them back as alpha values,
 * and blur a copy so the source mask stays unchanged for later comparisons. RecordingRenderer
 * wraps the software renderer and logs the area of every composited image, which shows how much of
 * the target a shadow works on. Expected values in the tent and edge tests follow from the
 * radius-2 weights combined with that radius's multiplier and shift.
 */
#include "gui/tamsel_StackShadow.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using tamsel::StackShadow;

namespace
{

// Returns a cleared single-channel mask; each inner list fills one row from the left, starting at
// the top, and the value is stored as the pixel's alpha.
juce::Image makeMask (int width, int height, std::initializer_list<std::initializer_list<int>> rows = {})
{
    juce::Image mask (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
    int y = 0;

    for (const auto& row : rows)
    {
        int x = 0;

        for (auto value : row)
            mask.setPixelAt (x++, y, juce::Colour::fromRGBA (0, 0, 0, (juce::uint8) value));

        ++y;
    }

    return mask;
}

juce::Image makeFilledMask (int width, int height, juce::uint8 value)
{
    auto mask = makeMask (width, height);
    mask.clear (mask.getBounds(), juce::Colour::fromRGBA (0, 0, 0, value));
    return mask;
}

// The same seed always gives the same pixels, so two blurs of this mask can be compared value for
// value.
juce::Image makeNoiseMask (int width, int height, juce::int64 seed)
{
    auto mask = makeMask (width, height);
    juce::Random random (seed);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mask.setPixelAt (x, y, juce::Colour::fromRGBA (0, 0, 0, (juce::uint8) random.nextInt (256)));

    return mask;
}

// A single-channel image reports its only channel as alpha, so this reads the mask value directly.
int valueAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getAlpha();
}

// Flattens row by row, top to bottom, so two images of the same size compare equal as vectors only
// when every pixel matches.
std::vector<int> valuesOf (const juce::Image& image)
{
    std::vector<int> values;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            values.push_back (valueAt (image, x, y));

    return values;
}

juce::Image blurred (const juce::Image& mask, int radius)
{
    // Images share their pixels when copied; blur a copy of the pixels.
    auto copy = mask.createCopy();
    StackShadow::blurMask (copy, radius);
    return copy;
}

/** Draws through the software renderer and remembers the images it is asked to composite,
    which for a shadow is the coloured work area.
*/
class RecordingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // Stores the image's bounds after the transform, which is the target area the image covers,
    // and then draws as usual.
    void drawImage (const juce::Image& image, const juce::AffineTransform& transform) override
    {
        drawnAreas.add (image.getBounds().transformedBy (transform));
        LowLevelGraphicsSoftwareRenderer::drawImage (image, transform);
    }

    juce::Array<juce::Rectangle<int>> drawnAreas;
};

} // namespace

TEST (StackShadow, TablesAreThePublishedStackBlurTables)
{
    const int firstMultipliers[] = { 512, 512, 456, 512, 328, 456, 335, 512, 405, 328, 271, 456, 388, 335, 292, 512 };
    const int firstShifts[] = { 9, 11, 12, 13, 13, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 17 };

    for (int r = 0; r < 16; ++r)
    {
        // Only the first sixteen entries, the last entry and the table size are checked against
        // literal values; the loop below checks the arithmetic for every radius.
        EXPECT_EQ (StackShadow::stackblur_mul[(size_t) r], firstMultipliers[r]) << "radius " << r;
        EXPECT_EQ (StackShadow::stackblur_shr[(size_t) r], firstShifts[r]) << "radius " << r;
    }

    EXPECT_EQ (StackShadow::stackblur_mul.back(), 259);
    EXPECT_EQ (StackShadow::stackblur_shr.back(), 24);
    EXPECT_EQ (StackShadow::stackblur_mul.size(), 255u);

    // Full coverage comes back exactly, and no value can overflow a byte.
    for (int r = 0; r <= StackShadow::maximumRadius; ++r)
    {
        // The blur sums (r + 1)² weighted values, so for r = 0 the multiplier 512 with shift 9
        // gives 255 × 1 × 512 >> 9 = 255 exactly.
        const auto weight = (juce::uint64) ((r + 1) * (r + 1));
        const auto mul = (juce::uint64) StackShadow::stackblur_mul[(size_t) r];
        const auto shr = StackShadow::stackblur_shr[(size_t) r];
        // If 255 and 254 both come back unchanged, full coverage is preserved exactly and the
        // result never exceeds a byte.
        EXPECT_EQ ((255 * weight * mul) >> shr, 255u) << "radius " << r;
        EXPECT_EQ ((254 * weight * mul) >> shr, 254u) << "radius " << r;
    }
}

TEST (StackShadow, UniformMasksStayUniformForEveryRadiusAndSize)
{
    // Includes a negative radius and radii past the table's end, so clamping is checked together
    // with uniformity.
    const int radii[] = { -7, 0, 1, 2, 3, 10, 100, 254, 255, 1000 };
    const juce::Rectangle<int> sizes[] = { { 1, 1 }, { 3, 3 }, { 7, 5 }, { 40, 9 }, { 2, 300 } };
    const juce::uint8 levels[] = { 0, 255, 128 };

    for (auto level : levels)
        for (auto size : sizes)
            for (auto radius : radii)
            {
                // Sizes down to 1 x 1 mean the clamped stack is far wider than the mask, so border
                // extension alone must give back the fill level.
                const auto result = blurred (makeFilledMask (size.getWidth(), size.getHeight(), level), radius);

                for (auto value : valuesOf (result))
                    ASSERT_EQ (value, level) << "level " << (int) level << ", " << size.getWidth() << " x "
                                             << size.getHeight() << ", radius " << radius;
            }
}

TEST (StackShadow, SmallRadiiBlurAsTwoAndLargeOrNegativeOnesAsTheMaximum)
{
    struct Case
    {
        int radius, effective;
    };

    // Anything from INT_MIN to 2 maps to 2 except negatives, which, like values above 254, map to
    // 254; so -1 and INT_MIN both give 254.
    const Case cases[] = { { INT_MIN, 254 }, { -1, 254 }, { 0, 2 }, { 1, 2 }, { 2, 2 }, { 3, 3 }, { 100, 100 }, { 253, 253 }, { 254, 254 }, { 255, 254 }, { INT_MAX, 254 } };

    // Wide enough that every radius up to the maximum reaches a different set of pixels.
    const auto noise = makeNoiseMask (600, 3, 42);

    for (const auto& c : cases)
    {
        EXPECT_EQ (StackShadow::getEffectiveRadius (c.radius), c.effective) << "radius " << c.radius;
        // Comparing whole blurred images shows that the clamped radius is what blurMask actually
        // uses, not just what getEffectiveRadius reports.
        EXPECT_EQ (valuesOf (blurred (noise, c.radius)), valuesOf (blurred (noise, c.effective))) << "radius " << c.radius;
    }

    // Neighbouring radii must differ here, or the equalities above would prove nothing about which
    // radius was used.
    EXPECT_NE (valuesOf (blurred (noise, 2)), valuesOf (blurred (noise, 3)));
    EXPECT_NE (valuesOf (blurred (noise, 253)), valuesOf (blurred (noise, 254)));
}

TEST (StackShadow, ASingleBrightPixelSpreadsIntoASymmetricTent)
{
    // Radius 2 weighs the neighbours 1 2 3 2 1 in each direction; with mul 456 and shr 12 the
    // two passes give these values, which can be worked out by hand.
    const int expected[5][5] = { { 3, 6, 9, 6, 3 },
                                 { 6, 12, 18, 12, 6 },
                                 { 9, 18, 28, 18, 9 },
                                 { 6, 12, 18, 12, 6 },
                                 { 3, 6, 9, 6, 3 } };

    // Two pixels of margin on each side keep the radius-2 spread away from the edges, so border
    // extension plays no part.
    auto mask = makeMask (11, 11);
    mask.setPixelAt (5, 5, juce::Colour::fromRGBA (0, 0, 0, 255));
    StackShadow::blurMask (mask, 2);

    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 11; ++x)
        {
            const auto inside = std::abs (x - 5) <= 2 && std::abs (y - 5) <= 2;
            // Worked for the centre: 255 × 3 × 456 >> 12 = 85 after the horizontal pass, then 85 ×
            // 3 × 456 >> 12 = 28 after the vertical one.
            EXPECT_EQ (valueAt (mask, x, y), inside ? expected[y - 3][x - 3] : 0) << x << ", " << y;
        }

    // A larger radius spreads further, still symmetric about the pixel (radius 4: weights
    // 1 ... 5 ... 1 in each direction).
    auto wide = makeMask (21, 21);
    wide.setPixelAt (10, 10, juce::Colour::fromRGBA (0, 0, 0, 255));
    StackShadow::blurMask (wide, 4);

    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x)
        {
            const auto v = valueAt (wide, x, y);
            // Checks mirror symmetry across both axes and the diagonal, so both passes treat the
            // two axes alike.
            EXPECT_EQ (v, valueAt (wide, 20 - x, y)) << x << ", " << y;
            EXPECT_EQ (v, valueAt (wide, x, 20 - y)) << x << ", " << y;
            EXPECT_EQ (v, valueAt (wide, y, x)) << x << ", " << y;
        }

    EXPECT_GT (valueAt (wide, 10, 10), valueAt (wide, 10, 12));
    EXPECT_GT (valueAt (wide, 10, 12), valueAt (wide, 10, 13));
    EXPECT_GT (valueAt (wide, 10, 13), 0);
    // Five pixels from the centre is past radius 4, whose weights reach only four pixels out.
    EXPECT_EQ (valueAt (wide, 10, 5), 0); // beyond the radius
}

TEST (StackShadow, TheEdgesOfTheMaskExtendItsBorderValues)
{
    // At the left end the stack is filled with copies of the first value: 255 weighs
    // 3 + 2 + 1 = 6 of 9 at x = 0, 1 + 2 = 3 at x = 1 and 1 at x = 2.
    auto mask = makeMask (5, 1, { { 255, 0, 0, 0, 0 } });
    StackShadow::blurMask (mask, 2);

    // Worked: 255 × 6 × 456 >> 12 = 170, 255 × 3 × 456 >> 12 = 85 and 255 × 1 × 456 >> 12 = 28.
    const int expected[] = { 170, 85, 28, 0, 0 };

    for (int x = 0; x < 5; ++x)
        EXPECT_EQ (valueAt (mask, x, 0), expected[x]) << "x = " << x;

    // The same values reversed in a column show that the vertical pass extends its lower border in
    // the same way.
    auto column = makeMask (1, 5, { { 0 }, { 0 }, { 0 }, { 0 }, { 255 } });
    StackShadow::blurMask (column, 2);

    for (int y = 0; y < 5; ++y)
        EXPECT_EQ (valueAt (column, 0, y), expected[4 - y]) << "y = " << y;
}

TEST (StackShadow, WorksOnlyOnTheAreaThatCanReachTheClipAndNotAtAllBelowThreePixels)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> clip;
        juce::Point<int> offset;
        // Each expected area is the clip grown by five pixels and cut to the shadow's reach; for
        // example the clip (45, 50, 5, 5) grows to (40, 45, 15, 15).
        juce::Rectangle<int> expectedArea; // empty: nothing is painted
    };

    // A 20 x 20 square at (40, 40), radius 4: the shadow can cover (35, 35, 30, 30).
    const Case cases[] = {
        { "whole image", { 0, 0, 100, 100 }, {}, { 35, 35, 30, 30 } },
        { "offset", { 0, 0, 100, 100 }, { 3, -2 }, { 38, 33, 30, 30 } },
        { "clip left of the square", { 0, 0, 40, 100 }, {}, { 35, 35, 10, 30 } },
        { "clip inside the square", { 45, 50, 5, 5 }, {}, { 40, 45, 15, 15 } },
        { "work area three wide", { 0, 0, 33, 100 }, {}, { 35, 35, 3, 30 } },
        { "work area two wide", { 0, 0, 32, 100 }, {}, {} },
        { "work area two high", { 0, 68, 100, 32 }, {}, {} },
        { "clip far away", { 0, 0, 10, 10 }, {}, {} },
    };

    juce::Path square;
    square.addRectangle (40.0f, 40.0f, 20.0f, 20.0f);

    for (const auto& c : cases)
    {
        juce::Image target (juce::Image::ARGB, 100, 100, true, juce::SoftwareImageType());
        RecordingRenderer renderer (target);
        juce::Graphics g (renderer);
        // Reduces the clip on the context, so the shadow must read the clip from the context to
        // shrink its work area.
        g.reduceClipRegion (c.clip);

        // Spread is 0, so only radius and offset decide the shadow's extent.
        StackShadow (juce::Colours::black, c.offset, 4, 0).drawOuterShadowForPath (g, square);

        if (c.expectedArea.isEmpty())
        {
            EXPECT_TRUE (renderer.drawnAreas.isEmpty()) << c.what;
        }
        else
        {
            // Exactly one composited image is expected, covering the whole work area at once.
            ASSERT_EQ (renderer.drawnAreas.size(), 1) << c.what;
            EXPECT_EQ (renderer.drawnAreas.getFirst(), c.expectedArea) << c.what;
        }
    }
}

TEST (StackShadow, OuterShadowFallsOutsideAndBeneathThePathInItsColour)
{
    juce::Image target (juce::Image::ARGB, 60, 60, true, juce::SoftwareImageType());
    juce::Graphics g (target);

    juce::Path square;
    square.addRectangle (20.0f, 20.0f, 20.0f, 20.0f);
    // Radius 6: the pixel at x = 13 is seven pixels left of the square's edge at 20, and y = 46 is
    // seven below its bottom at 40, so both lie past the reach.
    StackShadow (juce::Colour (0xff102030), { 0, 0 }, 6, 0).drawOuterShadowForPath (g, square);

    // Full strength well inside, fading outwards, nothing beyond the radius.
    EXPECT_EQ (target.getPixelAt (30, 30), juce::Colour (0xff102030));
    EXPECT_GT (target.getPixelAt (20, 30).getAlpha(), target.getPixelAt (17, 30).getAlpha());
    EXPECT_GT (target.getPixelAt (17, 30).getAlpha(), 0);
    EXPECT_EQ (target.getPixelAt (13, 30).getAlpha(), 0);
    EXPECT_EQ (target.getPixelAt (30, 46).getAlpha(), 0);

    // The colour last set on the context does not dim the shadow.
    juce::Image afterTranslucentColour (juce::Image::ARGB, 60, 60, true, juce::SoftwareImageType());
    {
        juce::Graphics translucent (afterTranslucentColour);
        // Sets a mostly transparent colour first; the identical results below show the shadow
        // draws with its own colour and full opacity.
        translucent.setColour (juce::Colour (0x20ffffff));
        StackShadow (juce::Colour (0xff102030), { 0, 0 }, 6, 0).drawOuterShadowForPath (translucent, square);
    }

    for (int x = 0; x < 60; ++x)
        EXPECT_EQ (afterTranslucentColour.getPixelAt (x, 30), target.getPixelAt (x, 30)) << "x = " << x;

    // An offset moves it.
    juce::Image moved (juce::Image::ARGB, 60, 60, true, juce::SoftwareImageType());
    juce::Graphics movedGraphics (moved);
    StackShadow (juce::Colour (0xff102030), { 5, 0 }, 6, 0).drawOuterShadowForPath (movedGraphics, square);

    // Stops at 55 so that x + 5 stays inside the 60-pixel image.
    for (int x = 0; x < 55; ++x)
        EXPECT_EQ (moved.getPixelAt (x + 5, 30), target.getPixelAt (x, 30)) << "x = " << x;
}

TEST (StackShadow, InnerShadowOfARoundedSquareIsSymmetricAlongTheWholeOutline)
{
    constexpr int size = 64;

    // Builds a fresh image for each call, so the offset and spread variants below can be compared
    // with the plain one.
    auto render = [] (juce::Point<int> offset, int spread)
    {
        juce::Image target (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
        juce::Graphics g (target);

        juce::Path box;
        box.addRoundedRectangle (12.0f, 12.0f, 40.0f, 40.0f, 5.0f);
        StackShadow (juce::Colours::black, offset, 6, spread).drawInnerShadowForPath (g, box);
        return target;
    };

    const auto shadow = render ({}, 0);
    auto alpha = [&shadow] (int x, int y)
    { return (int) shadow.getPixelAt (x, y).getAlpha(); };

    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            // Allows a difference of one between mirrored pixels, since rounding differs slightly
            // around the rounded corners.
            EXPECT_NEAR (alpha (x, y), alpha (size - 1 - x, y), 1) << x << ", " << y;
            EXPECT_NEAR (alpha (x, y), alpha (x, size - 1 - y), 1) << x << ", " << y;
            // The two passes round separately, so swapping the axes may differ a little more.
            EXPECT_NEAR (alpha (x, y), alpha (y, x), 2) << x << ", " << y;
        }

    // Inside only, darkest along the outline, gone in the middle.
    EXPECT_EQ (alpha (11, 32), 0);
    EXPECT_EQ (alpha (32, 11), 0);
    EXPECT_GT (alpha (12, 32), alpha (15, 32));
    EXPECT_GT (alpha (15, 32), 0);
    // The centre is twenty pixels from every edge, far beyond radius 6.
    EXPECT_EQ (alpha (32, 32), 0);

    // An offset moves the shadow: pushed down, the frame covers more of the top.
    const auto movedDown = render ({ 0, 3 }, 0);
    // Pushing the shadow down thickens it along the top edge and thins it along the bottom,
    // compared both with the bottom and with the unmoved shadow.
    EXPECT_GT (movedDown.getPixelAt (32, 14).getAlpha(), movedDown.getPixelAt (32, 49).getAlpha());
    EXPECT_GT (movedDown.getPixelAt (32, 14).getAlpha(), alpha (32, 14));

    // A positive spread thickens it on every side.
    const auto thick = render ({}, 3);

    // Each point lies a few pixels inside one of the four edges, so all sides are checked.
    for (const auto& p : { juce::Point<int> (32, 16), juce::Point<int> (32, 47), juce::Point<int> (16, 32), juce::Point<int> (47, 32) })
        EXPECT_GT (thick.getPixelAt (p.x, p.y).getAlpha(), alpha (p.x, p.y)) << p.x << ", " << p.y;
}
