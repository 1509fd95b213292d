import { byBind, labelsOf } from './params.js';

export const NOTES = labelsOf('tune.key');

/** Base frequency of the key ladder: the key's note folded into (20.5, 41]. */
export function ladderBase(key, tuneOn, pitch) {
  const k = tuneOn ? key : 0;
  let f = pitch * Math.pow(2, (k - 9) / 12);
  while (f > 41) f /= 2;
  while (f <= 20.5) f *= 2;
  return f;
}

export const octaveFreq = (f0, n) => f0 * Math.pow(2, n);

/** The 11 ladder frequencies f0·2^n, n = 0…10. */
export const ladder = (f0) => Array.from({ length: 11 }, (_, n) => octaveFreq(f0, n));

// The bands' octave ranges and defaults are the plug-in's (parameters.json).
const band = (id, label, name, kind) => {
  const oct = byBind(`l.${id}.oct`);
  return { id, label, name, lo: oct.min, hi: oct.max, def: oct.default, kind };
};

export const BANDS = [
  band('low', 'LOW \u00b7 SHELF', 'LOW', 'lowshelf'),
  band('mid1', 'MID 1', 'MID 1', 'bell'),
  band('mid2', 'MID 2', 'MID 2', 'bell'),
  band('high', 'HIGH \u00b7 SHELF', 'HIGH', 'highshelf'),
];

/** Band centre/corner frequency of a deck's band j on the ladder. */
export function bandFreq(f0, deck, j) {
  const b = BANDS[j];
  const oct = Math.min(b.hi, Math.max(b.lo, Math.round(deck.oct[j])));
  return octaveFreq(f0, oct);
}
