#include "DemoProgramme.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace merrow::cli
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;

// Pink noise (-3 dB per octave) from white, by a sum of first-order filters.
struct PinkNoise
{
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;

    double next (double white)
    {
        b0 = 0.99886 * b0 + white * 0.0555179;
        b1 = 0.99332 * b1 + white * 0.0750759;
        b2 = 0.96900 * b2 + white * 0.1538520;
        b3 = 0.86650 * b3 + white * 0.3104856;
        b4 = 0.55000 * b4 + white * 0.5329522;
        b5 = -0.7616 * b5 - white * 0.0168980;
        const double out = b0 + b1 + b2 + b3 + b4 + b5 + b6 + white * 0.5362;
        b6 = white * 0.115926;
        return out * 0.11;
    }
};

// A one-pole high-pass, for the noise of the snare and the hats.
struct HighPass
{
    double a = 0, x1 = 0, y1 = 0;
    void setup (double hz, double rate) { a = std::exp (-kTwoPi * hz / rate); }
    double next (double x)
    {
        const double y = a * (y1 + x - x1);
        x1 = x;
        y1 = y;
        return y;
    }
};

double noteHz (int midi) { return 440.0 * std::pow (2.0, (midi - 69) / 12.0); }

// Harmonic weights 1/k^slope for k = 1 ... kMaxHarmonics.
constexpr int kMaxHarmonics = 40;
std::array<double, kMaxHarmonics + 1> harmonicWeights (double slope)
{
    std::array<double, kMaxHarmonics + 1> w {};
    for (int k = 1; k <= kMaxHarmonics; ++k)
        w[(size_t) k] = 1.0 / std::pow ((double) k, slope);
    return w;
}

// A band-limited oscillator at phase x (radians) of a fundamental hz:
// harmonics 1 ... count with the given weights, up to 0.45 times the rate.
// The harmonics come from sin(kx) = 2 cos(x) sin((k-1)x) - sin((k-2)x).
double tone (double x, double hz, int count, const std::array<double, kMaxHarmonics + 1>& weights, double rate)
{
    const double c2 = 2.0 * std::cos (x);
    double previous = 0.0, current = std::sin (x), v = 0.0;
    const int top = std::min (count, (int) (rate * 0.45 / hz));
    for (int k = 1; k <= top; ++k)
    {
        v += current * weights[(size_t) k];
        const double next = c2 * current - previous;
        previous = current;
        current = next;
    }
    return v;
}
} // namespace

juce::AudioBuffer<float> makeDemoProgramme (double rate, double seconds)
{
    const int n = juce::jmax (1, (int) std::lround (rate * seconds));
    juce::AudioBuffer<float> out (2, n);
    out.clear();

    juce::Random rng (0x4d657272);  // fixed seed: the same programme every time
    PinkNoise pinkL, pinkR;
    HighPass snareHp, hatHpL, hatHpR;
    snareHp.setup (900.0, rate);
    hatHpL.setup (5000.0, rate);
    hatHpR.setup (5000.0, rate);

    // 120 BPM, four chords of one bar each: A minor, F, C, G.
    const double beat = 0.5;
    const double bar = 4 * beat;
    const std::array<std::array<int, 3>, 4> chords { { { 57, 60, 64 }, { 53, 57, 60 }, { 48, 52, 55 }, { 55, 59, 62 } } };
    const std::array<int, 4> bassRoots { 33, 29, 36, 31 };

    const auto sawWeights = harmonicWeights (1.0);
    const auto softWeights = harmonicWeights (1.6);

    double kickPhase = 0.0;
    double leadPhase = 0.0;
    double lastBeatIndex = -1;

    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const int barIndex = (int) (t / bar);
        const auto& chord = chords[(size_t) (barIndex % 4)];
        const int root = bassRoots[(size_t) (barIndex % 4)];

        const double tb = std::fmod (t, beat);          // time since the beat
        const double beatIndex = std::floor (t / beat);
        const int beatInBar = (int) beatIndex % 4;
        if (beatIndex != lastBeatIndex)
        {
            kickPhase = 0.0;
            lastBeatIndex = beatIndex;
        }

        // Kick on every beat: a falling sine with a short click.
        const double kickHz = 48.0 + 110.0 * std::exp (-tb * 35.0);
        kickPhase += kTwoPi * kickHz / rate;
        const double kick = 0.9 * std::sin (kickPhase) * std::exp (-tb * 10.0)
                          + 0.15 * std::exp (-tb * 400.0);

        // Snare on 2 and 4: a body tone and bright noise.
        double snare = 0.0;
        const double white = rng.nextDouble() * 2.0 - 1.0;
        const double snareNoise = snareHp.next (white);
        if (beatInBar == 1 || beatInBar == 3)
            snare = (0.25 * std::sin (kTwoPi * 185.0 * tb) + 0.8 * snareNoise) * std::exp (-tb * 12.0);

        // Hats on every eighth, the off-beats louder, leaning right.
        const double te = std::fmod (t, beat * 0.5);
        const bool offBeat = ((int) std::floor (t / (beat * 0.5)) % 2) == 1;
        const double hatEnv = std::exp (-te * 35.0) * (offBeat ? 0.42 : 0.26);
        const double hatL = hatHpL.next (rng.nextDouble() * 2.0 - 1.0) * hatEnv * 0.7;
        const double hatR = hatHpR.next (rng.nextDouble() * 2.0 - 1.0) * hatEnv;

        // Bass: eighth-note plucks on the chord root, saw-like, in the centre.
        const double bassEnv = (1.0 - std::exp (-te * 300.0)) * (0.55 + 0.45 * std::exp (-te * 9.0));
        const double bass = 0.13 * bassEnv * tone (kTwoPi * noteHz (root) * t, noteHz (root), 12, sawWeights, rate);

        // Chords: a soft pad, each voice detuned differently left and right.
        const double tbar = std::fmod (t, bar);
        const double padEnv = (1.0 - std::exp (-tbar * 6.0)) * (0.8 + 0.2 * std::cos (kTwoPi * 0.5 * t));
        double padL = 0.0, padR = 0.0;
        for (int v = 0; v < 3; ++v)
        {
            const double hz = noteHz (chord[(size_t) v]);
            padL += tone (kTwoPi * hz * 1.003 * t, hz, 12, softWeights, rate);
            padR += tone (kTwoPi * hz * 0.997 * (t + 0.0013 * v), hz, 12, softWeights, rate);
        }
        padL *= 0.1 * padEnv;
        padR *= 0.1 * padEnv;

        // Arpeggio: sixteenth-note plucks two octaves up, alternating sides.
        const double ts = std::fmod (t, beat * 0.25);
        const int step = (int) std::floor (t / (beat * 0.25));
        const double arpHz = noteHz (chord[(size_t) (step % 3)] + 24);
        const double arp = 0.15 * std::exp (-ts * 22.0) * (std::sin (kTwoPi * arpHz * t) + 0.3 * std::sin (2.0 * kTwoPi * arpHz * t));
        const double arpL = (step % 2 == 0) ? arp : 0.35 * arp;
        const double arpR = (step % 2 == 0) ? 0.35 * arp : arp;

        // A quiet, decorrelated noise bed.
        const double bedL = 0.06 * pinkL.next (rng.nextDouble() * 2.0 - 1.0);
        const double bedR = 0.06 * pinkR.next (rng.nextDouble() * 2.0 - 1.0);

        // Lead: a bright saw-like line on the chord tones, one per beat, with
        // vibrato, a little left of centre.
        const int quarter = (int) beatIndex;
        const double leadHz = noteHz (chord[(size_t) ((quarter * 2) % 3)] + 12) * (1.0 + 0.004 * std::sin (kTwoPi * 5.5 * t));
        leadPhase = std::fmod (leadPhase + kTwoPi * leadHz / rate, kTwoPi);
        const double leadEnv = (1.0 - std::exp (-tb * 40.0)) * (0.6 + 0.4 * std::exp (-tb * 4.0));
        const double lead = 0.04 * leadEnv * tone (leadPhase, leadHz, 40, sawWeights, rate);

        const double centre = 0.24 * kick + 0.4 * snare + bass;
        out.setSample (0, i, (float) (centre + hatL + padL + arpL + bedL + 0.8 * lead));
        out.setSample (1, i, (float) (centre + hatR + padR + arpR + bedR + 0.6 * lead));
    }

    // Peak at -3 dBFS, with 10 ms fades so the edges don't click.
    const float peak = juce::jmax (out.getMagnitude (0, 0, n), out.getMagnitude (1, 0, n), 1.0e-9f);
    out.applyGain (0.7079f / peak);
    const int fade = juce::jmin (n / 2, (int) (rate * 0.01));
    if (fade > 0)
    {
        out.applyGainRamp (0, fade, 0.0f, 1.0f);
        out.applyGainRamp (n - fade, fade, 1.0f, 0.0f);
    }
    return out;
}
} // namespace merrow::cli
