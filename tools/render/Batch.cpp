/*
 * Plans one output per input, then renders the batch by starting this program again once per file,
 * with at most `jobs` children at a time. Each child's stdout and stderr arrive on non-blocking
 * pipes. runBatch drives the loop: spawnWorker starts a child, drain and takeProgress gather its
 * output while it runs, and waitpid reaps it. Once a child has exited and both its pipes have
 * reached end of file, finishWorker turns the gathered text and the exit status into a
 * BatchResult, stored at the file's own index. OverallProgress redraws a one-line bar on stderr
 * between finishes.
 */
#include "Batch.h"
#include "Cpus.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn so each worker inherits this process's environment as it is.
extern char** environ;

namespace merrow::cli
{
// Clears files first; on failure, files holds only the entries planned before the clash, and why
// names both inputs. With format wav, the inputs x/song.flac and y/song.aiff both become
// DIR/song.wav, so the second is refused. collisionKey decides which outputs count as one, which
// is why the map is keyed on it and not on the path.
bool planBatch (const juce::StringArray& inputs, const juce::File& outDir, std::optional<FileKind> format,
                std::vector<BatchFile>& files, juce::String& why)
{
    files.clear();
    std::map<juce::String, juce::String> taken;  // canonical output -> the input that claims it
    for (const auto& path : inputs)
    {
        BatchFile f;
        f.input = juce::File::getCurrentWorkingDirectory().getChildFile (path);
        auto name = f.input.getFileName();
        if (format.has_value())
        {
            // Only three kinds are told apart here; any format that is neither wav nor aiff gets
            // ".flac".
            const juce::String ext = *format == FileKind::wav ? ".wav" : *format == FileKind::aiff ? ".aiff" : ".flac";
            name = f.input.getFileNameWithoutExtension() + ext;
        }
        f.output = outDir.getChildFile (name);
        const auto key = collisionKey (f.output);
        if (const auto it = taken.find (key); it != taken.end())
        {
            why = "two inputs would be written to the same output " + f.output.getFullPathName() + ": " + it->second
                + " and " + f.input.getFullPathName();
            return false;
        }
        // The full input path is stored so that a later clash can name the first claimant.
        taken[key] = f.input.getFullPathName();
        files.push_back (f);
    }
    return true;
}

int defaultJobs() { return usableCpus(); }

namespace WorkerReport
{
// Flushed after every line so the parent sees progress as it is written, not when the buffer
// fills; the single space between key and value is what takeProgress and finishWorker split on.
void line (const std::string& key, const std::string& value)
{
    std::cout << key << ' ' << value << '\n' << std::flush;
}

// Two decimals are enough for the bar's speed figure.
void progress (double seconds) { line ("progress", fixed (seconds, 2)); }
} // namespace WorkerReport

namespace
{
// Marks this tool's own lines on a worker's stderr; finishWorker searches for it anywhere in a
// line, not only at the start.
constexpr const char* kPrefix = "merrow-render: ";

// One running child. outText holds stdout not yet cut into whole lines, outPending the whole
// non-progress lines kept for finishWorker, and errText all of stderr. out and err become -1 once
// drain has seen their end. exited and status are set when waitpid reaps the child.
struct Worker
{
    size_t index = 0;
    pid_t pid = -1;
    int out = -1, err = -1;
    std::string outText, errText, outPending;
    double startMs = 0.0;
    double progressSeconds = 0.0;
    bool exited = false;
    int status = 0;
};

// On success, fills w and returns true with both read ends open and non-blocking. On any failure,
// every pipe end it opened is closed and error says why. The child gets the given arguments plus
// --batch-item INDEX and --batch-parent with this process's id.
bool spawnWorker (Worker& w, const std::vector<std::string>& arguments, size_t index, juce::String& error)
{
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps these pipe ends out of every other child; the dup2 actions below give this
    // child its own copies on fds 1 and 2, and those copies don't carry the flag.
    if (::pipe2 (outPipe, O_CLOEXEC) != 0)
    {
        error = juce::String ("can't start a worker: ") + juce::String (std::strerror (errno));
        return false;
    }
    if (::pipe2 (errPipe, O_CLOEXEC) != 0)
    {
        error = juce::String ("can't start a worker: ") + juce::String (std::strerror (errno));
        ::close (outPipe[0]);
        ::close (outPipe[1]);
        return false;
    }

    // The program that is running, started through /proc/self/exe: its file
    // may have been replaced or removed since (a package upgrade during the
    // batch), and its path then names another program or none. The name it
    // shows is the one it has.
    std::vector<std::string> argv { "/proc/self/exe" };
    char self[4096];
    // readlink doesn't terminate what it writes, so exactly len bytes are taken. If it fails,
    // argv[0] stays /proc/self/exe; either way this only sets the name the child is given.
    const auto len = ::readlink ("/proc/self/exe", self, sizeof (self) - 1);
    if (len > 0)
        argv[0].assign (self, (size_t) len);
    argv.insert (argv.end(), arguments.begin(), arguments.end());
    argv.push_back ("--batch-item");
    argv.push_back (std::to_string (index));
    argv.push_back ("--batch-parent");
    argv.push_back (std::to_string (::getpid()));
    // cargv points into argv's strings, so argv must stay alive and unchanged until posix_spawn
    // returns.
    std::vector<char*> cargv;
    for (auto& a : argv)
        cargv.push_back (a.data());
    cargv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard input comes from /dev/null, so a worker can't read the parent's input.
    posix_spawn_file_actions_addopen (&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2 (&actions, errPipe[1], STDERR_FILENO);

    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, hence strerror (rc) below.
    const int rc = ::posix_spawn (&pid, "/proc/self/exe", &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (outPipe[1]);
    ::close (errPipe[1]);
    // The parent's write ends were just closed whether or not the spawn worked; if they stayed
    // open, reads would never see end of file after the child exits.
    if (rc != 0)
    {
        ::close (outPipe[0]);
        ::close (errPipe[0]);
        error = juce::String ("can't start a worker: ") + juce::String (std::strerror (rc));
        return false;
    }

    // Paired with unregisterChildProcess in runBatch once the child has been reaped.
    registerChildProcess (pid);
    w.index = index;
    w.pid = pid;
    w.out = outPipe[0];
    w.err = errPipe[0];
    // startMs feeds wallSeconds in finishWorker. The read ends are then made non-blocking, so
    // drain can empty a pipe without waiting on a child that is still running.
    w.startMs = juce::Time::getMillisecondCounterHiRes();
    ::fcntl (w.out, F_SETFL, ::fcntl (w.out, F_GETFL) | O_NONBLOCK);
    ::fcntl (w.err, F_SETFL, ::fcntl (w.err, F_GETFL) | O_NONBLOCK);
    return true;
}

// Reads what is waiting on a pipe; closes it at its end.
void drain (int& fd, std::string& into)
{
    // A negative fd means this stream already ended and was closed.
    if (fd < 0)
        return;
    char chunk[65536];
    for (;;)
    {
        // Reads in 64 KiB chunks until the pipe is empty, appending everything.
        const auto n = ::read (fd, chunk, sizeof (chunk));
        if (n > 0)
        {
            into.append (chunk, (size_t) n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more to read for now: the pipe stays open for the next pass.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        ::close (fd);
        // End of file (n == 0), or any read error other than those above, ends the stream for
        // good; -1 tells runBatch it is done and makes later drains return at once.
        fd = -1;
        return;
    }
}

// Progress lines as they arrive; the rest is kept for the end.
void takeProgress (Worker& w)
{
    // Handles only complete lines; a line still being written stays in outText. For outText
    // "progress 1.50\nseconds 3\npro", progressSeconds becomes 1.5, outPending gains "seconds 3\n"
    // and outText keeps "pro".
    size_t start = 0;
    for (;;)
    {
        const auto end = w.outText.find ('\n', start);
        if (end == std::string::npos)
            break;
        const auto line = w.outText.substr (start, end - start);
        // 9 is the length of "progress "; each progress line replaces the previous figure.
        if (line.rfind ("progress ", 0) == 0)
            w.progressSeconds = juce::String (line.substr (9)).getDoubleValue();
        else
            w.outPending += line + "\n";
        start = end + 1;
    }
    // The handled lines are erased once, after the loop, so the offsets stay valid while it runs.
    w.outText.erase (0, start);
}

// Decodes as UTF-8 and drops empty lines; lines made only of spaces are kept.
juce::StringArray linesOf (const std::string& text)
{
    juce::StringArray lines;
    lines.addLines (juce::String::fromUTF8 (text.data(), (int) text.size()));
    lines.removeEmptyStrings();
    return lines;
}

// Temporary files a worker that was killed outright could not remove.
void removeLeftovers (const juce::File& output)
{
    // Looks beside the canonical output path, in that folder only, without subfolders.
    const auto folder = juce::File (canonicalPath (output)).getParentDirectory();
    const auto stem = "." + juce::File (canonicalPath (output)).getFileName() + ".";
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*.part"))
    {
        const auto name = f.getFileName();
        // The name must be exactly ".NAME." followed by six characters and ".part"; the exact
        // length keeps other .part files in the folder untouched.
        if (name.startsWith (stem) && name.length() == stem.length() + 6 + 5)
            f.deleteFile();
    }
}

// runBatch calls this only after the child is reaped and both pipes are at end of file, so outText
// and errText are complete.
BatchResult finishWorker (Worker& w, const BatchFile& file)
{
    BatchResult r;
    r.file = file;
    r.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - w.startMs) / 1000.0;
    // The last whole lines go through takeProgress first; any final text without a newline is then
    // added to outPending as well.
    takeProgress (w);
    w.outPending += w.outText;

    bool haveIn = false, haveOut = false;
    // Each line is KEY REST, and REST is split again into SIDE DATA for loudness and blocks lines:
    // "loudness output X" gives key loudness, side output and data X. Unknown keys are ignored,
    // and a repeated key overwrites the earlier value.
    for (const auto& line : linesOf (w.outPending))
    {
        const auto key = line.upToFirstOccurrenceOf (" ", false, false);
        const auto rest = line.fromFirstOccurrenceOf (" ", false, false);
        const auto side = rest.upToFirstOccurrenceOf (" ", false, false);
        const auto data = rest.fromFirstOccurrenceOf (" ", false, false);
        if (key == "seconds")
            r.audioSeconds = rest.getDoubleValue();
        else if (key == "summary")
            r.summary = rest;
        else if (key == "json")
            r.json = rest.toStdString();
        else if (key == "loudness" && side == "input")
            haveIn = figuresFromText (data, r.input);
        else if (key == "loudness" && side == "output")
            haveOut = figuresFromText (data, r.output);
        else if (key == "blocks" && side == "input")
            blocksFromText (data, r.inputBlocks);
        else if (key == "blocks" && side == "output")
            blocksFromText (data, r.outputBlocks);
    }
    // Loudness counts as measured only when both the input and the output figures parsed.
    r.measured = haveIn && haveOut;

    // The tool's own lines may follow text that something else left on the
    // line without ending it, so they are looked for anywhere in a line.
    juce::String lastError, lastLine;
    // lastLine ends as the last non-empty stderr line, trimmed; it becomes the error when no
    // prefixed error line came.
    for (const auto& line : linesOf (w.errText))
    {
        lastLine = line.trim();
        if (line.contains (kPrefix))
        {
            const auto body = line.fromFirstOccurrenceOf (kPrefix, false, false);
            // Prefixed lines starting with "warning: " are kept as messages with that word. Any
            // other prefixed line replaces lastError, so the last one wins. Unprefixed lines
            // holding the other marker are kept from the marker on, marker included.
            if (body.startsWith ("warning: "))
                r.messages.add (body);
            else
                lastError = body;
        }
        else if (line.contains ("FENWORTH Merrow: "))
            r.messages.add (line.fromFirstOccurrenceOf ("FENWORTH Merrow: ", true, false));
    }
    if (lastError.isEmpty())
        lastError = lastLine;

    // Only exit code 0 is success. A nonzero code reports the last error line, or the code itself
    // when stderr said nothing.
    if (WIFEXITED (w.status))
    {
        r.ok = WEXITSTATUS (w.status) == 0;
        if (! r.ok)
            r.error = lastError.isNotEmpty() ? lastError : "failed (exit status " + juce::String (WEXITSTATUS (w.status)) + ")";
    }
    else
    {
        // A child killed by a signal may have left its temporary output behind, so it is removed
        // after the error is set.
        const int sig = WIFSIGNALED (w.status) ? WTERMSIG (w.status) : 0;
        r.ok = false;
        r.error = "the worker stopped on signal " + juce::String (sig) + " (" + juce::String (::strsignal (sig)) + ")";
        removeLeftovers (file.output);
    }
    return r;
}

// One-line bar redrawn in place with a carriage return, at most once every 200 ms. clear wipes it
// and resets the timer, so the next draw shows at once.
class OverallProgress
{
public:
    OverallProgress (bool wanted, int files) : enabled (wanted), total (files) {}

    void draw (int done, double audioSeconds, double elapsed)
    {
        if (! enabled)
            return;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (now - lastDraw < 200.0)
            return;
        lastDraw = now;
        const int width = 30;
        // With 3 of 12 files done, 3/12 × 30 = 7.5, which rounds to 8 marks; with no files the bar
        // is full.
        const int filled = total > 0 ? (int) std::lround ((double) done / total * width) : width;
        // Audio seconds rendered per second of wall time since the batch started.
        const auto speed = elapsed > 0.0 ? audioSeconds / elapsed : 0.0;
        const auto text = "\r[" + std::string ((size_t) filled, '#') + std::string ((size_t) (width - filled), '-') + "] "
                        + std::to_string (done) + "/" + std::to_string (total) + " files, "
                        + fixed (speed, 1) + " audio s/s";
        std::cerr << text << "   " << std::flush;
        shown = true;
    }

    void clear()
    {
        if (shown)
            std::cerr << "\r" << std::string (72, ' ') << "\r" << std::flush;
        shown = false;
        lastDraw = 0.0;
    }

private:
    bool enabled;
    int total;
    double lastDraw = 0.0;
    bool shown = false;
};
} // namespace

// Returns one result per file at that file's index, whatever order the files finish in. A worker
// that can't be started becomes a failed result at once and counts as finished, so the loop still
// ends when finished reaches the file count.
std::vector<BatchResult> runBatch (const std::vector<BatchFile>& files, const BatchRun& run)
{
    std::vector<BatchResult> results (files.size());
    std::vector<Worker> running;
    size_t next = 0;
    int finished = 0;
    double doneSeconds = 0.0;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    OverallProgress bar (run.progressBar, (int) files.size());
    // A jobs value below 1 still runs one worker at a time.
    const int jobs = std::max (1, run.jobs);

    while (finished < (int) files.size())
    {
        // Start workers up to the number of jobs.
        while ((int) running.size() < jobs && next < files.size())
        {
            Worker w;
            juce::String error;
            if (! spawnWorker (w, run.arguments, next, error))
            {
                BatchResult r;
                r.file = files[next];
                r.error = error;
                results[next] = r;
                ++finished;
                // The bar is cleared before every onFinished call so the caller's lines don't land
                // on top of it.
                bar.clear();
                if (run.onFinished)
                    run.onFinished (results[next], finished, (int) files.size());
                ++next;
                continue;
            }
            running.push_back (std::move (w));
            ++next;
        }
        // Reached only when every remaining spawn failed; the loop test then ends the batch.
        if (running.empty())
            continue;

        // Wait for output from any of them.
        std::vector<pollfd> fds;
        for (auto& w : running)
        {
            if (w.out >= 0) fds.push_back ({ w.out, POLLIN, 0 });
            if (w.err >= 0) fds.push_back ({ w.err, POLLIN, 0 });
        }
        // The 100 ms timeout lets the waitpid below run even while a child writes nothing. Once
        // every pipe is closed, a short sleep waits for the exit instead.
        if (! fds.empty())
            ::poll (fds.data(), fds.size(), 100);
        else
            juce::Thread::sleep (20);

        // The audio seconds the still-running workers report, added to doneSeconds for the bar's
        // speed.
        double runningSeconds = 0.0;
        for (auto it = running.begin(); it != running.end();)
        {
            auto& w = *it;
            drain (w.out, w.outText);
            drain (w.err, w.errText);
            takeProgress (w);
            runningSeconds += w.progressSeconds;

            // WNOHANG leaves a child that hasn't exited to a later pass.
            if (! w.exited && ::waitpid (w.pid, &w.status, WNOHANG) == w.pid)
            {
                w.exited = true;
                unregisterChildProcess (w.pid);
            }
            // A result needs both the exit status and end of file on both pipes, so output written
            // just before exit is not lost.
            if (w.exited && w.out < 0 && w.err < 0)
            {
                results[w.index] = finishWorker (w, files[w.index]);
                doneSeconds += results[w.index].audioSeconds;
                // Its audio now counts through doneSeconds, so its progress figure is taken back
                // out.
                runningSeconds -= w.progressSeconds;
                ++finished;
                bar.clear();
                if (run.onFinished)
                    run.onFinished (results[w.index], finished, (int) files.size());
                // erase returns the next element, so the iterator must not be advanced again.
                it = running.erase (it);
                continue;
            }
            ++it;
        }
        bar.draw (finished, doneSeconds + runningSeconds, (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0);
    }
    // Removes the last bar so later output starts on a clean line.
    bar.clear();
    return results;
}
} // namespace merrow::cli
