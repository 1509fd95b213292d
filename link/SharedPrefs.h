#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace fw
{

// The current user's preferences for one domain, shared by every process of
// that user. Three operations, mirroring the platform's own preferences:
//
//   synchronise()   pick up what other processes have written and flush what
//                   this object has written since the last synchronise;
//   readInt32()     a key's value, if it exists and is a 32-bit integer;
//   writeInt32()    set a key (visible to readInt32 at once, to other
//                   processes after the next synchronise).
//
// macOS: CoreFoundation application preferences of the domain.
// Elsewhere: one small XML file per domain, "<domain>.xml" in
// $XDG_CONFIG_HOME (an absolute path) or ~/.config. The file is replaced
// atomically (a temporary file in the same folder, then a rename) while an
// inter-process lock is held, and read tolerantly: missing, empty, corrupt,
// truncated, oversized, symlinked or non-regular files read as "no values".
// A write that cannot be made (folder or file not writable, lock not
// obtained) is kept and retried at the next synchronise; the values stay
// visible to this object meanwhile.
//
// Blocking file work: use only on the message thread, never the audio thread.
// One object is used by one thread at a time.
class SharedPrefs
{
public:
    // The current user's store for the domain.
    explicit SharedPrefs (const juce::String& domain);

   #if ! JUCE_MAC
    // A store kept in the given folder instead of the user's configuration folder.
    SharedPrefs (const juce::String& domain, const juce::File& folder);

    // The file that holds the domain (may not exist).
    juce::File getFile() const;

    // The name of the inter-process lock held while the file is replaced.
    juce::String getLockName() const;

    // The folder used when none is given: $XDG_CONFIG_HOME if it is an
    // absolute path, otherwise ~/.config.
    static juce::File defaultFolder();
   #endif

    ~SharedPrefs();

    void synchronise();
    bool readInt32 (const juce::String& key, std::int32_t& value) const;
    bool writeInt32 (const juce::String& key, std::int32_t value);

    // True when the domain name is usable: 1..200 characters from
    // A-Z a-z 0-9 . _ - and not starting with a dot.
    static bool isValidDomain (const juce::String& domain);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SharedPrefs)
};

// The preference file's format, exposed for tests and fuzzing.
namespace prefs
{
using Values = std::map<juce::String, juce::String>;

// Files larger than this are not read at all.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;
// Deeper element nesting than this is refused before parsing.
inline constexpr int kMaxDepth = 8;
// Documents with more '<' than this (tags, comments) are refused before parsing.
inline constexpr int kMaxElements = 512;

// Parses the contents of a preference file:
//   <?xml version="1.0" encoding="UTF-8"?>
//   <PROPERTIES><VALUE name="key" val="text"/>...</PROPERTIES>
// Anything else gives nothing: not well-formed UTF-8, control characters
// other than tab and line ends, a DTD or other "<!" markup apart from
// comments, processing instructions after the start, '<' inside attribute
// values, malformed character references, too deep, too many tags, too
// large, malformed, truncated, another root element. VALUE elements without
// a name are skipped; a repeated name keeps its last value.
std::optional<Values> parseDocument (const void* data, std::size_t size);

// The document for a set of values, in the form parseDocument reads.
juce::String writeDocument (const Values& values);

// A value's text as a 32-bit integer: an optional '-' and decimal digits,
// nothing else, within range.
std::optional<std::int32_t> parseInt32 (const juce::String& text);
} // namespace prefs

} // namespace fw

// Fuzzing entry point: feeds arbitrary bytes through the preference-file
// reader and the value conversion. Always returns 0.
int merrowFuzzPrefsFile (const std::uint8_t* data, std::size_t size);
