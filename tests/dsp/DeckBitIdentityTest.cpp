// The deck's filtering (one deck, and two decks run together sample by sample
// in vector lanes) must give exactly the same samples and states as the plain
// order: each band over the whole 32-sample step in turn, rounding to float
// between bands. A reference written here in that plain order is run side by
// side with the decks over random settings, running ramps, switched bands and
// odd block sizes.

#include "dsp/EndFilter.h"
#include "dsp/MerrowDeck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

using fw::merrow::MerrowDeck;

namespace
{
// The plain band-major order, driving the same ramps and designs.
void referenceProcess (MerrowDeck& d, float* samples, int count)
{
    // Steps through the block in kSubBlock-sized pieces, with a shorter last piece. For example, a
    // count of 37 gives a step of 32 and then a step of 5, so blocks that are not a multiple of
    // the step are covered too.
    for (int start = 0; start < count; start += MerrowDeck::kSubBlock)
    {
        const int n = std::min (MerrowDeck::kSubBlock, count - start);
        float* x = samples + start;

        // Only while a ramp runs are the designs touched. Every ramp is moved on by the step's
        // length first, and only then is design() called once, so the whole step is filtered with
        // the coefficients from the end of the step. A deck that designed at the start of the step
        // would not match this.
        if (d.anyRampRunning())
        {
            // Inactive bands have their ramps advanced as well. This keeps their ramp positions in
            // step with the deck's own, so a band that comes back in starts from the same ramp
            // state on both sides.
            for (int i = 0; i < MerrowDeck::kBands; ++i)
            {
                d.gainRamps[(size_t) i].skip (n);
                d.freqRamps[(size_t) i].skip (n);
            }
            d.design();
        }

        // Band-major order: band i runs over the whole step before band i+1. Band i+1 reads the
        // float samples band i wrote back, so the rounding between bands is part of what the decks
        // must reproduce.
        for (int i = 0; i < MerrowDeck::kBands; ++i)
        {
            // A band that is out leaves both the samples and its states untouched, so its s1 and
            // s2 keep whatever they held.
            if (! d.active[(size_t) i])
                continue;
            auto& s = d.sections[(size_t) i];
            for (int k = 0; k < n; ++k)
            {
                // The input is widened to double. The update that follows is a transposed
                // direct-form second-order section: the output uses the old s1, then s1 and s2 are
                // rewritten from the input and that output.
                const double in = (double) x[k];
                const double y = s.b0 * in + s.s1;
                s.s1 = s.b1 * in - s.a1 * y + s.s2;
                s.s2 = s.b2 * in - s.a2 * y;
                // Rounding to float here is the band-to-band rounding the decks must match bit for
                // bit.
                x[k] = (float) y;
            }
        }
    }
}

// Compares raw bytes rather than values, so 0.0 and -0.0 count as different. This is stricter than
// comparing with ==.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Only the running states are compared, byte for byte. The coefficients are checked only through
// the samples they produce.
bool sameStates (const MerrowDeck& a, const MerrowDeck& b)
{
    for (int i = 0; i < MerrowDeck::kBands; ++i)
    {
        const auto& x = a.sections[(size_t) i];
        const auto& y = b.sections[(size_t) i];
        // A state that equals the reference by value but differs in bits, for example -0.0 against
        // 0.0, fails here.
        if (std::memcmp (&x.s1, &y.s1, sizeof (double)) != 0 || std::memcmp (&x.s2, &y.s2, sizeof (double)) != 0)
            return false;
    }
    return true;
}

// Gains drawn so that switched-out bands (exactly 0, or within a thousandth)
// come up often, giving every count of active bands from 0 to 4.
double randomGain (std::mt19937& rng)
{
    // Six equally likely kinds. Kinds 0 and 1 give the two switched-out gains, so each band is out
    // with probability 2/6 = 1/3, and all four are out in about (1/3)^4 ≈ 1.2% of draws.
    std::uniform_int_distribution<int> kind (0, 5);
    std::uniform_real_distribution<double> g (-12.0, 12.0);
    switch (kind (rng))
    {
        case 0: return 0.0;
        case 1: return 0.0004;
        default: return g (rng);
    }
}

// Draws n samples in [-1, 1) from the shared generator. Each call advances rng, so the order of
// calls fixes every later draw of a test.
std::vector<float> noise (std::mt19937& rng, int n)
{
    std::uniform_real_distribution<float> sig (-1.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = sig (rng);
    return x;
}

// One rate and block pattern for the random-settings test.
struct Case
{
    const char* name;
    double rate;
    int maxBlock;      // block sizes are drawn from 1 ... maxBlock
    int retargetEvery; // blocks between new targets (ramps running), 0 = never
};
} // namespace

TEST (DeckBitIdentity, MatchesPlainBandOrderOverRandomSettings)
{
    // The rates are 48 kHz times 1, 4, 16 and 128. The last case feeds one sample per block, so
    // every block ends mid-step.
    const Case cases[] = {
        { "48 kHz, steady, small blocks", 48000.0, 37, 0 },
        { "48 kHz, ramps, host blocks", 48000.0, 1024, 3 },
        { "192 kHz (4x), ramps every block", 192000.0, 2048, 1 },
        { "768 kHz (16x), ramps, odd blocks", 768000.0, 333, 2 },
        { "6.144 MHz (128x), single samples", 6144000.0, 1, 50 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (unsigned seed = 1; seed <= 6; ++seed)
        {
            // Multiplying by 7919 spreads the six seeds apart; each seed gives one reproducible
            // run.
            std::mt19937 rng (seed * 7919u);
            // Frequencies are uniform in log2 between 20 Hz and 20 kHz, then turned back into
            // hertz with exp2, so each octave is equally likely.
            std::uniform_real_distribution<double> logF (std::log2 (20.0), std::log2 (20000.0));
            std::uniform_real_distribution<float> sig (-1.0f, 1.0f);
            std::uniform_int_distribution<int> blockSize (1, c.maxBlock);

            // Draws four frequencies and gains, sets them on the deck it is given, and returns
            // them. The reference can then get the same values without drawing again, which would
            // move rng and give it different targets.
            auto targets = [&] (MerrowDeck& d) {
                std::array<double, 4> f {}, g {};
                for (int i = 0; i < 4; ++i)
                {
                    f[(size_t) i] = std::exp2 (logF (rng));
                    g[(size_t) i] = randomGain (rng);
                }
                d.setTargets (f, g);
                return std::pair { f, g };
            };

            MerrowDeck fast;
            targets (fast);
            // The ramp length is 30 ms in samples, for example 48000 × 0.03 = 1440.
            fast.prepare (c.rate, (int) (c.rate * 0.03));
            // The reference is copied after prepare, so it starts with the same ramps, designs and
            // zero states.
            MerrowDeck ref = fast;

            std::vector<float> a, b;
            for (int block = 0; block < 40; ++block)
            {
                // Block 0 passes the modulo test, so when retargeting is on, ramps start running
                // from the first block. With retargetEvery 0 the short-circuit skips the modulo by
                // zero.
                if (c.retargetEvery > 0 && block % c.retargetEvery == 0)
                {
                    const auto [f, g] = targets (fast);
                    ref.setTargets (f, g);
                }
                // The block size is drawn after any retarget, so both decks see one rng sequence.
                const int n = blockSize (rng);
                a.resize ((size_t) n);
                for (auto& v : a)
                    v = sig (rng);
                b = a;

                fast.process (a.data(), n);
                referenceProcess (ref, b.data(), n);

                ASSERT_TRUE (sameBits (a, b)) << "seed " << seed << ", block " << block << " of " << n;
                ASSERT_TRUE (sameStates (fast, ref)) << "seed " << seed << ", block " << block;
            }
        }
    }
}

TEST (DeckBitIdentity, EverySubsetOfActiveBandsMatchesThroughARerateAndASilentTail)
{
    // Each subset of active bands in turn, with a re-rate in the middle (states
    // carry over, ramps snap) and a silent tail where states decay.
    for (int mask = 0; mask < 16; ++mask)
    {
        SCOPED_TRACE (mask);
        // Bit i of mask puts band i in, at 9.25 dB for even i and -7.5 dB for odd i. For example,
        // mask 5 gives bands 0 and 2 at 9.25 dB and the rest at 0 dB.
        std::array<double, 4> f { 60.0, 400.0, 2500.0, 9000.0 }, g {};
        for (int i = 0; i < 4; ++i)
            g[(size_t) i] = (mask >> i) & 1 ? (i % 2 ? -7.5 : 9.25) : 0.0;

        MerrowDeck fast;
        fast.setTargets (f, g);
        fast.prepare (48000.0, 1440);
        MerrowDeck ref = fast;

        std::mt19937 rng (mask + 1);
        std::uniform_real_distribution<float> sig (-1.0f, 1.0f);
        // 4096 samples make exactly 128 steps of 32.
        std::vector<float> a (4096);
        for (int round = 0; round < 3; ++round)
        {
            // Both decks are re-rated before round 1, at 192 kHz with 5760 = 192000 × 0.03 ramp
            // samples.
            if (round == 1)
            {
                fast.rerate (192000.0, 5760);
                ref.rerate (192000.0, 5760);
            }
            for (auto& v : a)
                v = round == 2 ? 0.0f : sig (rng);
            auto b = a;
            fast.process (a.data(), (int) a.size());
            referenceProcess (ref, b.data(), (int) b.size());
            ASSERT_TRUE (sameBits (a, b)) << "round " << round;
            ASSERT_TRUE (sameStates (fast, ref)) << "round " << round;
        }
    }
}

TEST (DeckBitIdentity, PairOfDecksMatchesEachDeckAlone)
{
    // Two decks with their own settings and ramps, run together: the active
    // band counts match at times and differ at others.
    for (unsigned seed = 1; seed <= 8; ++seed)
    {
        SCOPED_TRACE (seed);
        std::mt19937 rng (seed * 104729u);
        std::uniform_real_distribution<double> logF (std::log2 (20.0), std::log2 (20000.0));
        std::uniform_int_distribution<int> blockSize (1, 1500);
        // Odd seeds run at 192 kHz and even seeds at 48 kHz.
        const double rate = seed % 2 ? 192000.0 : 48000.0;

        auto targets = [&] (MerrowDeck& d) {
            std::array<double, 4> f {}, g {};
            for (int i = 0; i < 4; ++i)
            {
                f[(size_t) i] = std::exp2 (logF (rng));
                g[(size_t) i] = randomGain (rng);
            }
            d.setTargets (f, g);
            return std::pair { f, g };
        };

        MerrowDeck a, b;
        targets (a);
        // Deck b's targets are drawn after a's from the same generator, so the two decks get
        // different settings.
        targets (b);
        a.prepare (rate, (int) (rate * 0.03));
        b.prepare (rate, (int) (rate * 0.03));
        MerrowDeck refA = a, refB = b;

        for (int block = 0; block < 30; ++block)
        {
            // Retargets at blocks 1, 5, 9 and so on, drawing a's targets before b's. Each
            // reference gets its own deck's values.
            if (block % 4 == 1)
            {
                const auto [fa, ga] = targets (a);
                refA.setTargets (fa, ga);
                const auto [fb, gb] = targets (b);
                refB.setTargets (fb, gb);
            }
            const int n = blockSize (rng);
            auto xa = noise (rng, n), xb = noise (rng, n);
            auto ya = xa, yb = xb;

            // One call runs both decks, while each reference runs alone; any crosstalk between the
            // lanes would show as a mismatch.
            MerrowDeck::processPair (a, xa.data(), b, xb.data(), n);
            referenceProcess (refA, ya.data(), n);
            referenceProcess (refB, yb.data(), n);

            ASSERT_TRUE (sameBits (xa, ya)) << "deck a, block " << block;
            ASSERT_TRUE (sameBits (xb, yb)) << "deck b, block " << block;
            ASSERT_TRUE (sameStates (a, refA) && sameStates (b, refB)) << "block " << block;
        }
    }
}

TEST (DeckBitIdentity, PairOfEndFiltersMatchesEachFilterAlone)
{
    // Both kinds, switched in and out (blends running), cutoffs gliding, one
    // filter steady while the other changes, and odd block sizes.
    using fw::merrow::EndFilter;
    for (unsigned seed = 1; seed <= 8; ++seed)
    {
        SCOPED_TRACE (seed);
        std::mt19937 rng (seed * 15485863u);
        // Cutoffs from 10 Hz to 40 kHz, which reach past both design limits and past Nyquist at 48
        // kHz.
        std::uniform_real_distribution<double> logF (std::log2 (10.0), std::log2 (40000.0));
        std::uniform_int_distribution<int> blockSize (1, 1200);
        std::uniform_int_distribution<int> coin (0, 3);
        // Odd seeds test high-passes and even seeds low-passes; both filters of a pair share the
        // type.
        const int type = seed % 2 ? EndFilter::kHighPass : EndFilter::kLowPass;
        // seed % 4 of 0 or 1 gives 48 kHz, and 2 or 3 gives 192 kHz. For example, seeds 1, 4, 5
        // and 8 run at 48 kHz.
        const double rate = seed % 4 < 2 ? 48000.0 : 192000.0;

        EndFilter a, b;
        a.setTarget (std::exp2 (logF (rng)), true);
        // Filter b starts out for seeds 3 and 6, so the pair begins with one filter in and one
        // out.
        b.setTarget (std::exp2 (logF (rng)), seed % 3 != 0);
        a.prepare (type, rate, (int) (rate * 0.03));
        b.prepare (type, rate, (int) (rate * 0.03));
        EndFilter refA = a, refB = b;

        for (int block = 0; block < 40; ++block)
        {
            // Now and then one or both get a new cutoff or are switched.
            for (auto* f : { &a, &b })
            {
                // Each filter changes with chance 1/4 per block. When it does, it is switched on
                // with chance 3/4.
                if (coin (rng) != 0)
                    continue;
                const double hz = std::exp2 (logF (rng));
                const bool on = coin (rng) != 0;
                f->setTarget (hz, on);
                (f == &a ? refA : refB).setTarget (hz, on);
            }

            const int n = blockSize (rng);
            auto xa = noise (rng, n), xb = noise (rng, n);
            auto ya = xa, yb = xb;

            // The references run through their own single-filter process, not through the pair
            // pass.
            EndFilter::processPair (a, xa.data(), b, xb.data(), n);
            refA.process (ya.data(), n);
            refB.process (yb.data(), n);

            ASSERT_TRUE (sameBits (xa, ya)) << "filter a, block " << block;
            ASSERT_TRUE (sameBits (xb, yb)) << "filter b, block " << block;
            ASSERT_TRUE (std::memcmp (&a.s1, &refA.s1, sizeof (double)) == 0
                         && std::memcmp (&a.s2, &refA.s2, sizeof (double)) == 0
                         && std::memcmp (&b.s1, &refB.s1, sizeof (double)) == 0
                         && std::memcmp (&b.s2, &refB.s2, sizeof (double)) == 0) << "block " << block;
        }
    }
}

TEST (DeckBitIdentity, PairOfDecksEveryActiveSetThroughSteadyAndRampingBlocks)
{
    // The same set of active bands on both decks (the two-lane path), each
    // set in turn: long steady blocks (one pipelined pass over the block),
    // blocks shorter than the pipeline is deep, and a retarget halfway that
    // sets the ramps running (32-sample steps) until they end.
    const int blocks[] = { 2048, 1, 2, 3, 37, 512, 4096, 5, 700, 2048 };
    // Starts at 1, so at least one band is active on both decks.
    for (int mask = 1; mask < 16; ++mask)
    {
        SCOPED_TRACE (mask);
        std::array<double, 4> f { 80.0, 500.0, 3000.0, 11000.0 }, ga {}, gb {};
        for (int i = 0; i < 4; ++i)
        {
            ga[(size_t) i] = (mask >> i) & 1 ? (i % 2 ? -9.0 : 7.0) : 0.0;
            // Deck b gets other gains, but the same bands are nonzero, so the two decks keep the
            // same active set.
            gb[(size_t) i] = (mask >> i) & 1 ? (i % 2 ? 4.5 : -11.0) : 0.0;
        }
        MerrowDeck a, b;
        a.setTargets (f, ga);
        b.setTargets (f, gb);
        a.prepare (96000.0, 2880);
        b.prepare (96000.0, 2880);
        MerrowDeck refA = a, refB = b;

        std::mt19937 rng ((unsigned) mask * 31u);
        for (size_t k = 0; k < std::size (blocks); ++k)
        {
            if (k == 5)
            {
                // Same bands stay active; gains and frequencies glide.
                for (auto& g : ga) g = g != 0.0 ? -g : 0.0;
                // Deck b's gains are halved. Halving keeps them well away from zero, so every
                // active band stays active.
                for (auto& g : gb) g = g != 0.0 ? g * 0.5 : 0.0;
                const std::array<double, 4> f2 { 120.0, 700.0, 2000.0, 9000.0 };
                a.setTargets (f2, ga);
                refA.setTargets (f2, ga);
                b.setTargets (f2, gb);
                refB.setTargets (f2, gb);
            }
            const int n = blocks[k];
            auto xa = noise (rng, n), xb = noise (rng, n);
            auto ya = xa, yb = xb;

            MerrowDeck::processPair (a, xa.data(), b, xb.data(), n);
            referenceProcess (refA, ya.data(), n);
            referenceProcess (refB, yb.data(), n);

            ASSERT_TRUE (sameBits (xa, ya)) << "deck a, block " << k << " of " << n;
            ASSERT_TRUE (sameBits (xb, yb)) << "deck b, block " << k << " of " << n;
            ASSERT_TRUE (sameStates (a, refA) && sameStates (b, refB)) << "block " << k;
        }
    }
}

TEST (DeckBitIdentity, EndFiltersInTheDecksPassMatchTheSeparatePasses)
{
    // Steady high-passes, then steady decks with every set of active bands,
    // then steady low-passes: the one pass must give the samples and states
    // of the filters' own pair passes around processPair. Where it cannot
    // stand in (a ramp running, different numbers of active bands) it must
    // decline and touch nothing.
    using fw::merrow::BandSection;
    using fw::merrow::EndFilter;
    struct Scenario { const char* name; bool rampOnB; bool otherCountOnB; bool expectTaken; };
    const Scenario scenarios[] = {
        { "steady, same bands", false, false, true },
        { "deck b ramping", true, false, false },
        { "deck b with one band fewer", false, true, false },
    };
    const int blocks[] = { 2048, 1, 3, 511, 4096, 2 };

    // Which end filters join the pass: the low-pass after the decks, the
    // high-pass before them, both, or neither.
    struct Ends { const char* name; bool highPass, lowPass; };
    const Ends endsTable[] = { { "low-pass after", false, true }, { "high-pass before", true, false },
                               { "both", true, true }, { "neither", false, false } };

    // 3 scenarios × 4 end-filter choices × 16 band masks give 192 configurations.
    for (const auto& sc : scenarios)
        for (const auto& ends : endsTable)
        for (int mask = 0; mask < 16; ++mask)
        {
            SCOPED_TRACE (testing::Message() << sc.name << ", " << ends.name << ", bands " << mask);
            std::array<double, 4> f { 70.0, 450.0, 2500.0, 10000.0 }, ga {}, gb {};
            for (int i = 0; i < 4; ++i)
            {
                ga[(size_t) i] = (mask >> i) & 1 ? (i % 2 ? -5.0 : 8.0) : 0.0;
                gb[(size_t) i] = (mask >> i) & 1 ? (i % 2 ? 10.0 : -3.5) : 0.0;
            }
            // Flips band 0 on deck b only, so b has exactly one band more or one fewer than a.
            if (sc.otherCountOnB)
                gb[0] = gb[0] != 0.0 ? 0.0 : 6.0;
            MerrowDeck a, b;
            a.setTargets (f, ga);
            b.setTargets (f, gb);
            a.prepare (192000.0, 5760);
            b.prepare (192000.0, 5760);
            // This retarget comes after prepare, so b's ramps are running when the first block
            // arrives.
            if (sc.rampOnB)
                b.setTargets (f, { 1.0, 2.0, 3.0, 4.0 });

            EndFilter la, lb;
            la.setTarget (18000.0, true);
            lb.setTarget (21000.0, true);
            la.prepare (EndFilter::kLowPass, 192000.0, 5760);
            lb.prepare (EndFilter::kLowPass, 192000.0, 5760);
            // Both filters must be steady and in before the pass is tried; this checks that
            // condition.
            ASSERT_TRUE (la.isSteadyOn() && lb.isSteadyOn());

            EndFilter ha, hb;
            ha.setTarget (25.0, true);
            hb.setTarget (40.0, true);
            ha.prepare (EndFilter::kHighPass, 192000.0, 5760);
            hb.prepare (EndFilter::kHighPass, 192000.0, 5760);
            ASSERT_TRUE (ha.isSteadyOn() && hb.isSteadyOn());

            MerrowDeck refA = a, refB = b;
            EndFilter refLa = la, refLb = lb, refHa = ha, refHb = hb;
            std::mt19937 rng ((unsigned) mask * 131u + 7u);
            for (int n : blocks)
            {
                auto xa = noise (rng, n), xb = noise (rng, n);
                auto ya = xa, yb = xb;
                // A copy of channel a's input, kept to check that a declined pass leaves the
                // samples alone.
                const auto untouchedA = xa;

                // Copies the end filter's coefficients and current states into a section for the
                // pass. It is rebuilt every block from the live filter, so states written back
                // below carry into the next block.
                auto section = [] (const EndFilter& e) {
                    BandSection s;
                    s.b0 = e.b0; s.b1 = e.b1; s.b2 = e.b2; s.a1 = e.a1; s.a2 = e.a2; s.s1 = e.s1; s.s2 = e.s2;
                    return s;
                };
                auto ea = section (la), eb = section (lb), sa = section (ha), sb = section (hb);
                // A null pointer keeps that end filter out of the pass. The result says whether
                // the pass was taken.
                const bool taken = MerrowDeck::processPairWithin (a, xa.data(), b, xb.data(),
                                                                  ends.highPass ? &sa : nullptr, ends.highPass ? &sb : nullptr,
                                                                  ends.lowPass ? &ea : nullptr, ends.lowPass ? &eb : nullptr, n);
                ASSERT_EQ (taken, sc.expectTaken) << "block of " << n;
                if (! taken)
                {
                    ASSERT_TRUE (sameBits (xa, untouchedA)) << "declined but changed the samples";
                    ASSERT_TRUE (sameStates (a, refA) && sameStates (b, refB)) << "declined but changed the states";
                    // After a decline the remaining blocks of this configuration are skipped.
                    break;
                }
                // The states the pass left in the copied sections are written back into the
                // filters, so the comparison below and the next block's copies see them.
                if (ends.lowPass)
                {
                    la.s1 = ea.s1; la.s2 = ea.s2;
                    lb.s1 = eb.s1; lb.s2 = eb.s2;
                }
                if (ends.highPass)
                {
                    ha.s1 = sa.s1; ha.s2 = sa.s2;
                    hb.s1 = sb.s1; hb.s2 = sb.s2;
                }

                // The references run in the order the pass must reproduce: high-pass pair, then
                // deck pair, then low-pass pair.
                if (ends.highPass)
                    EndFilter::processPair (refHa, ya.data(), refHb, yb.data(), n);
                MerrowDeck::processPair (refA, ya.data(), refB, yb.data(), n);
                if (ends.lowPass)
                    EndFilter::processPair (refLa, ya.data(), refLb, yb.data(), n);

                ASSERT_TRUE (sameBits (xa, ya)) << "channel a, block of " << n;
                ASSERT_TRUE (sameBits (xb, yb)) << "channel b, block of " << n;
                ASSERT_TRUE (sameStates (a, refA) && sameStates (b, refB)) << "deck states, block of " << n;
                // An end filter that is not in the pass is not run on either side, so its states
                // match trivially.
                ASSERT_TRUE (std::memcmp (&la.s1, &refLa.s1, sizeof (double)) == 0 && std::memcmp (&la.s2, &refLa.s2, sizeof (double)) == 0
                             && std::memcmp (&lb.s1, &refLb.s1, sizeof (double)) == 0 && std::memcmp (&lb.s2, &refLb.s2, sizeof (double)) == 0)
                    << "low-pass states, block of " << n;
                ASSERT_TRUE (std::memcmp (&ha.s1, &refHa.s1, sizeof (double)) == 0 && std::memcmp (&ha.s2, &refHa.s2, sizeof (double)) == 0
                             && std::memcmp (&hb.s1, &refHb.s1, sizeof (double)) == 0 && std::memcmp (&hb.s2, &refHb.s2, sizeof (double)) == 0)
                    << "high-pass states, block of " << n;
            }
        }
}
