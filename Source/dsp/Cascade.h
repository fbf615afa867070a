#pragma once

#include "Filters.h"
#include "VectorPath.h"
#include "kernels/Kernels.h"

#include <cstddef>

namespace korvel::dsp::filters
{

/** N direct-form-I biquads in series over one or two channels, in double precision.

    Section 0 runs first; the history is kept between blocks, so consecutive blocks filter as
    one continuous signal. Design (setSection) is apart from running; a stereo block runs on
    the vector path given to setPath, a single channel in the plain loop below, both on the
    same history.
*/
template <size_t N>
class CascadedBiquad
{
public:
    static_assert (N >= 1 && N <= (size_t) kernels::CascadeLanes::maxSections);

    CascadedBiquad() noexcept
    {
        for (size_t s = 0; s < (size_t) kernels::CascadeLanes::maxSections; ++s)
            setSection (s, {});

        reset();
        setPath (fastestVectorPath());
    }

    void setSection (size_t section, const BiquadCoefficients& c) noexcept
    {
        for (size_t lane = 2 * section; lane < 2 * section + 2; ++lane)
        {
            lanes.b0[lane] = c.b0;
            lanes.b1[lane] = c.b1;
            lanes.b2[lane] = c.b2;
            lanes.a1[lane] = c.a1;
            lanes.a2[lane] = c.a2;
        }
    }

    void setPath (VectorPath path) noexcept { kernel = cascadeKernel (path, (int) N); }

    /** The cascade keeps a history for two channels; one is enough for a mono signal. */
    void init (int numChannels) noexcept
    {
        (void) numChannels;
        reset();
    }

    void reset() noexcept
    {
        for (auto* history : { lanes.x1, lanes.x2, lanes.y1, lanes.y2 })
            for (int lane = 0; lane < kernels::CascadeLanes::width; ++lane)
                history[lane] = 0.0;
    }

    /** Filters channel 0 or 1 alone, in place. */
    void process (int channel, double* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            auto x = samples[i];

            for (size_t lane = (size_t) channel; lane < 2 * N; lane += 2)
            {
                const auto y = lanes.b0[lane] * x + lanes.b1[lane] * lanes.x1[lane] + lanes.b2[lane] * lanes.x2[lane]
                               - lanes.a1[lane] * lanes.y1[lane] - lanes.a2[lane] * lanes.y2[lane];
                lanes.x2[lane] = lanes.x1[lane];
                lanes.x1[lane] = x;
                lanes.y2[lane] = lanes.y1[lane];
                lanes.y1[lane] = y;
                x = y;
            }

            samples[i] = x;
        }
    }

    /** Filters two float channels in place, widened to double and rounded back inside the
        kernel's loop. */
    void processStereo (float* left, float* right, int numSamples) noexcept
    {
        kernel (lanes, left, right, numSamples);
    }

    BiquadCoefficients getSection (size_t section) const noexcept
    {
        const auto lane = 2 * section;
        return { lanes.b0[lane], lanes.b1[lane], lanes.b2[lane], lanes.a1[lane], lanes.a2[lane] };
    }

    const kernels::CascadeLanes& getLanes() const noexcept { return lanes; }

private:
    kernels::CascadeLanes lanes;
    kernels::CascadeKernel kernel = nullptr;
};

} // namespace korvel::dsp::filters
