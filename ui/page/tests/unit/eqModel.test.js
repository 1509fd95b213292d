import { describe, expect, it } from 'vitest';
import {
  bandDots,
  eqCurvePath,
  eqResponse,
  phaseModel,
  phasePoints,
  phaseRuns,
  wrapDeg,
} from '../../src/lib/eqModel.js';
import { newDeck } from '../../src/lib/state.js';
import { xOfF, yEq, yPhase } from '../../src/lib/geometry.js';

const f0 = 27.5; // key A at 440: octaves 27.5, 55, 110, …
const deck = (patch = {}) => ({ ...newDeck(), ...patch });
const freqs = [20, 31.5, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000, 32000, 44000];

describe('EQ display model', () => {
  it('a flat deck with both filters OFF reads 0 dB and 0° everywhere', () => {
    const d = deck();
    for (const f of freqs) {
      expect(eqResponse(f, d, f0)).toBe(0);
      expect(phaseModel(f, d, f0)).toBeCloseTo(0, 9);
    }
  });

  it('a shelf gives half its gain at its corner and its full gain far out', () => {
    const d = deck({ g: [12, 0, 0, -8], oct: [2, 4, 6, 9] }); // low corner 110 Hz, high corner 14080 Hz
    expect(eqResponse(110, d, f0)).toBeCloseTo(6, 2);
    expect(eqResponse(5, d, f0)).toBeCloseTo(12, 1);
    expect(eqResponse(14080, d, f0)).toBeCloseTo(-4, 2);
    expect(eqResponse(1e6, d, f0)).toBeCloseTo(-8, 2);
  });

  it('a bell peaks at its centre and falls to exp(-1/1.125) of its gain one octave away', () => {
    const d = deck({ g: [0, 6, 0, 0], oct: [2, 4, 6, 9] }); // mid1 at 440 Hz
    expect(eqResponse(440, d, f0)).toBeCloseTo(6, 9);
    expect(eqResponse(880, d, f0)).toBeCloseTo(6 * Math.exp(-1 / 1.125), 9);
    expect(eqResponse(220, d, f0)).toBeCloseTo(6 * Math.exp(-1 / 1.125), 9);
  });

  it('a band that is switched out adds nothing', () => {
    const d = deck({ g: [0, 6, 0, 0], on: [true, false, true, true] });
    expect(eqResponse(440, d, f0)).toBe(0);
  });

  it('HPF and LPF are 3 dB down at their corners and steep beyond', () => {
    const d = deck({ hpf: 50, lpf: 20000 });
    expect(eqResponse(50, d, f0)).toBeCloseTo(-10 * Math.log10(2), 9);
    expect(eqResponse(20000, d, f0)).toBeCloseTo(-10 * Math.log10(2), 9);
    expect(eqResponse(25, d, f0)).toBeCloseTo(-10 * Math.log10(17), 9);
    // at the OFF values the filters vanish
    expect(eqResponse(20, deck({ hpf: 10, lpf: 48000 }), f0)).toBe(0);
    expect(eqResponse(20, deck({ hpf: 11.9 }), f0)).toBe(0);
    expect(eqResponse(40000, deck({ lpf: 40001 }), f0)).toBe(0);
  });

  it('the curve has 161 points from x = 8 to x = 1016, and dots sit on it', () => {
    const d = deck({ g: [3, -2, 4, 1], on: [true, true, false, true] });
    const path = eqCurvePath(d, f0);
    const pts = path.split(/[ML]/).filter(Boolean);
    expect(pts).toHaveLength(161);
    expect(pts[0].startsWith('8.0 ')).toBe(true);
    expect(pts[160].startsWith('1016.0 ')).toBe(true);
    const dots = bandDots(d, f0);
    expect(dots.map((p) => p.j)).toEqual([0, 1, 3]); // MID 2 is out: no dot
    expect(dots[1].x).toBeCloseTo(xOfF(440), 9);
    expect(dots[1].y).toBeCloseTo(yEq(eqResponse(440, d, f0)), 9);
  });
});

describe('phase model', () => {
  it.each([
    [180, -180],
    [-180, -180],
    [190, -170],
    [-190, 170],
    [540, -180],
    [0, 0],
  ])('wraps %s° to %s°', (d, want) => expect(wrapDeg(d)).toBeCloseTo(want, 9));

  it('HPF reads +90° and LPF -90° at their corners', () => {
    expect(phaseModel(50, deck({ hpf: 50 }), f0)).toBeCloseTo(90, 9);
    expect(phaseModel(20000, deck({ lpf: 20000 }), f0)).toBeCloseTo(-90, 9);
  });

  it('a bell has no phase shift at its centre, and the sign flips either side', () => {
    const boost = deck({ g: [0, 6, 0, 0] });
    expect(phaseModel(440, boost, f0)).toBeCloseTo(0, 9);
    expect(phaseModel(300, boost, f0)).toBeGreaterThan(0);
    expect(phaseModel(650, boost, f0)).toBeLessThan(0);
  });

  it('a low-shelf boost lags and a cut leads; a switched-out shelf adds nothing', () => {
    expect(phaseModel(110, deck({ g: [6, 0, 0, 0] }), f0)).toBeLessThan(-5);
    expect(phaseModel(110, deck({ g: [-6, 0, 0, 0] }), f0)).toBeGreaterThan(5);
    expect(phaseModel(110, deck({ g: [6, 0, 0, 0], on: [false, true, true, true] }), f0)).toBeCloseTo(0, 9);
    // high shelf: a boost leads
    expect(phaseModel(14080, deck({ g: [0, 0, 0, 6] }), f0)).toBeGreaterThan(5);
  });

  it('the model is sampled at 401 points from 20 Hz to 44 kHz; a host table replaces it', () => {
    const model = phasePoints(null, deck(), f0);
    expect(model).toHaveLength(401);
    expect(model[0].f).toBeCloseTo(20, 9);
    expect(model[400].f).toBeCloseTo(44000, 6);
    const host = phasePoints(new Array(512).fill(10), deck(), f0);
    expect(host).toHaveLength(512);
    expect(host[0].f).toBeCloseTo(10, 9);
    expect(host[511].f).toBeCloseTo(30000, 6);
  });
});

describe('phase trace runs', () => {
  const pts = (list) => list.map(([f, deg]) => ({ f, deg }));

  it('a non-finite value breaks the line, and a lone point draws nothing', () => {
    const runs = phaseRuns(pts([[100, 10], [200, 20], [300, NaN], [400, 30], [500, null], [600, 40], [700, 41]]));
    expect(runs).toHaveLength(2);
    expect(runs[0]).toHaveLength(2);
    expect(runs[1]).toEqual([
      [xOfF(600), yPhase(40)],
      [xOfF(700), yPhase(41)],
    ]);
  });

  it('a wrap (a jump of more than 180°) never draws a connector', () => {
    const runs = phaseRuns(pts([[100, 170], [110, 178], [120, -179], [130, -170]]));
    expect(runs).toHaveLength(2);
    expect(runs[0].map(([, y]) => y)).toEqual([yPhase(170), yPhase(178)]);
    // exactly 180° apart is not a wrap
    expect(phaseRuns(pts([[100, 90], [110, -90]]))).toHaveLength(1);
  });

  it('points outside 20…44000 Hz are left out', () => {
    const runs = phaseRuns(pts([[10, 0], [15, 0], [20, 1], [30, 2], [45000, 3]]));
    expect(runs).toEqual([
      [
        [xOfF(20), yPhase(1)],
        [xOfF(30), yPhase(2)],
      ],
    ]);
  });
});
