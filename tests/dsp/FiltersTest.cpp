/*
 * Checks createFilter, which turns one Parameters row into normalised biquad coefficients; a row
 * holds a type (0 peak, 1 low shelf, 2 high shelf), frequency, q, gain, an enabled flag and a
 * sample rate. The tests pin three designs to fixed coefficients and require the identity section
 * for degenerate or unknown input. They also require a deep-cut peak to become a notch and
 * gainless shelves to stay flat. Each design must reach its gain at its landmarks, a shelf whose
 * corner cannot fit below Nyquist must reduce to a flat gain, and every shipped section must stay
 * stable at every rate. Responses are read with responseDb.
 */
#include "TestSignals.h"

#include "dsp/FilterSection.h"
#include "dsp/Filters.h"
#include "dsp/HeadphoneFilter.h"

#include <gtest/gtest.h>

namespace
{
using korvel::dsp::filters::BiquadCoefficients;
using korvel::dsp::filters::createFilter;
using korvel::dsp::filters::Parameters;
using korvel::test::responseDb;

// enabled defaults to true, so most cases state only the design values.
Parameters makeParameters (int type, double frequency, double q, double gainDb, double sampleRate, bool enabled = true)
{
    Parameters p;
    p.frequency = frequency;
    p.q = q;
    p.gainDb = gainDb;
    p.type = type;
    p.enabled = enabled;
    p.sampleRate = sampleRate;
    return p;
}

std::string describe (const Parameters& p)
{
    static const char* const names[] = { "peak", "low shelf", "high shelf" };
    // Types outside 0..2 are printed by number, so describe never indexes past the names array for
    // the unknown types tested below.
    const auto name = p.type >= 0 && p.type <= 2 ? std::string (names[p.type]) : "type " + std::to_string (p.type);

    return name + " " + std::to_string (p.frequency) + " Hz, q " + std::to_string (p.q) + ", "
           + std::to_string (p.gainDb) + " dB, " + (p.enabled ? "enabled" : "disabled") + ", at "
           + std::to_string (p.sampleRate) + " Hz";
}
} // namespace

TEST (BiquadDesign, ProducesThePublishedCoefficientSetsAndTheirResponse)
{
    struct Probe
    {
        double frequency, expectedDb;
    };

    struct Case
    {
        Parameters parameters;
        double b0, b1, b2, a1, a2;
        std::vector<Probe> probes;
    };

    // The peak's b1 equals its a1, as a symmetric peak design gives. Each case also probes its
    // gain where it should hold and 0 dB at the other end; at 48 kHz, 0 Hz and 24000 Hz are DC and
    // Nyquist.
    const Case cases[] {
        { makeParameters (0, 2800.0, 3.0, -2.0, 48000.0),
          0.988408005107,
          -1.76192463331,
          0.898868745031,
          -1.76192463331,
          0.887276750138,
          { { 2800.0, -2.0 }, { 0.0, 0.0 }, { 24000.0, 0.0 } } },
        { makeParameters (2, 5500.0, 0.7, 2.0, 48000.0),
          1.20012146302,
          -1.453441525,
          0.532818147942,
          -1.12576720847,
          0.40526529442,
          { { 24000.0, 2.0 }, { 0.0, 0.0 } } },
        { makeParameters (1, 500.0, 0.7, 2.5, 48000.0),
          1.00718305465,
          -1.90681909602,
          0.905093971975,
          -1.90750162605,
          0.9115944966,
          { { 0.0, 2.5 }, { 24000.0, 0.0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.parameters));
        const auto design = createFilter (c.parameters);

        EXPECT_NEAR (design.b0, c.b0, 1e-9);
        EXPECT_NEAR (design.b1, c.b1, 1e-9);
        EXPECT_NEAR (design.b2, c.b2, 1e-9);
        EXPECT_NEAR (design.a1, c.a1, 1e-9);
        EXPECT_NEAR (design.a2, c.a2, 1e-9);

        for (const auto& probe : c.probes)
            EXPECT_NEAR (responseDb (design, probe.frequency, 48000.0), probe.expectedDb, 1e-9)
                << "at " << probe.frequency << " Hz";
    }
}

TEST (BiquadDesign, DegenerateOrUnknownInputsDesignTheIdentitySection)
{
    const Parameters cases[] {
        makeParameters (0, 1000.0, 1.0, 0.0, 48000.0), // no gain
        makeParameters (0, 1000.0, 1.0, 6.0, 48000.0, false), // disabled
        makeParameters (0, 1000.0, 0.0, 6.0, 48000.0), // q 0
        makeParameters (0, -1.0, 1.0, 6.0, 48000.0), // negative frequency
        makeParameters (0, 24000.0, 1.0, 6.0, 48000.0), // at Nyquist
        makeParameters (0, 30000.0, 1.0, 6.0, 48000.0), // above Nyquist
        makeParameters (0, 1000.0, 1.0, 6.0, 0.0), // no sample rate
        makeParameters (0, 1000.0, 1.0, 6.0, -48000.0), // negative sample rate
        makeParameters (3, 1000.0, 1.0, 6.0, 48000.0), // unknown type
        makeParameters (-1, 1000.0, 1.0, 6.0, 48000.0),
        makeParameters (42, 500.0, 0.7, -3.0, 44100.0),
    };

    for (const auto& p : cases)
    {
        const auto c = createFilter (p);
        // The comparison uses == rather than a tolerance, so the identity section must be exact:
        // b0 = 1 and every other coefficient 0.
        EXPECT_TRUE (c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0)
            << describe (p) << " gave " << c.b0 << ", " << c.b1 << ", " << c.b2 << ", " << c.a1 << ", " << c.a2;
    }
}

TEST (BiquadDesign, PeakBelowTheGainFloorIsANotch)
{
    struct Case
    {
        double frequency, q, sampleRate;
    };

    const Case cases[] { { 1000.0, 2.0, 48000.0 }, { 60.0, 0.7, 44100.0 }, { 12000.0, 8.0, 96000.0 } };

    for (const auto& c : cases)
    {
        // A gain of −150 dB lies below the floor at which a peak becomes a notch. The expected b0
        // comes from K = tan(π f / fs) and r = 1 + K/q + K². For example, at 1000 Hz, q 2 and 48
        // kHz: K ≈ 0.065543, r ≈ 1.037068, so b0 ≈ 1.004296 / 1.037068 ≈ 0.96840.
        const auto p = makeParameters (0, c.frequency, c.q, -150.0, c.sampleRate);
        SCOPED_TRACE (describe (p));

        const auto design = createFilter (p);
        const auto K = std::tan (c.frequency * 3.141592653589793 / c.sampleRate);
        const auto r = 1.0 + K / c.q + K * K;

        // b0 and b2 must be exactly equal. That symmetric numerator puts both zeros on the unit
        // circle at the centre frequency, hence the response below −200 dB there.
        EXPECT_EQ (design.b0, design.b2);
        EXPECT_NEAR (design.b0, (1.0 + K * K) / r, 1e-15);
        EXPECT_LT (responseDb (design, c.frequency, c.sampleRate), -200.0);

        // Run through the cascade, a steady sine at the notch dies away completely.
        korvel::dsp::filters::CascadedBiquad<1> cascade;
        cascade.setSection (0, design);
        cascade.init (1);

        // A quarter second of sine is run, and only its last 1000 samples are checked, after the
        // start-up transient has decayed.
        const auto length = (int) (c.sampleRate * 0.25);
        std::vector<double> signal ((size_t) length);

        for (int i = 0; i < length; ++i)
            signal[(size_t) i] = std::sin (2.0 * 3.141592653589793 * c.frequency * i / c.sampleRate);

        cascade.process (0, signal.data(), length);

        auto residual = 0.0;
        for (int i = length - 1000; i < length; ++i)
            residual = std::max (residual, std::abs (signal[(size_t) i]));

        EXPECT_LT (residual, 1e-9);
    }
}

TEST (BiquadDesign, ShelvesWithoutGainAreFlat)
{
    for (const auto type : { 1, 2 })
        for (const auto frequency : { 30.0, 500.0, 5500.0, 15000.0 })
            for (const auto sampleRate : { 44100.0, 96000.0 })
            {
                // A zero-gain shelf must have b0 = 1 and a numerator equal to its denominator, so
                // its response is 0 dB everywhere, including at the corner and at Nyquist.
                const auto p = makeParameters (type, frequency, 0.7, 0.0, sampleRate);
                SCOPED_TRACE (describe (p));
                const auto c = createFilter (p);

                EXPECT_NEAR (c.b0, 1.0, 1e-15);
                EXPECT_NEAR (c.b1, c.a1, 1e-15);
                EXPECT_NEAR (c.b2, c.a2, 1e-15);

                for (const auto probe : { 0.0, 20.0, frequency, 10000.0, sampleRate / 2.0 })
                    EXPECT_NEAR (responseDb (c, probe, sampleRate), 0.0, 1e-12) << "at " << probe << " Hz";
            }
}

TEST (BiquadDesign, BoostsAndCutsFollowTheFormulasAndReachTheirGains)
{
    // Every branch of every design (boost and cut, each sample rate), against what each design
    // promises at its landmarks; the shelves' cuts are the exact inverses of their boosts.
    for (const auto type : { 0, 1, 2 })
        for (const auto gainDb : { -12.0, -3.0, -0.5, 0.5, 3.0, 12.0 })
            for (const auto frequency : { 40.0, 1000.0, 9000.0 })
                for (const auto q : { 0.5, 0.707, 4.0 })
                    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
                    {
                        // The loops cover 3 types × 6 gains × 3 frequencies × 3 q values × 3
                        // rates, 486 designs in all.
                        const auto p = makeParameters (type, frequency, q, gainDb, sampleRate);
                        SCOPED_TRACE (describe (p));

                        const auto actual = createFilter (p);

                        if (type != 0)
                        {
                            // For a shelf, the design with the opposite gain must give exactly the
                            // negated response in dB at each probe, which makes the cut the
                            // inverse of the boost.
                            const auto inverse = createFilter (makeParameters (type, frequency, q, -gainDb, sampleRate));

                            for (const auto probe : { 20.0, 0.5 * frequency, frequency, 2.0 * frequency, 15000.0 })
                                EXPECT_NEAR (responseDb (actual, probe, sampleRate), -responseDb (inverse, probe, sampleRate), 1e-9)
                                    << "at " << probe << " Hz";
                        }

                        const auto atDc = responseDb (actual, 0.0, sampleRate);
                        const auto atNyquist = responseDb (actual, sampleRate / 2.0, sampleRate);

                        // The landmarks are as follows. A peak reaches its gain at its centre and
                        // is flat at DC and Nyquist. A low shelf carries its gain at DC and 0 dB
                        // at Nyquist, and a high shelf the reverse. The shelves' DC checks allow
                        // 1e-7 rather than 1e-9.
                        switch (type)
                        {
                            case 0:
                                EXPECT_NEAR (responseDb (actual, frequency, sampleRate), gainDb, 1e-9);
                                EXPECT_NEAR (atDc, 0.0, 1e-9);
                                EXPECT_NEAR (atNyquist, 0.0, 1e-9);
                                break;
                            case 1:
                                EXPECT_NEAR (atDc, gainDb, 1e-7);
                                EXPECT_NEAR (atNyquist, 0.0, 1e-9);
                                break;
                            default:
                                EXPECT_NEAR (atDc, 0.0, 1e-7);
                                EXPECT_NEAR (atNyquist, gainDb, 1e-9);
                                break;
                        }
                    }
}

TEST (BiquadDesign, ShelfWhoseCornerTheRateCanNotCarryBecomesTheLimitOfItsDesign)
{
    // The corner (the high shelf's after its scaling by the gain) at or beyond Nyquist. The
    // section must be what the design tends to as that corner approaches Nyquist from below:
    // the same response as a corner a hair inside the band, at every frequency well inside it.
    struct Case
    {
        Parameters parameters;
        double flatDb;
        double cornerJustInside; // the shelf's frequency that puts its design corner at 0.4999 fs
    };

    // This is the factor the high shelf's corner is scaled by: the square root of the linear gain,
    // inverted when above 1 so it never exceeds 1. At +2 dB, 10^0.1 ≈ 1.2589, whose root is ≈
    // 1.1220, giving a scale of ≈ 0.8913. The 5500 Hz shelf at 8 kHz then has its corner near 4902
    // Hz, beyond the 4000 Hz Nyquist, and cornerJustInside is 3999.2 / 0.8913 ≈ 4487 Hz.
    const auto highShelfScale = [] (double gainDb)
    {
        const auto s = std::sqrt (std::pow (10.0, gainDb / 20.0));
        return s > 1.0 ? 1.0 / s : s;
    };

    const Case cases[] {
        { makeParameters (2, 5500.0, 0.7, 2.0, 8000.0), 0.0, 0.4999 * 8000.0 / highShelfScale (2.0) },
        { makeParameters (2, 8000.0, 0.7, 2.0, 11025.0), 0.0, 0.4999 * 11025.0 / highShelfScale (2.0) },
        { makeParameters (2, 7100.0, 0.7, 2.0, 12000.0), 0.0, 0.4999 * 12000.0 / highShelfScale (2.0) },
        { makeParameters (2, 12000.0, 0.7, -6.0, 16000.0), 0.0, 0.4999 * 16000.0 / highShelfScale (-6.0) },
        { makeParameters (2, 24000.0, 0.7, 0.0, 48000.0), 0.0, 0.4999 * 48000.0 }, // exactly at Nyquist
        { makeParameters (1, 30000.0, 0.7, 6.0, 48000.0), 6.0, 0.4999 * 48000.0 },
        { makeParameters (1, 4000.0, 0.7, -4.0, 8000.0), -4.0, 0.4999 * 8000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c.parameters));
        const auto sampleRate = c.parameters.sampleRate;
        const auto design = createFilter (c.parameters);

        // Beyond Nyquist the section becomes a flat gain b0 = 10^(flatDb/20). For a high shelf
        // this is 1, since its boost lies wholly above the band. For a low shelf it is the shelf
        // gain; for example, 6 dB gives b0 ≈ 1.9953.
        EXPECT_NEAR (design.b0, std::pow (10.0, c.flatDb / 20.0), 1e-12);
        EXPECT_TRUE (design.b1 == 0.0 && design.b2 == 0.0 && design.a1 == 0.0 && design.a2 == 0.0)
            << design.b1 << ", " << design.b2 << ", " << design.a1 << ", " << design.a2;

        auto justInside = c.parameters;
        justInside.frequency = c.cornerJustInside;
        const auto limit = createFilter (justInside);
        // The just-inside design must itself be a real section, not another flat fallback;
        // otherwise the comparison below would prove nothing.
        ASSERT_NE (limit.a1, 0.0) << "the corner just inside the band is designed";

        // The two responses must agree to 0.01 dB from DC up to 0.4 fs; the region right at
        // Nyquist is not compared.
        for (const auto fraction : { 0.0, 0.01, 0.1, 0.25, 0.4 })
            EXPECT_NEAR (responseDb (design, fraction * sampleRate, sampleRate),
                         responseDb (limit, fraction * sampleRate, sampleRate),
                         0.01)
                << "at " << fraction * sampleRate << " Hz";
    }

    // Shelves with a zero or negative sample rate fall back to the identity section, not to a flat
    // gain.
    for (const auto type : { 1, 2 })
        for (const auto sampleRate : { 0.0, -48000.0 })
        {
            const auto c = createFilter (makeParameters (type, 1000.0, 0.7, 3.0, sampleRate));
            EXPECT_TRUE (c.b0 == 1.0 && c.b1 == 0.0 && c.b2 == 0.0 && c.a1 == 0.0 && c.a2 == 0.0)
                << describe (makeParameters (type, 1000.0, 0.7, 3.0, sampleRate));
        }
}

TEST (BiquadDesign, EveryShippedSectionIsStableAtEveryRateAndKeepsItsBitsWhereItWasDesigned)
{
    const std::pair<const char*, std::vector<Parameters>> tables[] {
        { "headphone", { korvel::Veyra::headphoneParameters.begin(), korvel::Veyra::headphoneParameters.end() } },
        { "earpiece", { korvel::Veyra::earpieceParameters.begin(), korvel::Veyra::earpieceParameters.end() } },
        { "voicing", { korvel::Voicing::parameters.begin(), korvel::Voicing::parameters.end() } },
    };

    // Fifteen rates are covered, from 8 kHz to 384 kHz.
    const double sampleRates[] { 8000.0, 11025.0, 12000.0, 16000.0, 22050.0, 24000.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 352800.0, 384000.0 };

    for (const auto& [name, table] : tables)
        for (size_t row = 0; row < table.size(); ++row)
            for (const auto sampleRate : sampleRates)
            {
                auto p = table[row];
                p.sampleRate = sampleRate;
                const auto c = createFilter (p);
                const auto where = std::string (name) + " row " + std::to_string (row) + " at " + std::to_string (sampleRate) + " Hz";

                // Both poles strictly inside the unit circle (the stability triangle).
                EXPECT_TRUE (std::abs (c.a2) < 1.0 && std::abs (c.a1) < 1.0 + c.a2)
                    << where << ": a1 " << c.a1 << ", a2 " << c.a2;

                // Below 16 kHz a section may be reduced to a flat or identity section, with a1 of
                // 0; from 16 kHz up, none may be.
                if (sampleRate >= 16000.0)
                {
                    EXPECT_NE (c.a1, 0.0) << where << ": every section is designed from 16 kHz up, none is neutral";
                }
            }
}
