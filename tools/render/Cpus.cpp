/*
 * Works out the default number of jobs from two limits: the CPUs in the affinity mask, and the CPU
 * time the process's control groups allow. The parameterised usableCpus reads each line of
 * /proc/self/cgroup, walks that group's folders from the deepest up to the mount root, and keeps
 * the smallest quota over period that quotaIn finds. The argument-free usableCpus gathers the real
 * affinity count and file text and hands them to it. The result is always between 1 and kMostJobs.
 */
#include "Cpus.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <sched.h>
#include <thread>

namespace merrow::cli
{
namespace
{
constexpr int kMostJobs = 64;

// Only whole numbers in digits and minus signs count, so a word such as "max" gives nothing.
std::optional<double> number (const juce::String& token)
{
    const auto t = token.trim();
    if (t.isEmpty() || ! t.containsOnly ("-0123456789"))
        return std::nullopt;
    return (double) t.getLargeIntValue();
}

// CPUs granted in one group's folder, if it sets a limit.
std::optional<double> quotaIn (const juce::File& dir, bool v2)
{
    std::optional<double> quota, period;
    if (v2)
    {
        juce::StringArray t;
        t.addTokens (dir.getChildFile ("cpu.max").loadFileAsString(), " \n", "");
        t.removeEmptyStrings();
        // cpu.max must hold exactly a quota and a period; any other shape counts as no limit.
        if (t.size() != 2)
            return std::nullopt;
        quota = number (t[0]);  // "max": no limit
        period = number (t[1]);
    }
    else
    {
        quota = number (dir.getChildFile ("cpu.cfs_quota_us").loadFileAsString());  // -1: no limit
        period = number (dir.getChildFile ("cpu.cfs_period_us").loadFileAsString());
    }
    // A missing file, "max", -1 or a zero period all mean no limit here, never a grant of zero
    // CPUs.
    if (! quota || ! period || *quota <= 0.0 || *period <= 0.0)
        return std::nullopt;
    return *quota / *period;
}
} // namespace

int usableCpus (int affinityCpus, const juce::String& procSelfCgroup, const juce::File& root)
{
    double granted = std::numeric_limits<double>::infinity();
    juce::StringArray lines;
    lines.addLines (procSelfCgroup);
    for (const auto& line : lines)
    {
        // id:controllers:path; v2 is "0::path".
        const auto id = line.upToFirstOccurrenceOf (":", false, false);
        const auto controllers = line.fromFirstOccurrenceOf (":", false, false).upToFirstOccurrenceOf (":", false, false);
        auto path = line.fromFirstOccurrenceOf (":", false, false).fromFirstOccurrenceOf (":", false, false);
        // Only absolute paths without ".." are followed, so the walk cannot leave the mount root.
        if (! path.startsWithChar ('/') || path.contains (".."))
            continue;

        const bool v2 = id == "0" && controllers.isEmpty();
        juce::StringArray names;
        names.addTokens (controllers, ",", "");
        if (! v2 && ! names.contains ("cpu"))
            continue;
        // A v1 hierarchy is mounted under its controller list, e.g. "cpu,cpuacct", beside the
        // root.
        const auto base = v2 ? root : root.getChildFile (controllers);
        // From "/a/b" the walk reads "/a/b", then "/a", then "" (the root itself), and stops after
        // the root.
        for (auto at = path;; at = at.upToLastOccurrenceOf ("/", false, false))
        {
            const auto dir = at.isEmpty() ? base : base.getChildFile (at.substring (1));
            if (const auto q = quotaIn (dir, v2))
                granted = std::min (granted, *q);
            if (at.isEmpty())
                break;
        }
    }

    int n = affinityCpus;
    if (std::isfinite (granted))
        n = std::min (n, (int) std::ceil (granted - 1.0e-9));
    return juce::jlimit (1, kMostJobs, n);
}

int usableCpus()
{
    int affinity = 0;
    // Tries masks for 1024, 4096, 16384 and 65536 CPUs; sched_getaffinity fails with EINVAL while
    // the mask is too small, so only that error moves on to a larger one.
    for (int size = 1024; size <= 1 << 16 && affinity == 0; size *= 4)
    {
        auto* set = CPU_ALLOC ((size_t) size);
        const auto bytes = CPU_ALLOC_SIZE ((size_t) size);
        CPU_ZERO_S (bytes, set);
        if (::sched_getaffinity (0, bytes, set) == 0)
            affinity = CPU_COUNT_S (bytes, set);
        CPU_FREE (set);
        if (affinity == 0 && errno != EINVAL)
            break;
    }
    if (affinity == 0)
        affinity = (int) std::max (1u, std::thread::hardware_concurrency());
    return usableCpus (affinity, juce::File ("/proc/self/cgroup").loadFileAsString(), juce::File ("/sys/fs/cgroup"));
}
} // namespace merrow::cli
