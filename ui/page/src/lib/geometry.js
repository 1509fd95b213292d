import { clamp } from './util.js';

export const PLOT_W = 1024;
export const PLOT_H = 419;
export const REF_Y = 206;
export const AN_RANGE = 90;
export const AN_TOP = 12;
export const AN_FLOOR = 400;
export const X_MIN = 8;
export const X_MAX = 1016;

const LN2200 = Math.log(2200);

/** Frequency to plot x: 20 Hz at 8, 44 kHz at 1016. */
export const xOfF = (f) => 8 + (1008 * Math.log(f / 20)) / LN2200;
/** Plot x back to frequency. */
export const fOfX = (x) => 20 * Math.pow(2200, (x - 8) / 1008);
/** EQ dB to y (±13 dB visible around the reference line). */
export const yEq = (db) => REF_Y - clamp(db, -13, 13) * 13;
/** Analyser dB to y: AN_RANGE dB from the top (12) to the floor (400). */
export const yAn = (db) => REF_Y - (db * 388) / AN_RANGE;
/** Phase degrees to y on a fixed ±180° scale. */
export const yPhase = (d) => 12 + ((180 - clamp(d, -180, 180)) / 360) * 388;
/** Heat of an analyser value against pink. */
export const heat = (v) => clamp(v / 6, 0, 1);

/** Frequency of point k of an n-point host table (10 Hz … 30 kHz, log spaced). */
export const hostFreq = (k, n = 512) => 10 * Math.pow(3000, k / (n - 1));

/** Width in px of one octave on the plot. */
export const OCTAVE_PX = (1008 * Math.LN2) / LN2200;
