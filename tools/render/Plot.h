#pragma once

#include "Signals.h"

namespace korvel::render
{

/** Fails now, before any work, when `target` can not take a plot: an extension other than
    .png or .svg, or a place that could not be written. */
void checkPlotTarget (const juce::File& target);

/** Draws the magnitude response (left to left and left to right in dB over a logarithmic
    frequency axis from 20 Hz to 20 kHz, with grid, axis labels and the settings in the title)
    into a PNG or SVG, written beside the target and moved into place when complete. `source`
    names the plug-in and run, `settings` the parameter values. Returns a one-line
    description of the picture: its size in pixels, where the plot area lies and its ranges.
*/
juce::String writeResponsePlot (const juce::File& target, const std::vector<BandResponse>& response, const juce::String& source, const juce::String& settings);

} // namespace korvel::render
