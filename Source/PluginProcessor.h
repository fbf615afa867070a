#pragma once

#include "dsp/BypassableProcess.h"
#include "dsp/CrossFeed.h"
#include "dsp/FilterSection.h"
#include "dsp/GainCompensation.h"
#include "dsp/HardClipper.h"
#include "dsp/HeadphoneFilter.h"
#include "services/VersionNumber.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace korvel
{

/** The voicing switch: off is "Strell", on is "Calde". */
class VoicingParameter : public juce::AudioParameterBool
{
public:
    VoicingParameter();
};

/** The five automatable parameters. Created here; owned by the processor once registered. */
struct AlgorithmParameters
{
    AlgorithmParameters();

    juce::AudioParameterBool* externalization;
    VoicingParameter* voicing;
    juce::AudioParameterChoice* earpadMaterial;
    juce::AudioParameterChoice* gainCompensation;
    juce::AudioParameterBool* bypass;
};

class AudioPluginAudioProcessor : public juce::AudioProcessor
{
public:
    /** Runs on the named vector path where the CPU can run it; otherwise on the one that
        PELLAR_VECTOR_PATH names, or the fastest. */
    explicit AudioPluginAudioProcessor (std::optional<dsp::VectorPath> vectorPath = {});

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using AudioProcessor::processBlock;
    using AudioProcessor::processBlockBypassed;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    /** The host's own bypass (an LV2 host's enable switch): the same crossfade as "Bypass",
        without touching that parameter. */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // Hosts list the one program as a preset; an empty name shows as a blank entry and fails
    // validators that check program lists.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    const AlgorithmParameters& getAlgorithmParameters() const noexcept { return algorithmParameters; }
    juce::String getStateTagName() const;

    /** The path chosen by the last prepareToPlay. */
    dsp::VectorPath getVectorPath() const noexcept { return vectorPath; }

    /** Reports this instance to the analytics service when the user allows it. */
    void initialiseAnalytics();

private:
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed);
    void updateParameters (bool hostBypassed);
    void processChain (juce::AudioBuffer<float>& buffer);

    AlgorithmParameters algorithmParameters;
    dsp::BypassableProcess bypassProcess;
    dsp::filters::HeadphoneFilter headphoneFilter { Veyra::headphoneParameters, Veyra::earpieceParameters };
    dsp::filters::FilterSection<5> voicingFilter { Voicing::parameters };
    dsp::CrossFeed crossFeed;
    dsp::GainCompensationProcess gainCompensationProcess;
    dsp::HardClipper outputClipper;

    std::optional<dsp::VectorPath> requestedVectorPath;
    dsp::VectorPath vectorPath = dsp::fastestVectorPath();
    int preparedBlockSize = 0;

    // Until the first block has run, the blocks take the parameters' values at once.
    bool processedFirstBlock = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioPluginAudioProcessor)
};

} // namespace korvel
