import { describe, expect, it } from 'vitest';
import { barGeometry, curveRuns, hostCurvePoints, segmentStyle } from '../../src/draw/analyser.js';
import { meterY, scaleLabels } from '../../src/draw/columns.js';
import { OCTAVE_PX, fOfX, xOfF, yAn, yEq, yPhase } from '../../src/lib/geometry.js';

describe('plot geometry', () => {
  it('maps 20 Hz to x = 8 and 44 kHz to x = 1016, and back', () => {
    expect(xOfF(20)).toBeCloseTo(8, 9);
    expect(xOfF(44000)).toBeCloseTo(1016, 9);
    expect(fOfX(xOfF(1234))).toBeCloseTo(1234, 6);
    expect(OCTAVE_PX).toBeCloseTo(91, 0);
  });

  it('maps dB and degrees to y', () => {
    expect(yEq(0)).toBe(206);
    expect(yEq(12)).toBe(50);
    expect(yEq(40)).toBe(206 - 13 * 13);
    expect(yAn(0)).toBe(206);
    expect(yAn(45)).toBeCloseTo(12, 9);
    expect(yAn(-45)).toBeCloseTo(400, 9);
    expect(yPhase(180)).toBe(12);
    expect(yPhase(-180)).toBe(400);
    expect(yPhase(0)).toBe(206);
  });
});

describe('analyser drawing', () => {
  it('host curve points sit at 10 · 3000^(k/511) Hz', () => {
    const pts = hostCurvePoints(new Array(512).fill(0));
    expect(pts[0][0]).toBeCloseTo(xOfF(10), 9);
    expect(pts[511][0]).toBeCloseTo(xOfF(30000), 9);
  });

  it('a null splits the filled curve; a run of a single point draws nothing', () => {
    const pts = [[0, 1], [1, 2], [2, null], [3, 4], [4, null], [5, 1], [6, 2], [7, 3]];
    const runs = curveRuns(pts);
    expect(runs.map((r) => r.map((p) => p[0]))).toEqual([
      [0, 1],
      [5, 6, 7],
    ]);
    expect(curveRuns([[0, null], [1, 5], [2, null]])).toEqual([]);
  });

  it.each([
    [-3, 'rgba(244,192,209,0.24)', 1.3],
    [1.2, 'rgba(244,192,209,0.24)', 1.3 + 1.9 * 0.2],
    [1.3, 'rgba(237,147,177,0.8)', 1.3 + 1.9 * (1.3 / 6)],
    [3.9, 'rgba(237,147,177,0.8)', 1.3 + 1.9 * 0.65],
    [4.2, '#D4537E', 1.3 + 1.9 * 0.7],
    [9, '#D4537E', 3.2],
  ])('a segment ending at %s dB is stroked %s', (v, colour, width) => {
    const s = segmentStyle(v);
    expect(s.colour).toBe(colour);
    expect(s.width).toBeCloseTo(width, 9);
  });

  it('bars: null octaves draw neither bar nor label; labels carry note and octave', () => {
    const vals = [0, null, 3, 3, 3, 3, 3, 3, 3, 3, NaN];
    const f0 = 27.5; // A
    const bars = barGeometry(vals, f0, 9, true);
    expect(bars.map((b) => b.k)).toEqual([0, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(bars[0].label).toBe('A0');
    expect(bars.find((b) => b.k === 4).label).toBe('A4');
    const off = barGeometry(vals, 32.703, 9, false);
    expect(off[0].label).toBe('C1');
    for (const b of bars) {
      expect(b.w).toBeLessThanOrEqual(60);
      expect(b.top).toBeGreaterThanOrEqual(12);
      expect(b.top).toBeLessThanOrEqual(400);
    }
    expect(barGeometry([99, ...new Array(10).fill(-99)], f0, 9, true).map((b) => b.top)).toEqual(
      [12, ...new Array(10).fill(400)],
    );
  });

  it('the scale shows 0 and ±10…±40', () => {
    expect(scaleLabels().map((l) => l.text)).toEqual(['0', '+10', '\u221210', '+20', '\u221220', '+30', '\u221230', '+40', '\u221240']);
    expect(scaleLabels()[0].colour).toBe('#ED93B1');
  });

  it('the meter maps 0 dBFS to the top, -60 and below to the bottom', () => {
    expect(meterY(0, 419)).toBe(12);
    expect(meterY(6, 419)).toBe(12);
    expect(meterY(-60, 419)).toBe(407);
    expect(meterY(-90, 419)).toBe(407);
    expect(meterY(-30, 419)).toBeCloseTo(209.5, 9);
  });
});
