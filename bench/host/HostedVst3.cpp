/*
 * Loads a VST3 bundle through the framework's VST3 format, fixes it to stereo in and out, and
 * passes parameter changes, preparation and audio blocks on to the instance. The constructor
 * stores any failure in error instead of throwing, so the exported factory always returns an
 * object and callers check getError first. The methods other than getError use instance without a
 * null check, so they need a successful load. prepare must come before process, and the destructor
 * releases resources only if prepare ran.
 */
#include "HostedVst3.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Local to this file, so it can only be created through the exported factory below.
class Loaded final : public korvel::bench::HostedVst3
{
public:
    explicit Loaded (const char* bundlePath)
    {
        format = std::make_unique<juce::VST3PluginFormat>();

        juce::OwnedArray<juce::PluginDescription> descriptions;
        // A bundle can hold several plug-in classes; only the first description found is loaded.
        format->findAllTypesForFile (descriptions, juce::String::fromUTF8 (bundlePath));

        if (descriptions.isEmpty())
        {
            error = "no VST3 plug-in found at " + juce::String::fromUTF8 (bundlePath);
            return;
        }

        juce::String message;
        // These rate and block-size values only serve to create the instance; prepare later passes
        // the ones actually used.
        instance = format->createInstanceFromDescription (*descriptions.getFirst(), 48000.0, 512, message);

        if (instance == nullptr)
        {
            error = "could not load the VST3: " + message;
            return;
        }

        juce::AudioProcessor::BusesLayout stereo;
        stereo.inputBuses.add (juce::AudioChannelSet::stereo());
        stereo.outputBuses.add (juce::AudioChannelSet::stereo());

        // On refusal the instance stays loaded and only error is set, so the destructor still
        // cleans it up.
        if (! instance->setBusesLayout (stereo))
            error = "the plug-in refuses a stereo input and output";
    }

    ~Loaded() override
    {
        // Pairs releaseResources with an earlier prepareToPlay; an unprepared instance is never
        // released.
        if (instance != nullptr && prepared)
            instance->releaseResources();

        // The instance goes before the format that created it, and both go while the framework
        // member, declared first and so destroyed last, is still alive.
        instance.reset();
        format.reset();
    }

    // Returns an empty string after a successful load; the pointer stays valid while this object
    // and error stay unchanged.
    const char* getError() const noexcept override { return error.toRawUTF8(); }

    // Searches linearly by name (up to 1024 characters), and the first match wins. The begin/end
    // gesture makes the change arrive as one host edit; returns false when no name matches.
    bool setParameter (const char* name, float normalisedValue) override
    {
        for (auto* parameter : instance->getParameters())
        {
            if (parameter->getName (1024) == juce::String::fromUTF8 (name))
            {
                parameter->beginChangeGesture();
                parameter->setValueNotifyingHost (normalisedValue);
                parameter->endChangeGesture();
                return true;
            }
        }

        return false;
    }

    void prepare (double sampleRate, int blockSize) override
    {
        // Marks the processing as realtime before prepareToPlay, as a host does for live playback.
        instance->setNonRealtime (false);
        instance->prepareToPlay (sampleRate, blockSize);
        prepared = true;
    }

    void process (float* const* channels, int numSamples) override
    {
        // The buffer refers to the caller's two channel pointers without copying, so the plug-in
        // processes them in place; channels must hold at least two arrays of numSamples each.
        juce::AudioBuffer<float> block (channels, 2, numSamples);
        // Cleared every block so that MIDI the plug-in wrote last time is not fed back in as
        // input.
        midi.clear();
        instance->processBlock (block, midi);
    }

private:
    // The framework copy in this library keeps its own message manager, on the calling thread.
    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::VST3PluginFormat> format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer midi;
    juce::String error;
    bool prepared = false;
};
} // namespace

// C linkage and default visibility let the benchmark find this symbol by name across the library
// boundary; the caller owns the result and deletes it through the virtual destructor.
extern "C" __attribute__ ((visibility ("default"))) korvel::bench::HostedVst3* pellarLoadHostedVst3 (const char* bundlePath)
{
    return new Loaded (bundlePath);
}
