#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace merrow::test
{
// A 64-bit FNV-1a hash of a text's UTF-8 bytes: recorded once, it shows any
// change to a document or a list of figures, however small.
inline std::uint64_t fingerprint (const juce::String& text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
        h = (h ^ (unsigned char) *p) * 1099511628211ull;
    return h;
}
} // namespace merrow::test
