// The built LV2, driven through its bare LV2 interface the way a host such as
// Ardour drives it: which patch messages it sends on its notify port. A host
// learns the plug-in's parameter values only from these: right after
// instantiation, after a state restore, and in answer to patch:Get. Each value
// carries the atom type its manifest declares (switches atom:Bool, octaves and
// choices atom:Int, the rest atom:Float).

#include "tools/host/HostSupport.h"

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr const char* kUri = "urn:fenworth:merrow";
constexpr uint32_t kBlock = 256;
constexpr size_t kSequenceBytes = 1 << 16;

struct UridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names { "" };

    LV2_URID map (const char* uri)
    {
        const auto it = ids.find (uri);
        if (it != ids.end())
            return it->second;
        names.push_back (uri);
        return ids[uri] = (LV2_URID) (names.size() - 1);
    }

    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
};

// A value the plug-in announced, by property URI.
struct Announced
{
    std::string type;
    double value = 0.0;
};

struct StoredState
{
    std::map<LV2_URID, std::pair<LV2_URID, std::string>> entries;
};

class Lv2Plugin
{
public:
    explicit Lv2Plugin (UridMap& u) : urids (u)
    {
        const auto binary = juce::File (MERROW_LV2_PATH).getChildFile ("libMerrow.so");
        library = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        if (entry == nullptr)
            return;
        for (uint32_t i = 0; (descriptor = entry (i)) != nullptr; ++i)
            if (std::string (descriptor->URI) == kUri)
                break;
        if (descriptor == nullptr)
            return;

        maxBlock = (int32_t) kBlock;
        options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                      urids.map (LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        const LV2_Feature* features[] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        const auto bundle = juce::File::addTrailingSeparator (juce::File (MERROW_LV2_PATH).getFullPathName());
        handle = descriptor->instantiate (descriptor, 48000.0, bundle.toRawUTF8(), features);
        if (handle == nullptr)
            return;

        // Audio 0-1 in, 2-3 out, then events in, events out, latency, free-wheeling, enabled.
        for (uint32_t c = 0; c < 2; ++c)
        {
            descriptor->connect_port (handle, c, audio[c].data());
            descriptor->connect_port (handle, 2 + c, audio[2 + c].data());
        }
        descriptor->connect_port (handle, 4, input.data());
        descriptor->connect_port (handle, 5, output.data());
        descriptor->connect_port (handle, 6, &latency);
        descriptor->connect_port (handle, 7, &freeWheeling);
        descriptor->connect_port (handle, 8, &enabled);
        if (descriptor->activate != nullptr)
            descriptor->activate (handle);
        lv2_atom_forge_init (&forge, &urids.feature);
        clearInput();
    }

    ~Lv2Plugin()
    {
        if (handle != nullptr)
        {
            if (descriptor->deactivate != nullptr)
                descriptor->deactivate (handle);
            descriptor->cleanup (handle);
        }
        // The module stays loaded: its framework keeps threads and singletons
        // for the life of the process, as in a host.
    }

    bool ok() const { return handle != nullptr; }

    void clearInput()
    {
        lv2_atom_forge_set_buffer (&forge, input.data(), input.size());
        lv2_atom_forge_sequence_head (&forge, &sequenceFrame, 0);
    }

    void sendGet (const char* property = nullptr)
    {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Get));
        if (property != nullptr)
        {
            lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, urids.map (property));
        }
        lv2_atom_forge_pop (&forge, &frame);
    }

    void sendSet (const std::string& property, double value, const std::string& type)
    {
        LV2_Atom_Forge_Frame frame;
        lv2_atom_forge_frame_time (&forge, 0);
        lv2_atom_forge_object (&forge, &frame, 0, urids.map (LV2_PATCH__Set));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__property));
        lv2_atom_forge_urid (&forge, urids.map (property.c_str()));
        lv2_atom_forge_key (&forge, urids.map (LV2_PATCH__value));
        if (type == LV2_ATOM__Int)
            lv2_atom_forge_int (&forge, (int32_t) value);
        else if (type == LV2_ATOM__Bool)
            lv2_atom_forge_bool (&forge, value > 0.5);
        else
            lv2_atom_forge_float (&forge, (float) value);
        lv2_atom_forge_pop (&forge, &frame);
    }

    // Runs one block and returns the patch:Set messages the plug-in sent.
    std::map<std::string, Announced> run()
    {
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = (uint32_t) (output.size() - sizeof (LV2_Atom));
        descriptor->run (handle, kBlock);
        clearInput();

        std::map<std::string, Announced> found;
        if (out->atom.type != urids.map (LV2_ATOM__Sequence))
            return found;
        LV2_ATOM_SEQUENCE_FOREACH (out, ev)
        {
            if (ev->body.type != urids.map (LV2_ATOM__Object))
                continue;
            const auto* obj = reinterpret_cast<const LV2_Atom_Object*> (&ev->body);
            if (obj->body.otype != urids.map (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (obj, urids.map (LV2_PATCH__property), &property, urids.map (LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || property->type != urids.map (LV2_ATOM__URID))
                continue;
            Announced a;
            a.type = urids.names[value->type];
            if (value->type == urids.map (LV2_ATOM__Float))
                a.value = reinterpret_cast<const LV2_Atom_Float*> (value)->body;
            else if (value->type == urids.map (LV2_ATOM__Int) || value->type == urids.map (LV2_ATOM__Bool))
                a.value = reinterpret_cast<const LV2_Atom_Int*> (value)->body;
            found[urids.names[reinterpret_cast<const LV2_Atom_URID*> (property)->body]] = a;
        }
        return found;
    }

    StoredState save()
    {
        StoredState state;
        auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        if (iface == nullptr)
            return state;
        iface->save (handle,
                     [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
                     {
                         static_cast<StoredState*> (h)->entries[key] = { type, std::string (static_cast<const char*> (value), size) };
                         return (LV2_State_Status) LV2_STATE_SUCCESS;
                     },
                     &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return state;
    }

    bool restore (StoredState& state)
    {
        auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        if (iface == nullptr)
            return false;
        return iface->restore (handle,
                               [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                               {
                                   auto& entries = static_cast<StoredState*> (h)->entries;
                                   const auto it = entries.find (key);
                                   if (it == entries.end())
                                       return nullptr;
                                   *size = it->second.second.size();
                                   *type = it->second.first;
                                   *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                                   return it->second.second.data();
                               },
                               &state, 0, nullptr)
               == LV2_STATE_SUCCESS;
    }

private:
    UridMap& urids;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    int32_t maxBlock = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};
    std::array<std::array<float, kBlock>, 4> audio {};
    alignas (8) std::array<uint8_t, kSequenceBytes> input {};
    alignas (8) std::array<uint8_t, kSequenceBytes> output {};
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
    LV2_Atom_Forge forge {};
    LV2_Atom_Forge_Frame sequenceFrame {};
};

// What the plug-in should announce for each parameter: its atom type and its
// value in real units.
struct Expectation
{
    std::string uri, type;
    double value;
};

std::vector<Expectation> defaults()
{
    merrow::host::ParameterTable table;
    std::vector<Expectation> result;
    for (int i = 0; i < table.size(); ++i)
    {
        auto& p = table.at (i);
        std::string type = LV2_ATOM__Float;
        if (dynamic_cast<juce::AudioParameterBool*> (&p) != nullptr)
            type = LV2_ATOM__Bool;
        else if (dynamic_cast<juce::AudioParameterInt*> (&p) != nullptr || dynamic_cast<juce::AudioParameterChoice*> (&p) != nullptr)
            type = LV2_ATOM__Int;
        result.push_back ({ std::string (kUri) + ":" + table.idAt (i).toStdString(), type,
                            (double) p.convertFrom0to1 (p.getDefaultValue()) });
    }
    return result;
}

void expectAnnounced (const std::map<std::string, Announced>& got, const std::vector<Expectation>& want)
{
    EXPECT_EQ (got.size(), want.size());
    for (const auto& w : want)
    {
        const auto it = got.find (w.uri);
        if (it == got.end())
        {
            ADD_FAILURE() << "no patch:Set for " << w.uri;
            continue;
        }
        EXPECT_EQ (it->second.type, w.type) << w.uri;
        EXPECT_NEAR (it->second.value, w.value, 1e-3) << w.uri;
    }
}

std::vector<Expectation> with (std::vector<Expectation> e, const std::string& id, double value)
{
    for (auto& x : e)
        if (x.uri == std::string (kUri) + ":" + id)
            x.value = value;
    return e;
}
} // namespace

TEST (HostedLv2Patch, AnnouncesEveryValueWhenInstantiatedAndAnswersPatchGet)
{
    UridMap urids;
    Lv2Plugin plugin (urids);
    ASSERT_TRUE (plugin.ok());
    const auto want = defaults();

    SCOPED_TRACE ("first run after instantiation");
    expectAnnounced (plugin.run(), want);
    EXPECT_TRUE (plugin.run().empty()) << "nothing changed, nothing to announce";

    plugin.sendGet();
    {
        SCOPED_TRACE ("patch:Get for the plug-in");
        expectAnnounced (plugin.run(), want);
    }

    plugin.sendGet ("urn:fenworth:merrow:lMid1Oct");
    const auto one = plugin.run();
    ASSERT_EQ (one.size(), 1u);
    EXPECT_EQ (one.begin()->first, "urn:fenworth:merrow:lMid1Oct");
    EXPECT_EQ (one.begin()->second.type, LV2_ATOM__Int);
    EXPECT_EQ (one.begin()->second.value, 4.0);
}

TEST (HostedLv2Patch, TypedHostValuesAreTakenAndARestoredStateIsAnnounced)
{
    UridMap urids;
    Lv2Plugin a (urids);
    ASSERT_TRUE (a.ok());
    a.run();

    // The host sets values in the types the manifest declares.
    a.sendSet ("urn:fenworth:merrow:lLowGain", 6.0, LV2_ATOM__Float);
    a.sendSet ("urn:fenworth:merrow:lMid1Oct", 5.0, LV2_ATOM__Int);
    a.sendSet ("urn:fenworth:merrow:lHighOn", 0.0, LV2_ATOM__Bool);
    a.sendSet ("urn:fenworth:merrow:tuneKey", 7.0, LV2_ATOM__Int);
    EXPECT_TRUE (a.run().empty()) << "values the host set are not echoed back";

    auto want = with (with (with (with (defaults(), "lLowGain", 6.0), "lMid1Oct", 5.0), "lHighOn", 0.0), "tuneKey", 7.0);
    a.sendGet();
    {
        SCOPED_TRACE ("the values the host set");
        expectAnnounced (a.run(), want);
    }

    auto state = a.save();
    ASSERT_FALSE (state.entries.empty());

    Lv2Plugin b (urids);
    ASSERT_TRUE (b.ok());
    b.run();
    ASSERT_TRUE (b.restore (state));
    SCOPED_TRACE ("first run after the restore");
    expectAnnounced (b.run(), want);
}

// A change the plug-in makes by itself reaches the host too: switching LINK on
// copies the left deck to the right one (on the plug-in's own timer).
TEST (HostedLv2Patch, ChangesThePlugInMakesItselfAreAnnounced)
{
    UridMap urids;
    Lv2Plugin plugin (urids);
    ASSERT_TRUE (plugin.ok());
    plugin.run();

    plugin.sendSet ("urn:fenworth:merrow:link", 0.0, LV2_ATOM__Bool);
    plugin.run();
    juce::Thread::sleep (300);
    plugin.sendSet ("urn:fenworth:merrow:lLowGain", 6.0, LV2_ATOM__Float);
    plugin.sendSet ("urn:fenworth:merrow:link", 1.0, LV2_ATOM__Bool);
    plugin.run();

    std::map<std::string, Announced> seen;
    for (int i = 0; i < 100 && seen.count ("urn:fenworth:merrow:rLowGain") == 0; ++i)
    {
        juce::Thread::sleep (20);
        for (const auto& [uri, a] : plugin.run())
            seen[uri] = a;
    }
    ASSERT_EQ (seen.count ("urn:fenworth:merrow:rLowGain"), 1u) << "the mirrored gain was never announced";
    EXPECT_EQ (seen["urn:fenworth:merrow:rLowGain"].type, LV2_ATOM__Float);
    EXPECT_NEAR (seen["urn:fenworth:merrow:rLowGain"].value, 6.0, 1e-3);
    EXPECT_EQ (seen.count ("urn:fenworth:merrow:lLowGain"), 0u) << "a value the host set is not echoed";
}

// The plug-in's own changes are announced even while the host is setting other
// values on the audio thread: a change the plug-in makes on its message thread
// at the moment the host's values are being applied must not be taken for one
// of them (and so never reach the host). Each round switches LINK off, gives
// the left deck new values, switches LINK on and lets the plug-in copy them to
// the right deck while the host keeps moving the pitch.
TEST (HostedLv2Patch, ChangesThePlugInMakesAreAnnouncedWhileTheHostSetsOthers)
{
    UridMap urids;
    Lv2Plugin plugin (urids);
    ASSERT_TRUE (plugin.ok());
    plugin.run();

    const std::string prefix = std::string (kUri) + ":";
    const std::vector<std::pair<std::string, std::string>> copied {
        { "LowGain", LV2_ATOM__Float }, { "Mid1Gain", LV2_ATOM__Float }, { "Mid2Gain", LV2_ATOM__Float },
        { "HighGain", LV2_ATOM__Float }, { "Trim", LV2_ATOM__Float },
    };

    int missed = 0;
    std::string firstMiss;
    for (int round = 0; round < 12; ++round)
    {
        plugin.sendSet (prefix + "link", 0.0, LV2_ATOM__Bool);
        plugin.run();
        juce::Thread::sleep (250);  // the plug-in sees LINK off
        plugin.run();

        const double value = -9.0 + round;  // every round changes every copied value
        for (const auto& [name, type] : copied)
            plugin.sendSet (prefix + "l" + name, value, type);
        plugin.sendSet (prefix + "link", 1.0, LV2_ATOM__Bool);

        // Blocks back to back, each carrying a burst of host values (so that
        // the audio thread spends most of its time applying them), until the
        // copy has been made and a few ticks more.
        std::map<std::string, Announced> seen;
        const auto until = juce::Time::getMillisecondCounter() + 400;
        while (juce::Time::getMillisecondCounter() < until)
        {
            for (const auto& [uri, a] : plugin.run())
                seen[uri] = a;
            for (int i = 0; i < 128; ++i)
                plugin.sendSet (prefix + "pitch", i % 2, LV2_ATOM__Int);
        }

        // What the plug-in holds now, against what it told the host.
        plugin.sendGet();
        const auto now = plugin.run();
        for (const auto& [name, type] : copied)
        {
            const auto uri = prefix + "r" + name;
            const auto held = now.find (uri);
            ASSERT_NE (held, now.end()) << uri;
            ASSERT_NEAR (held->second.value, value, 1e-3) << uri << ": the plug-in did not copy the left deck";
            const auto told = seen.find (uri);
            if (told == seen.end() || std::abs (told->second.value - held->second.value) > 1e-3)
            {
                ++missed;
                if (firstMiss.empty())
                    firstMiss = uri + " in round " + std::to_string (round);
            }
        }
    }
    EXPECT_EQ (missed, 0) << "copied values the host never heard of, first " << firstMiss;
}
