#pragma once

// How many CPUs this process may use: the default number of jobs.

#include <juce_core/juce_core.h>

namespace merrow::cli
{
// The CPUs in this process's affinity mask (taskset, cpusets), held to the
// CPU time its control group grants (cgroup v2 `cpu.max`, or v1
// `cpu.cfs_quota_us` over `cpu.cfs_period_us`; the smallest along the way up
// to the root, rounded up to whole CPUs), at least 1 and at most 64 (the
// largest --jobs).
int usableCpus();

// The same from given parts: the size of the affinity mask, the text of
// /proc/self/cgroup and the folder the control groups are mounted on.
int usableCpus (int affinityCpus, const juce::String& procSelfCgroup, const juce::File& cgroupRoot);
} // namespace merrow::cli
