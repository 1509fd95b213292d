import { BANDS, NOTES } from './ladder.js';
import { clamp, toNumber, truthy } from './util.js';
import { HPF_OFF, LPF_OFF, hpfIsOff, lpfIsOff, HPF_MIN, HPF_MAX, LPF_MIN, LPF_MAX, GAIN_MIN, GAIN_MAX } from './knobs.js';
import { byBind, defaultLabel, defaultOn, labelsOf } from './params.js';

export const OS_LIVE = ['2\u00d7', '4\u00d7', '8\u00d7', '16\u00d7'];
export const OS_RENDER = ['Off', '2\u00d7', '4\u00d7', '8\u00d7', '16\u00d7', '32\u00d7', '64\u00d7', '128\u00d7'];
export const AVG = labelsOf('an.avg');
export const DISPLAY = labelsOf('an.display');
export const INTENSITY = labelsOf('assist.intensity');
export const PREFIX = ['l', 'r'];

export const newDeck = () => ({
  g: [0, 0, 0, 0],
  oct: BANDS.map((b) => b.def),
  on: [true, true, true, true],
  trim: 0,
  hpf: HPF_OFF,
  lpf: LPF_OFF,
});

export function initialState() {
  return {
    mode: defaultLabel('mode'),
    link: defaultOn('link'),
    menuOpen: null,
    key: byBind('tune.key').default,
    tuneOn: defaultOn('tune.on'),
    pitch: Number(defaultLabel('pitch')),
    decks: [newDeck(), newDeck()],
    autoOut: defaultOn('out.auto'),
    meter: null,
    anAvg: defaultLabel('an.avg'),
    anDisp: defaultLabel('an.display'),
    spec: null,
    bars: null,
    curve: null,
    regions: null,
    signal: true,
    t: 0,
    assist: 'idle',
    assistInt: defaultLabel('assist.intensity'),
    asWas: null,
    asTouched: {},
    asClamp: {},
    asFlashAt: 0,
    asReason: '',
    asReasonAt: 0,
    osLive: '4\u00d7',
    osRender: '16\u00d7',
    global: defaultOn('os.global'),
    tooltips: false,
    tipKey: null,
    tipX: 0,
    tipY: 0,
    tipBelow: false,
    copied: false,
    hzX: null,
    hzY: 0,
    probeX: null,
    cmd: false,
    eqPhase: defaultOn('eqPhase'),
    phaseArr: null,
  };
}

/** An entry of a list picked by index (number or digits) or by name in any case. */
function pick(list, value) {
  if (typeof value === 'string') {
    const s = value.trim().toUpperCase();
    const hit = list.find((x) => x.toUpperCase() === s);
    if (hit !== undefined) return hit;
  }
  const n = toNumber(value);
  if (n === null) return undefined;
  const i = Math.trunc(n);
  return i >= 0 && i < list.length ? list[i] : undefined;
}

/** An entry picked by index or by its exact label. */
function pickExact(list, value) {
  if (typeof value === 'string' && list.includes(value)) return value;
  if (typeof value === 'number' && Number.isInteger(value) && value >= 0 && value < list.length) return list[value];
  return undefined;
}

function setDeck(s, d, fn) {
  const decks = s.decks.slice();
  const deck = { ...decks[d], g: decks[d].g.slice(), oct: decks[d].oct.slice(), on: decks[d].on.slice() };
  fn(deck);
  decks[d] = deck;
  return { decks };
}

const DECK_BIND = /^([lr])\.(?:(low|mid1|mid2|high)\.(gain|oct|on)|(trim|hpf|lpf))$/;

/**
 * The page's reaction to FW.setParam(bind, value): the state change to make,
 * or null when the bind is unknown or the value unusable.
 */
export function paramUpdate(s, bind, value) {
  switch (bind) {
    case 'mode':
      return { mode: value === 'M/S' || value === 1 ? 'M/S' : 'L/R' };
    case 'link':
      return { link: truthy(value) };
    case 'out.auto':
      return { autoOut: truthy(value) };
    case 'tune.on':
      return { tuneOn: truthy(value) };
    case 'os.global':
      return { global: truthy(value) };
    case 'help.tooltips':
      return truthy(value) ? { tooltips: true } : { tooltips: false, tipKey: null };
    case 'an.avg': {
      const v = pick(AVG, value);
      return v === undefined ? null : { anAvg: v };
    }
    case 'an.display': {
      const v = pick(DISPLAY, value);
      return v === undefined ? null : { anDisp: v };
    }
    case 'assist.intensity': {
      const v = pick(INTENSITY, value);
      return v === undefined ? null : { assistInt: v };
    }
    case 'tune.key': {
      const v = pick(NOTES, value);
      return v === undefined ? null : { key: NOTES.indexOf(v) };
    }
    case 'eqPhase': {
      const on = value === true || value === 1 || value === '1' || value === 'true';
      return on ? { eqPhase: true } : { eqPhase: false, phaseArr: null };
    }
    case 'pitch':
      return { pitch: toNumber(value) === 432 ? 432 : 440 };
    case 'os.live': {
      const v = pickExact(OS_LIVE, value);
      return v === undefined ? null : { osLive: v };
    }
    case 'os.render': {
      const v = pickExact(OS_RENDER, value);
      return v === undefined ? null : { osRender: v };
    }
    default:
      break;
  }
  const m = DECK_BIND.exec(bind);
  if (!m) return null;
  const d = m[1] === 'l' ? 0 : 1;
  if (m[2]) {
    const j = BANDS.findIndex((b) => b.id === m[2]);
    if (m[3] === 'on') return setDeck(s, d, (deck) => (deck.on[j] = truthy(value)));
    const n = toNumber(value);
    if (n === null) return null;
    if (m[3] === 'gain') return setDeck(s, d, (deck) => (deck.g[j] = clamp(n, GAIN_MIN, GAIN_MAX)));
    return setDeck(s, d, (deck) => (deck.oct[j] = clamp(Math.round(n), BANDS[j].lo, BANDS[j].hi)));
  }
  const n = toNumber(value);
  if (n === null) return null;
  switch (m[4]) {
    case 'trim':
      return setDeck(s, d, (deck) => (deck.trim = clamp(n, GAIN_MIN, GAIN_MAX)));
    case 'hpf':
      return setDeck(s, d, (deck) => (deck.hpf = hpfIsOff(n) ? HPF_OFF : clamp(n, HPF_MIN, HPF_MAX)));
    default:
      return setDeck(s, d, (deck) => (deck.lpf = lpfIsOff(n) ? LPF_OFF : clamp(n, LPF_MIN, LPF_MAX)));
  }
}

/** Host arrays: numbers kept, null or non-finite items become null. */
export const cleanArray = (arr) => arr.map((v) => (typeof v === 'number' && Number.isFinite(v) ? v : null));

/** Host regions: each a number, 0 when missing or not numeric. */
export function cleanRegions(o) {
  const n = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { lows: n(o.lows), mids: n(o.mids), highs: n(o.highs) };
}

/** The version label kept by the page: "V" and the text without a leading v. */
export const versionLabel = (v) => 'V' + String(v).replace(/^[vV]/, '');
