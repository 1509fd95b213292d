// libFuzzer target for the page's events. Whatever the page sends to the
// editor's "fwparam" handler (any JSON at all, or any bind with any value,
// in any order, with editor ticks between them), afterwards every parameter is
// finite and in its range, the audio path still produces finite samples, and
// nothing reaches outside the instance except through the controller's seam.
// Anything else aborts with a message (AddressSanitizer and
// UndefinedBehaviorSanitizer catch the rest).
//
// Input layout: the first byte picks the reading. Even: the rest is one JSON
// text, handed over as parsed (and, when it is an array, each element as an
// event of its own). Odd: the rest is a program of events, each built from a
// bind (one of the vocabulary's, one of the page's own, or a string from the
// input) and a value of any type JSON can carry (numbers at the edges of float
// and double, infinities, strings, booleans, arrays, objects, null), with ticks
// and clock jumps between them.
//
// Each input starts from a fresh controller and a fixed state, so an input's
// outcome doesn't depend on the inputs before it.

#include "plugin/PluginProcessor.h"
#include "ui/WebUiController.h"
#include "link/OsGlobalLink.h"
#include "link/SharedPrefs.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace
{
[[noreturn]] void fail (const std::string& what)
{
    std::fprintf (stderr, "\npage event fuzzer: %s\n", what.c_str());
    std::fflush (stderr);
    std::abort();
}

struct Fixture
{
    juce::ScopedJuceInitialiser_GUI framework;
    juce::TemporaryFile folder;
    fw::OsRack store;
    std::unique_ptr<fw::OsGlobalLink> link;
    MerrowProcessor processor;
    juce::MemoryBlock baseline;
    juce::StringArray binds;
    double clockMs = 1000.0;
    long scripts = 0;

    Fixture()
    {
        // A private oversampling link and manual folders: nothing the fuzzer
        // does touches the user's preferences or files.
        folder.getFile().createDirectory();
        link = std::make_unique<fw::OsGlobalLink> (store, std::make_unique<fw::SharedPrefs> ("com.fenworth.fuzz", folder.getFile().getChildFile ("prefs")));
        processor.prepareToPlay (48000.0, 64);
        processor.getStateInformation (baseline);

        auto c = make();
        for (auto* param : static_cast<juce::AudioProcessor&> (processor).getParameters())
            if (auto* e = c->entryForParam (dynamic_cast<juce::RangedAudioParameter*> (param)->paramID))
                binds.add (e->bind);
        for (auto* b : { "__warmup__", "brand.site", "help.manual", "help.tooltips", "copy", "probe.on", "probe.freq",
                         "probe.beat", "assist.run", "assist.cancel", "os.live", "os.render", "os.global", "", "bind",
                         "value" })
            binds.addIfNotAlreadyThere (b);
    }

    std::unique_ptr<WebUiController> make()
    {
        WebUiController::Seam seam;
        seam.evaluate = [this] (const juce::String&) { ++scripts; };
        seam.navigate = [] (const juce::String&) {};
        seam.openExternal = [] (const juce::String&) { return true; };
        auto c = std::make_unique<WebUiController> (processor, std::move (seam), [this] { return clockMs; });
        c->osLink = link.get();
        c->manualPlaces = { folder.getFile().getChildFile ("system"), folder.getFile().getChildFile ("user") };
        return c;
    }
};

Fixture& fixture()
{
    // Never destroyed: the framework's singletons outlive every input.
    static auto* f = new Fixture();
    return *f;
}

struct Reader
{
    const uint8_t* data;
    size_t size, pos = 0;

    bool more() const { return pos < size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return v;
    }
    double f64()
    {
        uint64_t bits = ((uint64_t) u32() << 32) | u32();
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    }
    juce::String text()
    {
        const size_t n = std::min<size_t> (byte(), size - pos);
        juce::String s = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + pos), (int) n);
        pos += n;
        return s;
    }
};

juce::var value (Reader& r, int depth = 0)
{
    static const double edges[] = { 0.0, -0.0, 1.0, -1.0, 0.5, 12.0, -12.0, 13.0, 1.0e-45, 3.4e38, -3.4e38, 1.0e308,
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(), 20.0, 20000.0, 48000.0, 10.0, 2147483648.0 };
    switch (r.byte() % 10)
    {
        case 0: return edges[r.byte() % std::size (edges)];
        case 1:
        {
            // The page's events arrive as JSON, which has no NaN (the page's
            // JSON.stringify turns it into null); infinities do arrive, as
            // numbers too large for a double ("1e309").
            const double d = r.f64();
            return std::isnan (d) ? juce::var() : juce::var (d);
        }
        case 2: return (int) r.u32();
        case 3: return r.byte() % 2 == 0;
        case 4: return r.text();
        case 5: return juce::String (edges[r.byte() % std::size (edges)]);
        case 6:
        {
            juce::Array<juce::var> a;
            const int n = depth < 3 ? r.byte() % 4 : 0;
            for (int i = 0; i < n; ++i)
                a.add (value (r, depth + 1));
            return a;
        }
        case 7:
        {
            auto* o = new juce::DynamicObject();
            o->setProperty ("value", depth < 3 ? value (r, depth + 1) : juce::var());
            return juce::var (o);
        }
        case 8: return juce::var();
        default: return (double) (int8_t) r.byte() / 8.0;
    }
}

juce::var event (const juce::var& bind, const juce::var& v)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("bind", bind);
    o->setProperty ("value", v);
    return juce::var (o);
}

void checkParameters (MerrowProcessor& p)
{
    for (auto* param : static_cast<juce::AudioProcessor&> (p).getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto& range = ranged->getNormalisableRange();
        const float v = p.getParameters().getRawParameterValue (ranged->paramID)->load();
        const float n = param->getValue();
        if (! std::isfinite (v) || v < range.start || v > range.end || ! (n >= 0.0f && n <= 1.0f))
            fail (ranged->paramID.toStdString() + " = " + std::to_string (v) + " (normalised " + std::to_string (n) + ")");
    }
}

void checkAudio (MerrowProcessor& p)
{
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample (0, i, 0.8f * std::sin (0.37f * (float) i)), buffer.setSample (1, i, 0.3f);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 64; ++i)
            if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 1000.0f)
                fail ("the instance produced a sample out of bounds after the page's events");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fixture();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& f = fixture();
    f.processor.setStateInformation (f.baseline.getData(), (int) f.baseline.getSize());
    f.processor.cancelAssist();
    f.clockMs = 1000.0;
    auto controller = f.make();

    if (size == 0)
        return 0;

    if (data[0] % 2 == 0)
    {
        const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int) size - 1);
        const auto parsed = juce::JSON::parse (text);
        if (auto* a = parsed.getArray())
            for (const auto& e : *a)
                controller->handleEvent (e);
        else
            controller->handleEvent (parsed);
        controller->tick();
    }
    else
    {
        Reader r { data + 1, size - 1 };
        int events = 0;
        while (r.more() && events++ < 256)
        {
            const uint8_t op = r.byte();
            if (op < 200)
            {
                const juce::var bind = op < 180 ? juce::var (f.binds[op % f.binds.size()])
                                                : (op < 190 ? juce::var (r.text()) : value (r));
                controller->handleEvent (event (bind, value (r)));
            }
            else if (op < 240)
            {
                f.clockMs += 33.0;
                controller->tick();
            }
            else if (op < 250)
            {
                f.clockMs += (double) r.u32();  // time leaps, forwards only
                controller->tick();
            }
            else
            {
                f.processor.tick();  // the processor's service tick (ASSIST, LINK)
            }
            checkParameters (f.processor);
        }
    }

    checkParameters (f.processor);
    checkAudio (f.processor);
    controller->close();
    return 0;
}
