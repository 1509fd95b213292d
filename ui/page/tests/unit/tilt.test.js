import { describe, expect, it } from 'vitest';
import { balanceOf, balanceVerdict, regionMove, slopeOf, tiltReading, tiltVerdict } from '../../src/lib/tilt.js';

const line = (a, b) => Array.from({ length: 11 }, (_, k) => a + b * k);

describe('tilt and balance', () => {
  it('the slope of a straight line of figures is its gradient', () => {
    expect(slopeOf(line(0, 0.5))).toBeCloseTo(0.5, 12);
    expect(slopeOf(line(3, -1.2))).toBeCloseTo(-1.2, 12);
    expect(slopeOf(line(4, 0))).toBeCloseTo(0, 12);
  });

  it('the slope is a least-squares fit, not the end-to-end difference', () => {
    const r = line(0, 0);
    r[10] = 11; // one loud top octave
    // Σ(k − 5)·r_k / Σ(k − 5)² = 5·11 / 110
    expect(slopeOf(r)).toBeCloseTo(0.5, 12);
  });

  it('figures without a reading are left out of slope and means', () => {
    const r = line(0, 1);
    r[3] = null;
    r[9] = NaN;
    expect(slopeOf(r)).toBeCloseTo(1, 12);
    expect(tiltReading(r).lows).toBeCloseTo((0 + 1 + 2) / 3, 12);
  });

  it.each([
    [line(0, 0), 100],
    [line(2, 0), 76], // rms 2 → 100 − 24
    [line(-5, 0), 40],
    [line(10, 0), 0], // clamped at 0
  ])('balance of %j is %s', (r, want) => expect(balanceOf(r)).toBe(want));

  it('regions are the means of octaves 0–3, 4–7 and 8–10', () => {
    const r = [1, 1, 1, 1, 2, 2, 2, 2, 6, 6, 6];
    const rd = tiltReading(r, null);
    expect(rd).toMatchObject({ lows: 1, mids: 2, highs: 6 });
  });

  it('host regions replace the computed ones; slope and balance still come from the figures', () => {
    const r = line(0, 1);
    const rd = tiltReading(r, { lows: -2, mids: 0.5, highs: 3 });
    expect(rd).toMatchObject({ lows: -2, mids: 0.5, highs: 3 });
    expect(rd.slope).toBeCloseTo(1, 12);
    expect(rd.balance).toBe(balanceOf(r));
  });

  it.each([
    [0.29, 'ON PINK \u2713', '#ED93B1'],
    [-0.29, 'ON PINK \u2713', '#ED93B1'],
    [0.3, 'BRIGHT', '#D4537E'],
    [-1, 'DARK', '#D4537E'],
  ])('slope %s reads %s', (slope, text, colour) => expect(tiltVerdict(slope)).toEqual({ text, colour }));

  it.each([
    ['lows', 0.99, false, '\u2713 hold'],
    ['lows', 2, false, '\u2193 ease low shelf'],
    ['lows', -2, false, '\u2191 lift low shelf'],
    ['mids', 1.5, false, '\u2193 ease mids'],
    ['mids', -1, false, '\u2191 lift mids'],
    ['highs', 3, false, '\u2193 ease high shelf'],
    ['highs', -3, false, '\u2191 lift high shelf'],
    ['lows', 2, true, 'clamped'],
    ['highs', 0, true, 'clamped'],
    ['mids', 2, true, '\u2193 ease mids'], // the mids are never clamped
  ])('%s at %s (clamped %s) suggests %s', (region, v, clamped, want) =>
    expect(regionMove(region, v, clamped)).toBe(want),
  );

  it.each([
    [100, 'ON PINK'],
    [90, 'ON PINK'],
    [89, 'CLOSE'],
    [70, 'CLOSE'],
    [69, 'OFF PINK'],
  ])('balance %s reads %s', (score, want) => expect(balanceVerdict(score)).toBe(want));
});
