#include "HostSession.h"

#include "plugin/Parameters.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace merrow::cli
{
struct HostSession::PlayHead final : juce::AudioPlayHead
{
    std::optional<double> bpm;
    juce::int64 position = 0;
    double rate = 48000.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / rate);
        info.setIsPlaying (true);
        if (bpm.has_value())
        {
            info.setBpm (*bpm);
            info.setTimeSignature (TimeSignature { 4, 4 });
            info.setPpqPosition ((double) position / rate * *bpm / 60.0);
        }
        return info;
    }
};

HostSession::HostSession (const Settings& s) : vocabulary (s), playHead (std::make_unique<PlayHead>()) {}

HostSession::~HostSession()
{
    if (plugin != nullptr)
    {
        if (prepared)
            plugin->releaseResources();
        plugin->setPlayHead (nullptr);
        plugin.reset();
        pump (20);
    }
}

bool HostSession::load (const juce::File& bundle, double sampleRate, int blockSize, int channelCount, juce::String& error)
{
    rate = sampleRate;
    block = blockSize;
    numChannels = channelCount;
    playHead->rate = rate;

    if (! bundle.exists())
    {
        error = "the plug-in " + bundle.getFullPathName() + " does not exist (build Merrow_VST3, or pass --plugin)";
        return false;
    }

    juce::String why;
    plugin = host::loadPlugin (bundle, rate, block, why);
    if (plugin == nullptr)
    {
        error = "can't load the plug-in " + bundle.getFullPathName() + ": " + why;
        return false;
    }

    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    if (! plugin->setBusesLayout (layout))
    {
        error = "the plug-in refused a " + set.getDescription() + " layout";
        return false;
    }

    // Find each parameter this tool knows among the host's, by name: formats
    // list them in their own order, and add switches of their own (bypass).
    const auto& table = vocabulary.table();
    auto& params = plugin->getParameters();
    hostIndex.assign ((size_t) table.size(), -1);
    for (int i = 0; i < table.size(); ++i)
    {
        const auto name = table.at (i).getName (256);
        // Most likely at the same position: look there first.
        if (i < params.size() && params[i]->getName (256) == name)
            hostIndex[(size_t) i] = i;
        else
            for (int h = 0; h < params.size(); ++h)
                if (params[h]->getName (256) == name)
                    hostIndex[(size_t) i] = h;

        if (hostIndex[(size_t) i] < 0)
        {
            error = "the plug-in has no parameter \"" + name + "\" (" + table.idAt (i)
                  + "); rebuild the tool and the plug-in together";
            return false;
        }
    }

    linearHostScale = ! isVst3();
    plugin->setPlayHead (playHead.get());
    silence.setSize (numChannels, block);
    silence.clear();
    return true;
}

bool HostSession::isVst3() const { return plugin != nullptr && plugin->getPluginDescription().pluginFormatName == "VST3"; }
juce::String HostSession::pluginName() const { return plugin != nullptr ? plugin->getName() : juce::String(); }
juce::String HostSession::formatName() const { return plugin != nullptr ? plugin->getPluginDescription().pluginFormatName : juce::String(); }

void HostSession::prepare (bool offline)
{
    if (prepared)
        plugin->releaseResources();
    plugin->setNonRealtime (offline);
    plugin->prepareToPlay (rate, block);
    prepared = true;
    playHead->position = 0;
    // Let notifications the plug-in posted while preparing (latency) arrive.
    pump (30);
}

void HostSession::settleAfterPrepare()
{
    if (isVst3())
        return;
    // Longer than every ramp in the plug-in (30 ms and 20 ms).
    const auto samples = (juce::int64) std::ceil (rate * 0.25);
    for (juce::int64 done = 0; done < samples; done += block)
        processSilence();
    playHead->position = 0;
}

int HostSession::latency() const { return juce::jmax (0, plugin->getLatencySamples()); }

// A VST3 host's normalised value is the plug-in's own; an LV2 host spreads
// each parameter linearly over its declared minimum and maximum (the ends of
// the parameter's range), whatever mapping the plug-in uses inside.
float HostSession::toHost (int index, float realValue) const
{
    if (linearHostScale)
    {
        auto& p = vocabulary.table().at (index);
        const auto& range = p.getNormalisableRange();
        const float v = range.snapToLegalValue (realValue);
        return juce::jlimit (0.0f, 1.0f, (v - range.start) / (range.end - range.start));
    }
    return vocabulary.toNormalised (index, realValue);
}

float HostSession::fromHost (int index, float normalised) const
{
    if (linearHostScale)
    {
        auto& p = vocabulary.table().at (index);
        const auto& range = p.getNormalisableRange();
        return range.snapToLegalValue (range.start + juce::jlimit (0.0f, 1.0f, normalised) * (range.end - range.start));
    }
    return vocabulary.fromNormalised (index, normalised);
}

float HostSession::value (int index) const
{
    return fromHost (index, plugin->getParameters()[hostIndex[(size_t) index]]->getValue());
}

float HostSession::value (const juce::String& id) const { return value (vocabulary.table().indexOf (id)); }

void HostSession::set (int index, float realValue)
{
    auto* p = plugin->getParameters()[hostIndex[(size_t) index]];
    p->beginChangeGesture();
    p->setValueNotifyingHost (toHost (index, realValue));
    p->endChangeGesture();
}

void HostSession::set (const juce::String& id, float realValue) { set (vocabulary.table().indexOf (id), realValue); }

void HostSession::process (juce::AudioBuffer<float>& buffer, int n)
{
    jassert (n <= block);
    juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
    plugin->processBlock (view, midi);
    midi.clear();
    playHead->position += n;
}

void HostSession::processSilence (int n)
{
    silence.clear();
    process (silence, n > 0 ? juce::jmin (n, block) : block);
}

void HostSession::pump (int ms)
{
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (juce::jmax (1, ms));
}

void HostSession::setTempo (std::optional<double> bpm) { playHead->bpm = bpm; }
void HostSession::setPosition (juce::int64 samples) { playHead->position = samples; }

void HostSession::setHostState (const juce::MemoryBlock& state)
{
    plugin->setStateInformation (state.getData(), (int) state.getSize());
}

juce::MemoryBlock HostSession::hostState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

//==============================================================================
namespace
{
// Collects what is written to standard error while ASSIST runs (the plug-in
// logs its outcome there) and passes it on unchanged.
class StderrTap
{
public:
    bool start()
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return false;
        readEnd = fds[0];
        writeEnd = fds[1];
        ::fcntl (readEnd, F_SETFL, ::fcntl (readEnd, F_GETFL) | O_NONBLOCK);
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        if (saved < 0 || ::dup2 (writeEnd, STDERR_FILENO) < 0)
        {
            stop();
            return false;
        }
        return true;
    }

    void poll()
    {
        if (readEnd < 0)
            return;
        char chunk[4096];
        for (;;)
        {
            const auto got = ::read (readEnd, chunk, sizeof (chunk));
            if (got <= 0)
                break;
            text += juce::String::fromUTF8 (chunk, (int) got);
            if (saved >= 0)
                (void) ! ::write (saved, chunk, (size_t) got);
        }
    }

    void stop()
    {
        std::fflush (stderr);
        if (saved >= 0)
        {
            ::dup2 (saved, STDERR_FILENO);
        }
        if (writeEnd >= 0)
            ::close (writeEnd);
        writeEnd = -1;
        poll();
        if (saved >= 0)
            ::close (saved);
        saved = -1;
        if (readEnd >= 0)
            ::close (readEnd);
        readEnd = -1;
    }

    ~StderrTap() { stop(); }

    // The first complete line that starts with prefix.
    juce::String lineStartingWith (const juce::String& prefix) const
    {
        auto lines = juce::StringArray::fromLines (text);
        if (! text.endsWithChar ('\n') && lines.size() > 0)
            lines.remove (lines.size() - 1);  // still being written
        for (const auto& l : lines)
            if (l.startsWith (prefix))
                return l;
        return {};
    }

private:
    int readEnd = -1, writeEnd = -1, saved = -1;
    juce::String text;
};

const char* const kOutcomePrefix = "FENWORTH ASSIST [Merrow1]: ";

void readLooped (AudioSource& source, juce::AudioBuffer<float>& dest, juce::int64 position, int n)
{
    const auto length = source.length();
    int done = 0;
    juce::AudioBuffer<float> part (dest.getNumChannels(), n);
    while (done < n)
    {
        const auto at = (position + done) % length;
        const int take = (int) std::min<juce::int64> (n - done, length - at);
        source.read (part, at, take);
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.copyFrom (c, done, part, c, 0, take);
        done += take;
    }
}
} // namespace

double assistListeningSeconds (std::optional<double> tempoBpm)
{
    if (tempoBpm.has_value() && *tempoBpm > 1.0)
        return juce::jlimit (4.0, 12.0, 1920.0 / *tempoBpm);
    return 10.0;
}

AssistReport runAssist (HostSession& session, AudioSource& programme, const AssistRequest& request)
{
    AssistReport report;
    const double listen = assistListeningSeconds (request.tempoBpm);
    const double giveUp = juce::jlimit (listen, 18.0, std::min (2.0 * listen, 16.0));

    session.setTempo (request.tempoBpm);
    session.prepare (false);  // ASSIST listens while the host plays in real time

    StderrTap tap;
    tap.start();
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    auto elapsed = [startMs] { return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0; };

    // Raise the trigger; it reaches the plug-in with the next block. The
    // plug-in's service tick starts listening and drops the trigger back to
    // off, which the host sees: from then on the plug-in captures.
    //
    // A VST3 plug-in tells the host about its own parameter changes at once;
    // other formats (LV2) only with the audio, so there the host processes a
    // few samples of silence now and then while it waits, of which at most
    // one such slice can reach the capture.
    const bool editsNeedAudio = ! session.isVst3();
    constexpr int kSliver = 32;
    session.set ("assist_run", 1.0f);
    session.processSilence();
    while (session.value ("assist_run") >= 0.5f && elapsed() < 3.0)
    {
        HostSession::pump (editsNeedAudio ? 20 : 5);
        if (editsNeedAudio)
            session.processSilence (kSliver);
    }
    if (session.value ("assist_run") >= 0.5f)
    {
        tap.stop();
        report.failure = "the plug-in did not take the ASSIST request";
        return report;
    }

    // Feed the programme from the chosen start, looping a programme that is
    // shorter than the listening time, and one block more than that time.
    const double rate = session.sampleRate();
    const auto length = programme.length();
    auto start = (juce::int64) std::llround (request.startSeconds * rate);
    if (start >= length)
        start = 0;
    const auto needed = (juce::int64) std::ceil (listen * rate);
    const auto toFeed = needed + session.blockSize();
    report.looped = length - start < needed;

    juce::AudioBuffer<float> buffer (session.channels(), session.blockSize());
    session.setPosition (start);
    for (juce::int64 fed = 0; fed < toFeed; fed += session.blockSize())
    {
        const int n = (int) std::min<juce::int64> (session.blockSize(), toFeed - fed);
        readLooped (programme, buffer, start + fed, n);
        session.process (buffer, n);
        if (((fed / session.blockSize()) & 31) == 0)
            tap.poll();
        if (tap.lineStartingWith (kOutcomePrefix).isNotEmpty())
            break;
    }

    // The service tick decides within 100 ms once enough has been heard.
    while (tap.lineStartingWith (kOutcomePrefix).isEmpty() && elapsed() < giveUp + 5.0)
    {
        HostSession::pump (10);
        tap.poll();
    }

    report.line = tap.lineStartingWith (kOutcomePrefix);
    report.answered = report.line.isNotEmpty();
    if (! report.answered)
    {
        tap.stop();
        report.failure = "ASSIST did not answer within " + juce::String (giveUp + 5.0, 0) + " s";
        return report;
    }

    const auto body = report.line.fromFirstOccurrenceOf (kOutcomePrefix, false, false);
    if (body.startsWith ("no answer"))
    {
        tap.stop();
        report.failure = "ASSIST gave no answer: "
                       + body.fromFirstOccurrenceOf ("(", false, false).upToLastOccurrenceOf (")", false, false);
        return report;
    }

    report.lowShelfDb = body.fromFirstOccurrenceOf ("low shelf ", false, false).getFloatValue();
    report.highShelfDb = body.fromFirstOccurrenceOf ("high shelf ", false, false).getFloatValue();
    report.decks = (session.value ("link") < 0.5f && (int) session.value ("mode") == 1) ? 1 : 2;

    // The plug-in applies the result right after logging it; wait until the
    // host has seen the last of those changes.
    auto applied = [&]
    {
        return std::abs (session.value ("lLowGain") - report.lowShelfDb) < 0.011f
            && std::abs (session.value ("lHighGain") - report.highShelfDb) < 0.011f
            && session.value ("auto_output") >= 0.5f;
    };
    const auto appliedBy = elapsed() + 2.0;
    while (! applied() && elapsed() < appliedBy)
    {
        HostSession::pump (10);
        tap.poll();
        if (editsNeedAudio)
            session.processSilence (kSliver);
    }
    HostSession::pump (50);
    tap.stop();

    if (! applied())
    {
        report.failure = "the ASSIST result did not reach the host's parameters";
        return report;
    }
    report.ok = true;
    return report;
}
} // namespace merrow::cli
