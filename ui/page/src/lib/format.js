import { NOTES } from './ladder.js';
import { hpfIsOff, lpfIsOff } from './knobs.js';

export const MINUS = '\u2212';

/** dB: "0.0" near zero, else a sign and one decimal. */
export function fmtDb(v) {
  if (!Number.isFinite(v)) return '\u2014';
  if (Math.abs(v) < 0.05) return '0.0';
  return (v > 0 ? '+' : MINUS) + Math.abs(v).toFixed(1);
}

/** Panel Hz format: "k" with two decimals below 10 kHz and one above, one decimal below 100 Hz. */
export function fmtHz(v) {
  if (v >= 1000) return (v / 1000).toFixed(v < 10000 ? 2 : 1) + 'k';
  if (v < 100) return v.toFixed(1);
  return String(Math.round(v));
}

export const fmtHpf = (f) => (hpfIsOff(f) ? 'OFF' : String(Math.round(f)));

export function fmtLpf(f) {
  if (lpfIsOff(f)) return 'OFF';
  return (f / 1000).toFixed(f < 10000 ? 1 : 0);
}

/** Pointer read-out frequency. */
export function fmtReadout(f) {
  if (f >= 10000) return (f / 1000).toFixed(1) + ' kHz';
  if (f >= 1000) return (f / 1000).toFixed(2) + ' kHz';
  if (f >= 100) return Math.round(f) + ' Hz';
  return f.toFixed(1) + ' Hz';
}

/** Nearest note name with octave number (A4 = pitch). */
export function noteOf(f, pitch) {
  const n = Math.round(12 * Math.log2(f / pitch)) + 57;
  return NOTES[((n % 12) + 12) % 12] + Math.floor(n / 12);
}

/** Slope figure for the tilt strip: dB format with "dB/oct" after it. */
export const fmtSlope = (v) => fmtDb(v);
