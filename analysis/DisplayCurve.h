#pragma once

#include <array>
#include <vector>

namespace fwan
{

// Levels at or below this mean "no reading" (the renderer writes −400).
constexpr float kNoReading = -400.0f;
constexpr float kNoReadingLimit = -399.0f;

inline bool hasReading (double v) noexcept { return v > (double) kNoReadingLimit; }

// A logarithmic frequency grid: point j (0 … points − 1) sits at
// lowHz · (highHz / lowHz)^(j / points).
struct Axis
{
    double lowHz = 20.0;
    double highHz = 20000.0;
    int points = 0;

    double frequency (double j) const noexcept;

    // One point per pixel column of the 1024-pixel glass, whose column x
    // sits at 8 + 1008 · ln(f / 20) / ln 2200.
    static Axis curveGrid() noexcept { return { 18.814939732177617, 46771.3430139247, 1024 }; }

    // 10 Hz … 30 kHz in 867 points: what bars, spectrum and regions read.
    static Axis barGrid() noexcept { return { 10.0, 30000.0, 867 }; }
};

// Correction of the bar grid's readings for the analyser's ballistic peak
// bias, per AVERAGING mode, indexed by how many bins a frequency lies above
// DC. Row 0 INT, row 1 SHORT, row 2 MOM.
struct ReadoutLaw
{
    static constexpr int kRows = 3;
    static constexpr int kColumns = 23;

    static constexpr std::array<std::array<float, kColumns>, kRows> kPink { {
        { -0.74f, -0.9f, -1.24f, -1.37f, -1.44f, -1.41f, -1.39f, -1.33f, -1.28f, -1.19f, -1.15f, -0.82f,
          -0.35f, 0.06f, 0.48f, 0.83f, 1.2f, 1.53f, 1.84f, 2.11f, 2.4f, 2.65f, 2.84f },
        { -0.92f, -1.06f, -1.4f, -1.51f, -1.58f, -1.55f, -1.52f, -1.45f, -1.4f, -1.3f, -1.26f, -0.89f,
          -0.39f, 0.06f, 0.51f, 0.9f, 1.3f, 1.66f, 2.01f, 2.32f, 2.62f, 2.9f, 3.1f },
        { -1.09f, -1.21f, -1.57f, -1.67f, -1.72f, -1.71f, -1.65f, -1.57f, -1.51f, -1.41f, -1.35f, -0.96f,
          -0.44f, 0.07f, 0.54f, 0.99f, 1.41f, 1.81f, 2.2f, 2.54f, 2.87f, 3.17f, 3.38f },
    } };

    // Row for an AVERAGING mode (0 MOM, 1 SHORT, 2 INT): 2 − response.
    static int rowFor (int response) noexcept;

    // The row interpolated at x = 2 · (log2(f / binHz) − 1), x within 0 … 22.
    static double correction (int response, double frequencyHz, double binHz) noexcept;
};

// Resamples a per-bin dB reading onto a log-frequency grid: monotone cubic
// interpolation between bins, the largest bin within each point's reach,
// the pink tilt (+3.0103 dB per octave, pivot 1 kHz), a short peak spread
// and a light smoothing. Points beyond the last bin read −400.
class DisplayCurve
{
public:
    // values: readings of bins 0 … count − 1, binHz apart; out: axis.points floats.
    void render (const float* values, int count, double binHz, const Axis& axis, float* out);

    std::vector<float> slopes;   // one per input bin
    std::vector<float> scratch;  // one per output point

private:
    // Where each point reads the bins: its frequency, the fractional bins it
    // covers and its pink tilt. Depends only on the axis, the bin spacing and
    // the bin count, so it is kept until one of them changes.
    struct Reach
    {
        double u;
        double a, b;
        double tilt;
        bool beyond;
    };

    void updateReach (int count, double binHz, const Axis& axis);

    std::vector<Reach> reach;
    Axis reachAxis { 0.0, 0.0, 0 };
    double reachBinHz = 0.0;
    int reachCount = 0;
};

} // namespace fwan
