#pragma once

#include "ChainSettings.h"
#include "TestSignals.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The magnitude responses of the whole processor, per setting, sample rate and frequency, as
// measured once and kept in tests/dsp/golden/responses.txt. A person reviews that file's diff
// whenever it is regenerated (PELLAR_REGENERATE_GOLDEN=1, see the README); the tests then hold
// the code to it, so a changed curve, gain or crossfeed shows up as a changed number.
namespace korvel::test::golden
{

inline std::string filePath() { return PELLAR_TEST_DATA_DIR "/dsp/golden/responses.txt"; }

inline bool regenerating()
{
    const auto* value = std::getenv ("PELLAR_REGENERATE_GOLDEN");
    return value != nullptr && std::string (value) == "1";
}

/** The setting as the file names it: five words without spaces inside. */
inline std::string nameOf (const Settings& s)
{
    static const char* const gains[] { "Off", "EqualLoudness", "SafeMode" };
    return std::string ("ext=") + (s.externalization ? "on" : "off") + " voicing=" + (s.calde ? "Calde" : "Strell")
           + " earpad=" + (s.material == 0 ? "FauxLeather" : "SoftCloth") + " gain=" + gains[s.gainIndex]
           + " bypass=" + (s.bypass ? "on" : "off");
}

inline std::string number (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.10g", value);
    return text;
}

inline std::string keyOf (const Settings& s, double sampleRate, double frequency)
{
    return nameOf (s) + " " + number (sampleRate) + " " + number (frequency);
}

/** Responses from the left input to the left and to the right output, in dB. */
struct Response
{
    double leftDb, rightDb;
};

using Table = std::map<std::string, Response>;

// Below this a response counts as silence and is written as -inf.
constexpr double silenceDb = -150.0;

inline bool sameDb (double expected, double actual, double tolerance)
{
    if (expected <= silenceDb || actual <= silenceDb)
        return expected <= silenceDb && actual <= silenceDb;

    return std::abs (expected - actual) <= tolerance;
}

/** The frequencies measured at a sample rate: the 31 nominal third-octave centres, the
    landmarks of the curves, and two fixed fractions of the rate; all below Nyquist. */
inline std::vector<double> frequenciesAt (double sampleRate)
{
    std::vector<double> frequencies {
        20.0, 25.0, 31.5, 40.0, 50.0, 63.0, 71.0, 80.0, 100.0, 120.0, 125.0, 160.0, 200.0, 250.0, 315.0, 400.0, 500.0, 630.0, 800.0, 1000.0, 1250.0, 1600.0, 2000.0, 2500.0, 2800.0, 3000.0, 3150.0, 3500.0, 3600.0, 4000.0, 5000.0, 6300.0, 6600.0, 8000.0, 10000.0, 12500.0, 16000.0, 20000.0, 0.3 * sampleRate, 0.45 * sampleRate
    };

    std::vector<double> inBand;

    for (const auto frequency : frequencies)
        if (frequency < 0.5 * sampleRate)
            inBand.push_back (frequency);

    std::sort (inBand.begin(), inBand.end());
    inBand.erase (std::unique (inBand.begin(), inBand.end()), inBand.end());
    return inBand;
}

/** The settings and rates that the table holds: every setting without bypass, and one with
    it, at three rates; and the curves alone (Soft Cloth with Calde) at rates down to 8 kHz
    and up to 384 kHz. */
inline std::vector<std::pair<Settings, double>> measuredCases()
{
    std::vector<std::pair<Settings, double>> cases;

    for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        for (int k = 0; k < 24; ++k)
            cases.push_back ({ Settings::number (k), sampleRate });

        cases.push_back ({ { true, true, 1, 2, true }, sampleRate });
    }

    for (const auto sampleRate : { 8000.0, 11025.0, 22050.0, 176400.0, 384000.0 })
        cases.push_back ({ { false, true, 1, 0, false }, sampleRate });

    return cases;
}

/** The impulse response of the processor in a setting, from an impulse of 1/64 into the left
    input after half a second of silence (so every switch and gain ramp has ended), two
    seconds long, in blocks of 512; scaled back to a unit impulse. */
inline juce::AudioBuffer<float> impulseResponse (const Settings& settings, double sampleRate, int inputChannel = 0)
{
    constexpr int blockSize = 512;
    constexpr float height = 1.0f / 64.0f;

    AudioPluginAudioProcessor processor;
    apply (processor, settings);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::MidiBuffer midi;
    auto lead = silence (2, (int) std::lround (sampleRate * 0.5));
    forEachBlock (lead, blockSize, [&] (juce::AudioBuffer<float>& block)
                  { processor.processBlock (block, midi); });

    auto response = silence (2, juce::nextPowerOfTwo ((int) std::lround (sampleRate * 2.0)));
    response.setSample (inputChannel, 0, height);
    forEachBlock (response, blockSize, [&] (juce::AudioBuffer<float>& block)
                  { processor.processBlock (block, midi); });

    response.applyGain (1.0f / height);
    return response;
}

/** The DFT of an impulse response at one frequency, in dB; the phasor turns by multiplication,
    which over a few hundred thousand samples stays far within the table's precision. */
inline double responseDb (const float* samples, int length, double frequency, double sampleRate)
{
    const auto step = std::polar (1.0, -juce::MathConstants<double>::twoPi * frequency / sampleRate);
    std::complex<double> phasor (1.0, 0.0), sum;

    for (int n = 0; n < length; ++n)
    {
        sum += (double) samples[n] * phasor;
        phasor *= step;
    }

    return 20.0 * std::log10 (std::abs (sum));
}

inline Table measure()
{
    Table table;

    for (const auto& [settings, sampleRate] : measuredCases())
    {
        const auto response = impulseResponse (settings, sampleRate);

        for (const auto frequency : frequenciesAt (sampleRate))
            table[keyOf (settings, sampleRate, frequency)] = {
                responseDb (response.getReadPointer (0), response.getNumSamples(), frequency, sampleRate),
                responseDb (response.getReadPointer (1), response.getNumSamples(), frequency, sampleRate)
            };
    }

    return table;
}

inline std::string formatDb (double db)
{
    if (db <= silenceDb)
        return "-inf";

    char text[32];
    std::snprintf (text, sizeof (text), "%.4f", db);
    return text;
}

inline void write (const Table& table)
{
    std::ofstream file (filePath());
    file << "# The processor's magnitude response from the left input, in dB, per setting, sample rate (Hz)\n"
            "# and frequency (Hz): to the left output, then to the right one. Generated by the test\n"
            "# Response.EverySettingMeasuresItsGoldenTableAndThePublishedCurves with\n"
            "# PELLAR_REGENERATE_GOLDEN=1; review the diff before committing it.\n";

    // In the order of measurement, which groups each setting's rows by rate.
    for (const auto& [settings, sampleRate] : measuredCases())
        for (const auto frequency : frequenciesAt (sampleRate))
        {
            const auto& r = table.at (keyOf (settings, sampleRate, frequency));
            file << keyOf (settings, sampleRate, frequency) << " " << formatDb (r.leftDb) << " " << formatDb (r.rightDb) << "\n";
        }
}

/** The table as committed; empty when the file can not be read. */
inline Table load()
{
    Table table;
    std::ifstream file (filePath());
    std::string line;

    while (std::getline (file, line))
    {
        if (line.empty() || line[0] == '#')
            continue;

        std::istringstream words (line);
        std::string setting[5], rate, frequency, left, right;
        words >> setting[0] >> setting[1] >> setting[2] >> setting[3] >> setting[4] >> rate >> frequency >> left >> right;

        const auto toDb = [] (const std::string& text)
        { return text == "-inf" ? -std::numeric_limits<double>::infinity() : std::stod (text); };
        table[setting[0] + " " + setting[1] + " " + setting[2] + " " + setting[3] + " " + setting[4] + " " + rate + " "
              + frequency] = { toDb (left), toDb (right) };
    }

    return table;
}

} // namespace korvel::test::golden
