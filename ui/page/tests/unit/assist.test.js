import { describe, expect, it } from 'vitest';
import { demoPlan, ease, planAt, planFromResult, targetedDecks, wasOf } from '../../src/lib/assist.js';
import { newDeck } from '../../src/lib/state.js';

const decks = () => [
  { ...newDeck(), g: [1, 0, 0, -1], trim: 2 },
  { ...newDeck(), g: [-3, 0, 0, 4], trim: -1 },
];

describe('ASSIST plans', () => {
  it.each([
    [true, 'L/R', [0, 1]],
    [true, 'M/S', [0, 1]],
    [false, 'L/R', [0, 1]],
    [false, 'M/S', [0]],
  ])('LINK %s in %s targets decks %j', (link, mode, want) => expect(targetedDecks(link, mode)).toEqual(want));

  it('takes the result for both decks, the clamp flags as sent', () => {
    const { plan, clamp } = planFromResult(
      { low: 2.5, high: -1.25, output: 0, clamped: { lows: true, highs: false } },
      decks(),
      [0, 1],
    );
    expect(plan).toEqual([
      { deck: 0, low: 2.5, high: -1.25, trim: 0 },
      { deck: 1, low: 2.5, high: -1.25, trim: 0 },
    ]);
    expect(clamp).toEqual({ lows: true, highs: false });
  });

  it('missing values keep the deck’s own; the second deck reads o.r when present', () => {
    const { plan } = planFromResult({ low: 2, r: { high: 3 } }, decks(), [0, 1]);
    expect(plan[0]).toEqual({ deck: 0, low: 2, high: -1, trim: 2 });
    expect(plan[1]).toEqual({ deck: 1, low: -3, high: 3, trim: -1 });
  });

  it('keeps values to ±12, and a value at ±12 counts as clamped', () => {
    const { plan, clamp } = planFromResult({ low: 15, high: -12, output: 20 }, decks(), [0]);
    expect(plan).toEqual([{ deck: 0, low: 12, high: -12, trim: 12 }]);
    expect(clamp).toEqual({ lows: true, highs: true });
  });

  it('the demonstration moves each shelf by the chosen fraction toward the mids, within ±4 dB', () => {
    const reading = { lows: 3, mids: 0, highs: -1.5 };
    const d = [newDeck(), newDeck()];
    const mod = demoPlan(reading, 'MODERATE', d, [0, 1]);
    expect(mod.plan[0].low).toBeCloseTo(-2, 12);
    expect(mod.plan[0].high).toBeCloseTo(1, 12);
    expect(mod.plan[0].trim).toBe(0);
    expect(mod.clamp).toEqual({ lows: false, highs: false });
    const mild = demoPlan(reading, 'MILD', d, [0]);
    expect(mild.plan[0].low).toBeCloseTo(-1, 12);
    const hard = demoPlan({ lows: 9, mids: 1, highs: 1 }, 'AGGRESSIVE', d, [0]);
    expect(hard.plan[0].low).toBe(-4);
    expect(hard.clamp.lows).toBe(true);
  });

  it('the demonstration adds the move to the current shelf gains', () => {
    const d = decks();
    const { plan } = demoPlan({ lows: 1, mids: 0, highs: 0 }, 'AGGRESSIVE', d, [0, 1]);
    expect(plan[0].low).toBeCloseTo(0, 12); // 1 − 1
    expect(plan[1].low).toBeCloseTo(-4, 12); // −3 − 1
    expect(plan[1].high).toBeCloseTo(4, 12);
  });

  it('the 600 ms move eases out: fast first, exact at both ends', () => {
    expect(ease(0)).toBe(0);
    expect(ease(1)).toBe(1);
    expect(ease(0.5)).toBeCloseTo(0.875, 12);
    expect(ease(2)).toBe(1);
    const was = wasOf(decks(), [0]);
    expect(was).toEqual([{ deck: 0, low: 1, high: -1, trim: 2 }]);
    const plan = [{ deck: 0, low: 3, high: -3, trim: 0 }];
    expect(planAt(was, plan, 0)).toEqual([{ deck: 0, low: 1, high: -1, trim: 2 }]);
    expect(planAt(was, plan, 1)).toEqual(plan);
    expect(planAt(was, plan, 0.5)[0].low).toBeCloseTo(1 + 2 * 0.875, 12);
  });
});
