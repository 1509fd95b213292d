/*
 * Turns command-line text into checked parameter values and writes them back. parse splits
 * "name=value", resolve maps the name to an identifier (exact identifier, then exact bind, then a
 * unique case-insensitive match), and parseValue reads the value according to the parameter's kind
 * from the parameter specs, giving an Assignment in real units. format writes real values in the
 * same words parseValue accepts, so its output reads back. toNormalised and fromNormalised convert
 * to and from the host's 0..1 value. The table is held by reference and the bind list is built
 * once, in the constructor.
 */
#include "Settings.h"

#include "plugin/Parameters.h"

#include <cmath>

namespace merrow::cli
{
namespace
{
using Kind = params::Type;

// What a parameter holds, from the parameter table (which the table of
// parameters the tool works with is made from).
Kind kindOf (const host::ParameterTable& table, int index)
{
    // The kind comes from the spec found by the identifier at that index, so every identifier in
    // the table is expected to have a spec; without one the assertion fires and the parameter is
    // handled as decibels.
    const auto* spec = params::find (table.idAt (index));
    jassert (spec != nullptr);
    return spec != nullptr ? spec->type : Kind::decibels;
}

// Removes a unit written after the number ("3dB", "40 Hz"), ignoring case.
juce::String withoutUnit (juce::String text, const char* unit)
{
    // Trimming first lets a suffix followed by spaces match, and the remainder is trimmed again,
    // so "40 Hz" leaves "40", not "40 ".
    text = text.trim();
    if (text.endsWithIgnoreCase (unit))
        text = text.dropLastCharacters ((int) std::strlen (unit)).trim();
    return text;
}

juce::String quoted (const juce::String& s) { return "\"" + s + "\""; }

// The page names oversampling factors "2×"; the parameter's labels say "2x".
juce::String plainTimes (juce::String text)
{
    return text.replace (juce::String::fromUTF8 ("\xc3\x97"), "x");
}
} // namespace

// The text is checked character by character before strtod, so strtod only ever sees a plain
// decimal: "1e5", ".5" and "5." pass (digits are counted across both sides of the point), while
// "." and "e5" fail for having no mantissa digits and "1e" fails for an empty exponent.
std::optional<double> parseStrictNumber (const juce::String& input)
{
    const auto text = input.trim();
    const auto* s = text.toRawUTF8();
    size_t i = 0;
    const size_t n = std::strlen (s);

    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;

    size_t digits = 0;
    while (i < n && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < n && s[i] == '.')
    {
        ++i;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return std::nullopt;

    if (i < n && (s[i] == 'e' || s[i] == 'E'))
    {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        size_t expDigits = 0;
        while (i < n && s[i] >= '0' && s[i] <= '9')
            ++i, ++expDigits;
        if (expDigits == 0)
            return std::nullopt;
    }

    // Any leftover characters, such as "3dB" or "0x10", reject the whole text instead of reading a
    // prefix.
    if (i != n)
        return std::nullopt;

    const double value = std::strtod (s, nullptr);
    // An overflowing value such as "1e400" comes back from strtod as infinity and is refused here.
    if (! std::isfinite (value))
        return std::nullopt;
    return value;
}

// The binds are kept in the page vocabulary's order, which binds() hands out as it is. params is a
// reference, so the table must outlive this object.
Settings::Settings (const host::ParameterTable& table) : params (table)
{
    for (const auto* spec : params::pageVocabulary())
        bindList.emplace_back (spec->bind, spec->id);
}

juce::String Settings::resolve (const juce::String& rawName) const
{
    const auto name = rawName.trim();
    if (name.isEmpty())
        return {};

    // An exact identifier or bind wins at once, even when another name differs from it only in
    // letter case.
    if (params.indexOf (name) >= 0)
        return name;
    for (const auto& [bind, id] : bindList)
        if (bind == name)
            return id;

    // Forgive letter case when it leaves exactly one candidate.
    juce::StringArray matches;
    // Identifiers and binds are pooled into one list; a name matching an identifier and that
    // identifier's own bind counts once, but two different identifiers matching leave the name
    // unresolved.
    for (int i = 0; i < params.size(); ++i)
        if (params.idAt (i).equalsIgnoreCase (name))
            matches.addIfNotAlreadyThere (params.idAt (i));
    for (const auto& [bind, id] : bindList)
        if (bind.equalsIgnoreCase (name))
            matches.addIfNotAlreadyThere (id);
    return matches.size() == 1 ? matches[0] : juce::String();
}

juce::String Settings::bindOf (const juce::String& id) const
{
    for (const auto& [bind, bid] : bindList)
        if (bid == id)
            return bind;
    return {};
}

juce::String Settings::describe (int index) const
{
    auto& p = params.at (index);
    switch (kindOf (params, index))
    {
        case Kind::toggle:   return "on or off";
        case Kind::choice:   return "one of " + dynamic_cast<juce::AudioParameterChoice&> (p).choices.joinIntoString (", ");
        case Kind::octave:
        {
            auto& ip = dynamic_cast<juce::AudioParameterInt&> (p);
            return "a whole number from " + juce::String (ip.getRange().getStart()) + " to " + juce::String (ip.getRange().getEnd());
        }
        case Kind::decibels: return "-12 to +12 dB";
        case Kind::highPass: return "12 to 100 Hz, or off";
        case Kind::lowPass:  return "7500 to 40000 Hz (7.5k to 40k), or off";
    }
    return {};
}

std::optional<float> Settings::parseValue (int index, const juce::String& rawText, juce::String& error) const
{
    auto& p = params.at (index);
    const auto id = p.getParameterID();
    const auto text = rawText.trim();

    // Both helpers fill error and return an empty optional, so each branch reports with a single
    // return. The message quotes the text as typed, untrimmed.
    auto unreadable = [&]
    {
        error = "value " + quoted (rawText) + " for " + id + " is not readable: use " + describe (index);
        return std::optional<float>();
    };
    auto outOfRange = [&]
    {
        error = "value " + quoted (rawText) + " for " + id + " is out of range: use " + describe (index);
        return std::optional<float>();
    };

    if (text.isEmpty())
        return unreadable();

    switch (kindOf (params, index))
    {
        case Kind::toggle:
        {
            // Compared ignoring case, so "ON" and "Yes" give 1 and "False" gives 0.
            for (auto* word : { "on", "true", "1", "yes" })
                if (text.equalsIgnoreCase (word))
                    return 1.0f;
            for (auto* word : { "off", "false", "0", "no" })
                if (text.equalsIgnoreCase (word))
                    return 0.0f;
            return unreadable();
        }

        case Kind::choice:
        {
            const auto& choices = dynamic_cast<juce::AudioParameterChoice&> (p).choices;
            // Before matching against the labels, the multiplication sign becomes "x", a pitch
            // loses a trailing "hz", and "1x" on either oversampling choice becomes "Off". The
            // value returned is the matching label's index.
            auto wanted = plainTimes (text);
            if (id == "pitch")
                wanted = withoutUnit (wanted, "hz");
            if ((id == "osLive" || id == "osRender") && wanted.equalsIgnoreCase ("1x"))
                wanted = "Off";
            for (int i = 0; i < choices.size(); ++i)
                if (choices[i].equalsIgnoreCase (wanted))
                    return (float) i;
            // A number that is not one of the labels (a factor like "256x" or
            // a pitch like "441") is out of range rather than unreadable.
            if (parseStrictNumber (withoutUnit (wanted, "x")).has_value())
                return outOfRange();
            return unreadable();
        }

        case Kind::octave:
        {
            // A fraction such as "1.5" is unreadable rather than out of range. The range test uses
            // the parameter's own integer range.
            const auto v = parseStrictNumber (text);
            if (! v.has_value() || std::floor (*v) != *v)
                return unreadable();
            auto& ip = dynamic_cast<juce::AudioParameterInt&> (p);
            if (*v < ip.getRange().getStart() || *v > ip.getRange().getEnd())
                return outOfRange();
            return (float) *v;
        }

        case Kind::decibels:
        {
            const auto v = parseStrictNumber (withoutUnit (text, "db"));
            if (! v.has_value())
                return unreadable();
            // The value is rounded to hundredths before the range test, so "12.004" becomes 12.00
            // and is accepted, while "12.006" becomes 12.01 and is out of range.
            const double stepped = std::round (*v * 100.0) / 100.0;
            if (stepped < -12.0 || stepped > 12.0)
                return outOfRange();
            return (float) stepped;
        }

        case Kind::highPass:
        case Kind::lowPass:
        {
            // Both filters share this branch. off is the value the parameter holds in its OFF
            // position, so typing that number also means off.
            const bool highPass = kindOf (params, index) == Kind::highPass;
            const float off = highPass ? params::kHpfOff : params::kLpfOff;
            if (text.equalsIgnoreCase ("off"))
                return off;

            auto number = withoutUnit (text, "hz");
            double scale = 1.0;
            // A trailing "k" scales by 1000 once "hz" is gone: "7.5 kHz" becomes "7.5 k", then
            // "7.5", giving 7500.
            if (number.endsWithIgnoreCase ("k"))
            {
                number = number.dropLastCharacters (1).trim();
                scale = 1000.0;
            }
            const auto v = parseStrictNumber (number);
            if (! v.has_value())
                return unreadable();
            const double hz = *v * scale;
            if (hz == (double) off)
                return off;  // the OFF position written as a number, as a state shows it

            const double lo = highPass ? params::kHpfMinHz : params::kLpfMinHz;
            const double hi = highPass ? params::kHpfMaxHz : params::kLpfMaxHz;
            // The value is rounded to whole hertz before the range test, so a value up to 0.5 Hz
            // beyond a limit rounds onto the limit and passes.
            const double whole = std::round (hz);
            if (whole < lo || whole > hi)
                return outOfRange();
            return (float) whole;
        }
    }
    // Reached only when the kind matches no case above.
    return unreadable();
}

std::optional<Assignment> Settings::parse (const juce::String& argument, juce::String& error) const
{
    if (! argument.containsChar ('='))
    {
        error = "--set needs ID=VALUE, got " + quoted (argument);
        return std::nullopt;
    }

    const auto name = argument.upToFirstOccurrenceOf ("=", false, false).trim();
    // The value is everything after the first '=', so "a=b=c" gives "b=c". It is trimmed in
    // parseValue, and an empty value reports as unreadable.
    const auto text = argument.fromFirstOccurrenceOf ("=", false, false);

    if (name.isEmpty())
    {
        error = "--set needs ID=VALUE, got " + quoted (argument);
        return std::nullopt;
    }

    // From here on the resolved identifier is used in messages and in the Assignment, even when a
    // bind or another letter case was typed.
    const auto id = resolve (name);
    if (id.isEmpty())
    {
        error = "unknown parameter " + quoted (name) + " (--list-parameters shows them all)";
        return std::nullopt;
    }
    // The check comes after resolution, so the trigger is refused under its bind or any letter
    // case as well.
    if (id == "assist_run")
    {
        error = "assist_run is a momentary trigger and can't be set; use --assist";
        return std::nullopt;
    }

    const int index = params.indexOf (id);
    const auto value = parseValue (index, text, error);
    if (! value.has_value())
        return std::nullopt;

    return Assignment { index, id, *value };
}

juce::String Settings::format (int index, float value) const
{
    auto& p = params.at (index);
    switch (kindOf (params, index))
    {
        case Kind::toggle:   return value >= 0.5f ? "on" : "off";
        case Kind::choice:
        {
            const auto& choices = dynamic_cast<juce::AudioParameterChoice&> (p).choices;
            // The index is clamped into the labels, so a value past the end prints the last label.
            return choices[juce::jlimit (0, choices.size() - 1, (int) value)];
        }
        case Kind::octave:   return juce::String ((int) std::lround (value));
        // Values within 0.005 of zero print as 0.00, which avoids "-0.00"; two decimals match the
        // hundredth step parseValue keeps.
        case Kind::decibels: return juce::String (std::abs (value) < 0.005f ? 0.0f : value, 2);
        // Past the on-threshold each filter prints "off", which parseValue reads back as that
        // filter's OFF value.
        case Kind::highPass: return value < params::kHpfOnThreshold ? "off" : juce::String ((int) std::lround (value));
        case Kind::lowPass:  return value > params::kLpfOnThreshold ? "off" : juce::String ((int) std::lround (value));
    }
    return {};
}

float Settings::toNormalised (int index, float value) const
{
    auto& p = params.at (index);
    // Snapping before the conversion keeps the normalised value on the parameter's step grid.
    return p.convertTo0to1 (p.getNormalisableRange().snapToLegalValue (value));
}

float Settings::fromNormalised (int index, float normalised) const
{
    auto& p = params.at (index);
    const auto& range = p.getNormalisableRange();
    // The host value is clamped to 0..1 and the result snapped, so an out-of-range input yields
    // the nearest legal real value.
    return range.snapToLegalValue (p.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}
} // namespace merrow::cli
