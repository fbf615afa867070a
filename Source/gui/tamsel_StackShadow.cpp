/*
 * Paints shadows by blurring a mask in place with integer arithmetic. The multiplier and shift
 * tables are built at compile time from the radius; blurLine runs a sliding-stack blur along one
 * row or column, and blurMask applies it to every row and then to every column. The outer shadow
 * renders the path into a mask sized to its visible reach, blurs it, tints it and composites it;
 * the inner shadow reuses that on a frame with the path as a hole, clipped to the path.
 */
#include "tamsel_StackShadow.h"

#include <algorithm>

namespace tamsel
{

namespace
{
    // Stack Blur, Mario Klingemann (2004): shr[r] = 9 + floor (log2 ((r + 1)^2)) and
    // mul[r] = ceil (2^shr[r] / (r + 1)^2), the tables published with the algorithm.
    constexpr juce::uint8 shiftForRadius (int r)
    {
        // Finds floor (log2 (weight)) by shifting; for r = 1 the weight is 4, log2 is 2 and the
        // shift is 11.
        const auto weight = (juce::uint32) ((r + 1) * (r + 1));
        int log2 = 0;

        while ((weight >> (log2 + 1)) != 0)
            ++log2;

        return (juce::uint8) (9 + log2);
    }

    constexpr juce::uint16 multiplierForRadius (int r)
    {
        // Rounds 2^shift / weight up; for r = 2 the weight is 9 and the shift 12, and (4096 + 8) /
        // 9 gives 456.
        const auto weight = (juce::uint32) ((r + 1) * (r + 1));
        const auto power = (juce::uint32) 1 << shiftForRadius (r);
        return (juce::uint16) ((power + weight - 1) / weight);
    }

    template <typename Value, typename Function>
    constexpr std::array<Value, StackShadow::maximumRadius + 1> makeTable (Function valueForRadius)
    {
        std::array<Value, StackShadow::maximumRadius + 1> table {};

        for (int r = 0; r <= StackShadow::maximumRadius; ++r)
            table[(size_t) r] = valueForRadius (r);

        return table;
    }

    constexpr auto mulTable = makeTable<juce::uint16> (multiplierForRadius);
    constexpr auto shrTable = makeTable<juce::uint8> (shiftForRadius);

    static_assert (mulTable[0] == 512 && mulTable[2] == 456 && mulTable[4] == 328 && mulTable[6] == 335
                       && mulTable[254] == 259,
                   "published multipliers");
    static_assert (shrTable[0] == 9 && shrTable[1] == 11 && shrTable[5] == 14 && shrTable[254] == 24,
                   "published shifts");

    /** One Stack Blur pass along a line of `length` values `step` bytes apart, in place.

        Values ahead of the output position are read from the not yet written part of the
        line; only the clamped last value is re-read after it has been written, when it no
        longer affects any output.
    */
    void blurLine (juce::uint8* line, int length, size_t step, int r, juce::uint8* stack) noexcept
    {
        // div is the stack's length, 2r + 1 slots, weighted 1, 2, ..., r + 1, ..., 2, 1, which sum
        // to (r + 1)^2.
        const auto div = 2 * r + 1;
        const auto last = length - 1;
        const auto mul = (juce::uint64) mulTable[(size_t) r];
        const auto shr = shrTable[(size_t) r];

        auto valueAt = [line, step] (int i) -> juce::uint8&
        { return line[(size_t) i * step]; };

        // The line's start is clamped: the r + 1 slots up to the centre all hold the first value,
        // weighted 1 to r + 1, which gives sum and sumOut their starting multiples.
        const auto first = valueAt (0);
        std::fill (stack, stack + r + 1, first);

        auto sum = (juce::uint64) first * (juce::uint64) ((r + 1) * (r + 2) / 2);
        auto sumOut = (juce::uint64) first * (juce::uint64) (r + 1);
        juce::uint64 sumIn = 0;

        // The right half takes the next r values, repeating the last one on short lines, with
        // weights r down to 1; sumIn holds this incoming half.
        for (int i = 1; i <= r; ++i)
        {
            const auto p = valueAt (std::min (i, last));
            stack[r + i] = p;
            sum += (juce::uint64) p * (juce::uint64) (r + 1 - i);
            sumIn += p;
        }

        auto sp = r;
        auto xp = std::min (r, last);

        for (int x = 0; x < length; ++x)
        {
            // With constant input v and r = 2, sum is 9v, and 9 × 456 / 4096 is just over 1, so a
            // full 255 comes back as 255.
            valueAt (x) = (juce::uint8) ((sum * mul) >> shr);
            sum -= sumOut;

            // start is the oldest slot, r + 1 past sp modulo div; its value leaves the stack, and
            // the next input, read at xp, takes its place.
            auto start = sp + div - r;

            if (start >= div)
                start -= div;

            sumOut -= stack[start];

            if (xp < last)
                ++xp;

            const auto p = valueAt (xp);
            stack[start] = p;
            sumIn += p;
            sum += sumIn;

            if (++sp == div)
                sp = 0;

            // The new centre value moves from the incoming half to the outgoing half.
            const auto q = stack[sp];
            sumOut += q;
            sumIn -= q;
        }
    }
} // namespace

const std::array<juce::uint16, StackShadow::maximumRadius + 1> StackShadow::stackblur_mul = mulTable;
const std::array<juce::uint8, StackShadow::maximumRadius + 1> StackShadow::stackblur_shr = shrTable;

StackShadow::StackShadow (juce::Colour shadowColour, juce::Point<int> shadowOffset, int blurRadius, int shadowSpread)
    : colour (shadowColour),
      offset (shadowOffset),
      radius (blurRadius),
      spread (shadowSpread)
{
}

int StackShadow::getEffectiveRadius (int requestedRadius) noexcept
{
    if (requestedRadius < 0 || requestedRadius > maximumRadius)
        return maximumRadius;

    return requestedRadius < 3 ? 2 : requestedRadius;
}

void StackShadow::blurMask (juce::Image& mask, int requestedRadius)
{
    jassert (mask.getFormat() == juce::Image::SingleChannel);

    if (! mask.isValid())
        return;

    const auto r = getEffectiveRadius (requestedRadius);
    // Large enough for the longest stack, 2 × 254 + 1 slots, and reused by every line.
    juce::uint8 stack[2 * maximumRadius + 1];

    const juce::Image::BitmapData pixels (mask, juce::Image::BitmapData::readWrite);

    // Rows come first, their pixels pixelStride bytes apart; then columns, lineStride bytes apart,
    // so each column pass blurs the row pass's output.
    for (int y = 0; y < pixels.height; ++y)
        blurLine (pixels.getLinePointer (y), pixels.width, (size_t) pixels.pixelStride, r, stack);

    for (int x = 0; x < pixels.width; ++x)
        blurLine (pixels.getPixelPointer (x, 0), pixels.height, (size_t) pixels.lineStride, r, stack);
}

void StackShadow::drawOuterShadowForPath (juce::Graphics& g, const juce::Path& path) const
{
    const auto pathBounds = path.getBounds().getSmallestIntegerContainer();
    // The mask reaches radius + 1 pixels beyond the path on each side and moves with the offset;
    // for bounds (10, 10, 20, 20), radius 4 and offset (2, 3) it is (7, 8, 30, 30).
    const auto shadowBounds = pathBounds.expanded (radius + 1).translated (offset.x, offset.y);

    // Pixels further than the blur's reach outside the clip region cannot affect what is seen.
    const auto area = shadowBounds.getIntersection (g.getClipBounds().expanded (radius + 1));

    if (area.getWidth() < 3 || area.getHeight() < 3)
        return;

    juce::Image mask (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());

    {
        auto toMask = juce::AffineTransform::translation ((float) (offset.x - area.getX()),
                                                          (float) (offset.y - area.getY()));

        // Spread grows the shape about its own centre, by `spread` pixels across its width
        // and its height.
        if (spread != 0 && pathBounds.getWidth() > 0 && pathBounds.getHeight() > 0)
        {
            const auto centre = pathBounds.toFloat().getCentre() + (offset - area.getPosition()).toFloat();
            // For a shape 20 pixels wide and a spread of 4, the x scale is 1.2, making it 24 wide,
            // 2 pixels more on each side.
            toMask = toMask.scaled (1.0f + (float) spread / (float) pathBounds.getWidth(),
                                    1.0f + (float) spread / (float) pathBounds.getHeight(),
                                    centre.x, centre.y);
        }

        juce::Graphics maskGraphics (mask);
        maskGraphics.setColour (juce::Colours::white);
        maskGraphics.fillPath (path, toMask);
    }

    blurMask (mask, radius);

    juce::Image shadow (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());

    {
        juce::Graphics shadowGraphics (shadow);
        shadowGraphics.setColour (colour);
        // Passing true fills the mask's alpha with the current colour, so the mask's coverage
        // becomes the shadow's opacity.
        shadowGraphics.drawImageAt (mask, 0, 0, true);
    }

    // Images are composited with the context's current opacity, which is whatever colour
    // the caller last set; the shadow carries its own.
    const juce::Graphics::ScopedSaveState state (g);
    g.setOpacity (1.0f);
    g.drawImageAt (shadow, area.getX(), area.getY());
}

void StackShadow::drawInnerShadowForPath (juce::Graphics& g, const juce::Path& path) const
{
    const juce::Graphics::ScopedSaveState state (g);
    g.reduceClipRegion (path);

    // A frame around the path whose outer shadow, seen only inside the path, falls inward
    // from the outline.
    const auto b = path.getBounds();
    const auto r = (float) radius;

    juce::Path frame;
    // Reaching radius past the bounds makes the frame at least that thick, so next to the outline
    // the blur meets solid frame rather than empty space.
    frame.addRectangle (b.getX() - r, b.getY() - r,
                        juce::jmax (0.0f, b.getWidth() + 2.0f * r),
                        juce::jmax (0.0f, b.getHeight() + 2.0f * r));

    // For an offset of (2, 3) the hole moves right and down, so the frame covers more of the
    // path's top and left edges and the shadow is deeper there.
    auto hole = juce::AffineTransform::translation ((float) offset.x, (float) offset.y);

    // Spread shrinks the hole about its own centre by spread pixels on every side: a width of 20
    // and a spread of 3 give a scale of 0.7, a hole 14 wide.
    if (spread != 0 && b.getWidth() > 0.0f && b.getHeight() > 0.0f)
        hole = hole.scaled ((b.getWidth() - 2.0f * (float) spread) / b.getWidth(),
                            (b.getHeight() - 2.0f * (float) spread) / b.getHeight(),
                            b.getX() + (float) offset.x + b.getWidth() / 2.0f,
                            b.getY() + (float) offset.y + b.getHeight() / 2.0f);

    frame.addPath (path, hole);
    frame.setUsingNonZeroWinding (false);

    // The frame's outer shadow needs no offset or spread of its own, since both were already
    // applied to the hole.
    StackShadow (colour, {}, radius, 0).drawOuterShadowForPath (g, frame);
}

} // namespace tamsel
