#include "link/OsTokens.h"

#include <cstdint>
#include <limits>

namespace fw::os
{

const char* const kChoiceLabels[8] = { "Off", "2x", "4x", "8x", "16x", "32x", "64x", "128x" };

juce::String labelForIndex (int index)
{
    return kChoiceLabels[juce::jlimit (0, 7, index)];
}

juce::String indexToToken (const juce::String& label)
{
    if (label == "Off")
        return label;

    const int cut = label.lastIndexOfIgnoreCase ("x");
    if (cut < 0)
        return label;

    // U+00D7 MULTIPLICATION SIGN, spelled out so the source encoding cannot change it.
    return label.substring (0, cut) + juce::String (juce::CharPointer_UTF8 ("\xc3\x97"));
}

int tokenToIndex (const juce::String& token)
{
    // Digits beyond what 63 bits hold saturate: the index then reads 62,
    // which every consumer limits anyway.
    constexpr std::uint64_t kCeiling = (std::uint64_t) std::numeric_limits<std::int64_t>::max();
    std::uint64_t n = 0;

    // Byte by byte: digits are single bytes in UTF-8, and a cut or malformed
    // multi-byte sequence cannot carry the walk past the terminator.
    for (auto* p = token.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (c < '0' || c > '9')
            continue;

        const auto digit = (std::uint64_t) (c - '0');
        n = n > (kCeiling - digit) / 10 ? kCeiling : n * 10 + digit;
    }

    int index = 0;
    while (n > 1)
    {
        n /= 2;
        ++index;
    }
    return index;
}

} // namespace fw::os
