#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace tamsel
{

/** Paints soft shadows of arbitrary paths: a drop shadow outside a path, or an inner shadow
    falling inward from its outline.

    The path is rendered into an 8-bit mask, blurred with Stack Blur (two separable integer
    passes, so the cost per pixel does not grow with the radius), tinted with the colour and
    composited onto the target. Nothing is cached: each call renders afresh, and only the part
    of the shadow that can reach the target's clip region is computed.
*/
class StackShadow
{
public:
    StackShadow (juce::Colour colour, juce::Point<int> offset, int radius, int spread);

    /** Paints the shadow of the filled path outside and beneath it; the path itself is not
        painted.
    */
    void drawOuterShadowForPath (juce::Graphics& g, const juce::Path& path) const;

    /** Paints a shadow that falls inward from the path's outline, clipped to its interior. */
    void drawInnerShadowForPath (juce::Graphics& g, const juce::Path& path) const;

    /** The radius the blur really uses: negative or very large radii give 254, radii below
        3 give 2.
    */
    static int getEffectiveRadius (int radius) noexcept;

    /** Blurs a single-channel image in place with the effective radius of the given one. */
    static void blurMask (juce::Image& mask, int radius);

    static constexpr int maximumRadius = 254;

    /** Stack Blur's published tables (Mario Klingemann, 2004), indexed by the radius:
        mul[r] / 2^shr[r] approximates 1 / (r + 1)^2, the reciprocal of the stack's total
        weight, and reproduces a full 255 exactly.
    */
    static const std::array<juce::uint16, maximumRadius + 1> stackblur_mul;
    static const std::array<juce::uint8, maximumRadius + 1> stackblur_shr;

    juce::Colour colour;
    juce::Point<int> offset;
    int radius;
    int spread;
};

} // namespace tamsel
