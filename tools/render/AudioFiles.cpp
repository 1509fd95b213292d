/*
 * Opens audio inputs, finds where outputs go, and writes them so that a finished file appears
 * under its name only when complete. openAudioFile and makeBufferSource both give an AudioSource
 * that reads any stretch, with silence past the end. An output goes through a PendingFile: reserve
 * creates a hidden temporary file, AudioFileWriter::open and close write the audio into it, and
 * commit syncs it and renames it over the target. The temporary file's name sits in a global slot
 * table, and worker pids sit in a second table; both are read by the fatal-signal handler. That
 * handler deletes leftover temporary files and stops the workers.
 */
#include "AudioFiles.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace merrow::cli
{
FileKind kindForPath (const juce::File& file)
{
    // The extension is compared in lower case, so "TAKE.WAV" counts as WAV; a path with no
    // extension or any other extension gives unknown.
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav")
        return FileKind::wav;
    if (ext == ".aif" || ext == ".aiff")
        return FileKind::aiff;
    if (ext == ".flac")
        return FileKind::flac;
    return FileKind::unknown;
}

juce::String kindName (FileKind kind)
{
    switch (kind)
    {
        case FileKind::wav:     return "WAV";
        case FileKind::aiff:    return "AIFF";
        case FileKind::flac:    return "FLAC";
        case FileKind::unknown: break;
    }
    return "unknown";
}

std::optional<SampleFormat> parseSampleFormat (const juce::String& raw)
{
    // Trimmed and lower-cased first, so " 32F " gives {32, true}; a bare "32" means float, as
    // there is no 32-bit integer format.
    const auto text = raw.trim().toLowerCase();
    if (text == "16")
        return SampleFormat { 16, false };
    if (text == "24")
        return SampleFormat { 24, false };
    if (text == "32f" || text == "32" || text == "float" || text == "32float")
        return SampleFormat { 32, true };
    return std::nullopt;
}

bool canHold (FileKind kind, SampleFormat format, juce::String& why)
{
    // Only float is restricted; 16 and 24 bits pass for every kind, unknown included, so callers
    // must reject unknown kinds separately.
    if (format.isFloat && kind != FileKind::wav)
    {
        why = "32-bit float output needs a .wav file (" + kindName (kind) + " holds 16 or 24 bits)";
        return false;
    }
    return true;
}

namespace
{
// Null for unknown: openAudioFile rejects unknown before calling this, and AudioFileWriter::open
// checks for null.
std::unique_ptr<juce::AudioFormat> formatFor (FileKind kind)
{
    switch (kind)
    {
        case FileKind::wav:     return std::make_unique<juce::WavAudioFormat>();
        case FileKind::aiff:    return std::make_unique<juce::AiffAudioFormat>();
        case FileKind::flac:    return std::make_unique<juce::FlacAudioFormat>();
        case FileKind::unknown: break;
    }
    return nullptr;
}

class ReaderSource final : public AudioSource
{
public:
    explicit ReaderSource (std::unique_ptr<juce::AudioFormatReader> r) : reader (std::move (r)) {}

    int channels() const override { return (int) reader->numChannels; }
    double sampleRate() const override { return reader->sampleRate; }
    juce::int64 length() const override { return reader->lengthInSamples; }

    // The first n samples of every destination channel are cleared first. The reader reads the
    // left channel always and the right one only when the file is stereo.
    void read (juce::AudioBuffer<float>& dest, juce::int64 start, int n) override
    {
        for (int c = 0; c < dest.getNumChannels(); ++c)
            dest.clear (c, 0, n);
        reader->read (&dest, 0, n, start, true, channels() > 1);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
};

class BufferSource final : public AudioSource
{
public:
    BufferSource (juce::AudioBuffer<float> a, double r) : audio (std::move (a)), rate (r) {}

    int channels() const override { return audio.getNumChannels(); }
    double sampleRate() const override { return rate; }
    juce::int64 length() const override { return audio.getNumSamples(); }

    // The wanted range is clamped to the buffer and copied to the matching offset. Example: length
    // 100, start 90, n 20 gives from 90 and to 100, so 10 samples land at offset 0 and the last 10
    // stay silent; start -5, n 10 copies 5 samples to offset 5.
    void read (juce::AudioBuffer<float>& dest, juce::int64 start, int n) override
    {
        for (int c = 0; c < dest.getNumChannels(); ++c)
        {
            dest.clear (c, 0, n);
            const auto from = juce::jlimit<juce::int64> (0, length(), start);
            const auto to = juce::jlimit<juce::int64> (0, length(), start + n);
            if (to > from)
                dest.copyFrom (c, (int) (from - start), audio, c, (int) from, (int) (to - from));
        }
    }

private:
    juce::AudioBuffer<float> audio;
    double rate;
};
} // namespace

std::unique_ptr<AudioSource> openAudioFile (const juce::File& file, juce::String& error)
{
    const auto path = file.getFullPathName();

    // The checks run from the most specific to the least, so each failure gets its own message.
    if (file.isDirectory())
    {
        error = "can't read " + path + ": it is a folder";
        return nullptr;
    }
    if (! file.existsAsFile())
    {
        error = "input file not found: " + path;
        return nullptr;
    }

    const auto kind = kindForPath (file);
    if (kind == FileKind::unknown)
    {
        error = "unsupported input format \"" + file.getFileExtension() + "\" for " + path + " (use WAV, AIFF or FLAC)";
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        error = "can't read " + path + ": " + stream->getStatus().getErrorMessage();
        return nullptr;
    }

    auto format = formatFor (kind);
    // The stream is released to the reader call; with the second argument true, the format deletes
    // the stream itself if opening fails, so it must not be owned here as well.
    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));
    if (reader == nullptr || reader->sampleRate <= 0.0 || reader->numChannels < 1)
    {
        error = "can't read " + path + ": not a readable " + kindName (kind) + " file";
        return nullptr;
    }
    if (reader->numChannels > 2)
    {
        error = "unsupported channel count in " + path + ": " + juce::String (reader->numChannels)
              + " channels (mono and stereo only)";
        return nullptr;
    }
    if (reader->lengthInSamples <= 0)
    {
        error = "can't read " + path + ": it holds no audio";
        return nullptr;
    }
    // Limits the length to 2^40 samples, so a corrupt header can't claim an absurd length.
    if (reader->lengthInSamples > ((juce::int64) 1 << 40))
    {
        error = "can't read " + path + ": the length in its header is not believable";
        return nullptr;
    }

    return std::make_unique<ReaderSource> (std::move (reader));
}

std::unique_ptr<AudioSource> makeBufferSource (juce::AudioBuffer<float> audio, double rate)
{
    return std::make_unique<BufferSource> (std::move (audio), rate);
}

// realpath on the whole path resolves every link when the file exists. Otherwise only the folder
// is resolved and the name is appended, so "out/new.wav" under a linked "out" still gets a
// canonical path. If the folder is missing too, the path comes back unchanged.
juce::String canonicalPath (const juce::File& file)
{
    char resolved[PATH_MAX];
    const auto full = file.getFullPathName();
    if (::realpath (full.toRawUTF8(), resolved) != nullptr)
        return juce::String::fromUTF8 (resolved);

    const auto parent = file.getParentDirectory().getFullPathName();
    if (::realpath (parent.toRawUTF8(), resolved) != nullptr)
        return juce::File (juce::String::fromUTF8 (resolved)).getChildFile (file.getFileName()).getFullPathName();

    return full;
}

bool sameFile (const juce::File& a, const juce::File& b)
{
    // Canonical paths catch symbolic links and paths that don't exist yet. The stat comparison
    // catches hard links, and it only applies when both paths exist.
    if (canonicalPath (a) == canonicalPath (b))
        return true;

    struct stat sa {}, sb {};
    if (::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return false;
}

juce::String collisionKey (const juce::File& file) { return canonicalPath (file).toLowerCase(); }

bool mayBeSameFile (const juce::File& a, const juce::File& b)
{
    // Used to refuse outputs that could overwrite an input or each other, even on file systems
    // that ignore case.
    return sameFile (a, b) || collisionKey (a) == collisionKey (b);
}

//==============================================================================
namespace
{
// Temporary files that a fatal signal must remove. Written only from the main
// thread before the handlers can see a slot as used.
constexpr int kSlots = 8;
// At most kSlots temporary files can be pending at once; createInSlot fails with EMFILE when all
// are in use.
char pendingPaths[kSlots][PATH_MAX];
volatile std::sig_atomic_t pendingUsed[kSlots] = {};

// Creates a file from a mkstemps() pattern directly in a free slot, so that
// the handlers know its name before it exists: a signal that lands while the
// file is being made still finds it. The slot, or -1 with errno set.
int createInSlot (const std::string& pattern, int suffixLength, int& fd)
{
    fd = -1;
    if (pattern.size() >= PATH_MAX)
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int i = 0; i < kSlots; ++i)
    {
        if (pendingUsed[i] == 0)
        {
            // The pattern goes into the slot before the slot is marked used, and the fences keep
            // that order against the handler. mkstemps then overwrites the X's in this same
            // buffer, so the handler always sees the current name.
            std::memcpy (pendingPaths[i], pattern.c_str(), pattern.size() + 1);
            std::atomic_signal_fence (std::memory_order_seq_cst);
            pendingUsed[i] = 1;
            std::atomic_signal_fence (std::memory_order_seq_cst);
            fd = ::mkstemps (pendingPaths[i], suffixLength);
            if (fd < 0)
            {
                // errno is saved because clearing the slot must not disturb the error reported to
                // the caller.
                const int e = errno;
                pendingUsed[i] = 0;
                errno = e;
                return -1;
            }
            // The slot number is kept by the caller, and releaseSlot gives it up once the file is
            // renamed or removed.
            return i;
        }
    }
    errno = EMFILE;
    return -1;
}

void releaseSlot (int slot)
{
    if (slot >= 0 && slot < kSlots)
        pendingUsed[slot] = 0;
}

// Worker processes to stop with this one; 0 marks a free slot.
constexpr int kChildSlots = 256;
// A full table drops the pid silently in registerChildProcess, so that worker is not stopped by
// the handler.
volatile std::sig_atomic_t childPids[kChildSlots] = {};

// Runs with every signal blocked, so that a second one (a worker gets SIGTERM
// from the batch and again when the batch ends) can't end the process halfway
// through. The signal raised at the end is delivered, with its default action,
// as the handler returns.
extern "C" void removePendingAndDie (int sig)
{
    for (int i = 0; i < kSlots; ++i)
        if (pendingUsed[i] != 0)
            ::unlink (pendingPaths[i]);
    for (int i = 0; i < kChildSlots; ++i)
        if (childPids[i] > 0)
            ::kill ((pid_t) childPids[i], SIGTERM);
    std::signal (sig, SIG_DFL);
    std::raise (sig);
}
} // namespace

void installCleanupHandlers()
{
    // Each handler stays installed, with every signal blocked while it runs.
    for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
    {
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigfillset (&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction (sig, &action, nullptr);
    }
}

void registerChildProcess (int pid)
{
    for (int i = 0; i < kChildSlots; ++i)
        if (childPids[i] == 0)
        {
            childPids[i] = pid;
            return;
        }
}

void unregisterChildProcess (int pid)
{
    for (int i = 0; i < kChildSlots; ++i)
        if (childPids[i] == pid)
            childPids[i] = 0;
}

// The parent-death signal is set before getppid is checked. If the parent died before prctl, no
// signal would ever come, so a changed parent pid raises SIGTERM at once.
void stopWithParent (int parentPid)
{
    ::prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != (pid_t) parentPid)
        std::raise (SIGTERM);
}

FileSystemCalls& fileSystemCalls()
{
    // Starts as the real system calls; tests swap them through the returned reference.
    static FileSystemCalls calls { ::fsync, ::rename };
    return calls;
}

PendingFile::~PendingFile() { discard(); }

bool PendingFile::reserve (const juce::File& requested, juce::String& error)
{
    // A second reserve on the same object drops the previous temporary file first.
    discard();

    const auto path = requested.getFullPathName();
    if (requested.isDirectory())
    {
        error = "can't write " + path + ": it is a folder";
        return false;
    }

    // Write through a symbolic link to the file it names.
    finalFile = juce::File (canonicalPath (requested));

    const auto folder = finalFile.getParentDirectory();
    if (! folder.exists())
    {
        error = "can't write " + path + ": the folder " + folder.getFullPathName() + " does not exist";
        return false;
    }
    if (! folder.isDirectory())
    {
        error = "can't write " + path + ": " + folder.getFullPathName() + " is not a folder";
        return false;
    }

    // The temporary file is hidden and sits in the target's folder, because rename only works
    // within one file system. The suffix length 5 passed below is the length of ".part", so
    // mkstemps replaces only the X's.
    const auto pattern = folder.getChildFile ("." + finalFile.getFileName() + ".XXXXXX.part").getFullPathName().toStdString();
    int fd = -1;
    const int claimed = createInSlot (pattern, 5, fd);
    if (claimed < 0)
    {
        error = "can't write " + path + ": " + juce::String (std::strerror (errno));
        return false;
    }

    // mkstemps makes the file private; give it the usual permissions.
    const mode_t mask = ::umask (0);
    ::umask (mask);
    ::fchmod (fd, 0666 & ~mask);
    ::close (fd);

    // The name is read back from the slot, where mkstemps wrote the real one.
    tempFile = juce::File (juce::String::fromUTF8 (pendingPaths[claimed]));
    slot = claimed;
    reserved = true;
    return true;
}

bool PendingFile::writeBytes (const void* data, size_t size, juce::String& error)
{
    // Seeking to 0 and truncating replace any earlier contents, so repeated calls leave only the
    // last data.
    juce::FileOutputStream out (tempFile);
    if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed() || ! out.write (data, size))
    {
        error = "can't write " + finalFile.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        return false;
    }
    // Write errors can show only on flush, so the status is checked again afterwards.
    out.flush();
    if (out.getStatus().failed())
    {
        error = "can't write " + finalFile.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        return false;
    }
    return true;
}

bool PendingFile::commit (juce::String& error)
{
    if (! reserved)
    {
        error = "nothing to write for " + finalFile.getFullPathName();
        return false;
    }
    const auto temporaryPath = tempFile.getFullPathName();
    const auto finalPath = finalFile.getFullPathName();
    // Every failure also discards the temporary file, so a failed commit leaves neither the new
    // file nor a temporary one.
    auto failed = [&] (int e)
    {
        error = "can't write " + finalPath + ": " + juce::String (std::strerror (e));
        discard();
        return false;
    };

    // The data reaches the disk before the file takes its name: renamed
    // first, a crash or a power cut can leave an empty or short file under
    // the final name, in place of a good earlier one. A file being replaced
    // keeps its permissions.
    const int fd = ::open (temporaryPath.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return failed (errno);
    struct stat replaced {};
    // The mode is copied only from an existing regular file; a new target keeps the umask-based
    // mode set in reserve.
    if (::stat (finalPath.toRawUTF8(), &replaced) == 0 && S_ISREG (replaced.st_mode))
        ::fchmod (fd, replaced.st_mode & 07777);
    if (fileSystemCalls().fsync (fd) != 0)
    {
        const int e = errno;
        ::close (fd);
        return failed (e);
    }
    ::close (fd);

    // The slot is released only after the rename succeeds: until then an interrupt must still
    // delete the temporary file.
    if (fileSystemCalls().rename (temporaryPath.toRawUTF8(), finalPath.toRawUTF8()) != 0)
        return failed (errno);
    releaseSlot (slot);
    slot = -1;
    reserved = false;

    // And the rename reaches the disk before the tool says it is done.
    // (File systems that can't sync a folder say EINVAL: nothing to wait for.)
    const int folder = ::open (finalFile.getParentDirectory().getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0)
    {
        const int rc = fileSystemCalls().fsync (folder);
        const int e = errno;
        ::close (folder);
        // At this point the file is already in place and the slot is free. A false return here
        // reports only that the rename may not yet be durable.
        if (rc != 0 && e != EINVAL)
        {
            error = "can't write " + finalPath + ": " + juce::String (std::strerror (e));
            return false;
        }
    }
    return true;
}

void PendingFile::discard()
{
    // The file is unlinked only while reserved, so a second discard or a discard after commit
    // changes nothing. releaseSlot ignores -1.
    if (reserved)
        ::unlink (tempFile.getFullPathName().toRawUTF8());
    releaseSlot (slot);
    slot = -1;
    reserved = false;
}

//==============================================================================
bool AudioFileWriter::open (PendingFile& file, FileKind kind, double rate, int channels, SampleFormat sampleFormat, juce::String& error)
{
    const auto path = file.target().getFullPathName();
    format = formatFor (kind);
    if (format == nullptr)
    {
        error = "unsupported output format for " + path + " (use .wav, .aif, .aiff or .flac)";
        return false;
    }

    // Writes into the temporary file, so PendingFile::reserve must come first, and commit after
    // close.
    auto stream = std::make_unique<juce::FileOutputStream> (file.temporary());
    if (! stream->openedOk())
    {
        error = "can't write " + path + ": " + stream->getStatus().getErrorMessage();
        return false;
    }
    stream->setPosition (0);
    stream->truncate();

    // An index into the format's quality options; 0 for WAV and AIFF.
    const int quality = kind == FileKind::flac ? 5 : 0;
    writer.reset (format->createWriterFor (stream.get(), rate, (unsigned int) channels,
                                           sampleFormat.bits, {}, quality));
    if (writer == nullptr)
    {
        error = "can't write " + path + " as " + sampleFormat.name() + " " + kindName (kind)
              + " at " + juce::String (rate) + " Hz";
        return false;
    }
    // The writer owns the stream only once it was created; on failure the unique_ptr still deletes
    // it.
    stream.release();  // the writer owns it now
    integer = ! sampleFormat.isFloat;
    failed = false;
    clipped = 0;
    return true;
}

bool AudioFileWriter::write (const juce::AudioBuffer<float>& buffer, int start, int n)
{
    if (writer == nullptr || failed)
        return false;
    if (n <= 0)
        return true;
    // Counted per sample per channel: a stereo block with 3 samples beyond ±1.0 on the left and 2
    // on the right adds 5. Float output is not counted, as it keeps such values.
    if (integer)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* x = buffer.getReadPointer (c, start);
            for (int i = 0; i < n; ++i)
                if (std::abs (x[i]) > 1.0f)
                    ++clipped;
        }
    // failed stays set, so every later write returns false and close reports the failure.
    if (! writer->writeFromAudioSampleBuffer (buffer, start, n))
        failed = true;
    return ! failed;
}

bool AudioFileWriter::close (juce::String& error)
{
    if (writer == nullptr)
    {
        error = "no output was open";
        return false;
    }
    writer->flush();
    // The writer is null afterwards, so a second close returns "no output was open" and later
    // writes return false.
    writer.reset();  // finishes the header and closes the file
    if (failed)
    {
        error = "writing the audio failed (disk full?)";
        return false;
    }
    return true;
}
} // namespace merrow::cli
