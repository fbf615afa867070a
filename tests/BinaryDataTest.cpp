/*
 * Checks the generated resource table against a local list of the eleven expected identifiers,
 * original file names, data pointers and sizes, then checks the content itself. Pictures are
 * compared byte for byte with the committed files, SVGs are parsed and rendered, the background's
 * pixels are measured, and the typefaces are loaded from memory. The lookup tests pin down two
 * different matching rules: getNamedResource resolves any name whose hash, the one hashOf
 * reproduces, equals an identifier's, while getNamedResourceOriginalFilename compares whole names.
 * The resources list must stay in namedResourceList order because the first test compares them
 * index by index.
 */
#include "BinaryData.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstring>

namespace
{

struct Resource
{
    const char* identifier;
    const char* originalFilename;
    const char* data;
    // Counts the bytes without the zero byte that follows each array, as the trailing-zero test
    // checks.
    int size;
};

// In the order of namedResourceList.
const Resource resources[] = {
    { "Logos_svg", "Logos.svg", BinaryData::Logos_svg, BinaryData::Logos_svgSize },
    { "Tamsel_Logo_svg", "Tamsel Logo.svg", BinaryData::Tamsel_Logo_svg, BinaryData::Tamsel_Logo_svgSize },
    { "X_svg", "X.svg", BinaryData::X_svg, BinaryData::X_svgSize },
    { "Dividers_svg", "Dividers.svg", BinaryData::Dividers_svg, BinaryData::Dividers_svgSize },
    { "Close_Button_Over_svg", "Close Button Over.svg", BinaryData::Close_Button_Over_svg, BinaryData::Close_Button_Over_svgSize },
    { "Close_Button_svg", "Close Button.svg", BinaryData::Close_Button_svg, BinaryData::Close_Button_svgSize },
    { "Open_Button_Over_svg", "Open Button Over.svg", BinaryData::Open_Button_Over_svg, BinaryData::Open_Button_Over_svgSize },
    { "Open_Button_svg", "Open Button.svg", BinaryData::Open_Button_svg, BinaryData::Open_Button_svgSize },
    { "background_png", "background.png", BinaryData::background_png, BinaryData::background_pngSize },
    { "Fette_Engschrift_Regular_ttf", "Fette Engschrift Regular.ttf", BinaryData::Fette_Engschrift_Regular_ttf,
      BinaryData::Fette_Engschrift_Regular_ttfSize },
    { "DINProLight_otf", "DINPro-Light.otf", BinaryData::DINProLight_otf, BinaryData::DINProLight_otfSize },
};

juce::File getResourcesFolder()
{
    // The resources folder is a sibling of the directory that the build passes in as
    // PELLAR_TEST_DATA_DIR.
    return juce::File (PELLAR_TEST_DATA_DIR).getParentDirectory().getChildFile ("resources");
}

// Multiplies by 31 and adds each byte as a signed char, with unsigned wraparound, e.g. "X_" gives
// 88 * 31 + 95 = 2823; the collision test relies on this matching the lookup's own hash.
juce::uint32 hashOf (const char* name)
{
    juce::uint32 hash = 0;

    // Stops at the first zero byte, so name must not be null.
    for (; *name != 0; ++name)
        hash = hash * 31 + (juce::uint32) (signed char) *name;

    return hash;
}

} // namespace

TEST (BinaryData, ListsTheElevenResourcesInOrderWithTheirOriginalFileNames)
{
    // An assertion rather than an expectation, so the loop's fixed eleven indexes never read past
    // a shorter table.
    ASSERT_EQ (BinaryData::namedResourceListSize, 11);

    for (int i = 0; i < 11; ++i)
    {
        EXPECT_STREQ (BinaryData::namedResourceList[i], resources[i].identifier) << "index " << i;
        EXPECT_STREQ (BinaryData::originalFilenames[i], resources[i].originalFilename) << "index " << i;
    }
}

TEST (BinaryData, GetNamedResourceFindsEveryIdentifier)
{
    for (const auto& r : resources)
    {
        // Starting at -1 makes a lookup that never writes size fail both size checks.
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (r.identifier, size), r.data) << r.identifier;
        EXPECT_EQ (size, r.size) << r.identifier;
        EXPECT_GT (size, 0) << r.identifier;
    }

    int size = -1;
    const auto* background = BinaryData::getNamedResource ("background_png", size);
    ASSERT_NE (background, nullptr);
    ASSERT_GE (size, 8);
    // The first eight bytes must be the standard PNG file signature.
    EXPECT_EQ (std::memcmp (background, "\x89PNG\r\n\x1a\n", 8), 0);
}

TEST (BinaryData, GetNamedResourceAnswersNullAndZeroForNamesThatAreNotIdentifiers)
{
    // Null, empty, an original file name instead of an identifier, a case change, a truncation, a
    // trailing space, a bare prefix and the array's own name: none of them is an identifier.
    const char* const names[] = { nullptr, "", "background.png", "Background_png", "background_pn", "background_png ",
                                  "DINPro-Light.otf", "X", "namedResourceList" };

    for (const auto* name : names)
    {
        // A nonzero sentinel, so the check proves the lookup resets size to 0 rather than leaving
        // it alone.
        int size = 12345;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr) << (name == nullptr ? "(null)" : name);
        EXPECT_EQ (size, 0) << (name == nullptr ? "(null)" : name);
    }
}

TEST (BinaryData, GetNamedResourceComparesOnlyTheHashTakingBytesAsSignedChars)
{
    // 'X' '_' 's' 'v' 'g': raising one byte by 1 and lowering the next by 31 keeps the hash.
    // The second name ends in the byte 0xAD, which only counts as -83 (a signed char) keeps
    // it equal too.
    const char* const sameHashAsX[] = { "X_tWg", "X_s|\xAD" };

    for (const auto* name : sameHashAsX)
    {
        // Asserted first, so a failure below points at the lookup and not at a wrong example name.
        ASSERT_EQ (hashOf (name), hashOf ("X_svg")) << name;

        int size = 0;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), BinaryData::X_svg) << name;
        EXPECT_EQ (size, BinaryData::X_svgSize) << name;
    }
}

TEST (BinaryData, OriginalFilenameLookupIsAnExactCaseSensitiveMatchOfTheIdentifier)
{
    struct Case
    {
        const char* name;
        const char* expected;
    };

    // The last two cases, a hash twin of X_svg and the empty name, show that this lookup needs an
    // exact name.
    const Case cases[] = {
        { "DINProLight_otf", "DINPro-Light.otf" },
        { "Tamsel_Logo_svg", "Tamsel Logo.svg" },
        { "Fette_Engschrift_Regular_ttf", "Fette Engschrift Regular.ttf" },
        { "DINPro-Light.otf", nullptr },
        { "dinprolight_otf", nullptr },
        { "X_tWg", nullptr }, // same hash as X_svg, but this lookup compares names
        { "", nullptr },
    };

    for (const auto& c : cases)
    {
        const auto* found = BinaryData::getNamedResourceOriginalFilename (c.name);

        if (c.expected == nullptr)
            EXPECT_EQ (found, nullptr) << c.name;
        else
            EXPECT_STREQ (found, c.expected) << c.name;
    }
}

TEST (BinaryData, EveryArrayIsFollowedByAZeroByteThatItsSizeDoesNotCount)
{
    // Reads one byte past each size, so the test depends on the generated arrays having that
    // terminator.
    for (const auto& r : resources)
        EXPECT_EQ (r.data[r.size], 0) << r.identifier;

    // So an SVG can be read as text of the given length.
    EXPECT_TRUE (juce::String (BinaryData::X_svg).trimEnd().endsWith ("</svg>"));
}

TEST (BinaryData, PicturesHoldTheBytesOfTheCommittedFiles)
{
    for (const auto& r : resources)
    {
        const auto file = getResourcesFolder().getChildFile (r.originalFilename);

        // The "tf" suffix catches both .ttf and .otf.
        if (juce::String (r.originalFilename).endsWith ("tf"))
            continue; // typefaces are copied from the system at build time, not committed

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        EXPECT_EQ ((int) bytes.getSize(), r.size) << r.originalFilename;
        // MemoryBlock equality compares the contents byte for byte.
        EXPECT_EQ (bytes, juce::MemoryBlock (r.data, (size_t) r.size)) << r.originalFilename;
    }
}

TEST (BinaryData, EverySvgParsesToADrawableOfItsCanvasSize)
{
    struct Case
    {
        const char* identifier;
        float width, height;
    };

    const Case cases[] = {
        { "Logos_svg", 100, 17 },
        { "Tamsel_Logo_svg", 81, 27 },
        { "X_svg", 12, 11 },
        { "Dividers_svg", 300, 225 },
        { "Close_Button_Over_svg", 38, 38 },
        { "Close_Button_svg", 38, 38 },
        { "Open_Button_Over_svg", 38, 38 },
        { "Open_Button_svg", 38, 38 },
    };

    for (const auto& c : cases)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (c.identifier, size);
        ASSERT_NE (data, nullptr) << c.identifier;

        // Passing the size makes the parser read exactly the resource's bytes, independent of the
        // trailing zero.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (data, size));
        ASSERT_NE (xml, nullptr) << c.identifier;

        const auto drawable = juce::Drawable::createFromSVG (*xml);
        // An SVG with a document root should come back as a composite; a null cast fails the
        // assertion.
        auto* composite = dynamic_cast<juce::DrawableComposite*> (drawable.get());
        ASSERT_NE (composite, nullptr) << c.identifier;

        // The canvas is the document's view box; what is drawn stays on it (round line caps
        // may reach half a line width beyond).
        const juce::Rectangle<float> canvas (0, 0, c.width, c.height);
        EXPECT_EQ (composite->getContentArea(), canvas) << c.identifier;
        // The 0.3 margin leaves room for round caps that reach past the view box.
        EXPECT_TRUE (canvas.expanded (0.3f).contains (composite->getDrawableBounds()))
            << c.identifier << ": " << composite->getDrawableBounds().toString();

        // Something is drawn, and all of it on the canvas.
        juce::Image image (juce::Image::ARGB, (int) c.width, (int) c.height, true);
        juce::Graphics g (image);
        drawable->drawAt (g, 0, 0, 1.0f);

        // Counts the pixels with any coverage, so an SVG that parses but draws nothing fails.
        int painted = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                painted += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;

        EXPECT_GT (painted, 0) << c.identifier;
    }
}

TEST (BinaryData, TheBackgroundIsAnOpaqueDarkGrainedVerticalGradient)
{
    const auto image = juce::ImageFileFormat::loadFrom (BinaryData::background_png, (size_t) BinaryData::background_pngSize);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 600);
    EXPECT_EQ (image.getHeight(), 600);
    EXPECT_TRUE (image.hasAlphaChannel());

    // Averages only the red channel; the loop below asserts that every pixel is grey, so red
    // stands for all three channels.
    auto rowMean = [&image] (int y)
    {
        double sum = 0;

        for (int x = 0; x < image.getWidth(); ++x)
            sum += image.getPixelAt (x, y).getRed();

        return sum / image.getWidth();
    };

    struct Case
    {
        int row;
        double expected;
    };

    // Each case pairs a row with its expected mean red value within 1.0; rows 299 and 300 sit
    // either side of the middle and expect the same value.
    const Case cases[] = { { 0, 0x2b }, { 299, 0x1d }, { 300, 0x1d }, { 599, 0x12 } };

    for (const auto& c : cases)
        EXPECT_NEAR (rowMean (c.row), c.expected, 1.0) << "row " << c.row;

    int grainSteps = 0;
    double previousMean = rowMean (0);

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            ASSERT_EQ (pixel.getAlpha(), 255) << x << ", " << y;
            ASSERT_EQ (pixel.getRed(), pixel.getGreen()) << x << ", " << y;
            ASSERT_EQ (pixel.getRed(), pixel.getBlue()) << x << ", " << y;

            // Counts horizontal neighbours that differ at all; the limit of 600 * 599 / 3 = 119800
            // means more than a third of the 359400 pairs.
            if (x > 0 && pixel != image.getPixelAt (x - 1, y))
                ++grainSteps;
        }

        const auto mean = rowMean (y);
        EXPECT_LE (mean, previousMean + 0.5) << "the gradient darkens downwards, row " << y;
        // previousMean keeps the darkest row so far, so each row may exceed it by at most 0.5:
        // means of 30, 29 and 29.4 pass, but 29.6 after them fails.
        previousMean = std::min (previousMean, mean);
    }

    // Finely grained: neighbouring pixels differ often, never by much.
    EXPECT_GT (grainSteps, 600 * 599 / 3);
}

TEST (BinaryData, BothTypefacesLoadFromMemoryWithRealGlyphs)
{
    struct Case
    {
        const char* identifier;
        const char* signature; // TrueType outlines
        const char* style;
    };

    const Case cases[] = {
        { "DINProLight_otf", "\x00\x01\x00\x00", "Light" },
        { "Fette_Engschrift_Regular_ttf", "\x00\x01\x00\x00", "Regular" },
    };

    for (const auto& c : cases)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (c.identifier, size);
        ASSERT_NE (data, nullptr) << c.identifier;
        ASSERT_GT (size, 4);
        EXPECT_EQ (std::memcmp (data, c.signature, 4), 0) << c.identifier;

        // Builds the typeface directly from the embedded bytes, without installing a font.
        const auto typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
        ASSERT_NE (typeface, nullptr) << c.identifier;
        EXPECT_TRUE (typeface->getName().isNotEmpty()) << c.identifier;
        EXPECT_EQ (typeface->getStyle(), c.style) << c.identifier;

        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        // "Earpad 1.00" has eleven characters, and index 6 is the space between the word and the
        // number.
        typeface->getGlyphPositions ("Earpad 1.00", glyphs, offsets);
        ASSERT_EQ (glyphs.size(), 11) << c.identifier;

        for (int i = 0; i < glyphs.size(); ++i)
        {
            juce::Path outline;
            typeface->getOutlineForGlyph (glyphs[i], outline);

            if (i == 6) // the space
                EXPECT_TRUE (outline.isEmpty()) << c.identifier;
            else
                EXPECT_FALSE (outline.getBounds().isEmpty()) << c.identifier << " glyph " << i;
        }

        // A later offset beyond the first shows that the glyphs advance with real widths.
        EXPECT_GT (offsets.getLast(), offsets.getFirst()) << c.identifier;
    }

    // The heading face is condensed: the same word is clearly narrower than in the body face.
    const juce::Font body (juce::Typeface::createSystemTypefaceFor (BinaryData::DINProLight_otf, (size_t) BinaryData::DINProLight_otfSize));
    const juce::Font heading (juce::Typeface::createSystemTypefaceFor (BinaryData::Fette_Engschrift_Regular_ttf,
                                                                       (size_t) BinaryData::Fette_Engschrift_Regular_ttfSize));
    // At the same 20-point height, the heading face must draw the word in under 90% of the body
    // face's width.
    EXPECT_LT (heading.withHeight (20.0f).getStringWidthFloat ("HEADPHONES"),
               0.9f * body.withHeight (20.0f).getStringWidthFloat ("HEADPHONES"));
}
