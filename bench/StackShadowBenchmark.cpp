#include "gui/tamsel_StackShadow.h"

#include <benchmark/benchmark.h>

// The shadow painter's blur costs the same per pixel whatever the radius: compare the
// per-pixel times of radius 2 and radius 100 on the same mask.
namespace
{
juce::Image makeMask (int width, int height)
{
    juce::Image mask (juce::Image::SingleChannel, width, height, true, juce::SoftwareImageType());
    juce::Random random (7);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            mask.setPixelAt (x, y, juce::Colour::fromRGBA (0, 0, 0, (juce::uint8) random.nextInt (256)));

    return mask;
}

void blurMask (benchmark::State& state)
{
    const auto radius = (int) state.range (0);
    const auto source = makeMask (600, 600);
    auto mask = source.createCopy();

    for (auto _ : state)
    {
        // Blurring the blurred mask again costs the same; no copy inside the timed loop.
        tamsel::StackShadow::blurMask (mask, radius);
        benchmark::DoNotOptimize (mask.getPixelData());
        benchmark::ClobberMemory();
    }

    const auto pixels = (double) (source.getWidth() * source.getHeight());
    state.SetItemsProcessed (state.iterations() * (juce::int64) pixels);
    state.counters["per_pixel"] = benchmark::Counter (pixels,
                                                      benchmark::Counter::kIsIterationInvariantRate
                                                          | benchmark::Counter::kInvert);
}

// What a hovered control costs on every paint: the inner shadow of a 144 x 44 combo box.
void innerShadowOfAControl (benchmark::State& state)
{
    juce::Image target (juce::Image::ARGB, 144, 44, true, juce::SoftwareImageType());
    juce::Path box;
    box.addRoundedRectangle (4.25f, 4.25f, 135.5f, 35.5f, 5.0f);

    for (auto _ : state)
    {
        juce::Graphics g (target);
        tamsel::StackShadow (juce::Colour (0xe6121212), {}, 10, 0).drawInnerShadowForPath (g, box);
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (blurMask)->Arg (2)->Arg (100)->Unit (benchmark::kMicrosecond);
BENCHMARK (innerShadowOfAControl)->Unit (benchmark::kMicrosecond);
