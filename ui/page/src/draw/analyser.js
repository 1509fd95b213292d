import { AN_FLOOR, AN_TOP, PLOT_H, PLOT_W, heat, hostFreq, xOfF, yAn } from '../lib/geometry.js';
import { NOTES } from '../lib/ladder.js';
import { clamp } from '../lib/util.js';

export const FONT = "'Hanken Grotesk', system-ui, sans-serif";

export const GRID_FREQS = [
  20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 2000, 3000, 4000, 5000,
  6000, 7000, 8000, 9000, 10000, 20000, 30000, 40000,
];
export const GRID_DB = [-40, -30, -20, -10, 10, 20, 30, 40];

/** Host curve values as plot points [x, dB], null where a point has no reading. */
export function hostCurvePoints(curve) {
  const n = curve.length;
  return curve.map((v, k) => [xOfF(hostFreq(k, n)), v]);
}

/** Splits [x, dB|null] points into runs of readings; a run of one point is dropped. */
export function curveRuns(points) {
  const runs = [];
  let run = [];
  for (const p of points) {
    if (p[1] === null || !Number.isFinite(p[1])) {
      if (run.length) runs.push(run);
      run = [];
    } else run.push(p);
  }
  if (run.length) runs.push(run);
  return runs.filter((r) => r.length >= 2);
}

/** Stroke style of a curve segment by the heat of its end point. */
export function segmentStyle(v) {
  const h = heat(v);
  const colour = h > 0.66 ? '#D4537E' : h > 0.2 ? 'rgba(237,147,177,0.8)' : 'rgba(244,192,209,0.24)';
  return { colour, width: 1.3 + 1.9 * h };
}

/** Geometry of the octave bars: one per ladder octave with a finite value. */
export function barGeometry(values, f0, key, tuneOn) {
  const bars = [];
  for (let k = 0; k < 11; k++) {
    const v = values ? values[k] : null;
    if (typeof v !== 'number' || !Number.isFinite(v)) continue;
    const fc = f0 * Math.pow(2, k);
    const w = Math.min(60, xOfF(fc * Math.pow(2, 0.3)) - xOfF(fc * Math.pow(2, -0.3)));
    const top = clamp(yAn(v), AN_TOP, AN_FLOOR);
    const octave = Math.floor(Math.log2(fc / 16.35) + 0.02);
    bars.push({ k, v, x: xOfF(fc), w, top, label: (tuneOn ? NOTES[key] : 'C') + octave });
  }
  return bars;
}

function grid(ctx) {
  ctx.lineWidth = 1;
  for (const f of GRID_FREQS) {
    const major = f === 100 || f === 1000 || f === 10000;
    ctx.strokeStyle = major ? 'rgba(255,255,255,0.105)' : 'rgba(255,255,255,0.075)';
    const x = Math.round(xOfF(f)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(x, AN_TOP);
    ctx.lineTo(x, AN_FLOOR);
    ctx.stroke();
  }
  ctx.strokeStyle = 'rgba(255,255,255,0.07)';
  ctx.beginPath();
  for (const db of GRID_DB) {
    const y = Math.round(yAn(db)) + 0.5;
    ctx.moveTo(0, y);
    ctx.lineTo(PLOT_W, y);
  }
  ctx.stroke();
}

function drawCurve(ctx, points) {
  const fill = ctx.createLinearGradient(0, AN_TOP, 0, AN_FLOOR);
  fill.addColorStop(0, 'rgba(237,147,177,0.42)');
  fill.addColorStop(0.55, 'rgba(212,83,126,0.19)');
  fill.addColorStop(1, 'rgba(153,53,86,0.03)');
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const run of curveRuns(points)) {
    ctx.beginPath();
    ctx.moveTo(run[0][0], AN_FLOOR);
    for (const [x, v] of run) ctx.lineTo(x, yAn(v));
    ctx.lineTo(run[run.length - 1][0], AN_FLOOR);
    ctx.closePath();
    ctx.fillStyle = fill;
    ctx.fill();
    // Stroke segment by segment; consecutive segments of the same colour and
    // (to a tenth of a pixel) the same width share one path.
    let style = null;
    let key = '';
    for (let i = 1; i < run.length; i++) {
      const s = segmentStyle(run[i][1]);
      const k = s.colour + (Math.round(s.width * 10) / 10);
      if (k !== key) {
        if (style) ctx.stroke();
        key = k;
        style = s;
        ctx.beginPath();
        ctx.strokeStyle = s.colour;
        ctx.lineWidth = Math.round(s.width * 10) / 10;
        ctx.moveTo(run[i - 1][0], yAn(run[i - 1][1]));
      }
      ctx.lineTo(run[i][0], yAn(run[i][1]));
    }
    if (style) ctx.stroke();
  }
}

function drawBars(ctx, bars) {
  const fill = ctx.createLinearGradient(0, AN_TOP, 0, AN_FLOOR);
  fill.addColorStop(0, 'rgba(237,147,177,0.46)');
  fill.addColorStop(0.55, 'rgba(212,83,126,0.24)');
  fill.addColorStop(1, 'rgba(153,53,86,0.06)');
  ctx.font = `600 10px ${FONT}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'alphabetic';
  for (const b of bars) {
    const left = b.x - b.w / 2;
    if (AN_FLOOR - b.top >= 0.5) {
      ctx.fillStyle = fill;
      ctx.fillRect(left, b.top, b.w, AN_FLOOR - b.top);
      ctx.strokeStyle = 'rgba(212,83,126,0.34)';
      ctx.lineWidth = 1;
      ctx.strokeRect(left + 0.5, b.top + 0.5, b.w - 1, Math.max(0, AN_FLOOR - b.top - 1));
      const h = heat(b.v);
      ctx.fillStyle = h > 0.66 ? '#D4537E' : h > 0.2 ? '#ED93B1' : 'rgba(244,192,209,0.5)';
      ctx.fillRect(left, b.top, b.w, 2.5);
    }
    ctx.fillStyle = '#F4C0D1';
    ctx.fillText(b.label, b.x, AN_FLOOR - 6);
  }
}

/**
 * Redraws the analyser canvas (CSS size 1024 × 419).
 * model: {signal, disp: 'CURVE'|'BAR', curvePoints: [x, dB|null][], bars: barGeometry()}
 */
export function drawAnalyser(ctx, model, dpr = 1) {
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, PLOT_W, PLOT_H);
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, AN_TOP, PLOT_W, AN_FLOOR - AN_TOP);
  ctx.clip();
  grid(ctx);
  if (model.signal) {
    if (model.disp === 'BAR') drawBars(ctx, model.bars);
    else drawCurve(ctx, model.curvePoints);
  }
  ctx.restore();
}
