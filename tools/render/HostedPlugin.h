#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <stdexcept>

namespace korvel::render
{

/** Something the user asked for that can not be done; the text is one line for stderr. */
struct Failure : public std::runtime_error
{
    using std::runtime_error::runtime_error;
};

enum class PluginFormat
{
    vst3,
    lv2
};

/** Where the plug-in comes from: a VST3 bundle, an LV2 bundle folder, or an installed LV2 by URI. */
struct PluginLocation
{
    PluginFormat format = PluginFormat::vst3;
    juce::File bundle; // empty for an LV2 loaded by URI from the standard LV2 folders
    juce::String uri; // LV2 only
};

/** Resolves the --plugin and --format options (either may be empty) to one plug-in. */
PluginLocation findPlugin (const juce::String& pluginOption, const juce::String& formatOption);

/** A plug-in instance loaded through JUCE's own plug-in hosting, as a DAW loads it. */
class HostedPlugin
{
public:
    explicit HostedPlugin (const PluginLocation& location);
    ~HostedPlugin();

    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }
    juce::String getFormatName() const;
    juce::String getLocationText() const;

    /** Sets every parameter called `name` to the value whose text is `valueText`. */
    void setParameter (const juce::String& name, const juce::String& valueText);

    /** The texts a discrete parameter can show, one per step; empty for a continuous one. */
    static juce::StringArray getValueTexts (const juce::AudioProcessorParameter& parameter);

    /** Prepares for a run: offline runs tell the plug-in it is rendering non-realtime. */
    void prepare (double sampleRate, int blockSize, bool offline);

    /** Runs the whole stereo buffer through the plug-in in place, block by block. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Sends blocks of this many samples whatever the plug-in was prepared for, as a host that
        breaks its announced maximum does; 0 sends the prepared block size. */
    void setSentBlockSize (int numSamples) noexcept { sentBlockSize = numSamples; }

    /** Counts the heap calls made inside the plug-in's process calls from now on; false when
        the heap counter library is not preloaded. */
    bool startCountingHeapCalls();
    long getHeapCallsCounted() const noexcept { return heapCallsCounted; }

    void release();

    /** Runs silence through the prepared plug-in. Parameter changes made by the host reach a
        plug-in only while it processes; without this a saved state would miss them. */
    void processSilence (int numSamples);

    juce::MemoryBlock saveState();
    void loadState (const juce::MemoryBlock& state);

    /** The --list text: name, parameters with their texts, buses, layouts, latency, programs. */
    juce::String describe();

private:
    class PrivateLv2Folder;

    PluginLocation location;
    std::unique_ptr<PrivateLv2Folder> privateLv2Folder;
    juce::AudioPluginFormatManager formatManager;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    int preparedBlockSize = 0;
    int sentBlockSize = 0;
    bool prepared = false;

    void (*startHeapCounter)() = nullptr;
    long (*stopHeapCounter)() = nullptr;
    long heapCallsCounted = 0;
};

} // namespace korvel::render
