#pragma once

// The built VST3 loaded through the framework's plug-in hosting, as a host loads it. The
// loader lives in a library of its own with its own copy of the framework, built with VST3
// hosting and exporting nothing else, so that it can sit in the benchmark beside the plug-in
// code that the in-process cases link (built without hosting).
namespace korvel::bench
{

class HostedVst3
{
public:
    virtual ~HostedVst3() = default;

    /** Empty when the plug-in was loaded; else why it was not. */
    virtual const char* getError() const noexcept = 0;

    /** Sets the parameter with this name to a normalised value, through the host. */
    virtual bool setParameter (const char* name, float normalisedValue) = 0;

    virtual void prepare (double sampleRate, int blockSize) = 0;

    /** Runs one block of two channels in place, as a host's audio callback would. */
    virtual void process (float* const* channels, int numSamples) = 0;
};

} // namespace korvel::bench

/** Loads the VST3 bundle at this path (never null; see getError). */
extern "C" korvel::bench::HostedVst3* pellarLoadHostedVst3 (const char* bundlePath);
