// The shared text checks and number formatting: which byte sequences pass as
// UTF-8 and what the page's text becomes when they don't, and numbers written
// with a point whatever the process locale.

#include "text/PlainText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using namespace merrow::text;

namespace
{
// The expected replacements hold one of these per rejected byte: the cut three-byte sequence in
// "cut by ASCII" gives two, and "bad then good" gives one before the next byte is read again as a
// lead.
const std::string kBad = "\xef\xbf\xbd";  // U+FFFD

struct Utf8Case
{
    const char* what;
    std::string bytes;
    bool wellFormed;
    // For well-formed cases this equals bytes, since out is then left alone.
    std::string replaced;  // what replaceMalformedUtf8 makes of it
};

const Utf8Case kUtf8Cases[] = {
    { "empty", "", true, "" },
    { "ASCII", "l.low.gain", true, "l.low.gain" },
    { "two bytes", "\xc3\xa9", true, "\xc3\xa9" },
    { "three bytes", "\xe2\x82\xac", true, "\xe2\x82\xac" },
    { "four bytes", "\xf0\x9f\x8e\xb5", true, "\xf0\x9f\x8e\xb5" },
    { "last before the surrogates", "\xed\x9f\xbf", true, "\xed\x9f\xbf" },
    { "first after the surrogates", "\xee\x80\x80", true, "\xee\x80\x80" },
    { "U+FFFF", "\xef\xbf\xbf", true, "\xef\xbf\xbf" },
    { "U+10FFFF", "\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf" },
    { "stray continuation byte", "a\x80z", false, "a" + kBad + "z" },
    { "overlong two bytes (C0)", "\xc0\xaf", false, kBad + kBad },
    { "overlong two bytes (C1)", "\xc1\xbf", false, kBad + kBad },
    { "overlong three bytes", "\xe0\x80\xaf", false, kBad + kBad + kBad },
    { "overlong four bytes", "\xf0\x80\x80\xaf", false, kBad + kBad + kBad + kBad },
    { "first surrogate", "\xed\xa0\x80", false, kBad + kBad + kBad },
    { "last surrogate", "\xed\xbf\xbf", false, kBad + kBad + kBad },
    { "above U+10FFFF", "\xf4\x90\x80\x80", false, kBad + kBad + kBad + kBad },
    { "lead byte F5", "\xf5\x80\x80\x80", false, kBad + kBad + kBad + kBad },
    { "byte FF", "x\xff", false, "x" + kBad },
    { "cut at the end", "a\xf0\x9f\x8e", false, "a" + kBad + kBad + kBad },
    { "cut by ASCII", "\xc3x\xe2\x82y", false, kBad + "x" + kBad + kBad + "y" },
    { "bad then good", "\xc3\xc3\xa9", false, kBad + "\xc3\xa9" },
};
} // namespace

TEST (PlainText, Utf8WellFormedOrReplacedByteByByte)
{
    for (const auto& c : kUtf8Cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isWellFormedUtf8 (c.bytes), c.wellFormed);

        // A sentinel: for well-formed input the function must return false and leave out as it
        // was.
        std::string out = "untouched";
        EXPECT_EQ (replaceMalformedUtf8 (c.bytes, out), ! c.wellFormed);
        // Well-formed text is compared as given, and malformed text by what was written to out.
        EXPECT_EQ (c.wellFormed ? c.bytes : out, c.replaced);
        if (c.wellFormed)
            EXPECT_EQ (out, "untouched");
        // Every expected replacement must itself pass as well-formed.
        EXPECT_TRUE (isWellFormedUtf8 (c.replaced));
    }
}

TEST (PlainText, Utf8SequenceLengthStopsAtTheEndGiven)
{
    const unsigned char euro[] = { 0xe2, 0x82, 0xac };
    // The length given is the bound: with all three bytes available the full sequence length comes
    // back, and with fewer, 0.
    EXPECT_EQ (utf8SequenceLength (euro, 3), 3u);
    EXPECT_EQ (utf8SequenceLength (euro, 2), 0u);  // never reads past what it is given
    EXPECT_EQ (utf8SequenceLength (euro, 0), 0u);
}

TEST (PlainText, NumbersKeepTheirPointInAnyLocale)
{
    // fixedUnsignedZero differs only where the rounded result is zero: -0.004 to 2 places gives
    // -0.00 from fixed but 0.00 from it, while -0.005 gives -0.01 from both.
    struct Case { double value; int decimals; const char* fixedText; const char* unsignedZeroText; };
    const Case cases[] = {
        { 1234.5, 2, "1234.50", "1234.50" },
        { -3.25, 1, "-3.2", "-3.2" },            // the binary value's digits, rounded to even
        { 2.675, 2, "2.67", "2.67" },            // 2.67499999… in binary
        { -0.004, 2, "-0.00", "0.00" },
        { -0.0049, 2, "-0.00", "0.00" },
        { -0.005, 2, "-0.01", "-0.01" },
        { -0.04, 1, "-0.0", "0.0" },
        { -0.06, 1, "-0.1", "-0.1" },
        { 0.0, 0, "0", "0" },
        { -7.0, 0, "-7", "-7" },
        { 1.0e21, 0, "1000000000000000000000", "1000000000000000000000" },
    };

    // Copied into a string because the text setlocale returns can be overwritten by the next call.
    const std::string saved = std::setlocale (LC_ALL, nullptr);
    bool commaLocale = false;
    // The first of these names that the system accepts gives a locale with a decimal comma.
    for (const char* name : { "de_DE.UTF-8", "de_DE.utf8", "de_DE" })
        if (std::setlocale (LC_ALL, name) != nullptr)
        {
            commaLocale = true;
            break;
        }

    // These checks run in whichever locale is in force, so the C locale is always checked at
    // least.
    for (const auto& c : cases)
    {
        EXPECT_EQ (fixed (c.value, c.decimals), c.fixedText) << c.value;
        EXPECT_EQ (fixedUnsignedZero (c.value, c.decimals), c.unsignedZeroText) << c.value;
    }
    // appendFixed adds to the end of the text already there.
    std::string appended = "x=";
    appendFixed (appended, 0.125, 3);
    EXPECT_EQ (appended, "x=0.125");

    std::setlocale (LC_ALL, saved.c_str());
    // The expectations have already run, and a failure among them still fails the test before the
    // skip.
    if (! commaLocale)
        GTEST_SKIP() << "no de_DE locale on this machine: checked in the C locale only";
}

TEST (PlainText, NumericReferencesUpToTheirSemicolon)
{
    // maxHex and maxDecimal cap the digit count, and length counts every character read, including
    // the x and the semicolon: "x41;" gives 4, and "X1F3B5;rest" stops at 7.
    struct Case { const char* text; int maxHex, maxDecimal; bool ok; unsigned code; std::size_t length; };
    const Case cases[] = {
        { "65;", 8, 7, true, 65, 3 },
        { "x41;", 8, 7, true, 0x41, 4 },
        { "X1F3B5;rest", 8, 7, true, 0x1f3b5, 7 },
        { "xfFfF;", 8, 7, true, 0xffff, 6 },
        { "1234567;", 8, 7, true, 1234567, 8 },
        { "12345678;", 8, 7, false, 0, 0 },      // a decimal digit too many
        { "xFFFFFFFF;", 8, 7, true, 0xffffffffu, 10 },
        { "xFFFFFFFF;", 7, 7, false, 0, 0 },     // a hexadecimal digit too many
        { ";", 8, 7, false, 0, 0 },              // no digits
        { "x;", 8, 7, false, 0, 0 },
        { "65", 8, 7, false, 0, 0 },             // no semicolon
        { "6a;", 8, 7, false, 0, 0 },            // a letter in a decimal number
        { "xg;", 8, 7, false, 0, 0 },
        { "- 5;", 8, 7, false, 0, 0 },
        { "", 8, 7, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto r = numericReference (c.text, c.maxHex, c.maxDecimal);
        // ASSERT ends the test on a mismatch, so r is never dereferenced below when it holds
        // nothing.
        ASSERT_EQ (r.has_value(), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ (r->code, c.code) << c.text;
            EXPECT_EQ (r->length, c.length) << c.text;
        }
    }
}
