// The DSP tests built with -mfma run only where the processor has FMA.

#include <gtest/gtest.h>

namespace
{
struct FmaOnly : ::testing::Environment
{
    void SetUp() override
    {
        if (! __builtin_cpu_supports ("fma"))
            GTEST_SKIP() << "this processor has no fused multiply-add";
    }
};

const auto* const registered = ::testing::AddGlobalTestEnvironment (new FmaOnly);
} // namespace
