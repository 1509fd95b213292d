import { describe, expect, it } from 'vitest';
import { BANDS, ladder, ladderBase, bandFreq } from '../../src/lib/ladder.js';

describe('key ladder', () => {
  it('C at 440 gives the standard 32.7 Hz ladder, also with TUNE off whatever the key', () => {
    expect(ladderBase(0, true, 440)).toBeCloseTo(32.7032, 3);
    expect(ladderBase(9, false, 440)).toBeCloseTo(32.7032, 3);
    expect(ladderBase(9, false, 432)).toBeCloseTo(32.7032 * (432 / 440), 3);
  });

  it('A folds to 27.5 Hz, B to 30.87 Hz and C# to 34.65 Hz', () => {
    expect(ladderBase(9, true, 440)).toBeCloseTo(27.5, 6);
    expect(ladderBase(11, true, 440)).toBeCloseTo(30.8677, 3);
    expect(ladderBase(1, true, 440)).toBeCloseTo(34.6478, 3);
  });

  it('every key at both pitches lands in (20.5, 41]', () => {
    for (const pitch of [440, 432]) {
      for (let k = 0; k < 12; k++) {
        const f0 = ladderBase(k, true, pitch);
        expect(f0).toBeGreaterThan(20.5);
        expect(f0).toBeLessThanOrEqual(41);
      }
    }
  });

  it('octave n sits at f0·2^n and band octaves are kept in their ranges', () => {
    const f0 = ladderBase(9, true, 440);
    const l = ladder(f0);
    expect(l).toHaveLength(11);
    expect(l[4]).toBeCloseTo(440, 6);
    const deck = { oct: [7, 1, 12, 3] };
    expect(bandFreq(f0, deck, 0)).toBeCloseTo(f0 * 2 ** BANDS[0].hi, 6); // 7 → 3
    expect(bandFreq(f0, deck, 1)).toBeCloseTo(f0 * 2 ** BANDS[1].lo, 6); // 1 → 2
    expect(bandFreq(f0, deck, 2)).toBeCloseTo(f0 * 2 ** 8, 6);
    expect(bandFreq(f0, deck, 3)).toBeCloseTo(f0 * 2 ** 7, 6);
  });
});
