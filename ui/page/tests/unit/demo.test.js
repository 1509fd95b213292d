import { describe, expect, it } from 'vitest';
import {
  demoCurve,
  demoDeviation,
  demoEq,
  demoFigures,
  demoMeter,
  demoReading,
  demoRolloff,
} from '../../src/lib/demo.js';
import { eqResponse } from '../../src/lib/eqModel.js';
import { initialState, newDeck } from '../../src/lib/state.js';
import { fOfX } from '../../src/lib/geometry.js';

const f0 = 32.703195662574764;
const st = (patch = {}) => ({ ...initialState(), ...patch });

describe('demonstration programme', () => {
  it('has its presence bump near 2.2 kHz and its dip around 540 Hz', () => {
    // 6.4 dB Gaussian at 2200 Hz plus the small ripple terms
    expect(demoDeviation(2200)).toBeGreaterThan(5);
    expect(demoDeviation(540)).toBeLessThan(-2.5);
  });

  it('moves with time by ±0.8 dB in MOM, half that in SHORT and 0.15 of it in INT', () => {
    const swing = (avg) => {
      let lo = Infinity;
      let hi = -Infinity;
      for (let t = 0; t < 10; t += 0.01) {
        const v = demoReading(1000, st({ anAvg: avg, t }), f0);
        lo = Math.min(lo, v);
        hi = Math.max(hi, v);
      }
      return (hi - lo) / 2;
    };
    expect(swing('MOM')).toBeCloseTo(0.8, 2);
    expect(swing('SHORT')).toBeCloseTo(0.4, 2);
    expect(swing('INT')).toBeCloseTo(0.12, 2);
  });

  it('hears the first deck’s EQ, floored at -14 dB', () => {
    const flat = st();
    const boosted = st({ decks: [{ ...newDeck(), g: [6, 0, 0, 0] }, newDeck()] });
    const diff = demoReading(40, boosted, f0) - demoReading(40, flat, f0);
    expect(diff).toBeCloseTo(eqResponse(40, boosted.decks[0], f0), 9);
    const filtered = st({ decks: [{ ...newDeck(), hpf: 100 }, newDeck()] });
    expect(eqResponse(20, filtered.decks[0], f0)).toBeLessThan(-14);
    expect(demoEq(20, filtered, f0)).toBe(-14);
  });

  it('with LINK off in L/R hears the mean of both decks; in M/S only the first', () => {
    const decks = [{ ...newDeck(), g: [0, 0, 0, 6] }, { ...newDeck(), g: [0, 0, 0, -2] }];
    const f = 15000;
    const a = eqResponse(f, decks[0], f0);
    const b = eqResponse(f, decks[1], f0);
    expect(demoEq(f, st({ link: false, mode: 'L/R', decks }), f0)).toBeCloseTo((a + b) / 2, 9);
    expect(demoEq(f, st({ link: false, mode: 'M/S', decks }), f0)).toBeCloseTo(a, 9);
    expect(demoEq(f, st({ link: true, mode: 'L/R', decks }), f0)).toBeCloseTo(a, 9);
  });

  it('the curve samples every 2 px across the plot and rolls off at both ends', () => {
    const s = st();
    const c = demoCurve(s, f0);
    expect(c).toHaveLength(513);
    expect(c[0][0]).toBe(0);
    expect(c[512][0]).toBe(1024);
    expect(demoRolloff(20)).toBeCloseTo(-6, 9);
    expect(demoRolloff(1000)).toBe(0);
    expect(demoRolloff(21000)).toBeCloseTo(-10, 9);
    const x = 1000;
    expect(c[x / 2][1]).toBeCloseTo(demoReading(fOfX(x), s, f0) + demoRolloff(fOfX(x)), 9);
  });

  it('the 11 figures are readings on the ladder without roll-off', () => {
    const s = st({ t: 1.3 });
    const fig = demoFigures(s, f0);
    expect(fig).toHaveLength(11);
    fig.forEach((v, k) => expect(v).toBeCloseTo(demoReading(f0 * 2 ** k, s, f0), 12));
  });

  it('the meter swings ±3 dB around -14 and -15 dBFS', () => {
    expect(demoMeter(0)[0]).toBeCloseTo(-14, 12);
    expect(demoMeter(0)[1]).toBeCloseTo(-15 + 3 * Math.sin(1), 12);
    for (let t = 0; t < 20; t += 0.37) {
      const [l, r] = demoMeter(t);
      expect(l).toBeGreaterThanOrEqual(-17);
      expect(l).toBeLessThanOrEqual(-11);
      expect(r).toBeGreaterThanOrEqual(-18);
      expect(r).toBeLessThanOrEqual(-12);
    }
  });
});
