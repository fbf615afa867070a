#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

// The processor's cases are in ChainBenchmark.cpp and the shadow's in StackShadowBenchmark.cpp;
// the processor needs the framework's message manager, which lives as long as the run.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
