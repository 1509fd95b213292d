/*
 * Helpers shared by the command-line tests. runTool forks the tool with stdout and stderr sent to
 * temporary files, waits for it with a 90 s limit, and returns its exit code together with the
 * captured text. TempDir gives each test a throwaway folder that is deleted at scope end. The
 * remaining functions write, read, synthesise and compare juce::AudioBuffer audio, and pull the
 * reported latency out of the tool's error text. None of them keeps state between calls, and
 * runTool is the only one that starts a process.
 */
#include "CliTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace merrow::clitest
{
// Splits err at each newline. A trailing newline adds no empty last line, an empty err gives no
// lines, and "a\n\nb" gives "a", "", "b".
std::vector<std::string> RunResult::errLines() const
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < err.size())
    {
        auto end = err.find ('\n', start);
        if (end == std::string::npos)
            end = err.size();
        lines.push_back (err.substr (start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace
{
std::string slurp (const juce::File& f) { return f.loadFileAsString().toStdString(); }
} // namespace

RunResult runTool (const std::vector<std::string>& args, const juce::File& cwd, const std::string& program)
{
    auto outFile = juce::File::createTempFile (".out");
    auto errFile = juce::File::createTempFile (".err");

    // program becomes argv[0]. cargv points into argv's own strings, so argv must outlive execv,
    // and the list ends with the null pointer that execv requires.
    std::vector<std::string> argv { program };
    argv.insert (argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back (a.data());
    cargv.push_back (nullptr);

    // The child sends its output to the two files, moves into cwd and replaces itself with the
    // tool. It exits with 126 when the folder can't be entered and 127 when exec fails, so a
    // failed start never leaves a second copy of the test runner running on.
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        const int out = ::open (outFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open (errFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2 (out, STDOUT_FILENO);
        ::dup2 (err, STDERR_FILENO);
        if (::chdir (cwd.getFullPathName().toRawUTF8()) != 0)
            ::_exit (126);
        ::execv (cargv[0], cargv.data());
        ::_exit (127);
    }

    RunResult r;
    int status = 0;
    // Polls every 5 ms instead of blocking, so a hung tool can be killed once 90 s pass. The
    // killed child is still waited for, so status is filled and no zombie is left.
    const auto deadline = juce::Time::getMillisecondCounter() + 90000;
    for (;;)
    {
        const auto done = ::waitpid (pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (juce::Time::getMillisecondCounter() > deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            break;
        }
        juce::Thread::sleep (5);
    }
    // A normal exit gives its own status. Death by a signal gives 128 plus the signal number, for
    // example 137 after the timeout's SIGKILL (9).
    r.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + (WIFSIGNALED (status) ? WTERMSIG (status) : 0);
    // The files are read only after the child has ended, and are then removed.
    r.out = slurp (outFile);
    r.err = slurp (errFile);
    outFile.deleteFile();
    errFile.deleteFile();
    return r;
}

TempDir::TempDir()
{
    // mkdtemp needs a writable array. It replaces the six X's with a unique suffix and creates the
    // folder.
    char pattern[] = "/tmp/merrow-cli-XXXXXX";
    dir = juce::File (juce::String (::mkdtemp (pattern)));
}

TempDir::~TempDir() { dir.deleteRecursively(); }

juce::StringArray TempDir::names() const
{
    juce::StringArray result;
    // readdir also lists hidden entries; only "." and ".." are dropped. A folder that can't be
    // opened gives an empty list.
    if (auto* d = ::opendir (dir.getFullPathName().toRawUTF8()))
    {
        while (auto* e = ::readdir (d))
            if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                result.add (juce::String::fromUTF8 (e->d_name));
        ::closedir (d);
    }
    // false asks for a case-sensitive order.
    result.sort (false);
    return result;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate, int bits)
{
    std::unique_ptr<juce::AudioFormat> format;
    // .wav gives WAV and .aif or .aiff gives AIFF. Any other extension, or none, gets FLAC.
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (ext == ".aif" || ext == ".aiff")
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::FlacAudioFormat>();

    // Removing the old file first makes the new data start at byte 0 rather than after whatever
    // the file held.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    // On success the writer owns the stream, and destroying the writer at the end of the function
    // finishes the file.
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream, rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    jassert (writer != nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readAudio (const juce::File& file, AudioFileInfo* info)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    // A file that no registered format can read gives an empty buffer and leaves info untouched.
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, (int) reader->lengthInSamples, 0, true, true);
    if (info != nullptr)
        *info = { reader->sampleRate, (int) reader->bitsPerSample, reader->usesFloatingPointData, reader->getFormatName() };
    return audio;
}

juce::AudioBuffer<float> click (int channels, int length, int at, float amplitude)
{
    // A silent buffer with a single sample of the given amplitude at index at in every channel; at
    // must lie inside length.
    juce::AudioBuffer<float> b (channels, length);
    b.clear();
    for (int c = 0; c < channels; ++c)
        b.setSample (c, at, amplitude);
    return b;
}

juce::AudioBuffer<float> sine (int channels, double rate, double hz, double seconds, float amplitude)
{
    // n is rate * seconds rounded, so 44100 * 0.3 gives 13230 samples. The phase is 0 at sample 0,
    // and every channel gets the same wave.
    const int n = (int) std::lround (rate * seconds);
    juce::AudioBuffer<float> b (channels, n);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate));
    return b;
}

void expectSameSamples (const juce::AudioBuffer<float>& got, const juce::AudioBuffer<float>& want, const std::string& what)
{
    // These ASSERTs return from this function on a shape mismatch, so the loops never index past
    // either buffer.
    ASSERT_EQ (got.getNumChannels(), want.getNumChannels()) << what;
    ASSERT_EQ (got.getNumSamples(), want.getNumSamples()) << what;
    for (int c = 0; c < want.getNumChannels(); ++c)
        for (int i = 0; i < want.getNumSamples(); ++i)
            if (got.getSample (c, i) != want.getSample (c, i))
            {
                ADD_FAILURE() << what << ": channel " << c << " differs first at sample " << i << " ("
                              << got.getSample (c, i) << " against " << want.getSample (c, i) << ")";
                // Stops at the first difference in this channel; the next channel is still
                // checked.
                break;
            }
}

int peakIndex (const juce::AudioBuffer<float>& audio, int channel)
{
    // Keeps the first index of the largest absolute value, since ties don't move it. An empty
    // buffer returns 0.
    int best = 0;
    for (int i = 1; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (channel, i)) > std::abs (audio.getSample (channel, best)))
            best = i;
    return best;
}

double rmsDb (const juce::AudioBuffer<float>& audio, int channel, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);
    // Mean square as power dB: a full-scale sine, with mean square 0.5, reads about -3.01.
    // Silence, or an empty range, is floored at 1e-30, that is -300 dB, instead of -inf.
    return 10.0 * std::log10 (std::max (sum / std::max (1, end - start), 1.0e-30));
}

int reportedLatency (const std::string& err)
{
    std::smatch m;
    // Compiled once and shared by later calls. Only the first match in err counts.
    static const std::regex pattern ("latency ([0-9]+) samples");
    if (std::regex_search (err, m, pattern))
        return std::stoi (m[1].str());
    return -1;
}
} // namespace merrow::clitest
