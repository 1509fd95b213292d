// Renders through the hosted plug-in: formats in and out, latency
// compensation to the sample, and settings by identifier and by bind heard
// in the output.

#include "cli/CliTestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace merrow::clitest;

// Each case writes a click at sample 1000 of 6000 in one format and rate, renders it into another,
// and checks the length, rate, bit depth and float flag of the result. It then renders the same
// input again without latency compensation to show the click moves by exactly the latency the tool
// reports.
TEST (CliRender, FormatsRoundTripAndAClickLinesUpToTheSample)
{
    struct Case
    {
        const char* in;
        const char* out;
        int channels;
        double rate;
        std::vector<std::string> extra;
        int bits;
        bool isFloat;
    };
    const Case cases[] = {
        { "in.wav", "out.wav", 2, 44100.0, {}, 24, false },
        { "in.aiff", "out.flac", 1, 48000.0, {}, 24, false },
        { "in.flac", "out.aif", 2, 96000.0, { "--bits", "16" }, 16, false },
        { "in.wav", "out32.wav", 2, 44100.0, { "--bits", "32f" }, 32, true },
        { "in.flac", "live.wav", 2, 44100.0, { "--live" }, 24, false },
    };

    TempDir tmp;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.in) + " -> " + c.out);
        const int length = 6000;
        const int at = 1000;
        // The input is always written at 24 bits, so the 16-bit and 32-bit float rows test the
        // tool's `--bits` option, not the input.
        writeAudio (tmp.file (c.in), click (c.channels, length, at, 0.5f), c.rate, 24);

        std::vector<std::string> args { c.in, c.out };
        args.insert (args.end(), c.extra.begin(), c.extra.end());
        const auto r = runTool (args, tmp.dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;
        const int latency = reportedLatency (r.err);
        EXPECT_GT (latency, 0) << r.err;  // oversampling is on by default, live and offline

        AudioFileInfo info;
        const auto out = readAudio (tmp.file (c.out), &info);
        ASSERT_EQ (out.getNumChannels(), c.channels);
        // With compensation on, the output keeps the input's 6000 samples; the latency is cut from
        // the start rather than added to the length.
        EXPECT_EQ (out.getNumSamples(), length);
        EXPECT_EQ (info.rate, c.rate);
        EXPECT_EQ (info.bits, c.bits);
        EXPECT_EQ (info.isFloat, c.isFloat);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            // A peak at sample 1000 on every channel shows that compensation removes exactly the
            // reported delay, neither more nor less.
            EXPECT_EQ (peakIndex (out, ch), at) << "channel " << ch;
            // Band-limited by the oversampling filters, but not lost.
            EXPECT_GT (std::abs (out.getSample (ch, at)), 0.3f);
            EXPECT_LT (std::abs (out.getSample (ch, at)), 0.6f);
        }

        // Without compensation the click arrives exactly the reported latency late.
        const auto late = runTool ({ c.in, "late.wav", "--no-latency-compensation" }, tmp.dir);
        ASSERT_EQ (late.exitCode, 0) << late.err;
        const auto delayed = readAudio (tmp.file ("late.wav"));
        EXPECT_EQ (delayed.getNumSamples(), length);
        // Only channel 0 is checked here; with a reported latency of, say, 64, the peak must sit
        // at 1064.
        EXPECT_EQ (peakIndex (delayed, 0), at + reportedLatency (late.err));
        EXPECT_NE (late.err.find ("not compensated"), std::string::npos);
    }

    // No oversampling: no latency, the click stays where it was.
    const auto r = runTool ({ "in.wav", "flat.wav", "--set", "osRender=Off" }, tmp.dir);
    // `in.wav` at this point is the file the fourth case wrote last: two channels at 44.1 kHz with
    // the click at 1000.
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (reportedLatency (r.err), 0);
    EXPECT_EQ (peakIndex (readAudio (tmp.file ("flat.wav")), 0), 1000);

    // Only the finished files are left: no temporaries.
    for (const auto& name : tmp.names())
        EXPECT_FALSE (name.startsWith (".")) << name;
}

// Each case plays a one-second sine through the tool with AUTO off and compares each output
// channel's RMS level, in the middle of the tone, with the input's left channel.
TEST (CliRender, SettingsByIdentifierAndByBindAreHeard)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> sets;
        double hz;
        bool leftOnly;      // the input is on the left channel only
        double leftDb, rightDb;  // output level against the input's left channel
        double tolerance;
    };
    // AUTO is off so that the equaliser's own gain reaches the output.
    const Case cases[] = {
        { "bell by identifier", { "lMid1Gain=+6" }, 523.2511, false, 6.0, 6.0, 0.1 },
        { "bell by bind", { "l.mid1.gain=6" }, 523.2511, false, 6.0, 6.0, 0.1 },
        { "second deck unlinked", { "link=off", "rMid1Gain=6" }, 523.2511, false, 0.0, 6.0, 0.1 },
        { "key moves the bell", { "tune.key=A", "lMid1Gain=6" }, 440.0, false, 6.0, 6.0, 0.1 },
        { "band switched out", { "lMid1Gain=6", "l.mid1.on=off" }, 523.2511, false, 0.0, 0.0, 0.05 },
        { "high-pass", { "l.hpf=100" }, 40.0, false, -16.0, -16.0, 0.5 },
        { "output trim", { "lTrim=-6" }, 1000.0, false, -6.0, -6.0, 0.05 },
        { "mid/side", { "mode=M/S", "link=off", "lMid1Gain=6" }, 523.2511, true, 3.52, -6.02, 0.15 },
    };

    TempDir tmp;
    const double rate = 44100.0;
    // The window runs from sample 17640 to 39690, that is 0.4 s to 0.9 s, away from the start and
    // end of the tone.
    const int from = (int) (0.4 * rate), to = (int) (0.9 * rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The `mid/side` row feeds the left channel only; both outputs are still measured against
        // that left level.
        auto input = sine (2, rate, c.hz, 1.0, 0.25f);
        if (c.leftOnly)
            input.clear (1, 0, input.getNumSamples());
        writeAudio (tmp.file ("tone.wav"), input, rate, 24);
        // The reference is always the left input channel, so in the left-only case the right
        // output is compared with the left input too.
        const double reference = rmsDb (input, 0, from, to);

        std::vector<std::string> args { "tone.wav", "out.wav", "--set", "out.auto=off" };
        for (const auto& s : c.sets)
            args.insert (args.end(), { "--set", s });
        const auto r = runTool (args, tmp.dir);
        ASSERT_EQ (r.exitCode, 0) << r.err;

        const auto out = readAudio (tmp.file ("out.wav"));
        EXPECT_NEAR (rmsDb (out, 0, from, to) - reference, c.leftDb, c.tolerance);
        EXPECT_NEAR (rmsDb (out, 1, from, to) - reference, c.rightDb, c.tolerance);
    }
}

// The same three settings, given once by identifier and once by bind with units and spaces, must
// give byte-identical files.
TEST (CliRender, IdentifierAndBindGiveTheSameSamples)
{
    TempDir tmp;
    writeAudio (tmp.file ("tone.wav"), sine (2, 48000.0, 200.0, 0.5, 0.3f), 48000.0, 24);
    const auto a = runTool ({ "tone.wav", "a.wav", "--set", "lLowGain=-4.5", "--set", "lHpfFreq=31", "--set", "osRender=4x" }, tmp.dir);
    const auto b = runTool ({ "tone.wav", "b.wav", "--set", "l.low.gain=-4.50dB", "--set", "l.hpf=31 Hz", "--set", "os.render=4\xc3\x97" }, tmp.dir);
    ASSERT_EQ (a.exitCode, 0) << a.err;
    ASSERT_EQ (b.exitCode, 0) << b.err;
    juce::MemoryBlock fa, fb;
    tmp.file ("a.wav").loadFileAsData (fa);
    tmp.file ("b.wav").loadFileAsData (fb);
    EXPECT_EQ (fa, fb);
    // The output must also differ from the input file, so that the equality above cannot come from
    // settings that did nothing.
    EXPECT_NE (fa, [&] { juce::MemoryBlock m; tmp.file ("tone.wav").loadFileAsData (m); return m; }());
}

TEST (CliRender, DemonstrationProgrammeRendersAndWritesItself)
{
    TempDir tmp;
    const auto w = runTool ({ "--write-demo", "demo.flac", "--demo-seconds", "3" }, tmp.dir);
    ASSERT_EQ (w.exitCode, 0) << w.err;
    AudioFileInfo info;
    const auto demo = readAudio (tmp.file ("demo.flac"), &info);
    ASSERT_EQ (demo.getNumChannels(), 2);
    // Three seconds at 48000 samples a second is 144000 samples.
    EXPECT_EQ (demo.getNumSamples(), 3 * 48000);
    EXPECT_LT (demo.getMagnitude (0, demo.getNumSamples()), 0.75f);
    EXPECT_GT (demo.getMagnitude (0, demo.getNumSamples()), 0.5f);
    // Stereo, not two copies of one channel.
    EXPECT_GT (std::abs (rmsDb (demo, 0, 0, demo.getNumSamples()) - rmsDb (demo, 1, 0, demo.getNumSamples())), 0.01);

    const auto r = runTool ({ "--demo", "--demo-seconds", "3", "rendered.wav" }, tmp.dir);
    ASSERT_EQ (r.exitCode, 0) << r.err;
    const auto out = readAudio (tmp.file ("rendered.wav"));
    EXPECT_EQ (out.getNumSamples(), 3 * 48000);
    // At OFF gains the render is the programme again (AUTO holds the level).
    EXPECT_NEAR (rmsDb (out, 0, 48000, 144000), rmsDb (demo, 0, 48000, 144000), 0.2);
}

// The same settings are rendered once through the default plug-in and once through the LV2 bundle;
// the latencies must match and the files must be equal byte for byte.
TEST (CliRender, TheLv2BuildSoundsExactlyLikeTheVst3)
{
    TempDir tmp;
    writeAudio (tmp.file ("tone.wav"), sine (2, 48000.0, 120.0, 1.0, 0.3f), 48000.0, 24);
    const std::vector<std::string> sets { "--set", "lLowGain=+3", "--set", "l.hpf=40", "--set", "out.auto=off",
                                          "--set", "link=off", "--set", "r.lpf=9k" };
    auto vst3 = sets;
    vst3.insert (vst3.end(), { "tone.wav", "vst3.wav" });
    auto lv2 = sets;
    lv2.insert (lv2.end(), { "--plugin", MERROW_LV2_PATH, "tone.wav", "lv2.wav" });

    const auto a = runTool (vst3, tmp.dir);
    const auto b = runTool (lv2, tmp.dir);
    ASSERT_EQ (a.exitCode, 0) << a.err;
    ASSERT_EQ (b.exitCode, 0) << b.err;
    // The LV2 run's log must name the LV2 build, so the comparison cannot pass with both runs on
    // the same plug-in.
    EXPECT_NE (b.err.find ("Merrow LV2"), std::string::npos) << b.err;
    EXPECT_EQ (reportedLatency (a.err), reportedLatency (b.err));
    juce::MemoryBlock fa, fb;
    tmp.file ("vst3.wav").loadFileAsData (fa);
    tmp.file ("lv2.wav").loadFileAsData (fb);
    EXPECT_EQ (fa, fb);
}

// Rendering through the LV2 where a user installs it: in a standard LV2 folder
// (here the user's ~/.lv2 under a private HOME), which the LV2 host library
// has already read when the tool asks for the bundle. The tool's output then
// carries no loader noise ("Reloading plugin ...").
TEST (CliRender, AnInstalledLv2RendersWithoutLoaderWarnings)
{
    TempDir tmp;
    const auto lv2Folder = tmp.file ("home").getChildFile (".lv2");
    ASSERT_TRUE (lv2Folder.createDirectory());
    const auto installed = lv2Folder.getChildFile ("Merrow.lv2");
    // The bundle is linked, not copied, into the private `~/.lv2`; `true` replaces any link
    // already there.
    ASSERT_TRUE (juce::File (MERROW_LV2_PATH).createSymbolicLink (installed, true));
    writeAudio (tmp.file ("tone.wav"), sine (2, 48000.0, 120.0, 0.5, 0.3f), 48000.0, 24);

    const auto* previousHome = std::getenv ("HOME");
    // The value is copied out because `setenv` may invalidate the pointer `getenv` returned.
    const std::string savedHome = previousHome != nullptr ? previousHome : "";
    ::setenv ("HOME", tmp.path ("home").c_str(), 1);
    const auto r = runTool ({ "--plugin", installed.getFullPathName().toStdString(), "tone.wav", "out.wav" }, tmp.dir);
    // HOME is restored before any assertion, so a failed ASSERT cannot leave the private HOME set
    // for later tests.
    if (previousHome != nullptr)
        ::setenv ("HOME", savedHome.c_str(), 1);
    else
        ::unsetenv ("HOME");

    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_NE (r.err.find ("Merrow LV2"), std::string::npos) << r.err;
    // Every stderr line must begin with the tool's own prefix; any other line, such as a loader
    // message, fails the test.
    for (const auto& line : r.errLines())
        EXPECT_EQ (line.rfind ("merrow-render: ", 0), 0u) << "not the tool's own line: " << line;
}
