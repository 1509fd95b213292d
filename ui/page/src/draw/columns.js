import { AN_RANGE, yAn } from '../lib/geometry.js';
import { clamp } from '../lib/util.js';
import { FONT } from './analyser.js';

export const SCALE_W = 28;
export const METER_W = 24;

/** Labels of the dB scale column: "0" and ±10 … ±40 (up to half the range), kept within 10…404. */
export function scaleLabels() {
  const out = [{ text: '0', y: yAn(0), colour: '#ED93B1' }];
  for (let a = 10; a <= AN_RANGE / 2; a += 10) {
    out.push({ text: '+' + a, y: yAn(a), colour: '#6B6B6B' });
    out.push({ text: '\u2212' + a, y: yAn(-a), colour: '#6B6B6B' });
  }
  return out.filter((l) => l.y >= 10 && l.y <= 404);
}

export function drawScale(ctx, h, dpr = 1) {
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, SCALE_W, h);
  ctx.font = `600 8.5px ${FONT}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const l of scaleLabels()) {
    ctx.fillStyle = l.colour;
    ctx.fillText(l.text, SCALE_W / 2, l.y);
  }
}

export const METER_TICKS = [-6, -12, -18, -24, -36, -48];

/** Meter level (dBFS) to y in a column of height h. */
export const meterY = (level, h) => 12 + (-clamp(level, -60, 0) / 60) * (h - 24);

export function drawMeter(ctx, h, levels, dpr = 1) {
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, METER_W, h);
  ctx.fillStyle = '#0A0A0A';
  ctx.fillRect(0, 12, METER_W, h - 24);
  const g = ctx.createLinearGradient(0, 12, 0, h - 12);
  g.addColorStop(0, '#ED93B1');
  g.addColorStop(0.3, '#D4537E');
  g.addColorStop(1, '#5A5A5A');
  ctx.fillStyle = g;
  [4, 13].forEach((x, i) => {
    const lv = levels[i];
    if (typeof lv !== 'number' || !Number.isFinite(lv)) return;
    const y = meterY(lv, h);
    ctx.fillRect(x, y, 6, h - 12 - y);
  });
  ctx.fillStyle = '#3A3A3A';
  for (const t of METER_TICKS) ctx.fillRect(1, Math.round(meterY(t, h)), 2, 1);
}
