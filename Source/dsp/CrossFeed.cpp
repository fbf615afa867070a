#include "CrossFeed.h"

namespace korvel::dsp
{

CrossFeed::CrossFeed()
{
    lanes.lowDirect = lowDirectGain;
    lanes.lowCrossed = lowCrossedGain;
    lanes.highDirect = highDirectGain;
    lanes.highCrossed = highCrossedGain;
    kernel = crossFeedKernel (fastestVectorPath());
}

void CrossFeed::clearHistory() noexcept
{
    for (auto& w : lanes.firstW1)
        w = 0.0;
    for (auto& w : lanes.firstW2)
        w = 0.0;
    for (auto& w : lanes.secondW1)
        w = 0.0;
    for (auto& w : lanes.secondW2)
        w = 0.0;
    for (auto& sample : lanes.ring)
        sample = 0.0;
    lanes.writeIndex = 0;
}

void CrossFeed::prepare (juce::dsp::ProcessSpec processSpec, VectorPath path)
{
    bypassProcess.releaseResources();
    bypassProcess.prepare (processSpec, 0);

    // Each stage is a Butterworth state-variable stage (g = tan (pi f / rate), damping sqrt 2)
    // whose parameters are rounded to single precision, as the crossover was first designed:
    // its measured responses, which the tests hold, are those of the rounded design. Run in
    // double precision in direct form II, from the stage's state-space form
    // s' = A s + B x, y = C s + D x: denominator z^2 - trace (A) z + det (A), numerator
    // D det (zI - A) + C adj (zI - A) B.
    const auto gFloat = (float) std::tan (juce::MathConstants<double>::pi * crossoverFrequency / processSpec.sampleRate);
    const auto dampingFloat = (float) std::sqrt (2.0);
    const double g = gFloat;
    const double h = (float) (1.0 / (1.0 + dampingFloat * gFloat + gFloat * gFloat));
    const double k = (double) (dampingFloat + gFloat);
    const auto gh = g * h, ggh = g * g * h, kept = 1.0 - gh * k;

    const double A[2][2] { { 1.0 - 2.0 * gh * k, -2.0 * gh }, { 2.0 * g * kept, 1.0 - 2.0 * ggh } };
    const double B[2] { 2.0 * gh, 2.0 * ggh };
    lanes.a1 = -(A[0][0] + A[1][1]);
    lanes.a2 = A[0][0] * A[1][1] - A[0][1] * A[1][0];

    const auto numerator = [&] (const double (&C)[2], double D, double (&b)[3])
    {
        b[0] = D;
        b[1] = D * lanes.a1 + C[0] * B[0] + C[1] * B[1];
        b[2] = D * lanes.a2 + C[0] * (A[0][1] * B[1] - A[1][1] * B[0]) + C[1] * (A[1][0] * B[0] - A[0][0] * B[1]);
    };

    numerator ({ g * kept, 1.0 - ggh }, ggh, lanes.lowPass);
    numerator ({ -h * k, -h }, h, lanes.highPass);

    // w = T s, where T B = (1, 0) and T A T^-1 is the direct form's companion matrix: T's
    // second row is normal to B with t2 A B = 1, its first row is t2 A.
    const double AB[2] { A[0][0] * B[0] + A[0][1] * B[1], A[1][0] * B[0] + A[1][1] * B[1] };
    const auto scale = 1.0 / (B[1] * AB[0] - B[0] * AB[1]);
    auto& t = toDirect;
    t[1][0] = scale * B[1];
    t[1][1] = -scale * B[0];
    t[0][0] = t[1][0] * A[0][0] + t[1][1] * A[1][0];
    t[0][1] = t[1][0] * A[0][1] + t[1][1] * A[1][1];

    const auto determinant = t[0][0] * t[1][1] - t[0][1] * t[1][0];
    toIntegrators[0][0] = t[1][1] / determinant;
    toIntegrators[0][1] = -t[0][1] / determinant;
    toIntegrators[1][0] = -t[1][0] / determinant;
    toIntegrators[1][1] = t[0][0] / determinant;
    lanes.delay = delayForSampleRate (processSpec.sampleRate);

    kernel = crossFeedKernel (path);
    clearHistory();
}

void CrossFeed::releaseResources()
{
    bypassProcess.releaseResources();
    clearHistory();
}

void CrossFeed::reset()
{
    bypassProcess.reset();
    clearHistory();
}

void CrossFeed::setBypassed (bool shouldBeBypassed)
{
    // Coming back from full bypass: no stale signal from before the bypass.
    if (! shouldBeBypassed && bypassProcess.isFullyBypassed())
        reset();

    bypassProcess.setBypassed (shouldBeBypassed);
}

void CrossFeed::process (juce::AudioBuffer<float>& buffer)
{
    jassert (buffer.getNumChannels() == 2);

    if (bypassProcess.isFullyBypassed() || buffer.getNumChannels() != 2)
        return;

    bypassProcess.processInPlace (buffer, [&]
                                  {
                                      kernel (lanes, buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getNumSamples());
                                      flushDecayedStages(); });
}

void CrossFeed::flushDecayedStages() noexcept
{
    // An integrator that has decayed below 1e-8 is set to zero at the end of a block, so that
    // the crossover's tail ends instead of fading through ever smaller numbers; the measured
    // responses are those of a crossover that does so. The state is only rewritten where an
    // integrator is flushed, so a signal that keeps the stages busy is never touched.
    constexpr double threshold = 1.0e-8;

    const auto flush = [this] (double& w1, double& w2)
    {
        double s[2] { toIntegrators[0][0] * w1 + toIntegrators[0][1] * w2,
                      toIntegrators[1][0] * w1 + toIntegrators[1][1] * w2 };
        auto flushed = false;

        for (auto& integrator : s)
        {
            if (integrator != 0.0 && std::abs (integrator) <= threshold)
            {
                integrator = 0.0;
                flushed = true;
            }
        }

        if (flushed)
        {
            w1 = toDirect[0][0] * s[0] + toDirect[0][1] * s[1];
            w2 = toDirect[1][0] * s[0] + toDirect[1][1] * s[1];
        }
    };

    for (int c = 0; c < 2; ++c)
        flush (lanes.firstW1[c], lanes.firstW2[c]);

    for (int lane = 0; lane < 4; ++lane)
        flush (lanes.secondW1[lane], lanes.secondW2[lane]);
}

} // namespace korvel::dsp
