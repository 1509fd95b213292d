/*
 * Recognises the plug-in's state block and moves it in and out of the XML container a VST3 host
 * stores. isPluginStateBlock is the shared test: the magic at the start, and XML whose root is
 * PARAMS. pluginBlockFromVst3HostState decodes the IComponent chunk from base64, cuts off the
 * wrapper's private trailer and then applies that test. readStateFileForVst3 checks the file, then
 * accepts either form and always returns a host state: a raw block is wrapped, and a host state is
 * returned unchanged once its inner block has passed.
 */
#include "StateFile.h"

#include <cstring>

namespace merrow::cli
{
namespace
{
constexpr juce::uint32 kBlockMagic = 0x21324356;  // "VC2!"
const char* const kPrivateTrailer = "JUCEPrivateData";

bool hasBlockMagic (const juce::MemoryBlock& bytes)
{
    // Only blocks longer than 8 bytes are considered; their first four bytes, read as a
    // little-endian integer, must equal the magic.
    return bytes.getSize() > 8 && juce::ByteOrder::littleEndianInt (bytes.getData()) == kBlockMagic;
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& bytes)
{
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

// The VST3 wrapper appends a private trailer to the plug-in's own block:
// [0 as int64][private data][its size as int64]["JUCEPrivateData"].
juce::MemoryBlock withoutPrivateTrailer (const juce::MemoryBlock& bytes)
{
    const auto idLength = std::strlen (kPrivateTrailer);
    const auto size = bytes.getSize();
    // A block shorter than the identifier plus two 64-bit fields cannot hold the trailer, so it is
    // returned unchanged.
    if (size < idLength + 2 * sizeof (juce::int64))
        return bytes;

    const auto* data = static_cast<const char*> (bytes.getData());
    if (std::memcmp (data + size - idLength, kPrivateTrailer, idLength) != 0)
        return bytes;

    juce::uint64 privateSize = 0;
    // The size field sits just before the identifier and is stored little-endian, hence the swap
    // on big-endian machines.
    std::memcpy (&privateSize, data + size - idLength - sizeof (juce::uint64), sizeof (privateSize));
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);

    // The trailer spans the private data, the identifier and both 64-bit fields: with 10 bytes of
    // private data and the 15-character identifier, 10 + 15 + 16 = 41 bytes are cut. A size larger
    // than the block leaves the bytes as they are.
    const auto trailer = privateSize + idLength + 2 * sizeof (juce::uint64);
    if (trailer > size)
        return bytes;
    return juce::MemoryBlock (data, (size_t) (size - trailer));
}
} // namespace

bool isPluginStateBlock (const juce::MemoryBlock& bytes)
{
    if (! hasBlockMagic (bytes))
        return false;
    const auto xml = xmlOf (bytes);
    return xml != nullptr && xml->getTagName().equalsIgnoreCase ("PARAMS");
}

std::optional<juce::MemoryBlock> pluginBlockFromVst3HostState (const juce::MemoryBlock& hostState)
{
    const auto xml = xmlOf (hostState);
    if (xml == nullptr || ! xml->hasTagName ("VST3PluginState"))
        return std::nullopt;
    const auto* component = xml->getChildByName ("IComponent");
    if (component == nullptr)
        return std::nullopt;

    juce::MemoryBlock chunk;
    if (! chunk.fromBase64Encoding (component->getAllSubText()))
        return std::nullopt;

    auto block = withoutPrivateTrailer (chunk);
    // The unwrapped chunk must itself be a PARAMS block, so a host state carrying some other
    // plug-in's chunk is rejected.
    if (! isPluginStateBlock (block))
        return std::nullopt;
    return block;
}

juce::MemoryBlock vst3HostStateFromPluginBlock (const juce::MemoryBlock& pluginBlock)
{
    juce::XmlElement state ("VST3PluginState");
    // Only the IComponent child is written, with the block as base64 and no private trailer added.
    state.createNewChildElement ("IComponent")->addTextElement (pluginBlock.toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

std::optional<juce::MemoryBlock> readStateFileForVst3 (const juce::File& file, juce::String& error)
{
    const auto path = file.getFullPathName();
    if (file.isDirectory())
    {
        error = "can't read the state file " + path + ": it is a folder";
        return std::nullopt;
    }
    if (! file.existsAsFile())
    {
        error = "state file not found: " + path;
        return std::nullopt;
    }
    // Files over 16 MiB are refused before anything is loaded.
    if (file.getSize() > 16 * 1024 * 1024)
    {
        error = "can't read the state file " + path + ": too large for a Merrow state";
        return std::nullopt;
    }

    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
    {
        error = "can't read the state file " + path;
        return std::nullopt;
    }

    // The raw block is tested first. A host state is accepted only when its inner block passes the
    // same test.
    if (isPluginStateBlock (bytes))
        return vst3HostStateFromPluginBlock (bytes);
    if (pluginBlockFromVst3HostState (bytes).has_value())
        return bytes;

    error = "not a Merrow state file: " + path;
    return std::nullopt;
}
} // namespace merrow::cli
