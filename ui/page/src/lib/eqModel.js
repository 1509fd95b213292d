import { bandFreq } from './ladder.js';
import { xOfF, yEq, yPhase, hostFreq } from './geometry.js';
import { hpfIsOff, lpfIsOff } from './knobs.js';

const BELL_W = 2 * 0.75 * 0.75;

/** Effective gains: a band that is off contributes 0 dB. */
export const effectiveGains = (deck) => deck.g.map((g, j) => (deck.on[j] ? g : 0));
export const bandFreqs = (deck, f0) => [0, 1, 2, 3].map((j) => bandFreq(f0, deck, j));

/** Display model of one deck's response in dB at f (not the processing itself). */
export function eqResponse(f, deck, f0, fc = bandFreqs(deck, f0)) {
  const g = effectiveGains(deck);
  const r0 = f / fc[0];
  const r3 = f / fc[3];
  let db = g[0] / (1 + r0 * r0) + (g[3] * r3 * r3) / (1 + r3 * r3);
  for (let j = 1; j <= 2; j++) {
    const l = Math.log2(f / fc[j]);
    db += g[j] * Math.exp(-(l * l) / BELL_W);
  }
  if (!hpfIsOff(deck.hpf)) db -= 10 * Math.log10(1 + Math.pow(deck.hpf / f, 4));
  if (!lpfIsOff(deck.lpf)) db -= 10 * Math.log10(1 + Math.pow(f / deck.lpf, 4));
  return db;
}

export const CURVE_POINTS = 161;
export const curveFreq = (p) => 20 * Math.pow(2200, p / (CURVE_POINTS - 1));

/** SVG path of a deck's EQ curve, 161 points across the plot. */
export function eqCurvePath(deck, f0) {
  const fc = bandFreqs(deck, f0);
  let d = '';
  for (let p = 0; p < CURVE_POINTS; p++) {
    const f = curveFreq(p);
    const x = xOfF(f);
    const y = yEq(eqResponse(f, deck, f0, fc));
    d += (p ? 'L' : 'M') + x.toFixed(1) + ' ' + y.toFixed(1);
  }
  return d;
}

/** Band dots on a deck's curve; a band that is off has none. */
export function bandDots(deck, f0) {
  const fc = bandFreqs(deck, f0);
  const dots = [];
  for (let j = 0; j < 4; j++) {
    if (!deck.on[j]) continue;
    dots.push({ j, x: xOfF(fc[j]), y: yEq(eqResponse(fc[j], deck, f0, fc)) });
  }
  return dots;
}

/** Wraps degrees into [-180, 180). */
export function wrapDeg(d) {
  return ((((d + 180) % 360) + 360) % 360) - 180;
}

/** The page's own phase model of one deck in degrees at f. */
export function phaseModel(f, deck, f0, fc = bandFreqs(deck, f0)) {
  const g = effectiveGains(deck);
  let ph = 0;
  {
    const r = f / fc[0];
    const A = Math.pow(10, g[0] / 20);
    ph += Math.atan2(r, A) - Math.atan2(r, 1);
  }
  {
    const r = f / fc[3];
    const A = Math.pow(10, g[3] / 20);
    ph += Math.atan2(A * r, 1) - Math.atan2(r, 1);
  }
  for (let j = 1; j <= 2; j++) {
    if (g[j] === 0) continue;
    const r = f / fc[j];
    const A = Math.pow(10, g[j] / 40);
    ph += Math.atan2(r * A, 1 - r * r) - Math.atan2(r / A, 1 - r * r);
  }
  if (!hpfIsOff(deck.hpf)) {
    const r = f / deck.hpf;
    ph += Math.PI - Math.atan2(Math.SQRT2 * r, 1 - r * r);
  }
  if (!lpfIsOff(deck.lpf)) {
    const r = f / deck.lpf;
    ph += -Math.atan2(Math.SQRT2 * r, 1 - r * r);
  }
  return wrapDeg((ph * 180) / Math.PI);
}

export const MODEL_PHASE_POINTS = 401;

/** Phase points {f, deg}: from the host's table when present, else from the model. */
export function phasePoints(phaseArr, deck, f0) {
  if (Array.isArray(phaseArr) && phaseArr.length > 1) {
    return phaseArr.map((v, k) => ({ f: hostFreq(k, phaseArr.length), deg: v }));
  }
  const fc = bandFreqs(deck, f0);
  const pts = [];
  for (let k = 0; k < MODEL_PHASE_POINTS; k++) {
    const f = 20 * Math.pow(2200, k / (MODEL_PHASE_POINTS - 1));
    pts.push({ f, deg: phaseModel(f, deck, f0, fc) });
  }
  return pts;
}

/**
 * Splits phase points into drawable runs: a point that is not finite or lies
 * outside 20…44000 Hz breaks the line, and so does a jump of more than 180°
 * (a wrap), so no vertical connector is ever drawn.
 */
export function phaseRuns(points) {
  const runs = [];
  let run = [];
  let prev = null;
  for (const p of points) {
    const ok = typeof p.deg === 'number' && Number.isFinite(p.deg) && p.f >= 20 && p.f <= 44000;
    if (!ok) {
      if (run.length) runs.push(run);
      run = [];
      prev = null;
      continue;
    }
    if (prev !== null && Math.abs(p.deg - prev) > 180) {
      runs.push(run);
      run = [];
    }
    run.push([xOfF(p.f), yPhase(p.deg)]);
    prev = p.deg;
  }
  if (run.length) runs.push(run);
  return runs.filter((r) => r.length >= 2);
}

export function runsToPath(runs) {
  let d = '';
  for (const run of runs) {
    run.forEach(([x, y], i) => {
      d += (i ? 'L' : 'M') + x.toFixed(1) + ' ' + y.toFixed(1);
    });
  }
  return d;
}
