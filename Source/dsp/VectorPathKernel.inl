// The wavefront cascade, written once over a lane type. VectorPath.cpp includes this file once
// per instruction set, inside a namespace of its own and under that set's target, so that each
// copy is compiled for its own registers; hence no include guard and no includes.

/** Both channels of one or more sections per register. Section s sits in register s % groups,
    at place s / groups: its predecessor is at the same place of the register before, which
    hands it on as it stands; only the first register's input is shuffled together, from the
    samples and the places of the last register moved up by one. Section s works on sample
    n - skew·s while the loop is at n (a wavefront), so the sections of one step never wait for
    each other and only each section's own feedback is carried from step to step: the input of a
    section is its predecessor's output from skew steps before. In the first and last
    skew·(N - 1) steps of a block some sections are outside it and must keep their history:
    masked steps keep it lane by lane, or unmasked steps run every section and hand each one's
    history over where its part of the block starts and ends (runPipelined, runChained). Whole
    turns of steps rename the histories instead of moving them. The lane type says how one
    section's sum is formed (and so which bits it gives) and how the registers pass each section
    its input.
*/
template <typename Lanes, size_t N, typename Sample, typename Sink>
struct Wavefront
{
    using Register = typename Lanes::Register;
    static constexpr size_t perRegister = Lanes::sectionsPerRegister;
    static constexpr size_t groups = (N + perRegister - 1) / perRegister;
    static constexpr int skew = Lanes::skew;

    // Chained lanes take a section's x history from its predecessor's outputs, which hold the
    // same values one step on: the successor reads y[n-1] ... y[n-3], and only the first section
    // keeps x[n-1] and x[n-2] of its own. Four ages make a turn of four steps, which brings
    // those two x slots back to their roles as well.
    static constexpr bool chained = Lanes::chained;
    static_assert (! chained || (skew == 1 && perRegister == 1), "one section per register, one step apart");
    static constexpr int ages = chained ? 4 : skew > 2 ? (skew + 1) / 2 * 2 : 2;
    static constexpr int lag = skew * ((int) N - 1);
    static constexpr auto numAges = (size_t) ages, numRaw = (size_t) skew;

    Register c[5][groups];

    // x[n-1], x[n-2] and y[n-1] ... y[n-ages] of every section (the older outputs feed the
    // next section).
    Register xs[2][groups], ys[numAges][groups];

    // The raw outputs of the last steps, which feed the next sections while masks hold some
    // histories still, and minus the lag of each lane's section.
    Register raw[numRaw][groups], laneOffset[groups];

    Register length;
    __m128d outputScale;
    Sample* left;
    Sample* right;
    int numSamples;
    Sink sink;

    /** The registers are set from the histories before the first step. */
    Wavefront (Sample* leftToUse, Sample* rightToUse, int numSamplesToUse, Sink sinkToUse) noexcept
        : left (leftToUse), right (rightToUse), numSamples (numSamplesToUse), sink (sinkToUse)
    {
    }

    static constexpr size_t last = N - 1;
    static constexpr size_t lastGroup = last % groups, lastPlace = last / groups;

    static constexpr size_t sectionAt (size_t g, size_t place) noexcept { return place * groups + g; }

    /** How a step treats the history slots: turning their roles, with every section inside the
        block; or shifting them in place, lane by lane where some sections are outside it
        (masked), or all at once while the caller keeps the histories of those outside
        (shifted). */
    enum Form
    {
        turning,
        masked,
        shifted
    };

    /** One step with any slot roles: x12[xNew] holds x[n-1], yy[y1] holds y[n-1] and the
        slots after it (cyclically) the older outputs. first gives the first register's input
        from the fed outputs, and emit takes the register that holds the last section's
        output for sample n - lag. */
    template <Form form, int xNew, int y1, typename First, typename Emit>
    inline __attribute__ ((always_inline)) void stepWith (Register (&x12)[2][groups], Register (&yy)[numAges][groups], First&& first, Emit&& emit, int n) noexcept
    {
        constexpr int xOld = 1 - xNew;
        constexpr int y2 = (y1 + 1) % ages;
        constexpr int yOldest = (y1 + ages - 1) % ages;
        constexpr int y3 = (y1 + 2) % ages;
        constexpr int yFed = (y1 + skew - 1) % ages;

        // A chained section outside the block keeps its outputs, which its successor reads.
        static_assert (form != shifted || chained, "only a chained section's successor can read its kept outputs");
        const auto& feed = form == masked && ! chained ? raw[skew - 1] : yy[yFed];

        Register x[groups], y[groups];

        for (size_t g = 0; g < groups; ++g)
        {
            x[g] = g == 0 ? first (feed[groups - 1]) : feed[g - 1];
            const auto& x1 = chained && g > 0 ? yy[y2][g - 1] : x12[xNew][g];
            const auto& x2 = chained && g > 0 ? yy[y3][g - 1] : x12[xOld][g];
            y[g] = Lanes::section (c[0][g], c[1][g], c[2][g], c[3][g], c[4][g], x[g], x1, x2, yy[y1][g], yy[y2][g]);
        }

        if constexpr (form != turning)
        {
            const auto step = Lanes::broadcast ((double) n);

            for (size_t g = 0; g < groups; ++g)
            {
                const auto valid = Lanes::isInside (Lanes::add (laneOffset[g], step), length);
                const auto keep = [&valid] (Register next, Register previous)
                {
                    if constexpr (form == masked)
                        return Lanes::select (valid, next, previous);
                    else
                        return next;
                };

                // The slots keep their roles.
                for (int age = ages - 1; age > 0; --age)
                    yy[age][g] = keep (yy[age - 1][g], yy[age][g]);

                yy[0][g] = keep (y[g], yy[0][g]);

                if (! chained || g == 0)
                {
                    x12[1][g] = keep (x12[0][g], x12[1][g]);
                    x12[0][g] = keep (x[g], x12[0][g]);
                }

                if constexpr (form == masked)
                {
                    for (int age = skew - 1; age > 0; --age)
                        raw[age][g] = raw[age - 1][g];

                    raw[0][g] = y[g];
                }
            }
        }
        else
        {
            for (size_t g = 0; g < groups; ++g)
            {
                if (! chained || g == 0)
                    x12[xOld][g] = x[g];

                yy[yOldest][g] = y[g];
            }
        }

        const auto sample = n - lag;

        if (form == turning || (sample >= 0 && sample < numSamples))
            emit (sample, y[lastGroup]);
    }

    /** A step that loads its own input pair (or takes silence, when not reading) and hands its
        output pair to the sink (or drops it, when not emitting). */
    template <Form form, bool reading, bool emitting, int xNew, int y1>
    inline __attribute__ ((always_inline)) void pairStep (Register (&x12)[2][groups], Register (&yy)[numAges][groups], Sink& out, int n) noexcept
    {
        const auto input = reading && (form == turning || n < numSamples) ? loadPair (left, right, n) : _mm_setzero_pd();

        stepWith<form, xNew, y1> (
            x12, yy, [&] (const Register& lastRegister) { return Lanes::inputOf (input, lastRegister); },
            [&] (int sample, Register r)
            {
                if constexpr (emitting)
                {
                    auto pair = Lanes::pairOf (r, lastPlace);

                    if constexpr (Lanes::scaled)
                        pair = _mm_mul_pd (pair, outputScale);

                    out (sample, pair);
                }
            },
            n);
    }

    inline __attribute__ ((always_inline)) void maskedStep (int n) noexcept { pairStep<masked, true, true, 0, 0> (xs, ys, sink, n); }
    inline __attribute__ ((always_inline)) void shiftedStep (int n) noexcept { pairStep<shifted, true, true, 0, 0> (xs, ys, sink, n); }

    // Step r of a turn: x goes into the older x slot and y into the oldest y slot, and the
    // roles of the slots turn with r, back to the start after a whole turn.
    template <bool reading, bool emitting, typename AtStep, int... r>
    inline __attribute__ ((always_inline)) void turn (Register (&x12)[2][groups], Register (&yy)[numAges][groups], Sink& out, int n, AtStep& atStep, std::integer_sequence<int, r...>) noexcept
    {
        ((atStep (n + r, x12[r % 2], x12[1 - r % 2], yy[(ages - r % ages) % ages], yy[(ages - r % ages + 1) % ages]),
          pairStep<turning, reading, emitting, r % 2, (ages - r % ages) % ages> (x12, yy, out, n + r)),
         ...);
    }

    /** A turn over float blocks filtered in place that converts its samples for the whole
        turn at once, on lane types that can: the turn's inputs in one register, from which
        each step takes its pair, and its outputs gathered into another, then scaled, rounded
        and stored together. Shuffles and conversions are most of a step's work otherwise. */
    template <bool reading, bool emitting, typename AtStep, int... r>
    inline __attribute__ ((always_inline)) void wholeTurn (Register (&x12)[2][groups], Register (&yy)[numAges][groups], int n, AtStep& atStep, std::integer_sequence<int, r...>) noexcept
    {
        typename Lanes::Turn inputs {};

        if constexpr (reading)
            inputs = Lanes::loadTurn (left + n, right + n);

        auto outputs = inputs;

        ((atStep (n + r, x12[r % 2], x12[1 - r % 2], yy[(ages - r % ages) % ages], yy[(ages - r % ages + 1) % ages]),
          stepWith<turning, r % 2, (ages - r % ages) % ages> (
              x12, yy, [&] (const Register& lastRegister) { return Lanes::template turnInputOf<r> (inputs, lastRegister); },
              [&] (int, Register y)
              {
                  if constexpr (emitting)
                      Lanes::template gather<r, lastPlace> (outputs, y);
              },
              n + r)),
         ...);

        if constexpr (emitting)
            Lanes::storeTurn (outputs, outputScale, left + n - lag, right + n - lag);
    }

    /** Runs whole turns of unmasked steps from n, on local copies that the compiler keeps in
        registers. Before step n, atStep (n, x[n-1], x[n-2], y[n-1], y[n-2]) may change those
        slots. Without reading, the sections take silence in; without emitting, their outputs
        are dropped. */
    template <bool reading, bool emitting, typename AtStep>
    inline __attribute__ ((always_inline)) void runTurns (int& n, int turns, AtStep&& atStep) noexcept
    {
        static_assert (ages % 2 == 0, "a turn brings the x slots back to their roles too");
        Register x12[2][groups], yy[numAges][groups];
        auto out = sink;

        for (size_t g = 0; g < groups; ++g)
        {
            x12[0][g] = chained && g > 0 ? Register {} : xs[0][g];
            x12[1][g] = chained && g > 0 ? Register {} : xs[1][g];

            for (int age = 0; age < ages; ++age)
                yy[age][g] = ys[age][g];
        }

        for (int t = 0; t < turns; ++t, n += ages)
        {
            if constexpr (Lanes::turnsAtOnce && std::is_same_v<Sample, float> && std::is_same_v<Sink, PairStore<float>>)
                wholeTurn<reading, emitting> (x12, yy, n, atStep, std::make_integer_sequence<int, ages> {});
            else
                turn<reading, emitting> (x12, yy, out, n, atStep, std::make_integer_sequence<int, ages> {});
        }

        for (size_t g = 0; g < groups; ++g)
        {
            if (! chained || g == 0)
            {
                xs[0][g] = x12[0][g];
                xs[1][g] = x12[1][g];
            }

            for (int age = 0; age < ages; ++age)
                ys[age][g] = yy[age][g];
        }

        sink = out;
    }

    /** Masked steps feed the sections from the raw outputs: those of the last steps, before
        any history is handed over. */
    void keepRawOutputs() noexcept
    {
        for (int age = 0; age < skew; ++age)
            for (size_t g = 0; g < groups; ++g)
                raw[age][g] = ys[age][g];
    }

    /** The lanes of section s. */
    auto lanesOf (int s, size_t g) const noexcept
    {
        return Lanes::isInside (Lanes::add (laneOffset[g], Lanes::broadcast ((double) (skew * s))), Lanes::broadcast (1.0));
    }

    /** Section s's lanes of the four history slots, from one set into the other. */
    static void pass (int s, const Wavefront& k, const Register* const (&from)[4], Register* const (&into)[4]) noexcept
    {
        for (size_t g = 0; g < groups; ++g)
        {
            const auto section = k.lanesOf (s, g);

            for (size_t i = 0; i < 4; ++i)
                into[i][g] = Lanes::select (section, from[i][g], into[i][g]);
        }
    }

    /** Runs the whole block of chained sections, one step apart, for a block no shorter than
        the lag. Every step runs every section, unmasked. While the wavefront fills, section s is
        set back to its history at step s, the first of its part of the block; while it empties,
        section s's history is kept at step s after the block, the first after its part, and put
        back at the end. Its successor reads its outputs of that step before they change. */
    void runChained() noexcept
    {
        static_assert (chained);
        Register kept[numAges][groups], keptX[2];

        for (int age = 0; age < ages; ++age)
            for (size_t g = 0; g < groups; ++g)
                kept[age][g] = ys[age][g];

        const auto setSection = [] (Register (&into)[numAges][groups], const Register (&from)[numAges][groups], size_t s)
        {
            for (int age = 0; age < ages; ++age)
                into[age][s] = from[age][s];
        };

        int n = 0;

        for (; n < lag; ++n)
        {
            setSection (ys, kept, (size_t) n);
            shiftedStep (n);
        }

        setSection (ys, kept, last);
        runTurns<true, true> (n, (numSamples - n) / ages, [] (int, auto&, auto&, auto&, auto&) {});

        for (; n < numSamples; ++n)
            shiftedStep (n);

        keptX[0] = xs[0][0];
        keptX[1] = xs[1][0];

        for (; n < numSamples + lag; ++n)
        {
            setSection (kept, ys, (size_t) (n - numSamples));
            shiftedStep (n);
        }

        setSection (kept, ys, last);

        for (int age = 0; age < ages; ++age)
            for (size_t g = 0; g < groups; ++g)
                ys[age][g] = kept[age][g];

        xs[0][0] = keptX[0];
        xs[1][0] = keptX[1];
    }

    /** Runs the whole block with unmasked turns where it can, for a block no shorter than the
        lag. While the wavefront fills, every section runs from the start, and section t is set
        back to its history at step skew·t, the first of its part of the block; while it
        empties, section t's history is kept at step skew·t after the block, the first after
        its part. Steps that do not fill a turn run masked, where a section outside its part
        keeps its history by itself: the histories are handed over as they stand at each
        change. */
    void runPipelined() noexcept
    {
        int n = 0;

        // x[n-1], x[n-2], y[n-1], y[n-2] of each section where its part starts, then where it
        // ends.
        Register kept[4][groups];
        const Register* const keptFrom[4] { kept[0], kept[1], kept[2], kept[3] };
        Register* const keptInto[4] { kept[0], kept[1], kept[2], kept[3] };
        const Register* const slotsFrom[4] { xs[0], xs[1], ys[0], ys[1] };
        Register* const slotsInto[4] { xs[0], xs[1], ys[0], ys[1] };

        for (size_t i = 0; i < 4; ++i)
            for (size_t g = 0; g < groups; ++g)
                kept[i][g] = slotsFrom[i][g];

        const auto filling = [&] (int step, Register (&x1)[groups], Register (&x2)[groups], Register (&y1)[groups], Register (&y2)[groups])
        {
            if (step % skew == 0)
                pass (step / skew, *this, keptFrom, { x1, x2, y1, y2 });
        };

        const auto emptying = [&] (int step, Register (&x1)[groups], Register (&x2)[groups], Register (&y1)[groups], Register (&y2)[groups])
        {
            if ((step - numSamples) % skew == 0)
                pass ((step - numSamples) / skew, *this, { x1, x2, y1, y2 }, keptInto);
        };

        runTurns<true, false> (n, lag / ages, filling);
        keepRawOutputs();

        // The sections yet to start, as they were, for the masked steps.
        for (auto s = (n + skew - 1) / skew; s < (int) N; ++s)
            pass (s, *this, keptFrom, slotsInto);

        for (const auto end = lag + (numSamples - lag) % ages; n < end; ++n)
            maskedStep (n);

        runTurns<true, true> (n, (numSamples - n) / ages, [] (int, auto&, auto&, auto&, auto&) {});
        runTurns<false, true> (n, lag / ages, emptying);
        keepRawOutputs();

        // The sections already done, as they were, for the masked steps; the others go on.
        for (int s = 0; s * skew < n - numSamples && s < (int) N; ++s)
            pass (s, *this, keptFrom, slotsInto);

        for (; n < numSamples + lag; ++n)
            maskedStep (n);
    }
};

/** Runs a block through the wavefront, continuing from the histories and leaving them
    updated. A scaled lane type runs every section divided by its own b0 and those before it
    (b0 of a shipped design is never 0), which saves a multiply per section: with the scaled
    signals u_s = y_s / (b0_0 ... b0_s), u_s[n] = u_(s-1)[n] + (b1/b0) u_(s-1)[n-1]
    + (b2/b0) u_(s-1)[n-2] - a1 u_s[n-1] - a2 u_s[n-2], and only the last output is multiplied
    back. */
template <typename Lanes, size_t N, typename Sample, typename Sink>
void runWavefront (const StereoCascade<Sample>& block, Sink& sink) noexcept
{
    using Kernel = Wavefront<Lanes, N, Sample, Sink>;
    constexpr auto perRegister = Kernel::perRegister;
    constexpr auto groups = Kernel::groups;
    constexpr auto sections = groups * perRegister;
    constexpr auto skew = Kernel::skew;
    constexpr auto ages = Kernel::ages;
    const auto numSamples = block.numSamples;
    Kernel k (block.left, block.right, numSamples, sink);

    // Per section s (and silent ones beyond N that fill the last register): the coefficients
    // as the lanes use them, and the scale of its output; the scale of history entry i (1 for
    // the input's, that of the section for the outputs of each section).
    double coefficient[sections][5] {};
    double scale[N] {};
    double scaleOf[2 * N + 2] { 1.0, 1.0 };
    auto inputScale = 1.0;

    for (size_t s = 0; s < N; ++s)
    {
        const auto* c = block.coefficients + 5 * s;
        scale[s] = 1.0;

        for (size_t i = 0; i < 5; ++i)
            coefficient[s][i] = c[i];

        if constexpr (Lanes::scaled)
        {
            scale[s] = inputScale * c[0];
            coefficient[s][0] = 1.0;
            coefficient[s][1] = c[1] / c[0];
            coefficient[s][2] = c[2] / c[0];
            inputScale = scale[s];
        }

        scaleOf[2 * s + 2] = scaleOf[2 * s + 3] = scale[s];
    }

    // What the lanes start from: the histories, or for a scaled lane type its own scaled copy,
    // which continues exactly as long as the history has not been changed since (a reset,
    // another path): dividing again could differ in the last bit, and then so could the output
    // of a block split in two from that of the whole block.
    double* kept[2] { block.historyLeft, block.historyRight };

    if constexpr (Lanes::scaled)
    {
        kept[0] = block.scaledLeft;
        kept[1] = block.scaledRight;
        const double* histories[2] { block.historyLeft, block.historyRight };

        for (size_t channel = 0; channel < 2; ++channel)
        {
            auto unchanged = true;

            for (size_t i = 0; i < 2 * N + 2; ++i)
                unchanged = unchanged && kept[channel][i] * scaleOf[i] == histories[channel][i];

            for (size_t i = 0; i < 2 * N + 2 && ! unchanged; ++i)
                kept[channel][i] = histories[channel][i] / scaleOf[i];
        }
    }

    for (size_t g = 0; g < groups; ++g)
    {
        // Per place, as (left, right) pairs: the coefficients, x[n-1], x[n-2], y[n-1], y[n-2]
        // and the lag. Put together in registers rather than through memory, where the wide
        // loads would wait for the narrow stores.
        __m128d pairs[10][perRegister];

        for (size_t place = 0; place < perRegister; ++place)
        {
            const auto s = Kernel::sectionAt (g, place);

            for (size_t i = 0; i < 5; ++i)
                pairs[i][place] = _mm_set1_pd (coefficient[s][i]);

            for (size_t i = 0; i < 4; ++i)
                pairs[5 + i][place] = s < N ? _mm_setr_pd (kept[0][2 * s + i], kept[1][2 * s + i]) : _mm_setzero_pd();

            // A silent section is never inside the block.
            pairs[9][place] = _mm_set1_pd (s < N ? -(double) (skew * (int) s) : -1.0e9);
        }

        for (size_t i = 0; i < 5; ++i)
            k.c[i][g] = Lanes::ofPairs (pairs[i]);

        k.xs[0][g] = Lanes::ofPairs (pairs[5]);
        k.xs[1][g] = Lanes::ofPairs (pairs[6]);
        k.ys[0][g] = Lanes::ofPairs (pairs[7]);
        k.ys[1][g] = Lanes::ofPairs (pairs[8]);
        k.laneOffset[g] = Lanes::ofPairs (pairs[9]);

        for (int age = 2; age < ages; ++age)
            k.ys[age][g] = Lanes::broadcast (0.0);

        for (int age = 0; age < skew; ++age)
            k.raw[age][g] = k.ys[age][g];
    }

    k.outputScale = _mm_set1_pd (scale[N - 1]);
    k.length = Lanes::broadcast ((double) numSamples);

    // Blocks shorter than the lag run masked throughout.
    static_assert (skew > 1 || Kernel::chained, "one step apart, the sections are chained");

    if (numSamples < Kernel::lag)
        for (int n = 0; n < numSamples + Kernel::lag; ++n)
            k.maskedStep (n);
    else if constexpr (skew > 1)
        k.runPipelined();
    else
        k.runChained();

    sink = k.sink;

    for (size_t g = 0; g < groups; ++g)
    {
        alignas (32) double values[4][2 * perRegister];
        Lanes::store (values[0], k.xs[0][g]);
        Lanes::store (values[1], k.xs[1][g]);
        Lanes::store (values[2], k.ys[0][g]);
        Lanes::store (values[3], k.ys[1][g]);

        for (size_t half = 0; half < perRegister; ++half)
        {
            const auto s = Kernel::sectionAt (g, half);

            for (size_t channel = 0; channel < 2 && s < N; ++channel)
            {
                const auto lane = 2 * half + channel;

                if (s == 0)
                {
                    kept[channel][0] = values[0][lane];
                    kept[channel][1] = values[1][lane];
                }

                kept[channel][2 * s + 2] = values[2][lane];
                kept[channel][2 * s + 3] = values[3][lane];
            }
        }
    }

    if constexpr (Lanes::scaled)
    {
        double* histories[2] { block.historyLeft, block.historyRight };

        for (size_t channel = 0; channel < 2; ++channel)
            for (size_t i = 0; i < 2 * N + 2; ++i)
                histories[channel][i] = kept[channel][i] * scaleOf[i];
    }
}

/** Hands each output pair of a cascade to the chain's tail, through the crossfeed lanes. Both
    are held by value, so that the crossfeed's state stays in registers however the loop uses
    memory. The crossfeed's stages run as each pair comes, and its bands wait in the cascade's
    input channels, whose samples up to the pair have been read; the rest of its work, the mix,
    the ring and the tail's exit, runs over the whole block after the loop, four samples at once
    where it can. The loop is paced by the stages' feedback, one long chain from sample to
    sample, and is better left with no more work that waits on it. */
template <typename CrossFeedLanes>
struct TailSink
{
    ChainTail tail;
    CrossFeedLanes crossFeed;

    // Per sample: the low bands of both channels as two floats in place of one double, and the
    // high bands in the other channel.
    double* lowBands;
    double* highBands;

    inline __attribute__ ((always_inline)) void operator() (int i, __m128d pair) noexcept
    {
        const auto bands = crossFeed.bands (tail.enter (i, pair));
        _mm_storel_pi (reinterpret_cast<__m64*> (lowBands + i), bands);
        _mm_storeh_pi (reinterpret_cast<__m64*> (highBands + i), bands);
    }

    inline __attribute__ ((always_inline)) __m128 bandsOf (int i) const noexcept
    {
        const auto low = _mm_loadl_pi (_mm_setzero_ps(), reinterpret_cast<const __m64*> (lowBands + i));
        return _mm_loadh_pi (low, reinterpret_cast<const __m64*> (highBands + i));
    }

    /** Mixes, clips and stores every sample of the block, whose stages have run: four at once,
        but one at a time where the ring's indices wrap among them and past the vector end. */
    void finishBlock (int numSamples) noexcept
    {
        for (int i = 0; i < numSamples;)
        {
            if (i + 4 <= tail.getVectorEnd() && crossFeed.canFinishFour())
            {
                __m128 left, right;
                crossFeed.finishFour (reinterpret_cast<const float*> (lowBands + i), reinterpret_cast<const float*> (highBands + i), left, right);
                tail.leaveFour (i, left, right);
                i += 4;
            }
            else
            {
                tail.leave (i, crossFeed.finish (bandsOf (i)));
                ++i;
            }
        }
    }
};

/** Runs a block through the wavefront and the tail, and hands the crossfeed its state back. */
template <typename Lanes, size_t N, typename CrossFeedLanes>
void runWavefrontWithTail (const StereoCascade<double>& block, const ChainTail& tail) noexcept
{
    static_assert (! Lanes::scaled, "the tail takes the cascade's output as it is");
    TailSink<CrossFeedLanes> sink { tail, CrossFeedLanes (tail.getCrossFeed()), block.left, block.right };
    runWavefront<Lanes, N> (block, sink);
    sink.finishBlock (block.numSamples);
    sink.crossFeed.save();
}
