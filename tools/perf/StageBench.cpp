// What each stage of the audio path costs per host sample (stereo, 48 kHz,
// blocks of 512) at each oversampling factor, measured on the core classes
// directly in interleaved rounds; and one instance's resident memory after
// prepareToPlay at 48 and 192 kHz.
//
// Usage: merrow_stages [--rounds N] [--markdown FILE]

#include "plugin/PluginProcessor.h"
#include "analysis/SpectrumScope.h"
#include "analysis/SpectrumTap.h"
#include "dsp/AuditionProbe.h"
#include "dsp/EndFilter.h"
#include "dsp/MerrowDeck.h"
#include "dsp/OutputGuard.h"
#include "dsp/OutputStage.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// Host block size for the second processor. Each timed call of 512 samples is split into 512 / 64
// = 8 processBlock calls of this size.
constexpr int kSmallBlock = 64;
// 47 blocks × 512 = 24064 samples, and 24064 / 48000 ≈ 0.501 s of audio per stage per round.
constexpr int kBlocksPerRound = 47;  // about half a second

// Reads the calling thread's CPU clock rather than wall time, so time the thread spends
// descheduled is not counted. A block's cost is the difference of two calls, in seconds.
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// Takes the vector by value, so sorting does not reorder the caller's samples. Empty gives 0, an
// odd size gives the middle value, and an even size gives the mean of the two middle ones: {1, 3,
// 4, 9} gives 3.5.
double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The second field of /proc/self/statm is the resident page count, so this is Linux-only. If the
// file cannot be read, both fields stay 0 and the result is 0. With 4096-byte pages the factor is
// 4, so 1000 resident pages give 4000 KiB.
long residentKiB()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf (_SC_PAGESIZE) / 1024);
}

// One row of the report. run is called on each host block inside the timing and between after it
// outside the timing. nsPerSample and roundWorstMicros get one value per measured round, and
// blockMicros gets every measured block but only when perBlock is set.
struct Stage
{
    Stage (std::string stageName, int stageFactor, std::function<void (float* const*, int)> timed,
           std::function<void()> untimed)
        : name (std::move (stageName)), factor (stageFactor), run (std::move (timed)), between (std::move (untimed))
    {
    }

    std::string name;
    // Oversampling factor printed in the table; 1 prints as "host rate".
    int factor;
    std::function<void (float* const*, int)> run;  // one host block, timed
    std::function<void()> between;                 // untimed work after each block
    std::vector<double> nsPerSample;
    bool perBlock = false;              // list in the per-block table
    std::vector<double> blockMicros;    // every timed block
    std::vector<double> roundWorstMicros;
};

// Takes the value in the parameter's own units and converts it to the normalised 0..1 range before
// setting it. The pointer is used without a check, so id must name an existing parameter.
void setReal (MerrowProcessor& p, const juce::String& id, float value)
{
    auto* param = p.getParameters().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

void memoryReport (juce::String& md)
{
    // Every instance stays alive until the end, so that none reuses memory
    // an earlier one gave back. The first instance also pays what the process
    // pays once (the framework's singletons, FFTW's planner); the others show
    // what one more instance costs.
    std::vector<std::unique_ptr<MerrowProcessor>> alive;
    // Measures the resident-size change around construction, prepare, the optional ASSIST start
    // and one silent block, then keeps the instance alive. The result has one decimal: 5120 KiB
    // becomes "5.0 MiB".
    auto add = [&] (double rate, int announced, bool assistListened) {
        const long before = residentKiB();
        auto p = std::make_unique<MerrowProcessor>();
        p->prepareToPlay (rate, announced);
        if (assistListened)
            p->getAssistEngine().start (0.0, 0.0);  // what a first ASSIST run allocates
        // Touch what a first block touches.
        juce::AudioBuffer<float> buffer (2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        p->processBlock (buffer, midi);
        const long after = residentKiB();
        alive.push_back (std::move (p));
        return juce::String ((after - before) / 1024.0, 1) + " MiB";
    };
    // Measured apart from the table and reported on its own line at the end, since it also carries
    // the process's one-time costs.
    const auto first = add (48000.0, 512, false);

    md << "\n| resident memory one more instance adds, after prepareToPlay and one block | 48 kHz | 192 kHz |\n|---|---:|---:|\n";
    // Each announced block size adds two more instances, one at 48 kHz and one at 192 kHz.
    for (int announced : { 512, 2048, 65536 })
    {
        const auto at48 = add (48000.0, announced, false);
        const auto at192 = add (192000.0, announced, false);
        md << "| host announces blocks of " << announced << " | " << at48 << " | " << at192 << " |\n";
    }
    const auto assist48 = add (48000.0, 512, true);
    const auto assist192 = add (192000.0, 512, true);
    md << "| blocks of 512, after ASSIST has listened once | " << assist48 << " | " << assist192 << " |\n";
    md << "\nThe first instance in the process (48 kHz, blocks of 512) added " << first
       << ", what the process pays once included.\n";
}
} // namespace

int main (int argc, char** argv)
{
    // Keeps the framework initialised for the whole of main, which the processors and juce::File
    // use.
    juce::ScopedJuceInitialiser_GUI juce;

    int rounds = 9;
    juce::String markdown;
    bool memoryOnly = false;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String a (argv[i]);
        // Unknown arguments are ignored. A non-numeric --rounds value gives getIntValue 0, which
        // is raised to 1. --memory prints only the memory table and exits.
        if (a == "--rounds" && i + 1 < argc) rounds = std::max (1, juce::String (argv[++i]).getIntValue());
        else if (a == "--markdown" && i + 1 < argc) markdown = argv[++i];
        else if (a == "--memory") memoryOnly = true;
    }

    juce::String md;
    // Memory first, before the stages below allocate their own buffers.
    memoryReport (md);
    if (memoryOnly)
    {
        std::printf ("%s", md.toRawUTF8());
        return 0;
    }

    // Band targets for every deck. The same four gains, index for index, also go to the
    // processors' band gain parameters below, so the deck rows and the processor rows use one
    // setting.
    const std::array<double, 4> freqs { 100.0, 400.0, 2000.0, 8000.0 };
    const std::array<double, 4> gains { 6.0, -6.0, 6.0, -6.0 };

    // Per factor: decks, pair of decks, low-passes, oversampler.
    struct PerFactor
    {
        int factor = 1;
        fw::merrow::MerrowDeck decks[2];
        fw::merrow::EndFilter lowPass[2];
        std::unique_ptr<juce::dsp::Oversampling<float>> os;
        juce::AudioBuffer<float> work;  // the oversampled block stand-in
    };
    std::vector<std::unique_ptr<PerFactor>> factors;
    // Factors are 1 << k: 1, 2, 4, 8, 16 and 128. k is also the stage count given to
    // juce::dsp::Oversampling, where each stage doubles the rate, so k = 7 gives 128x.
    for (int k : { 0, 1, 2, 3, 4, 7 })
    {
        auto f = std::make_unique<PerFactor>();
        f->factor = 1 << k;
        const double rate = kRate * f->factor;
        for (auto& d : f->decks)
        {
            d.setTargets (freqs, gains);
            // The second argument is 0.03 s at the oversampled rate: at 4x, 192000 × 0.03 = 5760
            // samples.
            d.prepare (rate, (int) (rate * 0.03));
        }
        for (auto& lp : f->lowPass)
        {
            lp.setTarget (20000.0, true);
            lp.prepare (fw::merrow::EndFilter::kLowPass, rate, (int) (rate * 0.03));
        }
        // Factor 1 gets no oversampler and therefore no "up + down" row.
        if (k > 0)
        {
            // Two channels and k half-band equiripple FIR stages. The two trues are JUCE's
            // maximum-quality and integer-latency flags.
            f->os = std::make_unique<juce::dsp::Oversampling<float>> (
                2, (size_t) k, juce::dsp::Oversampling<float>::filterHalfBandFIREquiripple, true, true);
            // Prepared for host blocks of 512, the size each timed run receives.
            f->os->initProcessing ((size_t) kBlock);
            f->os->reset();
        }
        // Holds one host block at the oversampled rate: 512 × 16 = 8192 samples at 16x, and 65536
        // at 128x.
        f->work.setSize (2, kBlock * f->factor);
        factors.push_back (std::move (f));
    }

    // Host-rate stages.
    fw::merrow::EndFilter highPass[2];
    for (auto& hp : highPass)
    {
        hp.setTarget (30.0, true);
        hp.prepare (fw::merrow::EndFilter::kHighPass, kRate, (int) (kRate * 0.03));
    }
    fw::merrow::OutputStage outputStage;
    outputStage.reset (kRate, true);
    fwan::SpectrumTap tap;
    tap.prepare (kRate);
    tap.enabled.store (true);
    fw::SpectrumScope scope;
    scope.prepare (kRate);
    fw::merrow::AuditionProbe probe;
    probe.reset (kRate);
    probe.setFrequency (1000.0f);
    probe.setOn (true);
    bool hostWasPlaying = true;

    // The same noise everywhere.
    juce::AudioBuffer<float> source (2, kBlock * 16), buffer (2, kBlock);
    // A fixed seed gives the same noise on every run: normal with a standard deviation of 0.1,
    // clamped to ±0.5 (five deviations).
    std::mt19937 rng (3);
    std::normal_distribution<float> d (0.0f, 0.1f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, std::clamp (d (rng), -0.5f, 0.5f));

    std::vector<Stage> stages;
    for (auto& fp : factors)
    {
        auto* f = fp.get();
        const int upN = kBlock * f->factor;
        // Fresh input for the oversampled-rate stages after every block (not
        // timed), so that nothing is filtered over and over.
        auto refill = [f, &source] {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < f->work.getNumSamples(); i += kBlock * 16)
                    f->work.copyFrom (c, i, source, c, 0, std::min (kBlock * 16, f->work.getNumSamples() - i));
        };
        const std::string tag = f->factor == 1 ? "Off" : std::to_string (f->factor) + "x";
        // The deck and low-pass rows ignore the host buffer and process f->work in place for upN
        // samples, so their cost per host sample grows with the factor.
        stages.push_back ({ "decks, one channel at a time", f->factor, [f, upN] (float* const*, int) {
            for (int c = 0; c < 2; ++c)
                f->decks[c].process (f->work.getWritePointer (c), upN);
        }, refill });
        stages.push_back ({ "decks, pair (processPair)", f->factor, [f, upN] (float* const*, int) {
            fw::merrow::MerrowDeck::processPair (f->decks[0], f->work.getWritePointer (0), f->decks[1], f->work.getWritePointer (1), upN);
        }, refill });
        stages.push_back ({ "low-pass filters, one channel at a time", f->factor, [f, upN] (float* const*, int) {
            for (int c = 0; c < 2; ++c)
                f->lowPass[c].process (f->work.getWritePointer (c), upN);
        }, refill });
        stages.push_back ({ "low-pass filters, pair (processPair)", f->factor, [f, upN] (float* const*, int) {
            fw::merrow::EndFilter::processPair (f->lowPass[0], f->work.getWritePointer (0), f->lowPass[1], f->work.getWritePointer (1), upN);
        }, refill });
        if (f->os != nullptr)
            stages.push_back ({ "oversampling up + down", f->factor, [f] (float* const* ch, int n) {
                juce::dsp::AudioBlock<float> block (ch, 2, (size_t) n);
                auto up = f->os->processSamplesUp (block);
                juce::ignoreUnused (up);
                f->os->processSamplesDown (block);
            }, nullptr });
    }
    // The host-rate lambdas capture locals of main by reference; those locals outlive the timing
    // loop.
    stages.push_back ({ "high-pass filters, one channel at a time", 1, [&] (float* const* ch, int n) {
        for (int c = 0; c < 2; ++c)
            highPass[c].process (ch[c], n);
    }, nullptr });
    stages.push_back ({ "high-pass filters, pair (processPair)", 1, [&] (float* const* ch, int n) {
        fw::merrow::EndFilter::processPair (highPass[0], ch[0], highPass[1], ch[1], n);
    }, nullptr });
    stages.push_back ({ "AUTO: level matcher, trims, meters", 1, [&] (float* const* ch, int n) {
        outputStage.recordInput (ch, 2, n);
        outputStage.apply (ch, 2, n, 24, true);
        outputStage.meter (ch, 2, n);
    }, nullptr });
    // A second stage reset with false and driven with false in apply, so this row and the AUTO row
    // differ only in that flag.
    fw::merrow::OutputStage outputStageOff;
    outputStageOff.reset (kRate, false);
    stages.push_back ({ "AUTO off (averages still running), trims, meters", 1, [&] (float* const* ch, int n) {
        outputStageOff.recordInput (ch, 2, n);
        outputStageOff.apply (ch, 2, n, 24, false);
        outputStageOff.meter (ch, 2, n);
    }, nullptr });
    // Counts tap blocks so that advance runs on every third block.
    int tapBlocks = 0;
    stages.push_back ({ "display tap producer (editor open)", 1, [&] (float* const* ch, int n) {
        tap.push (ch[0], ch[1], n);
    }, [&] {
        // The hub drains the frames on the message thread (not timed).
        if (++tapBlocks % 3 == 0)
            tap.advance (0.016, kRate, 0, false);
    } });
    // This row's blocks also go into the per-block table.
    stages.back().perBlock = true;

    // The whole processor at OS 4x, as a host runs it, with the panel closed
    // and open (the display tap on, its frames drained between blocks as
    // the analyser hub does).
    // One instance runs both: the panel is closed or open by switching the
    // display tap before each timed block, so that the comparison does not
    // also compare two instances' places in memory. The same again with the
    // host running blocks of 64 (each timed call runs eight of them).
    std::array<std::unique_ptr<MerrowProcessor>, 2> processors;
    juce::MidiBuffer midi;
    const int hostBlocks[] = { kBlock, kSmallBlock };
    for (size_t i = 0; i < processors.size(); ++i)
    {
        auto& p = processors[i];
        p = std::make_unique<MerrowProcessor>();
        // All parameters are set before setPlayConfigDetails and prepareToPlay, so preparation
        // sees them.
        setReal (*p, "link", 0.0f);
        setReal (*p, "osGlobal", 0.0f);
        setReal (*p, "osLive", 2.0f);
        const char* bands[] = { "Low", "Mid1", "Mid2", "High" };
        for (int b = 0; b < 4; ++b)
            for (const char* deck : { "l", "r" })
                setReal (*p, juce::String (deck) + bands[b] + "Gain", (float) gains[(size_t) b]);
        for (const char* deck : { "l", "r" })
        {
            setReal (*p, juce::String (deck) + "HpfFreq", 30.0f);
            setReal (*p, juce::String (deck) + "LpfFreq", 20000.0f);
        }
        p->setPlayConfigDetails (2, 2, kRate, hostBlocks[i]);
        p->prepareToPlay (kRate, hostBlocks[i]);
    }
    // Shared by reference by all four processor rows, so the every-third-block count carries
    // across rows and rounds instead of restarting per row.
    int hubBlocks = 0;
    for (size_t i = 0; i < processors.size(); ++i)
        for (bool open : { false, true })
        {
            auto* p = processors[i].get();
            const int hostBlock = hostBlocks[i];
            const std::string name = std::string ("processor at 4x") + (hostBlock == kBlock ? "" : ", blocks of 64")
                                   + (open ? ", panel open" : ", panel closed");
            stages.push_back ({ name, 4, [p, &midi, hostBlock, open] (float* const* ch, int n) {
                // The tap flag is switched before every timed block, so one instance can serve as
                // both the closed row and the open row.
                p->getSpectrumTap().enabled.store (open);
                // Splits the 512-sample block into views of hostBlock samples that refer to ch
                // without copying. Blocks of 512 give one call; blocks of 64 give eight, at
                // offsets 0, 64, …, 448.
                for (int at = 0; at < n; at += hostBlock)
                {
                    juce::AudioBuffer<float> block (ch, 2, at, std::min (hostBlock, n - at));
                    p->processBlock (block, midi);
                }
            }, [p, &hubBlocks, open] {
                if (open && ++hubBlocks % 3 == 0)
                    p->getSpectrumTap().advance (0.016, kRate, 0, false);
            } });
            // Only the rows with blocks of 512 go into the per-block table, which is labelled per
            // block of 512.
            stages.back().perBlock = hostBlock == kBlock;
        }

    stages.push_back ({ "ASSIST scope producer (listening)", 1, [&] (float* const* ch, int n) {
        scope.feed (ch[0], ch[1], n);
    }, nullptr });
    stages.push_back ({ "audition probe (on)", 1, [&] (float* const* ch, int n) {
        probe.process (ch, 2, n, true, hostWasPlaying, false);
    }, nullptr });
    stages.push_back ({ "output guard check", 1, [&] (float* const* ch, int n) {
        // volatile keeps the result, and so the call, from being optimised away.
        volatile bool ok = fw::OutputGuard::passes (ch, 2, n);
        juce::ignoreUnused (ok);
    }, nullptr });

    // Work buffers start from silence. Refills happen only after each block, so the first timed
    // block of the first stage at each factor processes zeros.
    for (auto& fp : factors)
        for (int c = 0; c < 2; ++c)
            fp->work.clear();

    // Denormals are flushed for the whole loop, so decaying filter tails cannot skew the timings.
    juce::ScopedNoDenormals noDenormals;
    // Round -1 is a warm-up: it runs and is timed, but every store below needs round >= 0. Each
    // round passes through every stage once, so shifts in machine load spread over all stages
    // alike.
    for (int round = -1; round < rounds; ++round)
        for (auto& s : stages)
        {
            double cpu = 0.0, worst = 0.0;
            for (int b = 0; b < kBlocksPerRound; ++b)
            {
                // Refilled from source outside the timing, cycling by b % 16, so the 47 blocks
                // cover the 16 source blocks almost three times.
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom (c, 0, source, c, (b % 16) * kBlock, kBlock);
                const double t0 = threadSeconds();
                s.run (buffer.getArrayOfWritePointers(), kBlock);
                const double t = threadSeconds() - t0;
                cpu += t;
                worst = std::max (worst, t);
                if (round >= 0 && s.perBlock)
                    s.blockMicros.push_back (t * 1e6);
                if (s.between)
                    s.between();
            }
            if (round >= 0)
            {
                // A round of 0.012 s of CPU gives 0.012e9 / 24064 ≈ 498.7 ns per host sample.
                s.nsPerSample.push_back (cpu * 1e9 / ((double) kBlocksPerRound * kBlock));
                s.roundWorstMicros.push_back (worst * 1e6);
            }
        }

    juce::String table;
    table << "| stage | factor | ns per host sample (stereo, median) | CPU s per s of audio |\n|---|---|---:|---:|\n";
    for (auto& s : stages)
    {
        // CPU seconds per second of audio is ns × 1e-9 × 48000: 500 ns gives 0.024.
        const double m = median (s.nsPerSample);
        table << "| " << s.name << " | " << (s.factor == 1 ? juce::String ("host rate") : juce::String (s.factor) + "x")
              << " | " << juce::String (m, 1) << " | " << juce::String (m * 1e-9 * kRate, 5) << " |\n";
    }
    table << "\nPer block of 512 (µs of thread CPU time): the median block, and the worst block of each round"
             " (the median of those, then the least of them in brackets: a round's worst block is where a frame"
             " is made, plus whatever else the machine did then).\n\n"
             "| stage | median block | worst block per round | worst / median |\n|---|---:|---:|---:|\n";
    // Found by exact name, so these strings must match the names built for the processor rows.
    const Stage* closed = nullptr;
    const Stage* open = nullptr;
    for (auto& s : stages)
    {
        if (! s.perBlock)
            continue;
        if (s.name == "processor at 4x, panel closed") closed = &s;
        if (s.name == "processor at 4x, panel open") open = &s;
        const double m = median (s.blockMicros);
        const double w = median (s.roundWorstMicros);
        // Non-empty because rounds is at least 1 and every per-block row stores one worst block
        // per round.
        const double least = *std::min_element (s.roundWorstMicros.begin(), s.roundWorstMicros.end());
        table << "| " << s.name << " | " << juce::String (m, 1) << " | " << juce::String (w, 1) << " (" << juce::String (least, 1)
              << ") | " << juce::String (w / m, 2) << " (" << juce::String (least / m, 2) << ") |\n";
    }
    // Percent change of open over closed: an open median of 105 against a closed median of 100
    // gives 5.0 %.
    const auto panelLine = [&table] (const char* what, const Stage* c, const Stage* o) {
        const double mc = median (c->nsPerSample), mo = median (o->nsPerSample);
        const double lc = *std::min_element (c->nsPerSample.begin(), c->nsPerSample.end());
        const double lo = *std::min_element (o->nsPerSample.begin(), o->nsPerSample.end());
        table << what << juce::String (100.0 * (mo / mc - 1.0), 1) << " % by medians ("
              << juce::String (100.0 * (lo / lc - 1.0), 1) << " % by minima) (target <= 5 %)";
    };
    const Stage* closed64 = nullptr;
    const Stage* open64 = nullptr;
    for (auto& s : stages)
    {
        if (s.name == "processor at 4x, blocks of 64, panel closed") closed64 = &s;
        if (s.name == "processor at 4x, blocks of 64, panel open") open64 = &s;
    }
    if (closed64 != nullptr && open64 != nullptr)
    {
        table << "\n";
        panelLine ("Panel open vs closed at 4x, host blocks of 64 (same run): ", closed64, open64);
        table << ".\n";
    }
    if (closed != nullptr && open != nullptr)
    {
        // Same figures as panelLine, plus the ratio of the median per-round worst block to the
        // median block, with the panel open.
        const double mc = median (closed->nsPerSample), mo = median (open->nsPerSample);
        const double lc = *std::min_element (closed->nsPerSample.begin(), closed->nsPerSample.end());
        const double lo = *std::min_element (open->nsPerSample.begin(), open->nsPerSample.end());
        table << "\nPanel open vs closed at 4x (same run): " << juce::String (100.0 * (mo / mc - 1.0), 1) << " % by medians ("
              << juce::String (100.0 * (lo / lc - 1.0), 1) << " % by minima) (target <= 5 %); worst block with the panel open "
              << juce::String (median (open->roundWorstMicros) / median (open->blockMicros), 2) << " x its median block (target <= 2).\n";
    }
    // The stage tables come first in the output, ahead of the memory report written earlier.
    md = table + md;
    md << "\n" << rounds << " interleaved rounds of " << kBlocksPerRound << " blocks of 512 per stage.\n";

    std::printf ("%s", md.toRawUTF8());
    if (markdown.isNotEmpty())
        juce::File (markdown).replaceWithText (md);
    return 0;
}
