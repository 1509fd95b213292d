/*
 * Drives the built LV2 through raw LV2 calls with no host library in between. UridMap hands out
 * the URIDs that the plug-in and the test share, and StoredState keeps what the state interface
 * saves, keyed by URID. The BareLv2 constructor does everything a host does before the first
 * block: it opens the module, finds the descriptor, instantiates with the map, options and
 * bounded-block features, connects every port to its own member buffers, and activates. Check ok()
 * before anything else, because run, save and restore all call through the descriptor and the
 * handle. savedValues pulls the parameter values out of a save() result.
 */
#pragma once

// The built LV2 driven through its bare LV2 interface, as a host such as
// Ardour or jalv drives it: the module opened with dlopen, the ports
// connected to buffers of the test's own, the host's control port values
// written into them before each run, the state saved and restored through
// the state interface, and (where a display exists) the UI instantiated with
// instance access, its writes to the host recorded.

#include "tools/host/HostSupport.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace merrow::test
{
// The constructor compares each descriptor's URI with this string; savedValues also uses it as the
// prefix of the state key.
constexpr const char* kLv2Uri = "urn:fenworth:merrow";

// URIDs start at 1 because names[0] is an empty placeholder, so 0 is never handed out. The first
// new URI gets 1 and the second gets 2. Mapping a URI that is already known returns its existing
// id, and the mutex keeps the ids consistent when calls come from several threads.
struct UridMap
{
    std::mutex lock;
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names { "" };

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto it = ids.find (uri);
        if (it != ids.end())
            return it->second;
        names.push_back (uri);
        return ids[uri] = (LV2_URID) (names.size() - 1);
    }

    // The handle is this object, and the captureless lambda casts it back so it can be passed as a
    // plain C callback.
    LV2_URID_Map feature { this, [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); } };
};

struct StoredState
{
    // Each state key maps to the value's type URID and its raw bytes.
    std::map<LV2_URID, std::pair<LV2_URID, std::string>> entries;
};

class BareLv2
{
public:
    // The frame count of every run, also announced to the plug-in as maxBlockLength.
    static constexpr uint32_t kBlock = 256;
    // Audio 0-1 in, 2-3 out, then events in, events out, latency, free-wheeling,
    // enabled; the parameters' control ports follow, in the parameters' order.
    static constexpr uint32_t kFirstControlPort = 9;
    // The capacity of each event buffer, which is 65536 bytes.
    static constexpr size_t kSequenceBytes = 1 << 16;

    explicit BareLv2 (UridMap& u) : urids (u)
    {
        const auto binary = juce::File (MERROW_LV2_PATH).getChildFile ("libMerrow.so");
        // RTLD_NOW resolves every symbol at load time, so a missing symbol fails here and not
        // during a run; RTLD_LOCAL keeps the module's symbols out of the global namespace.
        library = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        auto* entry = reinterpret_cast<LV2_Descriptor_Function> (dlsym (library, "lv2_descriptor"));
        if (entry == nullptr)
            return;
        // Walks the descriptor indices until it finds a match or gets null. With no match,
        // descriptor ends up null, handle stays null, and ok() reports false.
        for (uint32_t i = 0; (descriptor = entry (i)) != nullptr; ++i)
            if (std::string (descriptor->URI) == kLv2Uri)
                break;
        if (descriptor == nullptr)
            return;

        // maxBlock is a member so the option that points at it stays valid for the instance's
        // whole life. The all-zero last entry ends the options list.
        maxBlock = (int32_t) kBlock;
        options = { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                      urids.map (LV2_ATOM__Int), &maxBlock },
                    { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };
        mapFeature = { LV2_URID__map, &urids.feature };
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        // The array only needs to live during instantiate; the features it points to are members.
        const LV2_Feature* features[] { &mapFeature, &optionsFeature, &boundedFeature, nullptr };

        // The bundle path is passed with a trailing separator.
        const auto bundle = juce::File::addTrailingSeparator (juce::File (MERROW_LV2_PATH).getFullPathName());
        handle = descriptor->instantiate (descriptor, 48000.0, bundle.toRawUTF8(), features);
        if (handle == nullptr)
            return;

        // The host's controls start at the manifest's defaults, as lilv sets them.
        merrow::host::ParameterTable table;
        // Ports point into this vector, so it must not be resized afterwards. Each default is
        // converted from 0..1 to real units, as the control ports carry values in real units.
        controls.resize ((size_t) table.size());
        for (int i = 0; i < table.size(); ++i)
            controls[(size_t) i] = table.at (i).convertFrom0to1 (table.at (i).getDefaultValue());

        // Channels 0 and 1 are inputs on ports 0 and 1, and channels 2 and 3 are outputs on ports
        // 2 and 3.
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
        for (size_t i = 0; i < controls.size(); ++i)
            descriptor->connect_port (handle, kFirstControlPort + (uint32_t) i, &controls[i]);
        // activate and deactivate are optional in a descriptor, so both are called only when
        // present.
        if (descriptor->activate != nullptr)
            descriptor->activate (handle);
    }

    ~BareLv2()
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
    LV2_Handle instance() const { return handle; }
    void* module() const { return library; }

    // The host's value of a parameter's control port, by parameter identifier.
    float& control (const juce::String& id)
    {
        // The table is built once and shared by all instances; controls.at checks the resulting
        // index.
        static merrow::host::ParameterTable table;
        return controls.at ((size_t) table.indexOf (id));
    }

    // Runs one block of the given input (both channels) and returns the output.
    std::array<std::array<float, kBlock>, 2> run (const std::array<float, kBlock>& in = {})
    {
        // Both input channels get the same block, and the default argument runs silence.
        audio[0] = in;
        audio[1] = in;
        // The input is reset to an empty sequence on every run: its size covers only the body
        // header, so it carries no events.
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*> (input.data());
        seq->atom.type = urids.map (LV2_ATOM__Sequence);
        seq->atom.size = sizeof (LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
        // The output is announced as a Chunk whose size is the room left after the atom header,
        // which tells the plug-in how much it may write.
        auto* out = reinterpret_cast<LV2_Atom_Sequence*> (output.data());
        out->atom.type = urids.map (LV2_ATOM__Chunk);
        out->atom.size = (uint32_t) (output.size() - sizeof (LV2_Atom));
        descriptor->run (handle, kBlock);
        return { audio[2], audio[3] };
    }

    StoredState save()
    {
        StoredState state;
        // A module without a state interface yields an empty state.
        auto* iface = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        if (iface == nullptr)
            return state;
        // The store callback keeps one entry per key, so a repeated key overwrites the earlier
        // value.
        iface->save (handle,
                     [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
                     {
                         static_cast<StoredState*> (h)->entries[key] = { type, std::string (static_cast<const char*> (value), size) };
                         return (LV2_State_Status) LV2_STATE_SUCCESS;
                     },
                     &state, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
        return state;
    }

    // The retrieve callback returns pointers into the state's strings, so the state must outlive
    // the call; that is why it is taken by reference.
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

    // The parameter values a saved state holds, in real units, by identifier.
    std::map<juce::String, float> savedValues()
    {
        std::map<juce::String, float> values;
        auto state = save();
        // The whole parameter set sits under one key as base64 text. The text decodes to the
        // processor's binary XML, and each PARAM child gives an id and a value.
        const auto it = state.entries.find (urids.map ((std::string (kLv2Uri) + ":StateString").c_str()));
        if (it == state.entries.end())
            return values;
        juce::MemoryBlock block;
        block.fromBase64Encoding (juce::String (it->second.second.c_str()));
        if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
            for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
                values[param->getStringAttribute ("id")] = (float) param->getDoubleAttribute ("value");
        return values;
    }

    // Public so that tests can set a control directly; there is one entry per parameter, in the
    // table's order.
    std::vector<float> controls;

private:
    UridMap& urids;
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    int32_t maxBlock = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature {}, optionsFeature {}, boundedFeature {};
    std::array<std::array<float, kBlock>, 4> audio {};
    // Aligned to 8 bytes because atoms in a sequence are 64-bit aligned.
    alignas (8) std::array<uint8_t, kSequenceBytes> input {};
    alignas (8) std::array<uint8_t, kSequenceBytes> output {};
    // The plug-in runs with enabled set to 1 and free-wheeling off.
    float latency = 0.0f, freeWheeling = 0.0f, enabled = 1.0f;
};
} // namespace merrow::test
