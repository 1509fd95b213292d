import { clamp, isNum } from './util.js';

export const ASSIST_FRAC = { MILD: 1 / 3, MODERATE: 2 / 3, AGGRESSIVE: 1 };
export const ASSIST_INTENSITIES = [
  ['MILD', '\u2153 toward pink'],
  ['MODERATE', '\u2154 toward pink'],
  ['AGGRESSIVE', 'all the way'],
];
export const ANIM_MS = 600;
export const LIVE_LIMIT_MS = 20000;
export const DEMO_LIMIT_MS = 3200;
export const REASON_S = 4;
export const FLASH_S = 0.45;

/** Decks an ASSIST result applies to: both, except the first only with LINK off in M/S. */
export const targetedDecks = (link, mode) => (!link && mode === 'M/S' ? [0] : [0, 1]);

export const ease = (k) => 1 - Math.pow(1 - clamp(k, 0, 1), 3);

const num = (v, fallback) => (isNum(v) ? v : fallback);

/** Current low gain, high gain and trim of the targeted decks. */
export const wasOf = (decks, targets) =>
  targets.map((d) => ({ deck: d, low: decks[d].g[0], high: decks[d].g[3], trim: decks[d].trim }));

/**
 * Turns a native result into a plan. Missing values keep the deck's current
 * ones; the second deck reads o.r when present. Values are kept to ±12 dB,
 * and a value at ±12 counts as clamped.
 */
export function planFromResult(o, decks, targets) {
  const clampFlags = {
    lows: !!(o && o.clamped && o.clamped.lows),
    highs: !!(o && o.clamped && o.clamped.highs),
  };
  const plan = targets.map((d) => {
    const src = d === 1 && o && o.r && typeof o.r === 'object' ? o.r : o || {};
    const deck = decks[d];
    return {
      deck: d,
      low: num(src.low, deck.g[0]),
      high: num(src.high, deck.g[3]),
      trim: num(src.output, deck.trim),
    };
  });
  return finishPlan(plan, clampFlags);
}

function finishPlan(plan, clampFlags) {
  const flags = { ...clampFlags };
  const out = plan.map((p) => {
    if (Math.abs(p.low) >= 12) flags.lows = true;
    if (Math.abs(p.high) >= 12) flags.highs = true;
    return { deck: p.deck, low: clamp(p.low, -12, 12), high: clamp(p.high, -12, 12), trim: clamp(p.trim, -12, 12) };
  });
  return { plan: out, clamp: flags };
}

/**
 * The page's own plan in the demonstration: each shelf moves by the chosen
 * fraction of its region's distance from the mids, kept within ±4 dB; OUTPUT 0.
 */
export function demoPlan(reading, intensity, decks, targets) {
  const frac = ASSIST_FRAC[intensity] ?? ASSIST_FRAC.MODERATE;
  const dLow = -frac * (reading.lows - reading.mids);
  const dHigh = -frac * (reading.highs - reading.mids);
  const flags = { lows: false, highs: false };
  const plan = targets.map((d) => {
    const low = decks[d].g[0] + dLow;
    const high = decks[d].g[3] + dHigh;
    if (Math.abs(low) > 4) flags.lows = true;
    if (Math.abs(high) > 4) flags.highs = true;
    return { deck: d, low: clamp(low, -4, 4), high: clamp(high, -4, 4), trim: 0 };
  });
  return finishPlan(plan, flags);
}

/** Values of the animated knobs at progress k (0…1) of the 600 ms move. */
export function planAt(was, plan, k) {
  const e = ease(k);
  return plan.map((p, i) => {
    const w = was[i];
    return {
      deck: p.deck,
      low: w.low + (p.low - w.low) * e,
      high: w.high + (p.high - w.high) * e,
      trim: w.trim + (p.trim - w.trim) * e,
    };
  });
}

/** A knob counts as moved by the result when its value changed by a visible amount. */
export const moved = (a, b) => Math.abs(a - b) >= 0.005;
