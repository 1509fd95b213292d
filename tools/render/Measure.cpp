/*
 * Measures the loudness of audio files with no plug-in involved. measureFile reads one file in
 * fixed blocks through a LoudnessMeter that keeps its gating blocks. measureFiles shares a list
 * among threads, and each thread takes the next index from an atomic counter. Each result is
 * stored at its file's own index, so the vector keeps the input order whatever order the files
 * finish in.
 */
#include "Measure.h"

#include "AudioFiles.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace merrow::cli
{
Measurement measureFile (const juce::File& file)
{
    Measurement m;
    m.file = file;
    auto source = openAudioFile (file, m.error);
    if (source == nullptr)
        return m;

    m.channels = source->channels();
    m.sampleRate = source->sampleRate();
    // Length in samples over the rate: 441000 samples at 44100 Hz gives 10 s.
    m.seconds = (double) source->length() / m.sampleRate;
    LoudnessMeter meter (m.channels, m.sampleRate, true);
    if (! meter.isValid())
    {
        m.error = "the loudness meter can't measure " + file.getFullPathName() + " at " + juce::String (m.sampleRate) + " Hz";
        return m;
    }

    constexpr int kBlock = 16384;
    juce::AudioBuffer<float> buffer (m.channels, kBlock);
    for (juce::int64 at = 0; at < source->length(); at += kBlock)
    {
        // The last block is short: a 20000-sample file reads 16384 samples, then 3616.
        const int n = (int) std::min<juce::int64> (kBlock, source->length() - at);
        source->read (buffer, at, n);
        meter.add (buffer, 0, n);
    }
    m.figures = meter.figures();
    m.blocks = meter.blocks();
    m.ok = true;
    return m;
}

std::vector<Measurement> measureFiles (const std::vector<juce::File>& files, int jobs,
                                       const std::function<void (const Measurement&, int finished, int total)>& onFinished)
{
    std::vector<Measurement> results (files.size());
    std::atomic<size_t> next { 0 };
    std::mutex finishing;
    int finished = 0;

    auto work = [&]
    {
        for (size_t i = next++; i < files.size(); i = next++)
        {
            results[i] = measureFile (files[i]);
            // The mutex guards only the counter and the callback, so measuring still runs in
            // parallel while the callback runs once at a time.
            const std::lock_guard<std::mutex> lock (finishing);
            ++finished;
            if (onFinished)
                onFinished (results[i], finished, (int) files.size());
        }
    };

    std::vector<std::thread> threads;
    // The calling thread is one of the workers, so count - 1 threads are started. Zero jobs or an
    // empty list still give one worker, and with an empty list that worker stops at once.
    const int count = std::max (1, std::min (jobs, (int) files.size()));
    for (int t = 1; t < count; ++t)
        threads.emplace_back (work);
    work();
    for (auto& t : threads)
        t.join();
    return results;
}
} // namespace merrow::cli
