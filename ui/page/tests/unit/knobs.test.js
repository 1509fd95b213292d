import { describe, expect, it } from 'vitest';
import {
  FILTER_E,
  RING_N,
  filterFromDrag,
  filterRing,
  gainFromDrag,
  gainRing,
  hpfFromPos,
  hpfPos,
  lpfFromPos,
  lpfPos,
  octaveFromDrag,
  ringAngle,
  ringColour,
} from '../../src/lib/knobs.js';
import { round2 } from '../../src/lib/util.js';

describe('gain and OUTPUT drag', () => {
  it.each([
    [0, 80, 12],
    [0, 40, 6],
    [0, -40, -6],
    [-12, 160, 12],
    [3, 400, 12],
    [-3, -400, -12],
    [5, -20, 2],
  ])('from %s dB, %s px up gives %s dB', (start, dy, want) => {
    expect(gainFromDrag(start, dy)).toBeCloseTo(want, 9);
  });

  it('a slow drag through zero holds exactly 0 while the raw value is within ±0.072 dB', () => {
    // 1 px is 0.15 dB; start at -0.5 so the raw values pass -0.05 and +0.10
    const seen = [];
    for (let dy = 0; dy <= 6; dy++) {
      const raw = -0.5 + (dy / 160) * 24;
      const v = round2(gainFromDrag(-0.5, dy));
      seen.push([raw, v]);
      if (Math.abs(raw) < 0.072) expect(Object.is(v, 0)).toBe(true);
      else expect(v).not.toBe(0);
    }
    expect(seen.some(([, v]) => v === 0)).toBe(true);
    expect(gainFromDrag(0.073, 0)).toBeCloseTo(0.073, 9);
    expect(gainFromDrag(-0.071, 0)).toBe(0);
  });
});

describe('filter knobs', () => {
  it('HPF: OFF at p = 0, dead zone below E, 12 Hz at E and 100 Hz at the top', () => {
    expect(hpfPos(10)).toBe(0);
    expect(hpfFromPos(0)).toBe(10);
    expect(hpfFromPos(FILTER_E - 1e-9)).toBe(10);
    expect(hpfFromPos(FILTER_E)).toBeCloseTo(12, 9);
    expect(hpfFromPos(1)).toBeCloseTo(100, 9);
    for (const f of [12, 20, 47, 100]) expect(hpfFromPos(hpfPos(f))).toBeCloseTo(f, 6);
  });

  it('LPF: OFF at p = 1, dead zone above 1 - E, 7.5 kHz at 0 and 40 kHz at 1 - E', () => {
    expect(lpfPos(48000)).toBe(1);
    expect(lpfFromPos(1)).toBe(48000);
    expect(lpfFromPos(1 - FILTER_E + 1e-9)).toBe(48000);
    expect(lpfFromPos(1 - FILTER_E)).toBeCloseTo(40000, 6);
    expect(lpfFromPos(0)).toBeCloseTo(7500, 9);
    for (const f of [7500, 12000, 20000, 40000]) expect(lpfFromPos(lpfPos(f))).toBeCloseTo(f, 4);
  });

  it.each([
    ['hpf', 40, -400, 10], // dragged all the way down: OFF
    ['hpf', 12, -6, 10], // into the bottom 4 %: OFF
    ['hpf', 10, 7, 12], // out of the dead zone
    ['hpf', 10, 400, 100],
    ['lpf', 20000, 400, 48000], // all the way up: OFF
    ['lpf', 40000, 1, 48000], // into the top 4 %
    ['lpf', 48000, -6, 48000], // still inside the top 4 %
    ['lpf', 48000, -400, 7500],
  ])('%s from %s Hz dragged %s px sends %s', (kind, start, dy, want) => {
    expect(filterFromDrag(kind, start, dy)).toBe(want);
  });

  it('leaving the dead zones lands just inside the working ranges', () => {
    expect(filterFromDrag('hpf', 10, 6)).toBe(10); // p = 0.0375, still OFF
    const lp = filterFromDrag('lpf', 48000, -7); // p = 0.95625
    expect(lp).toBeLessThan(40000);
    expect(lp).toBeGreaterThan(39000);
  });

  it('filter values are whole Hz', () => {
    for (let dy = -160; dy <= 160; dy += 13) {
      expect(Number.isInteger(filterFromDrag('hpf', 30, dy))).toBe(true);
      expect(Number.isInteger(filterFromDrag('lpf', 15000, dy))).toBe(true);
    }
  });
});

describe('octave selector drag', () => {
  it.each([
    [4, 0, 4],
    [4, 11, 4],
    [4, 12, 5],
    [4, 36, 6],
    [4, 200, 6],
    [4, -30, 3],
    [4, -200, 2],
  ])('from octave %s, %s px gives %s within 2…6', (start, dy, want) => {
    expect(octaveFromDrag(start, dy, 2, 6)).toBe(want);
  });
});

const lit = (ring) => ring.map((c, k) => (c === '#4F4F4F' ? null : k)).filter((k) => k !== null);

describe('knob rings', () => {
  it('has 33 segments from -135° to +135°', () => {
    expect(RING_N).toBe(33);
    expect(ringAngle(0)).toBe(-135);
    expect(ringAngle(16)).toBe(0);
    expect(ringAngle(32)).toBe(135);
  });

  it('at 0 dB only the centre segment shows, in the zero pink', () => {
    const r = gainRing(0);
    expect(lit(r)).toEqual([16]);
    expect(r[16]).toBe('#ED93B1');
  });

  it('the centre turns grey once the value is 0.012 dB or more away from zero', () => {
    expect(gainRing(0.011)[16]).toBe('#ED93B1');
    expect(gainRing(0.5)[16]).toBe('#727272');
    expect(gainRing(-0.5)[16]).toBe('#727272');
  });

  it('+12 lights the right half, -12 the left half, with the colour running out to #993556', () => {
    const up = gainRing(12);
    expect(lit(up)).toEqual(Array.from({ length: 17 }, (_, i) => 16 + i));
    expect(up[32]).toBe('#993556');
    const down = gainRing(-12);
    expect(lit(down)).toEqual(Array.from({ length: 17 }, (_, i) => i));
    expect(down[0]).toBe('#993556');
  });

  it('+3 dB lights the segments up to 33.75° plus the tolerance', () => {
    // A = 33.75°, e = 0.62 · 8.4375 = 5.23°: segments at 8.4, 16.9, 25.3, 33.75 are lit, 42.2 is not
    expect(lit(gainRing(3))).toEqual([16, 17, 18, 19, 20]);
    expect(lit(gainRing(-3))).toEqual([12, 13, 14, 15, 16]);
  });

  it('segment colour is linear per channel from #F4C0D1 to #993556', () => {
    expect(ringColour(0)).toBe('#F4C0D1');
    expect(ringColour(-135)).toBe('#993556');
    expect(ringColour(67.5)).toBe('#C77B94'); // halfway, rounded per channel
  });

  it('filter rings light nothing at OFF and the removed side otherwise', () => {
    expect(lit(filterRing('hpf', 0))).toEqual([]);
    expect(lit(filterRing('lpf', 1))).toEqual([]);
    expect(lit(filterRing('hpf', 1))).toHaveLength(33);
    expect(lit(filterRing('lpf', 0))).toHaveLength(33);
    // halfway: HPF lights up to 0° (+ half a step), LPF from 0° (− half a step)
    expect(lit(filterRing('hpf', 0.5))).toEqual(Array.from({ length: 17 }, (_, i) => i));
    expect(lit(filterRing('lpf', 0.5))).toEqual(Array.from({ length: 17 }, (_, i) => 16 + i));
    expect(filterRing('hpf', 0.5)[0]).toBe('#D4537E');
  });
});
