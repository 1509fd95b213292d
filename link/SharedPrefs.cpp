#include "link/SharedPrefs.h"

#include "text/PlainText.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#if JUCE_MAC
 #include <CoreFoundation/CoreFoundation.h>
 #include <type_traits>
#elif JUCE_LINUX || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #define MERROW_PREFS_FILES 1
#endif

namespace fw
{

//==============================================================================
// The file format.
namespace prefs
{
namespace
{
bool startsWithAt (const char* s, std::size_t n, std::size_t at, const char* literal) noexcept
{
    const std::size_t len = std::strlen (literal);
    return at <= n && n - at >= len && std::memcmp (s + at, literal, len) == 0;
}

std::size_t findFrom (const char* s, std::size_t n, std::size_t from, const char* literal) noexcept
{
    for (std::size_t i = from; i < n; ++i)
        if (startsWithAt (s, n, i, literal))
            return i;
    return std::string::npos;
}

// Well-formed UTF-8 only (merrow::text::utf8SequenceLength), and not U+FFFE
// or U+FFFF, which XML does not allow. (The framework's own check lets
// malformed sequences through, and its parser then reads past the end.)
bool isStrictUtf8 (const unsigned char* s, std::size_t n) noexcept
{
    for (std::size_t i = 0; i < n;)
    {
        const auto length = ::merrow::text::utf8SequenceLength (s + i, n - i);
        if (length == 0)
            return false;
        if (length == 3 && s[i] == 0xef && s[i + 1] == 0xbf && s[i + 2] >= 0xbe)
            return false;
        i += length;
    }
    return true;
}

// One character reference or predefined entity at s[i] == '&': "&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;", "&#N;" or "&#xH;" naming a character
// XML allows. Returns the length, or 0 when it is anything else.
std::size_t entityLength (const char* s, std::size_t n, std::size_t i) noexcept
{
    for (const char* named : { "&amp;", "&lt;", "&gt;", "&quot;", "&apos;" })
        if (startsWithAt (s, n, i, named))
            return std::strlen (named);

    if (! startsWithAt (s, n, i, "&#"))
        return 0;

    const auto reference = ::merrow::text::numericReference ({ s + i + 2, n - i - 2 }, 7, 7);
    if (! reference.has_value())
        return 0;

    const auto code = reference->code;
    const bool allowed = code == 0x9 || code == 0xa || code == 0xd
                      || (code >= 0x20 && code <= 0xd7ff)
                      || (code >= 0xe000 && code <= 0xfffd)
                      || (code >= 0x10000 && code <= 0x10ffff);
    return allowed ? 2 + reference->length : 0;
}

// Looks at the markup before the XML parser does, and refuses what the
// parser mishandles or what could make it work too hard:
//  - "<!" other than a comment (a DTD's entities would be expanded),
//  - "<?" other than one XML declaration at the very start (an instruction
//    between an element's texts sends the parser round in circles),
//  - '<' inside a quoted attribute value (not XML, and the parser might take
//    the tag to end elsewhere than this scan does),
//  - '&' that does not start a well-formed reference to an allowed character
//    (the parser reads past the end of an unterminated one),
//  - unterminated comments, declarations and tags,
//  - more than kMaxElements '<' in all, or nesting deeper than kMaxDepth.
// Every element the parser can build needs a '<' of its own, so the '<' cap
// bounds its recursion whatever it makes of the rest.
bool markupIsPlain (const char* s, std::size_t n) noexcept
{
    // Byte level first: independent of how the structure is read.
    bool onlyWhitespaceSoFar = true;
    int angles = 0;

    for (std::size_t i = 0; i < n; ++i)
    {
        if (s[i] == '<')
        {
            if (++angles > kMaxElements)
                return false;

            if (startsWithAt (s, n, i, "<?") && ! onlyWhitespaceSoFar)
                return false;

            if (startsWithAt (s, n, i, "<!") && ! startsWithAt (s, n, i, "<!--"))
                return false;
        }

        // Control characters are not XML (and would come back as references
        // this scan refuses).
        if ((unsigned char) s[i] < 0x20 && s[i] != '\t' && s[i] != '\n' && s[i] != '\r')
            return false;

        if (s[i] == '&')
        {
            const auto length = entityLength (s, n, i);
            if (length == 0)
                return false;
            i += length - 1;
        }

        if (! juce::CharacterFunctions::isWhitespace (s[i]))
            onlyWhitespaceSoFar = false;
    }

    // Then the structure: comments, the declaration, end tags and start tags.
    int depth = 0;
    std::size_t i = 0;

    while (i < n)
    {
        if (s[i] != '<')
        {
            ++i;
            continue;
        }

        // A comment, the declaration or an end tag: up to where it closes.
        struct Markup { const char* open; const char* close; int depthChange; };
        static constexpr Markup kSkipped[] = { { "<!--", "-->", 0 }, { "<?", "?>", 0 }, { "</", ">", -1 } };

        const auto* skipped = std::find_if (std::begin (kSkipped), std::end (kSkipped),
                                            [&] (const Markup& m) { return startsWithAt (s, n, i, m.open); });
        if (skipped != std::end (kSkipped))
        {
            const auto end = findFrom (s, n, i + std::strlen (skipped->open), skipped->close);
            if (end == std::string::npos)
                return false;
            depth += skipped->depthChange;
            i = end + std::strlen (skipped->close);
            continue;
        }

        // A start tag: its end is the first '>' outside quotes.
        char quote = 0;
        std::size_t j = i + 1;
        for (; j < n; ++j)
        {
            const char c = s[j];
            if (quote != 0)
            {
                if (c == quote)
                    quote = 0;
                else if (c == '<')
                    return false;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '>')
            {
                break;
            }
        }

        if (j >= n)
            return false;

        if (s[j - 1] != '/' && ++depth > kMaxDepth)
            return false;

        i = j + 1;
    }

    return true;
}
} // namespace

std::optional<Values> parseDocument (const void* data, std::size_t size)
{
    if (data == nullptr || size == 0 || size > kMaxFileBytes)
        return std::nullopt;

    auto* text = static_cast<const char*> (data);

    if (size >= 3 && std::memcmp (text, "\xef\xbb\xbf", 3) == 0) // byte order mark
    {
        text += 3;
        size -= 3;
    }

    if (size == 0 || std::memchr (text, 0, size) != nullptr)
        return std::nullopt;

    if (! isStrictUtf8 (reinterpret_cast<const unsigned char*> (text), size))
        return std::nullopt;

    if (! markupIsPlain (text, size))
        return std::nullopt;

    juce::XmlDocument document (juce::String::fromUTF8 (text, (int) size));
    const auto root = document.getDocumentElement();

    if (root == nullptr || ! root->hasTagName ("PROPERTIES"))
        return std::nullopt;

    Values values;
    for (auto* entry : root->getChildWithTagNameIterator ("VALUE"))
    {
        const auto name = entry->getStringAttribute ("name");
        if (name.isNotEmpty())
            values[name] = entry->getStringAttribute ("val");
    }

    return values;
}

juce::String writeDocument (const Values& values)
{
    juce::XmlElement root ("PROPERTIES");

    for (const auto& [name, value] : values)
    {
        auto* entry = root.createNewChildElement ("VALUE");
        entry->setAttribute ("name", name);
        entry->setAttribute ("val", value);
    }

    return root.toString();
}

std::optional<std::int32_t> parseInt32 (const juce::String& text)
{
    auto p = text.getCharPointer();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    constexpr std::int64_t kMagnitudeLimit = (std::int64_t) std::numeric_limits<std::int32_t>::max() + 1;
    std::int64_t magnitude = 0;
    int digits = 0;

    for (; ! p.isEmpty(); ++p)
    {
        const juce::juce_wchar c = *p;
        if (c < '0' || c > '9')
            return std::nullopt;

        magnitude = magnitude * 10 + (c - '0');
        ++digits;

        if (magnitude > kMagnitudeLimit)
            return std::nullopt;
    }

    if (digits == 0)
        return std::nullopt;

    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;

    return (std::int32_t) value;
}

// The whole number a key holds into value; false, with value untouched, when
// it holds none (the file store and the in-memory store read this way).
bool readInt32 (const Values& values, const juce::String& key, std::int32_t& value)
{
    const auto found = values.find (key);
    const auto number = found != values.end() ? parseInt32 (found->second) : std::nullopt;
    if (number.has_value())
        value = *number;
    return number.has_value();
}

} // namespace prefs

//==============================================================================
bool SharedPrefs::isValidDomain (const juce::String& domain)
{
    if (domain.isEmpty() || domain.length() > 200 || domain[0] == '.')
        return false;

    return domain.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-");
}

#if JUCE_MAC
//==============================================================================
// CoreFoundation application preferences of the current user.
namespace
{
struct CFReleaser
{
    void operator() (CFTypeRef ref) const noexcept
    {
        if (ref != nullptr)
            CFRelease (ref);
    }
};

template <typename Ref>
using CFOwned = std::unique_ptr<std::remove_pointer_t<Ref>, CFReleaser>;
} // namespace

struct SharedPrefs::Impl
{
    CFOwned<CFStringRef> domain;

    void synchronise()
    {
        if (domain != nullptr)
            CFPreferencesAppSynchronize (domain.get()); // the result is not acted upon
    }

    bool readInt32 (const juce::String& key, std::int32_t& value) const
    {
        if (domain == nullptr)
            return false;

        CFOwned<CFStringRef> cfKey (key.toCFString());
        CFOwned<CFPropertyListRef> stored (CFPreferencesCopyAppValue (cfKey.get(), domain.get()));

        if (stored == nullptr || CFGetTypeID (stored.get()) != CFNumberGetTypeID())
            return false;

        SInt32 number = 0;
        if (! CFNumberGetValue ((CFNumberRef) stored.get(), kCFNumberSInt32Type, &number))
            return false;

        value = (std::int32_t) number;
        return true;
    }

    bool writeInt32 (const juce::String& key, std::int32_t value)
    {
        if (domain == nullptr)
            return false;

        SInt32 number = (SInt32) value;
        CFOwned<CFNumberRef> cfNumber (CFNumberCreate (kCFAllocatorDefault, kCFNumberSInt32Type, &number));
        if (cfNumber == nullptr)
            return false;

        CFOwned<CFStringRef> cfKey (key.toCFString());
        CFPreferencesSetAppValue (cfKey.get(), cfNumber.get(), domain.get());
        return true;
    }
};

SharedPrefs::SharedPrefs (const juce::String& domain)
    : impl (std::make_unique<Impl>())
{
    if (isValidDomain (domain))
        impl->domain.reset (domain.toCFString());
}

#elif MERROW_PREFS_FILES
//==============================================================================
// One XML file per domain in the user's configuration folder.
namespace
{
constexpr int kLockTimeoutMs = 200;

// Reads the file without following a symlink and without blocking on
// anything that is not a regular file; anything odd reads as "no values".
std::optional<prefs::Values> readValuesFile (const juce::File& file)
{
    const int fd = ::open (file.getFullPathName().toRawUTF8(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0
        || (std::uint64_t) info.st_size > prefs::kMaxFileBytes)
    {
        ::close (fd);
        return std::nullopt;
    }

    // One byte more than the size seen, to notice a file that grew meanwhile.
    std::vector<char> bytes ((std::size_t) info.st_size + 1);
    std::size_t total = 0;

    while (total < bytes.size())
    {
        const auto got = ::read (fd, bytes.data() + total, bytes.size() - total);
        if (got < 0)
        {
            if (errno == EINTR)
                continue;
            ::close (fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        total += (std::size_t) got;
    }

    ::close (fd);

    if (total > (std::size_t) info.st_size)
        return std::nullopt;

    return prefs::parseDocument (bytes.data(), total);
}

bool readsBack (const juce::String& document)
{
    const char* utf8 = document.toRawUTF8();
    return prefs::parseDocument (utf8, std::strlen (utf8)).has_value();
}

bool writeAll (int fd, const char* data, std::size_t size)
{
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= (std::size_t) written;
    }
    return true;
}
} // namespace

struct SharedPrefs::Impl
{
    juce::String domain;
    juce::File folder;
    juce::File file;
    bool usable = false;
    prefs::Values cache;   // the file's values with the unflushed writes on top
    prefs::Values pending; // written here, not yet in the file
    std::unique_ptr<juce::InterProcessLock> lock;

    Impl (const juce::String& domainName, const juce::File& folderToUse)
        : domain (domainName), folder (folderToUse)
    {
        usable = isValidDomain (domain) && folder.getFullPathName().startsWithChar ('/');
        if (! usable)
            return;

        file = folder.getChildFile (domain + ".xml");

        lock = std::make_unique<juce::InterProcessLock> (lockName());
    }

    // One lock per user and file. The framework keeps its lock files in a
    // temporary folder shared by all users, hence the user id in the name.
    juce::String lockName() const
    {
        return domain + ".lock." + juce::String ((juce::int64) ::getuid()) + "."
             + juce::String::toHexString ((juce::int64) file.getFullPathName().hashCode64());
    }

    void synchronise()
    {
        if (! usable)
            return;

        if (! pending.empty() && flush())
            pending.clear();

        cache = readValuesFile (file).value_or (prefs::Values {});
        for (const auto& [key, text] : pending)
            cache[key] = text;
    }

    bool readInt32 (const juce::String& key, std::int32_t& value) const
    {
        return prefs::readInt32 (cache, key, value);
    }

    bool writeInt32 (const juce::String& key, std::int32_t value)
    {
        const juce::String text ((int) value);
        pending[key] = text;
        cache[key] = text;
        return true;
    }

    // Merges the pending writes into the file under the lock: read, merge,
    // write a temporary file beside it, rename it over the old one. A rename
    // replaces a symlink at the file's place instead of writing through it.
    bool flush()
    {
        if (! folder.isDirectory() && ! folder.createDirectory())
            return false;

        if (! lock->enter (kLockTimeoutMs))
            return false;

        const bool written = flushLocked();
        lock->exit();
        return written;
    }

    bool flushLocked()
    {
        const std::string target = file.getFullPathName().toStdString();

        struct stat info {};
        if (::lstat (target.c_str(), &info) == 0)
        {
            if (S_ISDIR (info.st_mode))
                return false;

            // A file its owner made read-only is left as it is.
            if (S_ISREG (info.st_mode) && (info.st_mode & S_IWUSR) == 0)
                return false;
        }

        auto merged = readValuesFile (file).value_or (prefs::Values {});
        for (const auto& [key, text] : pending)
            merged[key] = text;

        // Never write what would not read back: if the other keys make the
        // document too big, only this store's keys are kept.
        auto document = prefs::writeDocument (merged);
        if (! readsBack (document))
            document = prefs::writeDocument (pending);

        std::string temporary = folder.getFullPathName().toStdString() + "/." + domain.toStdString() + ".xml.XXXXXX";
        const int fd = ::mkostemp (temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return false;

        const char* utf8 = document.toRawUTF8();
        bool ok = writeAll (fd, utf8, std::strlen (utf8)) && ::fsync (fd) == 0;
        ok = ::close (fd) == 0 && ok;
        ok = ok && ::rename (temporary.c_str(), target.c_str()) == 0;

        if (! ok)
            ::unlink (temporary.c_str());

        return ok;
    }
};

SharedPrefs::SharedPrefs (const juce::String& domain)
    : SharedPrefs (domain, defaultFolder())
{
}

SharedPrefs::SharedPrefs (const juce::String& domain, const juce::File& folder)
    : impl (std::make_unique<Impl> (domain, folder))
{
}

juce::File SharedPrefs::getFile() const
{
    return impl->file;
}

juce::String SharedPrefs::getLockName() const
{
    return impl->usable ? impl->lockName() : juce::String();
}

juce::File SharedPrefs::defaultFolder()
{
    const auto configured = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (configured.startsWithChar ('/'))
        return juce::File (configured);

    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
}

#else
//==============================================================================
// No shared store on this platform: values live in this object only.
struct SharedPrefs::Impl
{
    prefs::Values cache;

    void synchronise() {}

    bool readInt32 (const juce::String& key, std::int32_t& value) const
    {
        return prefs::readInt32 (cache, key, value);
    }

    bool writeInt32 (const juce::String& key, std::int32_t value)
    {
        cache[key] = juce::String ((int) value);
        return true;
    }
};

SharedPrefs::SharedPrefs (const juce::String&)
    : impl (std::make_unique<Impl>())
{
}

SharedPrefs::SharedPrefs (const juce::String& domain, const juce::File&)
    : SharedPrefs (domain)
{
}

juce::File SharedPrefs::getFile() const { return {}; }
juce::String SharedPrefs::getLockName() const { return {}; }
juce::File SharedPrefs::defaultFolder() { return {}; }
#endif

SharedPrefs::~SharedPrefs() = default;

void SharedPrefs::synchronise()
{
    impl->synchronise();
}

bool SharedPrefs::readInt32 (const juce::String& key, std::int32_t& value) const
{
    return impl->readInt32 (key, value);
}

bool SharedPrefs::writeInt32 (const juce::String& key, std::int32_t value)
{
    return impl->writeInt32 (key, value);
}

} // namespace fw

//==============================================================================
int merrowFuzzPrefsFile (const std::uint8_t* data, std::size_t size)
{
    const auto values = fw::prefs::parseDocument (data, size);
    if (! values)
        return 0;

    for (const auto& [name, text] : *values)
    {
        if (const auto number = fw::prefs::parseInt32 (text))
            if (fw::prefs::parseInt32 (juce::String ((int) *number)) != number)
                std::abort();
    }

    // What the writer makes of the values must read back as the same values:
    // otherwise a store rewritten by this process would lose them.
    // (Within the reader's limits: the declaration, the root's two tags and
    // one tag per value count against the '<' limit.)
    const auto document = fw::prefs::writeDocument (*values);
    const char* utf8 = document.toRawUTF8();
    const auto length = std::strlen (utf8);
    if (length <= fw::prefs::kMaxFileBytes && values->size() + 3 <= (std::size_t) fw::prefs::kMaxElements)
    {
        const auto again = fw::prefs::parseDocument (utf8, length);
        if (! again || *again != *values)
            std::abort();
    }

    return 0;
}
