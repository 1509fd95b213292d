#pragma once

// Text that crosses into the program (a saved state, a preference file, what
// the page sends) and numbers written out as text (scripts, reports, logs):
// the checks and the formatting every reader and writer shares. Plain C++, no
// framework: usable from any part of the tree.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace merrow::text
{
//==============================================================================
// UTF-8

// The length of the well-formed UTF-8 sequence that starts s (at most
// `available` bytes), or 0 when it is malformed: a stray continuation byte, a
// lead byte that never starts a sequence (C0, C1, F5 … FF), a cut sequence, an
// overlong form, a surrogate (U+D800 … U+DFFF) or anything above U+10FFFF.
inline std::size_t utf8SequenceLength (const unsigned char* s, std::size_t available) noexcept
{
    if (available == 0)
        return 0;

    const unsigned lead = s[0];
    if (lead < 0x80)
        return 1;

    std::size_t extra = 0;
    unsigned low = 0x80, high = 0xbf;  // allowed range of the first continuation byte

    if (lead >= 0xc2 && lead <= 0xdf)      { extra = 1; }
    else if (lead == 0xe0)                 { extra = 2; low = 0xa0; }   // overlong below
    else if (lead >= 0xe1 && lead <= 0xec) { extra = 2; }
    else if (lead == 0xed)                 { extra = 2; high = 0x9f; }  // surrogates above
    else if (lead >= 0xee && lead <= 0xef) { extra = 2; }
    else if (lead == 0xf0)                 { extra = 3; low = 0x90; }   // overlong below
    else if (lead >= 0xf1 && lead <= 0xf3) { extra = 3; }
    else if (lead == 0xf4)                 { extra = 3; high = 0x8f; }  // above U+10FFFF
    else                                   { return 0; }

    if (available <= extra || s[1] < low || s[1] > high)
        return 0;

    for (std::size_t k = 2; k <= extra; ++k)
        if ((s[k] & 0xc0) != 0x80)
            return 0;

    return extra + 1;
}

// Whether all of the text is well-formed UTF-8 (see utf8SequenceLength).
inline bool isWellFormedUtf8 (std::string_view text) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (text.data());
    for (std::size_t i = 0; i < text.size();)
    {
        const auto length = utf8SequenceLength (s + i, text.size() - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// The text with every byte that does not belong to a well-formed sequence
// replaced by U+FFFD, one replacement per byte. Returns whether anything was
// replaced; `out` is only written when something was.
inline bool replaceMalformedUtf8 (std::string_view text, std::string& out)
{
    const auto* s = reinterpret_cast<const unsigned char*> (text.data());
    bool changed = false;

    for (std::size_t i = 0; i < text.size();)
    {
        const auto length = utf8SequenceLength (s + i, text.size() - i);
        if (length > 0)
        {
            if (changed)
                out.append (text.data() + i, length);
            i += length;
            continue;
        }

        if (! changed)
        {
            changed = true;
            out.assign (text.data(), i);
        }
        out += "\xef\xbf\xbd";
        ++i;
    }

    return changed;
}

//==============================================================================
// Markup

// A numeric character reference after its "&#": decimal digits, or 'x' or 'X'
// and hexadecimal digits, at most maxDigits of them, then ';' ("65;",
// "x41;"). Returns the character's number and how many characters the
// reference took after "&#", ';' included; nothing when the text is anything
// else. Which characters a reference may name is the reader's business.
struct NumericReference
{
    std::uint32_t code = 0;
    std::size_t length = 0;
};

inline std::optional<NumericReference> numericReference (std::string_view text, int maxHexDigits, int maxDecimalDigits) noexcept
{
    std::size_t i = 0;
    const bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
    if (hex)
        ++i;

    const int maxDigits = hex ? maxHexDigits : maxDecimalDigits;
    std::uint32_t code = 0;
    int digits = 0;

    for (; i < text.size() && text[i] != ';'; ++i)
    {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'            ? c - '0'
                        : hex && c >= 'a' && c <= 'f'     ? c - 'a' + 10
                        : hex && c >= 'A' && c <= 'F'     ? c - 'A' + 10
                                                          : -1;
        if (digit < 0 || ++digits > maxDigits)
            return std::nullopt;

        code = code * (hex ? 16u : 10u) + (std::uint32_t) digit;
    }

    if (i == text.size() || digits == 0)
        return std::nullopt;

    return NumericReference { code, i + 1 };
}

//==============================================================================
// Numbers

// v in fixed notation with the given number of decimals, always with a point
// whatever the process locale (a host may have switched the C library to one
// that writes decimal commas). Not-a-number and infinities come out as
// std::to_chars writes them ("nan", "inf").
inline void appendFixed (std::string& s, double v, int decimals)
{
    char buffer[400];
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), v, std::chars_format::fixed, decimals);
    if (r.ec == std::errc())
        s.append (buffer, (std::size_t) (r.ptr - buffer));
}

inline std::string fixed (double v, int decimals)
{
    std::string s;
    appendFixed (s, v, decimals);
    return s;
}

// Same, but a value that rounds to zero is written without a sign ("0.00",
// never "-0.00").
inline std::string fixedUnsignedZero (double v, int decimals)
{
    if (std::abs (v) < 0.5 * std::pow (10.0, -decimals))
        v = 0.0;
    return fixed (v, decimals);
}
} // namespace merrow::text
