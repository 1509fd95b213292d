#pragma once

// Every band, both end filters, M/S, unlinked: settings under which every
// stage of the audio path runs. Real units, set in this order.

#include <utility>

namespace merrow::test
{
inline constexpr std::pair<const char*, float> kBusySettings[] = {
    { "link", 0.0f },          { "mode", 1.0f },
    { "lLowGain", 5.0f },      { "lMid1Gain", 5.0f }, { "lMid2Gain", 5.0f }, { "lHighGain", 5.0f },
    { "rLowGain", 5.0f },      { "rMid1Gain", 5.0f }, { "rMid2Gain", 5.0f }, { "rHighGain", 5.0f },
    { "lHpfFreq", 30.0f },     { "rHpfFreq", 30.0f },
    { "lLpfFreq", 20000.0f },  { "rLpfFreq", 20000.0f },
    { "lTrim", -1.0f },
};
} // namespace merrow::test
