import { clamp } from './util.js';
import { END_FILTERS, GAIN_RANGE } from './params.js';

export const DRAG_PX = 160; // pixels for the full travel of a knob
export const GAIN_MIN = GAIN_RANGE.min;
export const GAIN_MAX = GAIN_RANGE.max;
export const SNAP_DB = (0.6 * 24) / 200; // 0.072 dB either side of zero
export const CLICK_PX = 2;

/** Gain or OUTPUT knob after an upward drag of dy pixels from start. */
export function gainFromDrag(start, dy) {
  const v = clamp(start + (dy / DRAG_PX) * 24, -GAIN_MAX, GAIN_MAX);
  return Math.abs(v) < SNAP_DB ? 0 : v;
}

// Filter knobs: position p in 0…1, dead zone E at the OFF end (the plug-in's knob law).
export const FILTER_E = END_FILTERS.deadZone;
// OFF positions and working ranges (the plug-in's, parameters.json): below
// HPF_MIN the high-pass is OFF, above LPF_MAX the low-pass.
export const HPF_OFF = END_FILTERS.hpfOff;
export const LPF_OFF = END_FILTERS.lpfOff;
export const HPF_MIN = END_FILTERS.hpfMin;
export const HPF_MAX = END_FILTERS.hpfMax;
export const LPF_MIN = END_FILTERS.lpfMin;
export const LPF_MAX = END_FILTERS.lpfMax;
const E = FILTER_E;
const LN_HPF = Math.log(HPF_MAX / HPF_MIN);
const LN_LPF = Math.log(LPF_MAX / LPF_MIN);

export const hpfIsOff = (f) => f < HPF_MIN;
export const lpfIsOff = (f) => f > LPF_MAX;

export function hpfPos(f) {
  if (hpfIsOff(f)) return 0;
  return clamp(E + ((1 - E) * Math.log(f / HPF_MIN)) / LN_HPF, 0, 1);
}
export function hpfFromPos(p) {
  if (p < E) return HPF_OFF;
  return HPF_MIN * Math.pow(HPF_MAX / HPF_MIN, (p - E) / (1 - E));
}
export function lpfPos(f) {
  if (lpfIsOff(f)) return 1;
  return clamp(((1 - E) * Math.log(f / LPF_MIN)) / LN_LPF, 0, 1);
}
export function lpfFromPos(p) {
  if (p > 1 - E) return LPF_OFF;
  return LPF_MIN * Math.pow(LPF_MAX / LPF_MIN, p / (1 - E));
}

export const filterPos = (kind, f) => (kind === 'hpf' ? hpfPos(f) : lpfPos(f));
export const filterFromPos = (kind, p) => (kind === 'hpf' ? hpfFromPos(p) : lpfFromPos(p));

/** Filter frequency (integer Hz; 10 and 48000 mean OFF) after a drag of dy pixels. */
export function filterFromDrag(kind, startF, dy) {
  const p = clamp(filterPos(kind, startF) + dy / DRAG_PX, 0, 1);
  return Math.round(filterFromPos(kind, p));
}

/** Octave selector after a drag of dy pixels: one step per 24 px, within the band's range. */
export function octaveFromDrag(startOct, dy, lo, hi) {
  return clamp(startOct + Math.round(dy / 24), lo, hi);
}

// Rings: 33 segments from -135° to +135°.
export const RING_N = 33;
export const RING_STEP = 270 / 32;
export const ringAngle = (k) => -135 + RING_STEP * k;

export const RING_UNLIT = '#4F4F4F';
export const RING_FILTER = '#D4537E';
const RING_NEAR = [0xf4, 0xc0, 0xd1]; // #F4C0D1 at 12 o'clock
const RING_FAR = [0x99, 0x35, 0x56]; // #993556 at ±135°

const hex2 = (n) => n.toString(16).padStart(2, '0').toUpperCase();

/** Colour of a lit gain segment at angle a: linear from #F4C0D1 at 0° to #993556 at ±135°. */
export function ringColour(a) {
  const t = Math.min(1, Math.abs(a) / 135);
  return '#' + RING_NEAR.map((c, i) => hex2(Math.round(c + (RING_FAR[i] - c) * t))).join('');
}

/** Segment colours of a gain or OUTPUT ring for a value v in dB. */
export function gainRing(v) {
  const A = (135 * v) / GAIN_MAX;
  const e = 0.62 * RING_STEP;
  const out = [];
  for (let k = 0; k < RING_N; k++) {
    const a = ringAngle(k);
    const lit = v >= 0 ? a >= -e && a <= A + e : a >= A - e && a <= e;
    if (Math.abs(a) < e) out.push(Math.abs(v) < 0.012 ? '#ED93B1' : '#727272');
    else out.push(lit ? ringColour(a) : RING_UNLIT);
  }
  return out;
}

/** Segment colours of a filter ring: the removed part of the spectrum is lit. */
export function filterRing(kind, p) {
  const A = -135 + 270 * p;
  const e = RING_STEP / 2;
  const out = [];
  for (let k = 0; k < RING_N; k++) {
    const a = ringAngle(k);
    let lit = false;
    if (kind === 'hpf') lit = p > 0.001 && a <= A + e;
    else lit = p < 0.999 && a >= A - e;
    out.push(lit ? RING_FILTER : RING_UNLIT);
  }
  return out;
}

/** Pointer angle of a knob. */
export const gainAngle = (v) => (135 * clamp(v, -GAIN_MAX, GAIN_MAX)) / GAIN_MAX;
export const filterAngle = (p) => -135 + 270 * p;
