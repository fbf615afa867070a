#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace korvel::render
{

struct AudioFile
{
    juce::AudioBuffer<float> samples; // always two channels: a mono file feeds both
    double sampleRate = 0.0;
    bool isFloat = false;
};

/** Reads a whole WAV file; anything else (missing, unreadable, not a WAV, more than two
    channels) is a Failure. */
AudioFile readWav (const juce::File& file);

/** Fails now, before any work, when `target` could not be written later. */
void checkWritable (const juce::File& target);

/** Writes a stereo WAV, 24-bit or 32-bit float. The file is written beside the target and
    moved into place only once complete, so a failed run leaves no partial output. */
void writeWav (const juce::File& target, const juce::AudioBuffer<float>& samples, double sampleRate, bool asFloat);

/** Writes bytes with the same write-then-move rule. */
void writeBytes (const juce::File& target, const juce::MemoryBlock& bytes);

/** Reads a whole file; a missing or unreadable file is a Failure. */
juce::MemoryBlock readBytes (const juce::File& file);

} // namespace korvel::render
