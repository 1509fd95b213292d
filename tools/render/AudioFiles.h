#pragma once

// Audio in and out for the render tool: WAV, AIFF and FLAC, mono or stereo,
// chosen by file extension; inputs are read in blocks, outputs are written to
// a temporary file in the destination folder and renamed into place only once
// everything succeeded, so a failed run never leaves a partial file behind.

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace merrow::cli
{
enum class FileKind { wav, aiff, flac, unknown };

FileKind kindForPath (const juce::File& file);
juce::String kindName (FileKind kind);

// Sample format of an output file.
struct SampleFormat
{
    int bits = 24;
    bool isFloat = false;

    juce::String name() const { return isFloat ? "32-bit float" : juce::String (bits) + "-bit"; }
};

// Reads "16", "24" or "32f" (also "32", "float"). Nothing for anything else.
std::optional<SampleFormat> parseSampleFormat (const juce::String& text);

// Whether a file kind can hold a sample format; fills why when it can't.
bool canHold (FileKind kind, SampleFormat format, juce::String& why);

// A stretch of audio that can be read at any position.
class AudioSource
{
public:
    virtual ~AudioSource() = default;
    virtual int channels() const = 0;
    virtual double sampleRate() const = 0;
    virtual juce::int64 length() const = 0;
    // Reads n samples from start into dest (channels x at least n); samples
    // past the end read as silence.
    virtual void read (juce::AudioBuffer<float>& dest, juce::int64 start, int n) = 0;
};

// An audio file opened for reading. Returns null with a one-line error for a
// missing, unreadable or unsupported input.
std::unique_ptr<AudioSource> openAudioFile (const juce::File& file, juce::String& error);

// Audio held in memory (the demonstration programme).
std::unique_ptr<AudioSource> makeBufferSource (juce::AudioBuffer<float> audio, double rate);

// True when two paths name the same file: the same canonical path (symbolic
// links resolved, also for a path that does not exist yet) or, when both
// exist, the same device and inode (hard links).
bool sameFile (const juce::File& a, const juce::File& b);

// The canonical form of a path, resolving symbolic links of its folder even
// when the file itself does not exist yet.
juce::String canonicalPath (const juce::File& file);

// What decides whether two outputs collide: the canonical path ignoring
// letter case. Names that differ only in case are one file on the file
// systems people render to (vfat and exFAT drives, SMB shares, casefolded
// ext4 folders), so the tool treats them as one everywhere.
juce::String collisionKey (const juce::File& file);

// sameFile, or names equal but for letter case.
bool mayBeSameFile (const juce::File& a, const juce::File& b);

// The system calls that put a finished file in place. Tests swap in their
// own to see the order of the calls; main thread only.
struct FileSystemCalls
{
    int (*fsync) (int fd);
    int (*rename) (const char* from, const char* to);
};
FileSystemCalls& fileSystemCalls();

// A file that becomes visible under its final name only when commit() is
// called. Until then the data goes to a hidden temporary file next to it,
// which the destructor (or a fatal signal) removes.
class PendingFile
{
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile (const PendingFile&) = delete;
    PendingFile& operator= (const PendingFile&) = delete;

    // Creates the temporary file. False, with error filled, when the target
    // can't be written (missing or unwritable folder, the target is a folder).
    bool reserve (const juce::File& target, juce::String& error);

    const juce::File& target() const noexcept { return finalFile; }
    const juce::File& temporary() const noexcept { return tempFile; }
    bool isReserved() const noexcept { return reserved; }

    // Writes bytes into the temporary file (replacing what it held).
    bool writeBytes (const void* data, size_t size, juce::String& error);

    // Puts the temporary file in place: syncs it to the disk, gives it the
    // mode of the file it replaces, renames it to the target and syncs the
    // folder.
    bool commit (juce::String& error);

    // Removes the temporary file.
    void discard();

private:
    juce::File finalFile, tempFile;
    bool reserved = false;
    int slot = -1;
};

// Installs handlers that remove pending temporary files when the process is
// interrupted or crashes (and stop the worker processes it started).
void installCleanupHandlers();

// Worker processes that the handlers stop (SIGTERM) when this process is
// interrupted. Main thread only.
void registerChildProcess (int pid);
void unregisterChildProcess (int pid);

// For a worker: stop (SIGTERM, so the handlers clean up) when the process
// parentPid ends, however it ends. A parent killed outright can't stop its
// workers itself. When parentPid has already gone, this stops at once.
void stopWithParent (int parentPid);

// Writes audio blocks into a PendingFile in the format its target names.
class AudioFileWriter
{
public:
    bool open (PendingFile& file, FileKind kind, double rate, int channels, SampleFormat format, juce::String& error);
    // Writes n samples of buffer starting at start.
    bool write (const juce::AudioBuffer<float>& buffer, int start, int n);
    bool close (juce::String& error);

    // Samples beyond full scale written to an integer format (they clip).
    juce::int64 clippedSamples() const noexcept { return clipped; }

private:
    std::unique_ptr<juce::AudioFormat> format;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    bool integer = true;
    bool failed = false;
    juce::int64 clipped = 0;
};
} // namespace merrow::cli
