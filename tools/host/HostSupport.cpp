/*
 * Loads a VST3 or LV2 plug-in bundle from disk into a hosted instance, and builds a private copy
 * of the plug-in's own parameter layout so tools can look parameters up by identifier. loadPlugin
 * tries each default format whose kind matches the bundle's extension. It refuses an LV2 bundle
 * that a same-named folder in a standard location would shadow, and returns the first description
 * that instantiates. ParameterTable keeps a bare processor that holds the layout behind a pointer,
 * and answers size, index and identifier queries from that processor's parameter list, in its
 * order.
 */
#include "HostSupport.h"

namespace merrow::host
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle,
                                                       double sampleRate,
                                                       int blockSize,
                                                       juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();

    for (auto* format : formats.getFormats())
    {
        // A format is tried only when being LV2 and the bundle's ".lv2" extension agree, so a
        // ".vst3" bundle never reaches the LV2 branch and an LV2 folder never reaches the others;
        // with no agreeing format the loop ends and the message below the loop is reported.
        const bool isLv2 = format->getName() == "LV2";
        const bool looksLv2 = bundle.getFileExtension() == ".lv2";
        if (isLv2 != looksLv2)
            continue;

        juce::OwnedArray<juce::PluginDescription> found;
        juce::String id = bundle.getFullPathName();

        if (isLv2)
        {
            // The framework's LV2 host loads the standard folders first, and
            // of two bundles with the same URI only the first found counts: a
            // bundle installed there would silently stand in for this one.
            const auto defaults = format->getDefaultLocationsToSearch();
            // Set when the bundle sits directly in one of the standard folders; the shadow check
            // lets that exact folder pass because there installed equals bundle.
            bool inStandardFolder = false;
            for (int i = 0; i < defaults.getNumPaths(); ++i)
            {
                const auto installed = defaults[i].getChildFile (bundle.getFileName());
                if (installed.isDirectory() && installed != bundle)
                {
                    error = "the LV2 bundle " + bundle.getFullPathName() + " is shadowed by "
                          + installed.getFullPathName() + " (the host loads that one first); remove it to load this one";
                    return nullptr;
                }
                inStandardFolder = inStandardFolder || defaults[i] == bundle.getParentDirectory();
            }

            // LV2 plug-ins are identified by URI; scan the bundle's folder.
            // A standard folder is loaded already: reading it again would
            // make the LV2 library warn "Reloading plugin" for each plug-in
            // in it, so then only the plug-ins it knows are listed.
            const juce::FileSearchPath folder (inStandardFolder ? juce::String() : bundle.getParentDirectory().getFullPathName());
            for (const auto& candidate : format->searchPathsForPlugins (folder, false, true))
            {
                juce::OwnedArray<juce::PluginDescription> descs;
                format->findAllTypesForFile (descs, candidate);
                for (auto* d : descs)
                    if (d->fileOrIdentifier.isNotEmpty())
                        found.add (new juce::PluginDescription (*d));
            }
        }
        else
        {
            format->findAllTypesForFile (found, id);
        }

        for (auto* desc : found)
        {
            // When several LV2 plug-ins are found in the folder, only those whose name contains
            // "Merrow", in any case, are tried; a lone description is tried whatever its name.
            if (isLv2 && ! desc->name.containsIgnoreCase ("Merrow") && found.size() > 1)
                continue;

            juce::String err;
            auto instance = formats.createPluginInstance (*desc, sampleRate, blockSize, err);
            if (instance != nullptr)
                return instance;
            // Each failed instantiation overwrites error, so the message kept is the last
            // candidate's.
            error = err;
        }

        // Reached with no instance: either nothing was found or every attempt failed. Only an
        // empty message is replaced, so a creation error from above survives.
        if (error.isEmpty())
            error = "no plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }

    error = "no plug-in format can open " + bundle.getFullPathName();
    return nullptr;
}

} // namespace merrow::host

#include "plugin/Parameters.h"

namespace merrow::host
{
namespace
{
// A processor that only carries the parameter set.
struct ParameterHolder : juce::AudioProcessor
{
    // The parameters are built from params::makeLayout with no undo manager; their order in
    // getParameters is what size, at and indexOf walk.
    ParameterHolder() : state (*this, nullptr, "PARAMS", merrow::params::makeLayout()) {}
    const juce::String getName() const override { return "table"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState state;
};
} // namespace

struct ParameterTable::Impl
{
    ParameterHolder holder;
};

ParameterTable::ParameterTable() : impl (std::make_unique<Impl>()) {}
ParameterTable::~ParameterTable() = default;

int ParameterTable::size() const { return impl->holder.getParameters().size(); }

juce::RangedAudioParameter& ParameterTable::at (int index) const
{
    // Every parameter from the layout is expected to be a RangedAudioParameter, and index must lie
    // in 0 .. size() - 1.
    return *dynamic_cast<juce::RangedAudioParameter*> (impl->holder.getParameters()[index]);
}

juce::String ParameterTable::idAt (int index) const { return at (index).getParameterID(); }

// A linear scan by identifier on every call, returning the first match.
int ParameterTable::indexOf (const juce::String& id) const
{
    for (int i = 0; i < size(); ++i)
        if (idAt (i) == id)
            return i;
    return -1;
}
} // namespace merrow::host
