// The default number of jobs: the CPUs this process may run on (its affinity
// mask), held to the CPU time its control group grants (cgroup v2 cpu.max,
// v1 cfs quota, in the group itself or any group above it), and capped.

#include "tools/render/Cpus.h"
#include "cli/CliTestKit.h"

#include <gtest/gtest.h>

using namespace merrow::cli;
using namespace merrow::clitest;

namespace
{
// One scenario: the affinity count to pass in, the text read as /proc/self/cgroup, the files to
// create under a fake cgroup mount, and the count usableCpus must return.
struct Case
{
    const char* name;
    int affinity;
    const char* procSelfCgroup;
    std::vector<std::pair<const char*, const char*>> files;  // under the cgroup mount
    int expected;
};
} // namespace

TEST (Cpus, AffinityAndTheControlGroupsQuotaBothCount)
{
    // Worked numbers: a quota of 150000 over a period of 100000 is 1.5 CPUs and rounds up to 2.
    // With limits at several levels the smallest wins, so 3 beats 5. The result never exceeds the
    // affinity. A v1 quota of -1, an absent file, an unparsable line or a zero period all leave
    // the affinity as the answer.
    const Case cases[] = {
        { "v2 without a limit", 4, "0::/user.slice/job\n", { { "user.slice/job/cpu.max", "max 100000\n" } }, 4 },
        { "v2, a CPU and a half rounds up", 4, "0::/user.slice/job\n", { { "user.slice/job/cpu.max", "150000 100000\n" } }, 2 },
        { "v2, the limit of a parent group", 8, "0::/user.slice/job\n",
          { { "user.slice/job/cpu.max", "max 100000\n" }, { "user.slice/cpu.max", "100000 100000\n" } }, 1 },
        { "v2, the smallest limit on the way up", 8, "0::/a/b\n",
          { { "a/b/cpu.max", "300000 100000\n" }, { "a/cpu.max", "500000 100000\n" } }, 3 },
        { "v2, a container's own root", 16, "0::/\n", { { "cpu.max", "200000 100000\n" } }, 2 },
        { "v2, more quota than CPUs", 2, "0::/a\n", { { "a/cpu.max", "800000 100000\n" } }, 2 },
        { "v1, cpu and cpuacct together", 8, "4:memory:/x\n3:cpu,cpuacct:/docker/x\n",
          { { "cpu,cpuacct/docker/x/cpu.cfs_quota_us", "200000\n" }, { "cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n" } }, 2 },
        { "v1 without a quota", 8, "3:cpu,cpuacct:/docker/x\n",
          { { "cpu,cpuacct/docker/x/cpu.cfs_quota_us", "-1\n" }, { "cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n" } }, 8 },
        { "v1, cpu alone", 8, "1:cpu:/\n0::/\n", { { "cpu/cpu.cfs_quota_us", "50000\n" }, { "cpu/cpu.cfs_period_us", "100000\n" } }, 1 },
        { "no control group files", 3, "0::/gone\n", {}, 3 },
        { "unreadable quota", 3, "0::/a\n", { { "a/cpu.max", "lots 0\n" } }, 3 },
        { "a zero period", 3, "0::/a\n", { { "a/cpu.max", "100000 0\n" } }, 3 },
        { "capped at 64", 256, "0::/\n", {}, 64 },
        { "never below one", 0, "0::/\n", {}, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own empty folder as the mount root, so files from one case can't leak
        // into the next.
        TempDir root;
        for (const auto& [path, text] : c.files)
        {
            const auto f = root.file (path);
            // createDirectory also makes missing parents, so nested group paths such as
            // a/b/cpu.max can be written.
            ASSERT_TRUE (f.getParentDirectory().createDirectory());
            ASSERT_TRUE (f.replaceWithText (text));
        }
        EXPECT_EQ (usableCpus (c.affinity, c.procSelfCgroup, root.dir), c.expected);
    }
}

TEST (Cpus, ThisProcessCountsAtLeastOneAndNoMoreThanItsAffinity)
{
    // For the real process, whatever limits this machine has, the count must lie between 1 and the
    // CPUs in its affinity mask.
    cpu_set_t set;
    CPU_ZERO (&set);
    ASSERT_EQ (::sched_getaffinity (0, sizeof (set), &set), 0);
    const int n = usableCpus();
    EXPECT_GE (n, 1);
    EXPECT_LE (n, CPU_COUNT (&set));
}
