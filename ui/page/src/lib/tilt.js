import { clamp, isNum, mean } from './util.js';

/** Least-squares slope of r_k against k (dB per octave), non-finite figures left out. */
export function slopeOf(r) {
  let n = 0;
  let sx = 0;
  let sy = 0;
  let sxx = 0;
  let sxy = 0;
  r.forEach((v, k) => {
    if (!isNum(v)) return;
    n += 1;
    sx += k;
    sy += v;
    sxx += k * k;
    sxy += k * v;
  });
  const d = n * sxx - sx * sx;
  if (n < 2 || d === 0) return 0;
  return (n * sxy - sx * sy) / d;
}

/** 0…100 score of how close the figures sit to pink. */
export function balanceOf(r) {
  const sq = r.filter(isNum).map((v) => v * v);
  const rms = Math.sqrt(mean(sq));
  return Math.round(clamp(100 - 12 * rms, 0, 100));
}

/** Slope, balance and the three regions; host regions replace the computed ones. */
export function tiltReading(r, regions) {
  const fig = r || [];
  const reading = {
    slope: slopeOf(fig),
    balance: balanceOf(fig),
    lows: mean(fig.slice(0, 4)),
    mids: mean(fig.slice(4, 8)),
    highs: mean(fig.slice(8, 11)),
  };
  if (regions) {
    reading.lows = regions.lows;
    reading.mids = regions.mids;
    reading.highs = regions.highs;
  }
  return reading;
}

export const PINK = '#ED93B1';
export const STRONG = '#D4537E';

export function tiltVerdict(slope) {
  if (Math.abs(slope) < 0.3) return { text: 'ON PINK \u2713', colour: PINK };
  return slope > 0 ? { text: 'BRIGHT', colour: STRONG } : { text: 'DARK', colour: STRONG };
}

const MOVES = {
  lows: ['ease low shelf', 'lift low shelf'],
  mids: ['ease mids', 'lift mids'],
  highs: ['ease high shelf', 'lift high shelf'],
};

/** The suggested move for a region; clamped only for the shelves. */
export function regionMove(region, value, clamped) {
  if (clamped && region !== 'mids') return 'clamped';
  if (Math.abs(value) < 1) return '\u2713 hold';
  return value > 0 ? '\u2193 ' + MOVES[region][0] : '\u2191 ' + MOVES[region][1];
}

export function balanceVerdict(score) {
  if (score >= 90) return 'ON PINK';
  if (score >= 70) return 'CLOSE';
  return 'OFF PINK';
}
