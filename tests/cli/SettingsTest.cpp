// The --set reader: identifiers and binds, values in the parameter's own
// units, and the way values are written back (ASSIST's --set lines).

#include "tools/render/Settings.h"

#include <gtest/gtest.h>

using merrow::cli::Settings;

namespace
{
// table is declared first, so it is constructed before settings, which is built on it.
struct Fixture
{
    merrow::host::ParameterTable table;
    Settings settings { table };
};

// Built on the first call and then shared by every test in this file, so all of them see the same
// table and Settings.
Fixture& fixture()
{
    static Fixture f;
    return f;
}
} // namespace

TEST (CliSettings, ReadsIdentifiersAndBindsInTheirOwnUnits)
{
    struct Case { const char* arg; const char* id; float value; };
    // Values are read in each parameter's own units: -3.456 is stored as -3.46, a high-pass of
    // 11.6 Hz as 12 and off as 10, 12k as 12000. Both spellings of 128x give index 7 and off or 1x
    // give 0, keys C# and B give 1 and 11, and identifiers and binds are matched regardless of
    // case.
    const Case cases[] = {
        { "lLowGain=+3", "lLowGain", 3.0f },
        { "l.low.gain=-3.456", "lLowGain", -3.46f },
        { "lLowGain=3dB", "lLowGain", 3.0f },
        { "r.trim = -12", "rTrim", -12.0f },
        { "lHpfFreq=off", "lHpfFreq", 10.0f },
        { "l.hpf=OFF", "lHpfFreq", 10.0f },
        { "l.hpf=40", "lHpfFreq", 40.0f },
        { "l.hpf=40 Hz", "lHpfFreq", 40.0f },
        { "l.hpf=11.6", "lHpfFreq", 12.0f },
        { "l.hpf=10", "lHpfFreq", 10.0f },
        { "r.lpf=12k", "rLpfFreq", 12000.0f },
        { "rLpfFreq=7.5kHz", "rLpfFreq", 7500.0f },
        { "rLpfFreq=48000", "rLpfFreq", 48000.0f },
        { "osRender=128x", "osRender", 7.0f },
        { "os.render=128\xc3\x97", "osRender", 7.0f },
        { "osLive=off", "osLive", 0.0f },
        { "os.live=1x", "osLive", 0.0f },
        { "mode=m/s", "mode", 1.0f },
        { "tune.key=c#", "tuneKey", 1.0f },
        { "tuneKey=B", "tuneKey", 11.0f },
        { "pitch=432 Hz", "pitch", 1.0f },
        { "link=off", "link", 0.0f },
        { "out.auto=false", "auto_output", 0.0f },
        { "l.mid2.on=0", "lMid2On", 0.0f },
        { "LLOWGAIN=1", "lLowGain", 1.0f },
        { "an.avg=int", "response", 2.0f },
        { "assist.intensity=AGGRESSIVE", "assist_intensity", 2.0f },
        { "eqPhase=on", "eqPhase", 1.0f },
        { "rHighOct=10", "rHighOct", 10.0f },
    };

    auto& s = fixture().settings;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.arg);
        juce::String error;
        // Arguments are read as UTF-8 so that multi-byte characters in a case reach parse intact.
        const auto a = s.parse (juce::String::fromUTF8 (c.arg), error);
        ASSERT_TRUE (a.has_value()) << error;
        EXPECT_EQ (a->id, juce::String (c.id));
        // The index parse returns must point at the same identifier in the table.
        EXPECT_EQ (fixture().table.idAt (a->index), juce::String (c.id));
        EXPECT_NEAR (a->value, c.value, 1.0e-4f);
    }
}

TEST (CliSettings, WhatItWritesItReadsBackForEveryParameterAndStep)
{
    auto& s = fixture().settings;
    auto& table = fixture().table;
    for (int i = 0; i < table.size(); ++i)
    {
        const auto id = table.idAt (i);
        // Skipped here; the bind test shows assist_run is the only parameter without a bind.
        if (id == "assist_run")
            continue;
        auto& p = table.at (i);
        // Every legal position a host could hold: the normalised grid.
        for (int k = 0; k <= 40; ++k)
        {
            const float value = s.fromNormalised (i, (float) k / 40.0f);
            const auto text = s.format (i, value);
            juce::String error;
            const auto back = s.parse (id + "=" + text, error);
            ASSERT_TRUE (back.has_value()) << id << "=" << text << ": " << error;
            // The value read back may differ slightly, but formatting it again must give the same
            // text, so the written form is stable after one round trip.
            EXPECT_NEAR (back->value, value, 0.0051f) << id << "=" << text;
            EXPECT_EQ (s.format (i, back->value), text) << id;
        }
        // The default value must also survive a trip through the normalised range without its text
        // changing.
        EXPECT_EQ (s.format (i, s.fromNormalised (i, s.toNormalised (i, p.convertFrom0to1 (p.getDefaultValue())))),
                   s.format (i, p.convertFrom0to1 (p.getDefaultValue())));
    }
}

TEST (CliSettings, EveryBindNamesOneParameterAndOnlyTheTriggerHasNone)
{
    auto& s = fixture().settings;
    auto& table = fixture().table;
    // 43 binds, all different and naming 43 different identifiers, and each one resolves to its
    // identifier.
    EXPECT_EQ (s.binds().size(), 43u);

    juce::StringArray binds, ids;
    for (const auto& [bind, id] : s.binds())
    {
        EXPECT_GE (table.indexOf (id), 0) << bind;
        EXPECT_EQ (s.resolve (bind), id);
        binds.addIfNotAlreadyThere (bind);
        ids.addIfNotAlreadyThere (id);
    }
    EXPECT_EQ (binds.size(), 43);
    EXPECT_EQ (ids.size(), 43);
    // bindOf is empty for assist_run and for no other parameter.
    for (int i = 0; i < table.size(); ++i)
        EXPECT_EQ (s.bindOf (table.idAt (i)).isEmpty(), table.idAt (i) == "assist_run") << table.idAt (i);

    EXPECT_EQ (s.resolve ("l.low.gain"), "lLowGain");
    EXPECT_EQ (s.resolve ("r.mid2.oct"), "rMid2Oct");
    EXPECT_EQ (s.resolve ("os.global"), "osGlobal");
    EXPECT_EQ (s.resolve ("an.display"), "an_display");
}
