#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

// The section designs and the shipped curves written out once more, independently of the
// plug-in's own code, so a response can be predicted at any sample rate.
namespace korvel::test::reference
{

enum Type
{
    peak = 0,
    lowShelf = 1,
    highShelf = 2
};

struct Band
{
    Type type;
    double frequency;
    double q;
    double gainDb;
};

struct Biquad
{
    double b0, b1, b2, a1, a2;
};

inline Biquad design (const Band& band, double sampleRate)
{
    constexpr double pi = 3.141592653589793;
    constexpr double sqrt2 = 1.4142135623730951;

    const auto f = band.frequency;
    const auto q = band.q;
    const auto g = band.gainDb;

    switch (band.type)
    {
        case peak:
        {
            if (g == 0.0 || sampleRate <= 0.0 || f < 0.0 || f >= 0.5 * sampleRate || q == 0.0)
                return { 1.0, 0.0, 0.0, 0.0, 0.0 };

            const auto V = g > -100.0 ? std::pow (10.0, g * 0.05) : 0.0;
            const auto K = std::tan (f * pi / sampleRate);
            const auto r = 1.0 + K / q + K * K;
            const auto b1 = 2.0 * (K * K - 1.0) / r;
            return { (1.0 + V * K / q + K * K) / r, b1, (1.0 - V * K / q + K * K) / r, b1, (1.0 - K / q + K * K) / r };
        }

        case lowShelf:
        {
            const auto A = std::pow (10.0, g / 40.0);

            // Corner out of the band: the whole band lies below it, so it all gets the gain.
            if (! (sampleRate > 0.0))
                return { 1.0, 0.0, 0.0, 0.0, 0.0 };
            if (f >= 0.5 * sampleRate)
                return { A * A, 0.0, 0.0, 0.0, 0.0 };

            const auto K = std::tan (f * pi / sampleRate);
            const auto P = A > 1.0 ? K : K / A;
            const auto Z = A > 1.0 ? A * K : K;
            const auto n = 1.0 / (1.0 + sqrt2 * P + P * P);
            return { (1.0 + sqrt2 * Z + Z * Z) * n, 2.0 * (Z * Z - 1.0) * n, (1.0 - sqrt2 * Z + Z * Z) * n, 2.0 * (P * P - 1.0) * n, (1.0 - sqrt2 * P + P * P) * n };
        }

        case highShelf:
        {
            const auto V = std::pow (10.0, g / 20.0);
            const auto s = std::sqrt (V);
            const auto d = s > 1.0 ? 1.0 / s : s;

            // Scaled corner out of the band: none of the rise lies inside it.
            if (! (sampleRate > 0.0) || f * d >= 0.5 * sampleRate)
                return { 1.0, 0.0, 0.0, 0.0, 0.0 };

            const auto T = std::tan (f * d * pi / sampleRate);
            const auto u = s > 1.0 ? d * T : T;
            const auto v = s > 1.0 ? T : d * T;
            const auto n = 1.0 / (1.0 + sqrt2 * v + v * v);
            return { V * (1.0 + sqrt2 * u + u * u) * n, 2.0 * V * (u * u - 1.0) * n, V * (1.0 - sqrt2 * u + u * u) * n, 2.0 * (v * v - 1.0) * n, (1.0 - sqrt2 * v + v * v) * n };
        }
    }

    return { 1.0, 0.0, 0.0, 0.0, 0.0 };
}

/** |H(e^jw)| of one section at a frequency. */
inline double magnitude (const Biquad& c, double frequency, double sampleRate)
{
    const auto z1 = std::polar (1.0, -2.0 * 3.141592653589793 * frequency / sampleRate);
    const auto z2 = z1 * z1;
    return std::abs ((c.b0 + c.b1 * z1 + c.b2 * z2) / (1.0 + c.a1 * z1 + c.a2 * z2));
}

inline double magnitudeDb (const Biquad& c, double frequency, double sampleRate)
{
    return 20.0 * std::log10 (magnitude (c, frequency, sampleRate));
}

/** The response in dB of bands in series. */
inline double curveDb (const std::vector<Band>& bands, double frequency, double sampleRate)
{
    auto db = 0.0;

    for (const auto& band : bands)
        db += magnitudeDb (design (band, sampleRate), frequency, sampleRate);

    return db;
}

// The Veyra's own correction, always applied.
inline const std::vector<Band> headphoneBands {
    { peak, 50.0, 0.8, -1.0 },
    { peak, 2800.0, 3.0, -2.0 },
    { peak, 6600.0, 5.0, -3.0 },
    { highShelf, 5500.0, 0.7, 2.0 },
};

// Added for the soft cloth earpads.
inline const std::vector<Band> earpieceBands {
    { lowShelf, 500.0, 0.7, 2.5 },
    { peak, 120.0, 0.7, 2.0 },
    { peak, 3500.0, 0.7, -1.5 },
    { highShelf, 8000.0, 0.7, 2.0 },
};

// The "Calde" voicing.
inline const std::vector<Band> voicingBands {
    { lowShelf, 112.0, 0.707, 3.0 },
    { peak, 71.0, 0.707, 1.0 },
    { peak, 1200.0, 1.0, 1.0 },
    { peak, 3600.0, 1.0, -1.5 },
    { highShelf, 7100.0, 0.707, 2.0 },
};

inline std::vector<Band> concatenate (std::vector<Band> first, const std::vector<Band>& second)
{
    first.insert (first.end(), second.begin(), second.end());
    return first;
}

} // namespace korvel::test::reference
