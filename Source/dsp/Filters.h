#pragma once

#include <cstdint>

namespace korvel::dsp::filters
{

enum FilterType : int32_t
{
    Peak = 0,
    LowShelf = 1,
    HighShelf = 2
};

/** One second-order section as the curve tables describe it. */
struct Parameters
{
    double frequency = 1000.0; // centre (peak) or corner (shelves), Hz
    double q = 0.7071067811865476; // peak only; the shelves ignore it
    double gainDb = 0.0;
    int32_t type = Peak;
    bool enabled = true; // peak only: false designs the identity section
    double sampleRate = 48000.0; // replaced by the prepared rate
};

/** Normalised by a0; feedback terms are subtracted:
    y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]. */
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

BiquadCoefficients createFilter (const Parameters& parameters);

} // namespace korvel::dsp::filters
