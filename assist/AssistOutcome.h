#pragma once

// The record of the last finished ASSIST run.
struct AssistOutcome
{
    int sequence = 0;         // incremented for every finished run
    bool ok = false;          // reason == 0
    int reason = 0;           // 0 success, 1 no signal, 2 input clipping, 3 timed out
    float lowShelfDb = 0.0f;  // suggested gains, clamped to -4..+4 dB
    float highShelfDb = 0.0f;
    bool lowClamped = false;  // the unclamped gain exceeded 4.005 dB in magnitude
    bool highClamped = false;
    float lowsVsMidsDb = 0.0f;
    float highsVsMidsDb = 0.0f;
    float lowShelfRawDb = 0.0f;   // before clamping (-12..+12)
    float highShelfRawDb = 0.0f;
};
