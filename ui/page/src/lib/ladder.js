export const NOTES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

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

export const BANDS = [
  { id: 'low', label: 'LOW \u00b7 SHELF', name: 'LOW', lo: 0, hi: 3, kind: 'lowshelf' },
  { id: 'mid1', label: 'MID 1', name: 'MID 1', lo: 2, hi: 6, kind: 'bell' },
  { id: 'mid2', label: 'MID 2', name: 'MID 2', lo: 4, hi: 8, kind: 'bell' },
  { id: 'high', label: 'HIGH \u00b7 SHELF', name: 'HIGH', lo: 7, hi: 10, kind: 'highshelf' },
];

/** Band centre/corner frequency of a deck's band j on the ladder. */
export function bandFreq(f0, deck, j) {
  const b = BANDS[j];
  const oct = Math.min(b.hi, Math.max(b.lo, Math.round(deck.oct[j])));
  return octaveFreq(f0, oct);
}
