import { eqResponse } from './eqModel.js';
import { fOfX } from './geometry.js';
import { ladder } from './ladder.js';

/** The demonstration programme's deviation from pink before the EQ. */
export function demoDeviation(f) {
  const lf = Math.log2(f / 1000);
  const l22 = Math.log2(f / 2200);
  return (
    2.2 * Math.exp(-((lf + 3.2) ** 2) / 0.5) +
    6.4 * Math.exp(-(l22 * l22) / 0.12) -
    4 * Math.exp(-((lf + 0.9) ** 2) / 1.2) +
    1.2 * Math.sin(f / 37) * Math.exp(-0.2 * lf)
  );
}

export const AVG_MOTION = { MOM: 1, SHORT: 0.5, INT: 0.15 };

/** The EQ as the demonstration hears it: deck one floored at -14 dB, or both decks' mean with LINK off in L/R. */
export function demoEq(f, s, f0) {
  const one = Math.max(-14, eqResponse(f, s.decks[0], f0));
  if (!s.link && s.mode === 'L/R') {
    const two = Math.max(-14, eqResponse(f, s.decks[1], f0));
    return (one + two) / 2;
  }
  return one;
}

/** Reading at f (dB against pink) at time t. */
export function demoReading(f, s, f0) {
  const a = AVG_MOTION[s.anAvg] ?? 0.5;
  return demoDeviation(f) + a * 0.8 * Math.sin(0.9 * s.t + 1.7 * Math.log2(f)) + demoEq(f, s, f0);
}

/** Roll-off at the ends of the demonstration curve. */
export function demoRolloff(f) {
  let r = 0;
  if (f < 30) r -= 0.6 * (30 - f);
  if (f > 18000) r -= (f - 18000) / 300;
  return r;
}

/** Demonstration curve: a reading every 2 px across the plot, as [x, dB] pairs. */
export function demoCurve(s, f0) {
  const pts = [];
  for (let x = 0; x <= 1024; x += 2) {
    const f = fOfX(x);
    pts.push([x, demoReading(f, s, f0) + demoRolloff(f)]);
  }
  return pts;
}

/** The 11 demonstration figures on the key ladder (bars and tilt strip). */
export const demoFigures = (s, f0) => ladder(f0).map((f) => demoReading(f, s, f0));

/** Demonstration output meter in dBFS. */
export const demoMeter = (t) => [-14 + 3 * Math.sin(1.7 * t), -15 + 3 * Math.sin(1.3 * t + 1)];
