// The page's events reach the plug-in as JSON text, read by the framework's
// parser. Numbers must come out as the numbers written, whatever their size:
// a run of digits too long for a 64-bit integer is read as a double, and an
// exponent too long for an int still means "too large" or "too small", never
// wrapped.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>

namespace
{
struct NumberCase
{
    const char* name;
    const char* text;  // the value of "v" in {"v": ...}
    double expected;
    bool integer;      // read as an exact integer (int or int64)...
    juce::int64 exact; // ...of this value
};

void PrintTo (const NumberCase& c, std::ostream* os) { *os << c.text; }

class EditorEventText : public ::testing::TestWithParam<NumberCase> {};

TEST_P (EditorEventText, NumbersReadAsWritten)
{
    const auto& c = GetParam();
    const auto parsed = juce::JSON::parse (juce::String ("{\"v\":") + c.text + "}");
    const auto v = parsed["v"];
    ASSERT_FALSE (v.isVoid()) << c.text;
    EXPECT_EQ (v.isInt() || v.isInt64(), c.integer) << c.text;
    if (c.integer)
        EXPECT_EQ ((juce::int64) v, c.exact) << c.text;
    const double got = v;
    if (std::isinf (c.expected))
        EXPECT_EQ (got, c.expected) << c.text;
    else
        EXPECT_NEAR (got, c.expected, std::abs (c.expected) * 1e-15) << c.text;
}

INSTANTIATE_TEST_SUITE_P (
    EditorEventText, EditorEventText,
    ::testing::Values (
        NumberCase { "SmallInteger", "12", 12.0, true, 12 },
        NumberCase { "NegativeInteger", "-7", -7.0, true, -7 },
        NumberCase { "LargestInt64", "9223372036854775807", 9223372036854775807.0, true, std::numeric_limits<juce::int64>::max() },
        NumberCase { "OnePastInt64", "9223372036854775808", 9223372036854775808.0, false, 0 },
        NumberCase { "TwentyDigits", "33333333333333333333", 33333333333333333333.0, false, 0 },
        NumberCase { "SixtyDigitsNegative", "-333333333333333333333333333333333333333333333333333333333333", -3.33333333333333333e59, false, 0 },
        NumberCase { "Fraction", "0.25", 0.25, false, 0 },
        NumberCase { "Exponent", "1.5e300", 1.5e300, false, 0 },
        NumberCase { "ExponentPastTheRange", "1e309", std::numeric_limits<double>::infinity(), false, 0 },
        NumberCase { "ExponentPastAnInt", "1e3090000320", std::numeric_limits<double>::infinity(), false, 0 },
        NumberCase { "NegativeExponentPastAnInt", "1e-3090000320", 0.0, false, 0 },
        NumberCase { "NegativeNumberExponentPastAnInt", "-2e30900003200000", -std::numeric_limits<double>::infinity(), false, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace
