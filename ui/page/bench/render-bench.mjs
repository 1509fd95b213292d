// Render benchmark of the built panel page in headless Chromium.
//
// One sample: push a 512-value curve, 11 bars and the meter through window.FW
// (as one editor tick does), then wait for the page's "mw-drawn" performance
// mark, which the glass sets after React has rendered and all three canvases
// have been redrawn. The sample is the time from the push to that mark,
// measured with performance.now inside the page.
//
// Writes the figures to docs/page-performance.md at the top of the repository.
import { cpus } from 'node:os';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DIST, launch, openPanel } from '../tests/browser/harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const DOC = join(here, '..', '..', '..', 'docs', 'page-performance.md');
const BUDGET_MS = 4;
const SAMPLES = Number(process.env.BENCH_SAMPLES || 300);
const WARMUP = 40;

if (!existsSync(DIST)) {
  console.error(`missing ${DIST}: run npm run build first`);
  process.exit(2);
}

const SCENARIOS = [
  { name: 'CURVE, linked', setup: [] },
  {
    name: 'CURVE, unlinked, PHASE on with host trace',
    setup: [
      ['link', false],
      ['eqPhase', true],
    ],
    phase: true,
  },
  { name: 'BAR, linked', setup: [['an.display', 'BAR']] },
];

async function runScenario(context, sc) {
  const { page } = await openPanel(context);
  const result = await page.evaluate(
    async ({ setup, phase, samples, warmup }) => {
      for (const [b, v] of setup) FW.setParam(b, v);
      if (phase) FW.setEqPhase(Array.from({ length: 512 }, (_, k) => Math.round(((k * 7) % 360) - 180)));
      // programme-like data that changes every tick
      const frame = (i) => {
        const curve = new Array(512);
        for (let k = 0; k < 512; k++) {
          const v = 4 * Math.sin(k / 37 + i * 0.3) + 3 * Math.cos(k / 11 - i * 0.17) - 2;
          curve[k] = k % 97 === 0 ? null : Math.round(v * 10) / 10;
        }
        const bars = Array.from({ length: 11 }, (_, k) => Math.round((3 * Math.sin(k + i * 0.2) - 1) * 10) / 10);
        return { curve, bars, meter: [-12 + Math.sin(i), -13 + Math.cos(i)] };
      };
      const frames = Array.from({ length: 16 }, (_, i) => frame(i));
      const drawn = () =>
        new Promise((resolve) => {
          const obs = new PerformanceObserver((list) => {
            const hit = list.getEntries().find((e) => e.name === 'mw-drawn');
            if (hit) {
              obs.disconnect();
              resolve(hit.startTime);
            }
          });
          obs.observe({ entryTypes: ['mark'] });
        });
      const times = [];
      for (let i = 0; i < warmup + samples; i++) {
        await new Promise((r) => setTimeout(r, 8));
        const f = frames[i % frames.length];
        const done = drawn();
        const t0 = performance.now();
        FW.setCurve(f.curve);
        FW.setBars(f.bars);
        FW.setMeter(f.meter[0], f.meter[1]);
        const t1 = await done;
        performance.clearMarks('mw-drawn');
        if (i >= warmup) times.push(t1 - t0);
      }
      return { times, ua: navigator.userAgent, dpr: window.devicePixelRatio };
    },
    { setup: sc.setup, phase: !!sc.phase, samples: SAMPLES, warmup: WARMUP },
  );
  await page.close();
  const sorted = [...result.times].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
  return { ...sc, n: sorted.length, median: q(0.5), p90: q(0.9), p99: q(0.99), max: sorted.at(-1), ua: result.ua, dpr: result.dpr };
}

const env = await launch();
const rows = [];
try {
  for (const sc of SCENARIOS) {
    const r = await runScenario(env.context, sc);
    rows.push(r);
    console.log(
      `${r.name.padEnd(44)} median ${r.median.toFixed(2)} ms  p90 ${r.p90.toFixed(2)}  p99 ${r.p99.toFixed(2)}  max ${r.max.toFixed(2)}  (n=${r.n})`,
    );
  }
} finally {
  await env.close();
}

const main = rows[0];
const verdict = main.median < BUDGET_MS ? 'within' : 'OVER';
const chrome = (main.ua.match(/(?:Headless)?Chrome\/[\d.]+/) || ['Chromium'])[0];
const fmt = (v) => v.toFixed(2);
const doc = `# Panel page: render performance

Measured with \`npm run bench\` in \`ui/page/\` (headless Chromium, software
rendering, device pixel ratio ${main.dpr}). One sample is one editor tick's worth of
analyser data: \`FW.setCurve\` with 512 values, \`FW.setBars\` with 11 values and
\`FW.setMeter\`, timed with \`performance.now\` inside the page from the push to
the end of the canvas redraw that follows the React render (the glass marks
\`mw-drawn\` once all three canvases are drawn). ${SAMPLES} samples per case after
${WARMUP} warm-up pushes.

Budget: median below ${BUDGET_MS} ms for the plain case (CURVE, linked):
**${fmt(main.median)} ms, ${verdict} budget.**

| Case | Median (ms) | p90 (ms) | p99 (ms) | Max (ms) |
|---|---|---|---|---|
${rows.map((r) => `| ${r.name} | ${fmt(r.median)} | ${fmt(r.p90)} | ${fmt(r.p99)} | ${fmt(r.max)} |`).join('\n')}

Machine: ${cpus().length} × ${cpus()[0] ? cpus()[0].model.trim() : 'unknown CPU'}, ${chrome},
Node ${process.version}. The figures are wall-clock times on a shared machine and
vary from run to run; only the median is held to the budget.
`;
mkdirSync(dirname(DOC), { recursive: true });
writeFileSync(DOC, doc);
console.log(`\nmedian ${fmt(main.median)} ms (${verdict} the ${BUDGET_MS} ms budget); written to ${DOC}`);
