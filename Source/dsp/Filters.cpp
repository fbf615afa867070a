#include "Filters.h"

#include <cmath>

namespace korvel::dsp::filters
{

namespace
{
    constexpr double pi = 3.141592653589793;
    constexpr double sqrt2 = 1.4142135623730951;

    double decibelsToGain (double dB)
    {
        return dB > -100.0 ? std::pow (10.0, dB * 0.05) : 0.0;
    }

    // A bell whose poles keep quality factor q while only the zeros move with the gain,
    // so the response is exactly V at the centre and 1 at DC and Nyquist; a cut is
    // narrower than the boost of the same size, and V = 0 gives a notch.
    BiquadCoefficients designPeak (const Parameters& p)
    {
        if (p.gainDb == 0.0 || p.sampleRate <= 0.0 || ! p.enabled || p.frequency < 0.0
            || p.frequency >= 0.5 * p.sampleRate || p.q == 0.0)
            return {};

        const auto V = decibelsToGain (p.gainDb);
        const auto K = std::tan (p.frequency * pi / p.sampleRate);
        const auto r = 1.0 + K / p.q + K * K;

        BiquadCoefficients c;
        c.b0 = (1.0 + V * K / p.q + K * K) / r;
        c.b1 = 2.0 * (K * K - 1.0) / r;
        c.b2 = (1.0 - V * K / p.q + K * K) / r;
        c.a1 = c.b1;
        c.a2 = (1.0 - K / p.q + K * K) / r;
        return c;
    }

    // A shelf whose corner the sample rate can not carry. Prewarping takes the tangent of
    // the corner: at Nyquist it is infinite, beyond it negative, and the poles leave the unit
    // circle, so the design would ring up without bound. As the corner rises towards Nyquist,
    // the design's response at every frequency of the band tends to what the shelf does far
    // below its corner (the whole band lies below it then). That limit is stable and continues
    // the curve without a jump as the sample rate falls past the corner, so the section
    // becomes it: the low shelf's full gain everywhere, the high shelf's unity (nothing of its
    // rise lies inside the band). The same reasoning makes a peak at or above Nyquist the
    // identity section. A non-positive sample rate has no band at all: identity.
    bool cornerOutOfBand (double designFrequency, double sampleRate)
    {
        return ! (sampleRate > 0.0) || designFrequency >= 0.5 * sampleRate;
    }

    // Second-order shelves with a Butterworth slope (the sqrt(2) terms), from the bilinear
    // transform of the analogue prototype: boost and cut swap the roles of poles and zeros.
    BiquadCoefficients designLowShelf (const Parameters& p)
    {
        const auto A = std::pow (10.0, p.gainDb / 40.0);

        if (cornerOutOfBand (p.frequency, p.sampleRate))
        {
            BiquadCoefficients flat;
            flat.b0 = p.sampleRate > 0.0 ? A * A : 1.0;
            return flat;
        }

        const auto K = std::tan (p.frequency * pi / p.sampleRate);
        const auto P = A > 1.0 ? K : K / A;
        const auto Z = A > 1.0 ? A * K : K;
        const auto n = 1.0 / (1.0 + sqrt2 * P + P * P);

        BiquadCoefficients c;
        c.b0 = (1.0 + sqrt2 * Z + Z * Z) * n;
        c.b1 = 2.0 * (Z * Z - 1.0) * n;
        c.b2 = (1.0 - sqrt2 * Z + Z * Z) * n;
        c.a1 = 2.0 * (P * P - 1.0) * n;
        c.a2 = (1.0 - sqrt2 * P + P * P) * n;
        return c;
    }

    BiquadCoefficients designHighShelf (const Parameters& p)
    {
        const auto V = std::pow (10.0, p.gainDb / 20.0);
        const auto s = std::sqrt (V);
        const auto boost = s > 1.0;
        const auto d = boost ? 1.0 / s : s;

        // The corner is scaled before prewarping, so it is the scaled one that must fit.
        if (cornerOutOfBand (p.frequency * d, p.sampleRate))
            return {};

        const auto T = std::tan (p.frequency * d * pi / p.sampleRate);
        const auto u = boost ? d * T : T;
        const auto v = boost ? T : d * T;
        const auto n = 1.0 / (1.0 + sqrt2 * v + v * v);

        BiquadCoefficients c;
        c.b0 = V * (1.0 + sqrt2 * u + u * u) * n;
        c.b1 = 2.0 * V * (u * u - 1.0) * n;
        c.b2 = V * (1.0 - sqrt2 * u + u * u) * n;
        c.a1 = 2.0 * (v * v - 1.0) * n;
        c.a2 = (1.0 - sqrt2 * v + v * v) * n;
        return c;
    }
} // namespace

BiquadCoefficients createFilter (const Parameters& parameters)
{
    switch (parameters.type)
    {
        case Peak: return designPeak (parameters);
        case LowShelf: return designLowShelf (parameters);
        case HighShelf: return designHighShelf (parameters);
        default: return {};
    }
}

} // namespace korvel::dsp::filters
