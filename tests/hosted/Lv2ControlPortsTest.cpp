// The built LV2's parameters as control ports: what its manifest declares (read
// with the LV2 host library, as hosts read it), what the host's port values
// do in run, and which value wins when a restored state and the host's ports
// disagree.

#include "support/BareLv2.h"

#include <gtest/gtest.h>

#include <lilv/lilv.h>

#include <cmath>
#include <memory>
#include <set>

using merrow::test::BareLv2;
using merrow::test::kLv2Uri;
using merrow::test::UridMap;

namespace
{
constexpr int kParameters = 44;

// The bundle as an LV2 host library reads it.
class Manifest
{
public:
    Manifest() : world (lilv_world_new())
    {
        const auto path = juce::File::addTrailingSeparator (juce::File (MERROW_LV2_PATH).getFullPathName());
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, path.toRawUTF8());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        LilvNode* uri = lilv_new_uri (world, kLv2Uri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Manifest()
    {
        for (auto* n : nodes)
            lilv_node_free (n);
        lilv_world_free (world);
    }

    const LilvNode* node (const char* uri)
    {
        nodes.push_back (lilv_new_uri (world, uri));
        return nodes.back();
    }

    LilvWorld* world;
    const LilvPlugin* plugin = nullptr;

private:
    std::vector<LilvNode*> nodes;
};

std::string text (const LilvNode* n) { return n != nullptr ? lilv_node_as_string (n) : std::string(); }

enum class Kind { gain, octave, toggle, choice, frequency };

Kind kindOf (juce::RangedAudioParameter& p, const juce::String& id)
{
    if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
        return Kind::toggle;
    if (dynamic_cast<juce::AudioParameterInt*> (&p) != nullptr)
        return Kind::octave;
    if (dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr)
        return Kind::choice;
    return id.endsWith ("Freq") ? Kind::frequency : Kind::gain;
}

bool isDeckParameter (const juce::String& id, char deck)
{
    static const std::set<juce::String> suffixes { "LowGain", "LowOct", "LowOn", "Mid1Gain", "Mid1Oct", "Mid1On",
                                                   "Mid2Gain", "Mid2Oct", "Mid2On", "HighGain", "HighOct", "HighOn",
                                                   "Trim", "HpfFreq", "LpfFreq" };
    return id[0] == deck && suffixes.count (id.substring (1)) != 0;
}

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (auto v : x)
        sum += (double) v * v;
    return std::sqrt (sum / (double) std::max<size_t> (1, x.size()));
}

// A steady tone through the plug-in for a number of blocks; the RMS of each
// channel over the last half.
std::array<double, 2> playTone (BareLv2& plugin, int blocks)
{
    std::array<std::vector<float>, 2> kept;
    std::array<float, BareLv2::kBlock> in {};
    for (int b = 0; b < blocks; ++b)
    {
        for (uint32_t i = 0; i < BareLv2::kBlock; ++i)
            in[i] = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0
                                               * (double) (b * (int) BareLv2::kBlock + (int) i) / 48000.0);
        const auto out = plugin.run (in);
        if (b >= blocks / 2)
            for (int c = 0; c < 2; ++c)
                kept[(size_t) c].insert (kept[(size_t) c].end(), out[(size_t) c].begin(), out[(size_t) c].end());
    }
    return { rms (kept[0]), rms (kept[1]) };
}

double db (double ratio) { return 20.0 * std::log10 (ratio); }
} // namespace

TEST (HostedLv2Ports, EveryParameterIsAControlInputPortWithItsRangeAndKind)
{
    Manifest m;
    ASSERT_NE (m.plugin, nullptr) << "the LV2 host library does not list " << kLv2Uri;
    merrow::host::ParameterTable table;
    ASSERT_EQ (table.size(), kParameters);
    ASSERT_EQ (lilv_plugin_get_num_ports (m.plugin), BareLv2::kFirstControlPort + (uint32_t) kParameters);

    const auto* controlPort = m.node (LV2_CORE__ControlPort);
    const auto* inputPort = m.node (LV2_CORE__InputPort);
    const auto* toggled = m.node (LV2_CORE__toggled);
    const auto* integer = m.node (LV2_CORE__integer);
    const auto* enumeration = m.node (LV2_CORE__enumeration);
    const auto* unitNode = m.node ("http://lv2plug.in/ns/extensions/units#unit");
    const auto* groupNode = m.node ("http://lv2plug.in/ns/ext/port-groups#group");
    const std::string units = "http://lv2plug.in/ns/extensions/units#";

    for (int i = 0; i < kParameters; ++i)
    {
        auto& p = table.at (i);
        const auto id = table.idAt (i);
        SCOPED_TRACE (id.toStdString());
        const auto* port = lilv_plugin_get_port_by_index (m.plugin, BareLv2::kFirstControlPort + (uint32_t) i);
        ASSERT_NE (port, nullptr);
        EXPECT_TRUE (lilv_port_is_a (m.plugin, port, controlPort) && lilv_port_is_a (m.plugin, port, inputPort));
        EXPECT_EQ (text (lilv_port_get_symbol (m.plugin, port)), id.toStdString());
        LilvNode* name = lilv_port_get_name (m.plugin, port);
        EXPECT_EQ (text (name), p.getName (1024).toStdString());
        lilv_node_free (name);

        LilvNode *def = nullptr, *lo = nullptr, *hi = nullptr;
        lilv_port_get_range (m.plugin, port, &def, &lo, &hi);
        ASSERT_TRUE (def != nullptr && lo != nullptr && hi != nullptr);
        EXPECT_NEAR (lilv_node_as_float (def), p.convertFrom0to1 (p.getDefaultValue()), 1e-3);
        EXPECT_NEAR (lilv_node_as_float (lo), p.getNormalisableRange().start, 1e-3);
        EXPECT_NEAR (lilv_node_as_float (hi), p.getNormalisableRange().end, 1e-3);
        lilv_node_free (def);
        lilv_node_free (lo);
        lilv_node_free (hi);

        const auto kind = kindOf (p, id);
        const bool whole = kind == Kind::octave || kind == Kind::choice;
        EXPECT_EQ (lilv_port_has_property (m.plugin, port, toggled), kind == Kind::toggle);
        EXPECT_EQ (lilv_port_has_property (m.plugin, port, integer), whole);
        EXPECT_EQ (lilv_port_has_property (m.plugin, port, enumeration), whole);

        // Scale points: one per step of a whole-number parameter, labelled as
        // the parameter reads; "OFF" at an end filter's off end.
        std::map<float, std::string> points;
        if (auto* sps = lilv_port_get_scale_points (m.plugin, port))
        {
            LILV_FOREACH (scale_points, it, sps)
            {
                const auto* sp = lilv_scale_points_get (sps, it);
                points[lilv_node_as_float (lilv_scale_point_get_value (sp))] = text (lilv_scale_point_get_label (sp));
            }
            lilv_scale_points_free (sps);
        }
        if (whole)
        {
            ASSERT_EQ ((int) points.size(), p.getNumSteps());
            for (const auto& [value, label] : points)
                EXPECT_EQ (label, p.getText (p.convertTo0to1 (value), 1024).toStdString()) << value;
        }
        else if (kind == Kind::frequency)
        {
            const float off = id.contains ("Hpf") ? 10.0f : 48000.0f;
            EXPECT_EQ (points, (std::map<float, std::string> { { off, "OFF" } }));
        }
        else
        {
            EXPECT_TRUE (points.empty());
        }

        LilvNodes* unit = lilv_port_get_value (m.plugin, port, unitNode);
        const auto unitText = unit != nullptr && lilv_nodes_size (unit) > 0 ? text (lilv_nodes_get_first (unit)) : std::string();
        lilv_nodes_free (unit);
        EXPECT_EQ (unitText, kind == Kind::gain ? units + "db" : kind == Kind::frequency ? units + "hz" : std::string());

        LilvNodes* group = lilv_port_get_value (m.plugin, port, groupNode);
        const auto groupText = group != nullptr && lilv_nodes_size (group) > 0 ? text (lilv_nodes_get_first (group)) : std::string();
        lilv_nodes_free (group);
        const auto want = isDeckParameter (id, 'l') ? std::string (kLv2Uri) + ":lDeck"
                        : isDeckParameter (id, 'r') ? std::string (kLv2Uri) + ":rDeck"
                                                    : std::string();
        EXPECT_EQ (groupText, want);
    }

    // The latency output port stays where it was.
    const auto* latency = lilv_plugin_get_port_by_index (m.plugin, 6);
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (text (lilv_port_get_symbol (m.plugin, latency)), "latency");
    EXPECT_TRUE (lilv_port_is_a (m.plugin, latency, m.node (LV2_CORE__OutputPort)));
}

// A port the host sets is applied and heard; with LINK on (the default) a
// change to the first deck is heard on both channels.
TEST (HostedLv2Ports, APortTheHostSetsIsHeardOnBothChannelsWithLinkOn)
{
    UridMap urids;
    BareLv2 plugin (urids);
    ASSERT_TRUE (plugin.ok());
    plugin.control ("auto_output") = 0.0f;  // level matching would follow the trim
    const auto before = playTone (plugin, 200);
    ASSERT_GT (before[0], 0.05);

    plugin.control ("lTrim") = -12.0f;
    const auto after = playTone (plugin, 200);
    EXPECT_NEAR (db (after[0] / before[0]), -12.0, 0.5) << "left";
    EXPECT_NEAR (db (after[1] / before[1]), -12.0, 0.5) << "right, through LINK";
    EXPECT_NEAR (plugin.savedValues()["lTrim"], -12.0f, 1e-4);
    EXPECT_NEAR (plugin.savedValues()["rTrim"], 0.0f, 1e-4) << "LINK mirrors the sound, not the second deck's value";
}

// Ports carry real units: the host's value becomes the parameter's value,
// snapped the way the parameter snaps (whole steps, end filters' OFF ends).
TEST (HostedLv2Ports, PortValuesAreTakenInRealUnits)
{
    struct Case
    {
        const char* id;
        float port, held;
    };
    const Case cases[] {
        { "lLowGain", 6.0f, 6.0f },      { "rMid2Gain", -4.25f, -4.25f }, { "lMid1Oct", 5.0f, 5.0f },
        { "lHighOct", 7.4f, 7.0f },      { "lHighOn", 0.0f, 0.0f },       { "mode", 1.0f, 1.0f },
        { "tuneKey", 7.0f, 7.0f },       { "osRender", 6.0f, 6.0f },      { "lHpfFreq", 80.0f, 80.0f },
        { "lHpfFreq", 11.0f, 10.0f },    { "lHpfFreq", 11.6f, 12.0f },    { "rLpfFreq", 12000.0f, 12000.0f }, { "rLpfFreq", 48000.0f, 48000.0f },
        { "lTrim", 40.0f, 12.0f },       // beyond the range: clipped
    };
    UridMap urids;
    BareLv2 plugin (urids);
    ASSERT_TRUE (plugin.ok());
    for (const auto& c : cases)
    {
        plugin.control (c.id) = c.port;
        plugin.run();
        EXPECT_NEAR (plugin.savedValues()[c.id], c.held, 1e-3) << c.id << " set to " << c.port;
    }
    plugin.control ("lLowGain") = std::nanf ("");
    plugin.run();
    EXPECT_NEAR (plugin.savedValues()["lLowGain"], 6.0f, 1e-4) << "a port holding NaN is ignored";
}

// A restored state sets the parameters; a port wins over it only when the host
// changes that port (to a value other than the one it held at the previous
// run), which is how a host that restores its ports with the state tells the
// plug-in. Ports the host leaves alone don't undo the state.
TEST (HostedLv2Ports, ARestoredStateKeepsItsValuesUnlessTheHostChangesThePort)
{
    UridMap urids;
    BareLv2 source (urids);
    ASSERT_TRUE (source.ok());
    source.control ("lLowGain") = 6.0f;
    source.control ("lMid1Oct") = 5.0f;
    source.control ("mode") = 1.0f;
    source.run();
    auto state = source.save();

    struct Case
    {
        const char* what;
        float portAfterRestore;  // lLowGain's port after the restore; NaN: unchanged
        float expected;
    };
    const Case cases[] {
        { "ports left alone", std::nanf (""), 6.0f },
        { "port restored to the state's value", 6.0f, 6.0f },
        { "port changed by the host", -3.0f, -3.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BareLv2 plugin (urids);
        ASSERT_TRUE (plugin.ok());
        plugin.run();
        ASSERT_TRUE (plugin.restore (state));
        if (! std::isnan (c.portAfterRestore))
            plugin.control ("lLowGain") = c.portAfterRestore;
        plugin.run();
        plugin.run();
        auto held = plugin.savedValues();
        EXPECT_NEAR (held["lLowGain"], c.expected, 1e-4);
        EXPECT_NEAR (held["lMid1Oct"], 5.0f, 1e-4) << "a port left alone keeps the state's value";
        EXPECT_NEAR (held["mode"], 1.0f, 1e-4);
    }
}
