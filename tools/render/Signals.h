#pragma once

#include "HostedPlugin.h"

#include <vector>

namespace korvel::render
{

/** About eight seconds of stereo test programme: pink noise on both ears, then on the left
    ear alone, then on the right ear alone, then a slow sine sweep on both. Deterministic, so
    two renders of it can be compared. */
juce::AudioBuffer<float> makeDemoSignal (double sampleRate);

struct BandResponse
{
    double frequency = 0.0;
    double leftDb = 0.0;
    double rightDb = 0.0;
};

/** The 31 nominal third-octave centres from 20 Hz to 20 kHz. */
const std::vector<double>& thirdOctaveCentres();

/** Log-spaced frequencies from 20 Hz to 20 kHz, dense enough to draw a smooth curve. */
std::vector<double> plotFrequencies (double sampleRate);

/** Magnitude response of the plug-in's current settings: an impulse into the left input
    only, read at both outputs, evaluated at each frequency exactly (a DFT at that frequency,
    not the nearest bin) as the output streams past, so nothing of length is held. Frequencies
    at or above half the sample rate are left out. Runs silence first so that switch ramps
    have settled. */
std::vector<BandResponse> measureResponse (HostedPlugin& plugin, double sampleRate, int blockSize, bool offline,
                                           const std::vector<double>& frequencies = thirdOctaveCentres());

/** The readings as a table for a person: a comment header naming `source`, then one line per
    band with the frequency and the left and right output levels ("-inf" for silence). */
juce::String formatResponse (const std::vector<BandResponse>& response, double sampleRate, const juce::String& source);

} // namespace korvel::render
