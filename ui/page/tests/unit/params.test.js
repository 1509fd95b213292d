import { describe, expect, it } from 'vitest';
import { BANDS, NOTES } from '../../src/lib/ladder.js';
import { GAIN_MAX, GAIN_MIN, HPF_MAX, HPF_MIN, HPF_OFF, LPF_MAX, LPF_MIN, LPF_OFF } from '../../src/lib/knobs.js';
import { AVG, DISPLAY, INTENSITY, initialState, newDeck } from '../../src/lib/state.js';
import { PARAMETERS, byBind } from '../../src/lib/params.js';

// The page takes the plug-in's vocabulary from parameters.json; what it makes
// of it, written out here, is what the page has always shown and sent.
describe('the plug-in vocabulary as the page reads it', () => {
  it('gives the lists the menus and selectors show', () => {
    expect(NOTES).toEqual(['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B']);
    expect(AVG).toEqual(['MOM', 'SHORT', 'INT']);
    expect(DISPLAY).toEqual(['BAR', 'CURVE']);
    expect(INTENSITY).toEqual(['MILD', 'MODERATE', 'AGGRESSIVE']);
    expect(BANDS.map((b) => [b.id, b.lo, b.hi, b.def])).toEqual([
      ['low', 0, 3, 2],
      ['mid1', 2, 6, 4],
      ['mid2', 4, 8, 6],
      ['high', 7, 10, 9],
    ]);
  });

  it('gives the knobs their ranges and OFF positions', () => {
    expect([GAIN_MIN, GAIN_MAX]).toEqual([-12, 12]);
    expect([HPF_OFF, HPF_MIN, HPF_MAX]).toEqual([10, 12, 100]);
    expect([LPF_MIN, LPF_MAX, LPF_OFF]).toEqual([7500, 40000, 48000]);
  });

  it('starts from the plug-in defaults', () => {
    expect(newDeck()).toEqual({ g: [0, 0, 0, 0], oct: [2, 4, 6, 9], on: [true, true, true, true], trim: 0, hpf: 10, lpf: 48000 });
    const s = initialState();
    expect([s.mode, s.link, s.key, s.tuneOn, s.pitch, s.autoOut]).toEqual(['L/R', true, 0, true, 440, true]);
    expect([s.anAvg, s.anDisp, s.assistInt, s.global, s.eqPhase]).toEqual(['SHORT', 'CURVE', 'MODERATE', false, false]);
  });

  it('knows every bind once and no unknown one', () => {
    const binds = PARAMETERS.map((p) => p.bind).filter((b) => b !== '');
    expect(binds).toHaveLength(43);
    expect(new Set(binds).size).toBe(43);
    expect(byBind('r.high.gain').id).toBe('rHighGain');
    expect(() => byBind('l.nothing')).toThrow();
  });
});
