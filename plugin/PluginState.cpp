// Saving and restoring the session state (the migration of older formats is
// in StateMigration.cpp).
//
// A restore reads whatever block the host hands over: a saved session, a cut-off
// one, or bytes that were never a session at all. Nothing in such a block may
// crash or hang the instance or put a parameter out of its range, so the text is
// checked before the framework's XML reader sees it. That reader descends one
// stack frame per nesting level and reads some text in ways that are hard to
// bound (entities that expand into elements, tags it skips after an error, bytes
// it decodes past the end of a broken UTF-8 sequence, a processing instruction
// before text that it reads forever). The check accepts the plain XML this
// plug-in writes (elements, quoted attributes, text, the five named and the
// numeric character references, comments, and processing instructions before
// the root element) in well-formed UTF-8, within fixed bounds, and refuses
// everything else; a refused block leaves the instance as it was.

#include "PluginProcessor.h"
#include "StateMigration.h"

#include "text/PlainText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace
{
constexpr juce::uint32 kXmlMagic = 0x21324356;  // "VC2!"

// Bounds on what a restore accepts. A saved session is a few kilobytes long, two
// levels deep, with about fifty elements and a hundred attributes. (Attribute and
// element names go into the framework's string pool, which grows by insertion
// into a sorted array: their number has to be bounded too.)
constexpr size_t kMaxTextBytes = 4 * 1024 * 1024;
constexpr int kMaxDepth = 16;
constexpr int kMaxElements = 4096;
constexpr int kMaxAttributes = 16384;

//==============================================================================
// Walks a state text the way the framework's XML reader will. If the text starts
// with one complete root element in the plain subset described at the top of
// this file, nested at most kMaxDepth deep, with at most kMaxElements elements
// and kMaxAttributes attributes, returns where that element ends; otherwise
// nullptr. Whatever follows the root element is never read, here or by the
// reader. The walk looks at single bytes: in well-formed UTF-8, which the caller
// checks up to the returned end, every byte below 0x80 is the character it reads as.
class PlainXmlCheck
{
public:
    PlainXmlCheck (const char* text, size_t length) noexcept : p (text), end (text + length) {}

    const char* findEndOfRoot() noexcept { return walk() ? p : nullptr; }

private:
    bool walk() noexcept
    {
        if (! skipCommentsAndInstructions())
            return false;

        int depth = 0;
        int elements = 0;

        for (;;)
        {
            // A start tag.
            if (p == end || *p != '<' || end - p < 2 || ! isNameStart (p[1]))
                return false;

            ++p;
            skipName();

            if (++elements > kMaxElements)
                return false;

            bool isEmptyElement = false;
            if (! readAttributes (isEmptyElement))
                return false;

            if (isEmptyElement)
            {
                if (depth == 0)
                    return true;
            }
            else if (++depth > kMaxDepth)
            {
                return false;
            }

            // Content, up to the next start tag or the end of the root element.
            for (;;)
            {
                if (p == end)
                    return false;

                if (*p == '&')
                {
                    if (! skipReference())
                        return false;
                    continue;
                }

                if (*p != '<')
                {
                    ++p;
                    continue;
                }

                if (startsWith ("</"))
                {
                    // The reader takes everything up to the next '>' as the end tag.
                    const auto* close = std::find (p, end, '>');
                    if (close == end)
                        return false;

                    p = close + 1;

                    if (--depth == 0)
                        return true;

                    continue;
                }

                if (startsWith ("<!--"))
                {
                    if (! skipPast (4, "-->"))
                        return false;
                    continue;
                }

                // Inside an element the reader skips a processing instruction
                // where it looks for white space, then steps back before it to
                // read text, and goes round that loop forever when text follows.
                if (startsWith ("<?"))
                    return false;

                break;
            }
        }
    }

    static bool isSpace (char c) noexcept { return c == ' ' || (c >= 9 && c <= 13); }

    static bool isNameStart (char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    }

    static bool isNameChar (char c) noexcept
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }

    bool startsWith (std::string_view s) const noexcept
    {
        return (size_t) (end - p) >= s.size() && std::memcmp (p, s.data(), s.size()) == 0;
    }

    bool startsWithIgnoringCase (std::string_view s) const noexcept
    {
        if ((size_t) (end - p) < s.size())
            return false;

        for (size_t i = 0; i < s.size(); ++i)
        {
            auto c = p[i];
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
            if (c != s[i])
                return false;
        }

        return true;
    }

    void skipSpace() noexcept
    {
        while (p != end && isSpace (*p))
            ++p;
    }

    void skipName() noexcept
    {
        while (p != end && isNameChar (*p))
            ++p;
    }

    // Skips `skip` characters, then past the next occurrence of `terminator`.
    bool skipPast (size_t skip, std::string_view terminator) noexcept
    {
        p += skip;
        const auto* found = std::search (p, end, terminator.begin(), terminator.end());
        if (found == end)
            return false;

        p = found + terminator.size();
        return true;
    }

    bool skipCommentsAndInstructions() noexcept
    {
        for (;;)
        {
            skipSpace();

            if (startsWith ("<!--"))
            {
                if (! skipPast (4, "-->"))
                    return false;
            }
            else if (startsWith ("<?"))
            {
                if (! skipPast (2, "?>"))
                    return false;
            }
            else
            {
                return true;
            }
        }
    }

    // After a tag name: attributes, then "/>" or ">".
    bool readAttributes (bool& isEmptyElement) noexcept
    {
        for (;;)
        {
            skipSpace();

            if (p == end)
                return false;

            if (*p == '>')
            {
                ++p;
                isEmptyElement = false;
                return true;
            }

            if (*p == '/')
            {
                if (end - p < 2 || p[1] != '>')
                    return false;

                p += 2;
                isEmptyElement = true;
                return true;
            }

            if (! isNameStart (*p) || ++attributes > kMaxAttributes)
                return false;

            skipName();
            skipSpace();

            if (p == end || *p != '=')
                return false;

            ++p;
            skipSpace();

            if (p == end || (*p != '"' && *p != '\''))
                return false;

            const char quote = *p++;

            for (;;)
            {
                if (p == end)
                    return false;

                if (*p == quote)
                {
                    ++p;
                    break;
                }

                if (*p == '&')
                {
                    if (! skipReference())
                        return false;
                    continue;
                }

                ++p;
            }
        }
    }

    // At '&': one of the five named references, or a numeric one naming a
    // character other than NUL or a surrogate.
    bool skipReference() noexcept
    {
        ++p;

        for (std::string_view name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
        {
            if (startsWithIgnoringCase (name))
            {
                p += name.size();
                return true;
            }
        }

        if (p == end || *p != '#')
            return false;

        ++p;
        const auto reference = ::merrow::text::numericReference ({ p, (size_t) (end - p) }, 8, 7);
        if (! reference.has_value())
            return false;

        const auto value = reference->code;
        if (value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return false;

        p += reference->length;
        return true;
    }

    const char* p;
    const char* const end;
    int attributes = 0;
};

//==============================================================================
// The XML text of a state block, or nothing if the block can't be read.
std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kXmlMagic)
        return {};

    // A stored length of 2^31 or more reads as negative.
    const auto storedLength = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (storedLength <= 0)
        return {};

    // Like any string, the text ends at its first zero byte.
    const auto* text = bytes + 8;
    const auto* textEnd = std::find (text, text + std::min (storedLength, sizeInBytes - 8), '\0');

    const auto* rootEnd = PlainXmlCheck (text, (size_t) (textEnd - text)).findEndOfRoot();
    if (rootEnd == nullptr || (size_t) (rootEnd - text) > kMaxTextBytes || ! ::merrow::text::isWellFormedUtf8 ({ text, (size_t) (rootEnd - text) }))
        return {};

    return juce::parseXML (juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (rootEnd)));
}

// Text between elements means nothing to a value tree.
void dropTextElements (juce::XmlElement& element)
{
    element.deleteAllTextElements();

    for (auto* child : element.getChildIterator())
        dropTextElements (*child);
}

// A tree read from XML keeps every attribute, repeated names included; it reads
// the first of a name, but writes the last one's value back as XML. Keeping only
// the first makes a restored state save the way it was read.
void keepFirstOfEachProperty (juce::ValueTree& tree)
{
    std::unordered_set<const void*> names;  // pooled: one address per name
    bool repeated = false;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        repeated = ! names.insert (tree.getPropertyName (i).getCharPointer().getAddress()).second || repeated;

    if (repeated)
    {
        std::vector<std::pair<juce::Identifier, juce::var>> first;
        names.clear();

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            if (names.insert (name.getCharPointer().getAddress()).second)
                first.emplace_back (name, tree.getProperty (name));
        }

        tree.removeAllProperties (nullptr);
        for (const auto& [name, value] : first)
            tree.setProperty (name, value, nullptr);
    }

    for (auto child : tree)
        keepFirstOfEachProperty (child);
}

struct TreeSize
{
    int elements = 0, attributes = 0;
};

TreeSize sizeOf (const juce::ValueTree& tree)
{
    TreeSize size { 1, tree.getNumProperties() };
    for (const auto& child : tree)
    {
        const auto c = sizeOf (child);
        size.elements += c.elements;
        size.attributes += c.attributes;
    }
    return size;
}

//==============================================================================
struct ParameterChildren
{
    int kept = 0;          // parameters left with a child
    int withoutValue = 0;  // of those, children without a value
};

// The parameter tree takes a parameter's value from every child that carries its
// identifier, whatever the child's type, one after another, so the last one wins.
// The migration and the ASSIST reset look at "PARAM" children and the first one
// only. To make both agree, each parameter keeps its first "PARAM" child; other
// children carrying a parameter's identifier are dropped, and so is a child whose
// value is not a finite number (NaN or infinity would otherwise reach the audio
// path): the parameter then takes its default, as if the child were absent.
ParameterChildren keepOneUsableChildPerParameter (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    std::vector<bool> seen ((size_t) parameters.processor.getParameters().size(), false);
    ParameterChildren result;

    for (int i = 0; i < tree.getNumChildren();)
    {
        const auto child = tree.getChild (i);
        auto* parameter = parameters.getParameter (child.getProperty ("id").toString());

        if (parameter == nullptr)
        {
            ++i;
            continue;
        }

        const auto index = (size_t) parameter->getParameterIndex();
        const auto& value = child.getProperty ("value");
        const bool usable = child.hasType ("PARAM")
                         && index < seen.size() && ! seen[index]
                         && (value.isVoid() || std::isfinite ((float) value));

        if (usable)
        {
            seen[index] = true;
            ++result.kept;
            result.withoutValue += value.isVoid() ? 1 : 0;
            ++i;
        }
        else
        {
            tree.removeChild (i, nullptr);
        }
    }

    return result;
}

//==============================================================================
// The steps of a restore, in order.

// Parse: the block as a value tree with the root "PARAMS" (whatever the case of
// the root's name in the block), or an invalid tree if the block can't be read.
juce::ValueTree parseStateTree (const void* data, int sizeInBytes)
{
    auto xml = readStateXml (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase ("PARAMS"))
        return {};

    // Whatever the case of the root's name, the restored tree is saved as "PARAMS".
    xml->setTagName ("PARAMS");
    dropTextElements (*xml);

    return juce::ValueTree::fromXml (*xml);
}

// Normalise: one value of each property, one usable child of each parameter.
ParameterChildren normaliseStateTree (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters)
{
    keepFirstOfEachProperty (tree);
    return keepOneUsableChildPerParameter (tree, parameters);
}

// Bound: the restore and the parameter tree give every parameter a child with an
// id and a value, and the next save adds the version. A tree that would then
// outgrow what a restore accepts is refused, so that every state this instance
// saves can be restored again.
bool staysWithinRestoreBounds (const juce::ValueTree& tree, const ParameterChildren& children, int parameterCount)
{
    const int missing = parameterCount - children.kept;
    const auto size = sizeOf (tree);
    return size.elements + missing <= kMaxElements
        && size.attributes + 2 * missing + children.withoutValue + (tree.hasProperty ("stateVersion") ? 0 : 1) <= kMaxAttributes;
}
} // namespace

//==============================================================================
void MerrowProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();
    state.setProperty ("stateVersion", merrow::state::kVersion, nullptr);
    merrow::state::setInTree (state, "assist_run", 0.0f);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void MerrowProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = parseStateTree (data, sizeInBytes);
    if (! tree.isValid())
        return;

    const auto children = normaliseStateTree (tree, parameters);
    if (! staysWithinRestoreBounds (tree, children, juce::AudioProcessor::getParameters().size()))
        return;

    merrow::state::bringToCurrentFormat (tree);

    // A restored state never starts an ASSIST run.
    merrow::state::setInTree (tree, "assist_run", 0.0f);

    adoptRestoredTree (tree);
}

void MerrowProcessor::adoptRestoredTree (const juce::ValueTree& tree)
{
    // A host may restore on a thread of its own while the message loop runs
    // the service tick (the LV2 wrapper does), or while it blocks that loop
    // waiting for this call. The tick's LINK mirroring keeps out of the way
    // without either side waiting (LinkRestoreSync): the next tick adopts the
    // restored LINK without copying deck 0 over the restored deck 1.
    linkRestoreSync.beginRestore();
    linkRestoreSync.keepRestoredDeck (restoredDeckValues (tree, 1));
    rememberedLink.store (-1, std::memory_order_release);
    parameters.replaceState (tree);
    rememberedLink.store (-1, std::memory_order_release);
    linkRestoreSync.endRestore();
}

LinkRestoreSync::DeckValues MerrowProcessor::restoredDeckValues (const juce::ValueTree& tree, int deck) const
{
    // What each of the deck's parameters reads once the tree is adopted: the
    // child's value through the parameter's own range (which snaps), or the
    // default where the tree has none.
    LinkRestoreSync::DeckValues values {};
    const auto& ids = linkedIds (deck);
    for (size_t i = 0; i < ids.size(); ++i)
    {
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (parameters.getParameter (ids[i]));
        if (param == nullptr)
            continue;
        float normalised = param->getDefaultValue();
        const auto child = tree.getChildWithProperty ("id", ids[i]);
        if (child.isValid() && child.hasProperty ("value"))
            normalised = param->convertTo0to1 ((float) child.getProperty ("value"));
        values[i] = param->convertFrom0to1 (normalised);
    }
    return values;
}
