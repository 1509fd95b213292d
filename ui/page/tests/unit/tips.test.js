import { describe, expect, it } from 'vitest';
import { tipBinds, tipFor, tipPlacement } from '../../src/lib/tips.js';

describe('tooltips', () => {
  it('every deck control of both decks has its tip', () => {
    for (const p of ['l', 'r']) {
      expect(tipFor(`${p}.low.gain`)).toEqual({
        title: 'LOW \u00b7 GAIN',
        text: 'Boost or cut, \u00b112 dB. Gentle Baxandall shelf. Snaps to zero.',
      });
      expect(tipFor(`${p}.mid2.gain`)).toEqual({
        title: 'MID 2 \u00b7 GAIN',
        text: 'Boost or cut, \u00b112 dB. Wide Baxandall bell, fixed width \u2014 no Q to fiddle with. Snaps to zero.',
      });
      expect(tipFor(`${p}.high.oct`).title).toBe('HIGH \u00b7 OCTAVE');
      expect(tipFor(`${p}.hpf`).title).toBe('HPF');
      expect(tipFor(`${p}.lpf`).title).toBe('LPF');
      expect(tipFor(`${p}.trim`).title).toBe('OUTPUT');
    }
  });

  it('has the 21 panel tips plus 11 per deck', () => {
    expect(tipBinds()).toHaveLength(21 + 22);
  });

  it('binds without a tip give none, including inherited object keys', () => {
    expect(tipFor('skin')).toBeNull();
    expect(tipFor('toString')).toBeNull();
    expect(tipFor('l.low.on')).toBeNull();
  });

  it('the box is centred on the element but kept 114 px from the panel edges', () => {
    expect(tipPlacement({ left: 500, top: 600, width: 100, height: 20 })).toEqual({ x: 550, y: 592, below: false });
    expect(tipPlacement({ left: 0, top: 600, width: 40, height: 20 }).x).toBe(114);
    expect(tipPlacement({ left: 1140, top: 600, width: 20, height: 20 }).x).toBe(1160 - 114);
  });

  it('goes below elements whose top is less than 120 px from the panel top', () => {
    expect(tipPlacement({ left: 500, top: 119, width: 10, height: 30 })).toEqual({ x: 505, y: 157, below: true });
    expect(tipPlacement({ left: 500, top: 120, width: 10, height: 30 }).below).toBe(false);
  });
});
