import { describe, expect, it } from 'vitest';
import { cleanArray, cleanRegions, initialState, paramUpdate, versionLabel } from '../../src/lib/state.js';

const apply = (bind, value, s = initialState()) => {
  const u = paramUpdate(s, bind, value);
  return u === null ? null : { ...s, ...u };
};

describe('FW.setParam mirror', () => {
  it.each([
    ['mode', 'M/S', 'mode', 'M/S'],
    ['mode', 1, 'mode', 'M/S'],
    ['mode', 'L/R', 'mode', 'L/R'],
    ['mode', 'm/s', 'mode', 'L/R'],
    ['link', false, 'link', false],
    ['link', 'false', 'link', false],
    ['out.auto', 0, 'autoOut', false],
    ['tune.on', false, 'tuneOn', false],
    ['os.global', true, 'global', true],
    ['help.tooltips', true, 'tooltips', true],
    ['an.avg', 'MOM', 'anAvg', 'MOM'],
    ['an.avg', 'int', 'anAvg', 'INT'],
    ['an.avg', 0, 'anAvg', 'MOM'],
    ['an.display', 'BAR', 'anDisp', 'BAR'],
    ['an.display', 1, 'anDisp', 'CURVE'],
    ['assist.intensity', 'aggressive', 'assistInt', 'AGGRESSIVE'],
    ['assist.intensity', 0, 'assistInt', 'MILD'],
    ['tune.key', 9, 'key', 9],
    ['tune.key', 'c#', 'key', 1],
    ['tune.key', 'B', 'key', 11],
    ['pitch', 432, 'pitch', 432],
    ['pitch', '432', 'pitch', 432],
    ['pitch', 440, 'pitch', 440],
    ['pitch', 431, 'pitch', 440],
    ['os.live', '8\u00d7', 'osLive', '8\u00d7'],
    ['os.live', 0, 'osLive', '2\u00d7'],
    ['os.render', 'Off', 'osRender', 'Off'],
    ['os.render', '128\u00d7', 'osRender', '128\u00d7'],
    ['os.render', 3, 'osRender', '8\u00d7'],
  ])('%s = %j sets %s to %j', (bind, value, field, want) => {
    expect(apply(bind, value)[field]).toEqual(want);
  });

  it.each([
    ['skin', 'dark'],
    ['an.range', 60],
    ['no.such.bind', 1],
    ['l.low.q', 3],
    ['x.low.gain', 3],
    ['an.avg', 'SLOW'],
    ['an.avg', 5],
    ['tune.key', 'Db'],
    ['tune.key', 12],
    ['os.live', 'Off'], // the live choice has no Off on the page
    ['os.live', '3\u00d7'],
    ['l.low.gain', 'loud'],
  ])('%s = %j is ignored', (bind, value) => {
    expect(paramUpdate(initialState(), bind, value)).toBeNull();
  });

  it('deck values are clamped to their ranges, per deck', () => {
    let s = apply('l.low.gain', 15);
    expect(s.decks[0].g[0]).toBe(12);
    s = apply('r.mid2.gain', -3.5, s);
    expect(s.decks[1].g[2]).toBe(-3.5);
    expect(s.decks[0].g[2]).toBe(0);
    s = apply('l.high.oct', 4.6, s);
    expect(s.decks[0].oct[3]).toBe(7); // HIGH lives on 7…10
    s = apply('l.mid1.oct', 5.4, s);
    expect(s.decks[0].oct[1]).toBe(5);
    s = apply('r.trim', -20, s);
    expect(s.decks[1].trim).toBe(-12);
    s = apply('l.mid1.on', false, s);
    expect(s.decks[0].on[1]).toBe(false);
  });

  it.each([
    ['l.hpf', 10, 10],
    ['l.hpf', 11.99, 10],
    ['l.hpf', 12, 12],
    ['l.hpf', 150, 100],
    ['l.lpf', 48000, 48000],
    ['l.lpf', 40000.5, 48000],
    ['l.lpf', 40000, 40000],
    ['l.lpf', 2000, 7500],
  ])('%s = %s reads %s', (bind, value, want) => {
    const s = apply(bind, value);
    expect(s.decks[0][bind.endsWith('hpf') ? 'hpf' : 'lpf']).toBe(want);
  });

  it('does not share deck arrays with the previous state', () => {
    const before = initialState();
    const after = apply('l.low.gain', 3, before);
    expect(before.decks[0].g[0]).toBe(0);
    expect(after.decks[1]).toBe(before.decks[1]);
  });

  it('PHASE turns on only for true, 1, "1" and "true"; off clears the host trace', () => {
    for (const v of [true, 1, '1', 'true']) expect(apply('eqPhase', v).eqPhase).toBe(true);
    const on = { ...initialState(), eqPhase: true, phaseArr: [1, 2] };
    for (const v of [false, 0, 'yes', 2]) {
      const s = apply('eqPhase', v, on);
      expect(s.eqPhase).toBe(false);
      expect(s.phaseArr).toBeNull();
    }
  });

  it('turning tooltips off hides the box', () => {
    const s = apply('help.tooltips', false, { ...initialState(), tooltips: true, tipKey: 'glass' });
    expect(s.tipKey).toBeNull();
  });
});

describe('host data', () => {
  it('keeps numbers and turns null or non-finite items into null', () => {
    expect(cleanArray([1, null, NaN, 'x', -3.5, Infinity])).toEqual([1, null, null, null, -3.5, null]);
  });

  it('regions are numbers, 0 when missing', () => {
    expect(cleanRegions({ lows: 1.5, highs: 'x' })).toEqual({ lows: 1.5, mids: 0, highs: 0 });
  });

  it('the version label drops a leading v', () => {
    expect(versionLabel('1.3.3')).toBe('V1.3.3');
    expect(versionLabel('v2.0')).toBe('V2.0');
    expect(versionLabel('V2.0')).toBe('V2.0');
  });
});
