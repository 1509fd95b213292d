// libFuzzer target for the shared preference file that GLOBAL oversampling
// reads. Each input is the file's contents, taken two ways:
//
//  - straight through the format (fw::prefs::parseDocument and the value
//    conversion, merrowFuzzPrefsFile): values that parse read back the same
//    after the writer has written them again;
//  - as the file of a store in a private folder, the way another process or a
//    hand edit leaves it: the store synchronises, reads the oversampling keys,
//    writes one and synchronises again. The file it leaves behind must be one
//    the format reads, holding the value just written.
//
// Anything else aborts with a message; AddressSanitizer and
// UndefinedBehaviorSanitizer catch the rest.

#include "link/OsGlobalLink.h"
#include "link/SharedPrefs.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
[[noreturn]] void fail (const char* what)
{
    std::fprintf (stderr, "\nprefs fuzzer: %s\n", what);
    std::abort();
}

struct Folder
{
    juce::File dir;
    ~Folder() { dir.deleteRecursively(); }
};

const juce::File& folder()
{
    static const Folder f { []
    {
        // A memory file system when there is one: the store syncs every write.
        const juce::File shm ("/dev/shm");
        const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
        auto d = base.getChildFile ("merrow-prefs-fuzz-" + juce::String (juce::Time::currentTimeMillis()));
        d.createDirectory();
        return d;
    }() };
    return f.dir;
}

constexpr const char* kDomain = "com.fenworth.suite";
constexpr const char* kKeys[] = { fw::OsGlobalLink::kLiveKey, fw::OsGlobalLink::kRenderKey,
                                  fw::OsGlobalLink::kSerialKey };
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    merrowFuzzPrefsFile (data, size);

    fw::SharedPrefs store (kDomain, folder());
    const auto file = store.getFile();
    if (! file.replaceWithData (data, size))
        fail ("could not write the input file");

    store.synchronise();
    for (const auto* key : kKeys)
    {
        std::int32_t value = 0;
        store.readInt32 (key, value);
    }

    const auto written = (std::int32_t) (size * 7919u);
    if (! store.writeInt32 (fw::OsGlobalLink::kSerialKey, written))
        fail ("writeInt32 refused a valid key");
    store.synchronise();

    juce::MemoryBlock after;
    if (! file.loadFileAsData (after))
        fail ("the store left no file behind");
    const auto values = fw::prefs::parseDocument (after.getData(), after.getSize());
    if (! values)
        fail ("the store wrote a file its own reader refuses");
    const auto found = values->find (fw::OsGlobalLink::kSerialKey);
    if (found == values->end() || fw::prefs::parseInt32 (found->second) != written)
        fail ("the value just written is not in the file");

    fw::SharedPrefs other (kDomain, folder());
    other.synchronise();
    std::int32_t seen = 0;
    if (! other.readInt32 (fw::OsGlobalLink::kSerialKey, seen) || seen != written)
        fail ("another store does not see the value just written");
    return 0;
}
