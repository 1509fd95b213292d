#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace fw
{
class SpectrumScope;

// Scratch of one ladder reading: created for one analysis, released after it.
struct ResolutionRead
{
    static constexpr int kGridPoints = 2048;

    std::vector<double> bins;      // copy of the scope's usable bins
    std::vector<double> smoothed;  // bins smoothed over frequency
    std::vector<double> prefix;    // prefix sums of `smoothed`
    std::vector<double> peak;      // per grid point
    std::vector<double> mean;
    std::vector<int> count;
    std::vector<double> effective;
    std::vector<double> excesses;  // normalised peak excesses
};

// The ladder of 32 third-octave band centres ASSIST reads the programme on:
// f_k = 26.5 · (18700 / 26.5)^(k / 31) Hz, and the three regions over it.
class SpectrumBands
{
public:
    static constexpr int kBands = 32;

    // Regions (band index ranges, inclusive). Band 31 belongs to none.
    static constexpr int kLowFirst = 0, kLowLast = 9;     // 16 ≤ f < 200 Hz
    static constexpr int kMidFirst = 10, kMidLast = 20;   // 200 ≤ f < 2000 Hz
    static constexpr int kHighFirst = 21, kHighLast = 30; // f ≥ 2000 Hz, f · 1.122462 ≤ 20 kHz

    SpectrumBands();

    float centre (int k) const noexcept { return centres[(std::size_t) k]; }
    const std::array<float, kBands>& frequencies() const noexcept { return centres; }

    // Fills one level per band, in dB against pink (a pink programme reads
    // 0 dB in every band). With `resolveTones` set (how ASSIST reads), a grid
    // point that holds a tone reads the tone's level rather than the mean
    // power around it, to the degree the whole spectrum looks peaky; with it
    // clear every point reads the plain smoothed mean. Message thread only:
    // the 2048-point level array is one static array shared by all calls.
    void readLadder (const SpectrumScope& scope, std::array<float, kBands>& levels, bool resolveTones) const;

    // The same reading from a bare per-bin mean power spectrum (bin k at
    // k · rate / size Hz, `bins` = size / 2 values).
    void readLadder (double sampleRate, int size, const float* power, int bins,
                     std::array<float, kBands>& levels, bool resolveTones) const;

    // Mean of the levels of one region; 0 for an empty range.
    static double regionMean (const std::array<float, kBands>& levels, int first, int last) noexcept;

private:
    std::array<float, kBands> centres {};
};
} // namespace fw
