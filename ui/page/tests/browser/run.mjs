// Browser tests of the built panel page (dist/index.html) in headless Chromium.
// Every network request is blocked and recorded; the native bridge is a recorder.
// Prints one line per test and closes with "N passed, N failed".
import assert from 'node:assert/strict';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ARTIFACTS, DIST, launch, nextFrame, openPanel, takeSent } from './harness.mjs';
import { fullPushScript, readoutScript } from './native-scripts.mjs';

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const MINUS = '\u2212';
const X = '\u00d7';

// ---- helpers --------------------------------------------------------------

async function centre(page, testId) {
  const box = await page.getByTestId(testId).boundingBox();
  assert.ok(box, `no element ${testId}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}

async function drag(page, testId, dy, { steps = 12, dx = 0 } = {}) {
  const c = await centre(page, testId);
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + dx, c.y - dy, { steps });
  await page.mouse.up();
  await nextFrame(page);
}

const text = (page, testId) => page.getByTestId(testId).innerText();
const binds = (sent) => sent.map((e) => [e.payload.bind, e.payload.value]);
const shot = (page, name) => page.screenshot({ path: join(ARTIFACTS, name + '.png') });

/** Counts pinkish pixels of the analyser canvas, in all or in a band of x. */
async function pinkPixels(page, x0 = 0, x1 = 1024) {
  return page.evaluate(
    ([a, b]) => {
      const c = document.querySelector('[data-testid="analyser"]');
      const ctx = c.getContext('2d');
      const scale = c.width / 1024;
      const w = Math.max(1, Math.round((b - a) * scale));
      const img = ctx.getImageData(Math.round(a * scale), 0, w, c.height).data;
      let n = 0;
      for (let i = 0; i < img.length; i += 4) {
        const [r, g, bl, al] = [img[i], img[i + 1], img[i + 2], img[i + 3]];
        if (al > 8 && r > g + 12 && r > bl) n += 1;
      }
      return n;
    },
    [x0, x1],
  );
}

/** Topmost row with a pinkish pixel in a band of x (CSS pixels), or null. */
async function pinkTop(page, x0, x1) {
  return page.evaluate(
    ([a, b]) => {
      const c = document.querySelector('[data-testid="analyser"]');
      const scale = c.width / 1024;
      const w = Math.max(1, Math.round((b - a) * scale));
      const img = c.getContext('2d').getImageData(Math.round(a * scale), 0, w, c.height).data;
      for (let i = 0; i < img.length; i += 4) {
        if (img[i + 3] > 8 && img[i] > img[i + 1] + 12 && img[i] > img[i + 2]) return Math.floor(i / 4 / w) / scale;
      }
      return null;
    },
    [x0, x1],
  );
}

const xOfF = (f) => 8 + (1008 * Math.log(f / 20)) / Math.log(2200);

async function goLive(page) {
  // the first analyser push makes the page leave its demonstration
  await page.evaluate(readoutScript({ curve: new Array(512).fill(-5), bars: new Array(11).fill(-40) }));
  await nextFrame(page);
}

// ---- tests ----------------------------------------------------------------

test('loads offline as one document, installs window.FW and answers the warm-up', async ({ context, requests }) => {
  const { page, errors } = await openPanel(context);
  const info = await page.evaluate(() => ({
    fns: [
      'setParam',
      'onParam',
      'setVU',
      'setMeter',
      'setSpectrum',
      'setBars',
      'setCurve',
      'setRegions',
      'setSignal',
      'setEqPhase',
      'setVersion',
      'assistResult',
      'setAssist',
    ].filter((n) => typeof window.FW[n] !== 'function'),
    embed: window.FW_EMBED,
    demoNote: !!document.querySelector('[data-demo-only]'),
    root: (() => {
      const r = document.getElementById('mw-root').getBoundingClientRect();
      return [r.left, r.top, r.width, r.height];
    })(),
    fonts: [...document.fonts].filter((f) => f.family.includes('Hanken')).map((f) => f.weight),
    warm: window.__sent.filter((e) => e.payload.bind === '__warmup__').map((e) => [e.id, e.payload.value]),
  }));
  assert.deepEqual(info.fns, []);
  assert.equal(info.embed, true);
  assert.equal(info.demoNote, false, 'the embedding style removes the demonstration note');
  assert.deepEqual(info.root, [0, 0, 1160, 808]);
  assert.deepEqual(info.fonts.sort(), ['400', '500', '600']);
  await page.evaluate(() => document.fonts.ready);
  const loaded = await page.evaluate(() =>
    [...document.fonts].filter((f) => f.family.includes('Hanken') && f.status === 'loaded').length,
  );
  assert.ok(loaded >= 1, 'the inlined fonts load without the network');
  assert.deepEqual(info.warm, [['fwparam', 1]]);
  assert.deepEqual(errors, []);
  await page.waitForTimeout(350); // a few clock ticks, each a render
  assert.equal(await page.evaluate(() => performance.getEntriesByName('mw-drawn').length), 0, 'no marks pile up');
  await shot(page, '01-default-demo');
  assert.deepEqual(requests, [], 'the page requested nothing');
});

test('dragging a gain knob sends its bind on both decks when linked, first deck first', async ({ context }) => {
  const { page } = await openPanel(context);
  await takeSent(page);
  await drag(page, 'knob-l.low.gain', 40);
  const sent = await takeSent(page);
  assert.ok(sent.length >= 4, 'several moves were sent');
  assert.ok(sent.every((e) => e.id === 'fwparam'));
  for (let i = 0; i < sent.length; i += 2) {
    assert.equal(sent[i].payload.bind, 'l.low.gain');
    assert.equal(sent[i + 1].payload.bind, 'r.low.gain');
    assert.equal(sent[i].payload.value, sent[i + 1].payload.value);
    const v = sent[i].payload.value;
    assert.equal(typeof v, 'number');
    assert.equal(Math.round(v * 100) / 100, v, 'two decimals');
  }
  const values = sent.filter((e) => e.payload.bind === 'l.low.gain').map((e) => e.payload.value);
  assert.deepEqual(values, [...values].sort((a, b) => a - b), 'rising');
  assert.equal(values.at(-1), 6, '40 px up is +6 dB');
  assert.equal(await text(page, 'knob-l.low.gain'), '+6.0');
  // dragging down past the end stops at -12
  await drag(page, 'knob-l.low.gain', -300);
  const down = await takeSent(page);
  assert.deepEqual(binds(down.slice(-2)), [
    ['l.low.gain', -12],
    ['r.low.gain', -12],
  ]);
  assert.equal(await text(page, 'knob-l.low.gain'), MINUS + '12.0');
});

test('unlinked, a knob of the second deck sends only its own bind', async ({ context }) => {
  const { page } = await openPanel(context);
  await page.evaluate(() => FW.setParam('link', false));
  await nextFrame(page);
  await takeSent(page);
  await drag(page, 'knob-r.mid1.gain', -20);
  const sent = await takeSent(page);
  assert.ok(sent.length > 0);
  assert.ok(sent.every((e) => e.payload.bind === 'r.mid1.gain'));
  assert.equal(sent.at(-1).payload.value, -3);
  assert.equal(await text(page, 'knob-r.mid1.gain'), MINUS + '3.0');
  assert.equal(await text(page, 'knob-l.mid1.gain'), '0.0');
});

test('double-click resets gains to 0 and filters to OFF', async ({ context }) => {
  const { page } = await openPanel(context);
  await drag(page, 'knob-l.high.gain', 30);
  await drag(page, 'knob-l.hpf', 80);
  const moved = await takeSent(page);
  const hpf = moved.filter((e) => e.payload.bind === 'l.hpf').map((e) => e.payload.value);
  assert.ok(hpf.length > 0 && hpf.every((v) => Number.isInteger(v) && v >= 12 && v <= 100));
  assert.notEqual(await text(page, 'knob-l.hpf'), 'OFF');
  let c = await centre(page, 'knob-l.high.gain');
  await page.mouse.dblclick(c.x, c.y);
  c = await centre(page, 'knob-l.hpf');
  await page.mouse.dblclick(c.x, c.y);
  await nextFrame(page);
  const reset = binds(await takeSent(page));
  assert.deepEqual(reset, [
    ['l.high.gain', 0],
    ['r.high.gain', 0],
    ['l.hpf', 10],
    ['r.hpf', 10],
  ]);
  assert.equal(await text(page, 'knob-l.high.gain'), '0.0');
  assert.equal(await text(page, 'knob-l.hpf'), 'OFF');
});

test('filter dead zones: HPF at the bottom and LPF at the top send OFF', async ({ context }) => {
  const { page } = await openPanel(context);
  await page.evaluate(() => {
    FW.setParam('l.hpf', 13);
    FW.setParam('l.lpf', 39000);
  });
  await nextFrame(page);
  await takeSent(page);
  // 13 Hz sits at 7.6 % of the HPF travel and 39 kHz at 92.3 % of the LPF's; 8 px is 5 %
  await drag(page, 'knob-l.hpf', -8, { steps: 4 });
  await drag(page, 'knob-l.lpf', 8, { steps: 4 });
  const sent = binds(await takeSent(page));
  const last = (b) => sent.filter(([x]) => x === b).at(-1)[1];
  assert.equal(last('l.hpf'), 10);
  assert.equal(last('r.hpf'), 10);
  assert.equal(last('l.lpf'), 48000);
  assert.equal(last('r.lpf'), 48000);
  assert.equal(await text(page, 'knob-l.hpf'), 'OFF');
  assert.equal(await text(page, 'knob-l.lpf'), 'OFF');
});

test('OUTPUT drag switches AUTO off on the page; the AUTO caption switches it back', async ({ context }) => {
  const { page } = await openPanel(context);
  assert.equal(await text(page, 'auto-l'), 'AUTO \u2713');
  await drag(page, 'knob-l.trim', 16);
  const sent = binds(await takeSent(page));
  assert.deepEqual(sent.slice(-2), [
    ['l.trim', 2.4],
    ['r.trim', 2.4],
  ]);
  assert.ok(!sent.some(([b]) => b === 'out.auto'), 'the native side switches the parameter itself');
  assert.equal(await text(page, 'auto-l'), 'AUTO');
  await page.getByTestId('auto-l').click();
  assert.deepEqual(binds(await takeSent(page)), [['out.auto', true]]);
  assert.equal(await text(page, 'auto-l'), 'AUTO \u2713');
});

test('octave selector: a click toggles the band, a drag steps the octave', async ({ context }) => {
  const { page } = await openPanel(context);
  await takeSent(page);
  await page.getByTestId('oct-l.mid2').click();
  assert.deepEqual(binds(await takeSent(page)), [
    ['l.mid2.on', false],
    ['r.mid2.on', false],
  ]);
  const colOpacity = await page
    .getByTestId('oct-l.mid2')
    .evaluate((el) => getComputedStyle(el.closest('.col')).opacity);
  assert.equal(colOpacity, '0.45');
  // a wobble of 2 px is still a click
  const c = await centre(page, 'oct-l.mid2');
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 1, c.y - 2, { steps: 2 });
  await page.mouse.up();
  assert.deepEqual(binds(await takeSent(page)).map(([b, v]) => [b, v]), [
    ['l.mid2.on', true],
    ['r.mid2.on', true],
  ]);
  await drag(page, 'oct-l.mid2', 50);
  assert.deepEqual(binds(await takeSent(page)), [
    ['l.mid2.oct', 7],
    ['r.mid2.oct', 7],
    ['l.mid2.oct', 8],
    ['r.mid2.oct', 8],
  ]);
  assert.equal(await text(page, 'oct-l.mid2'), 'OCT 8 \u00b7 8.37k');
});

test('ctrl-drag on the glass plays the probe within 20…20000 Hz', async ({ context }) => {
  const { page } = await openPanel(context);
  await takeSent(page);
  const plot = (await centre(page, 'plot')).box;
  await page.mouse.move(plot.x + 500, plot.y + 200);
  await page.keyboard.down('Control');
  await page.mouse.down();
  await page.mouse.move(plot.x + 700, plot.y + 200, { steps: 4 });
  assert.ok(await page.getByTestId('probe-band').isVisible());
  assert.match(await page.getByTestId('readout').textContent(), /^PROBE/);
  await shot(page, '05-probe');
  await page.mouse.move(plot.x + 1200, plot.y + 300, { steps: 3 }); // past the right edge
  await page.mouse.move(plot.x - 150, plot.y + 100, { steps: 3 }); // past the left edge
  await page.waitForTimeout(350);
  await page.mouse.up();
  await page.keyboard.up('Control');
  await nextFrame(page);
  const all = await page.evaluate(() => {
    const out = window.__sent.map((e) => e.payload);
    window.__sent = [];
    return out;
  });
  const events = all.filter((p) => p.bind !== 'probe.beat');
  assert.deepEqual(events[0], { bind: 'probe.on', value: true });
  assert.deepEqual(events.at(-1), { bind: 'probe.on', value: false });
  const freqs = events.filter((p) => p.bind === 'probe.freq').map((p) => p.value);
  assert.ok(freqs.length >= 8);
  assert.ok(freqs.every((f) => Number.isInteger(f) && f >= 20 && f <= 20000), JSON.stringify(freqs));
  assert.ok(freqs.includes(20000) && freqs.includes(20), 'clamped at both ends');
  assert.ok(all.some((p) => p.bind === 'probe.beat'), 'the bridge beats while the probe is held');
  assert.equal(await page.getByTestId('probe-band').count(), 0);
  // a plain press does nothing
  await page.mouse.click(plot.x + 300, plot.y + 200);
  assert.deepEqual(await takeSent(page), []);
});

test('the probe stops when the window loses focus (bridge release)', async ({ context }) => {
  const { page } = await openPanel(context);
  await takeSent(page);
  const plot = (await centre(page, 'plot')).box;
  await page.mouse.move(plot.x + 400, plot.y + 200);
  await page.keyboard.down('Control');
  await page.mouse.down();
  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await nextFrame(page);
  const sent = binds(await takeSent(page));
  assert.deepEqual(sent[0], ['probe.on', true]);
  assert.deepEqual(sent.at(-1), ['probe.on', false]);
  assert.equal(await page.getByTestId('probe-band').count(), 0);
  await page.mouse.up();
  await page.keyboard.up('Control');
});

test('the full push of the native side sets every control', async ({ context }) => {
  const { page, errors } = await openPanel(context);
  await page.evaluate(
    fullPushScript({
      lHpfFreq: 50,
      lLowGain: -3.5,
      lLowOct: 3,
      lMid1Gain: 2,
      lMid1On: 0,
      lMid2Oct: 7,
      lHighGain: 12,
      lHighOct: 10,
      lLpfFreq: 20000,
      lTrim: -2,
      rLowGain: 4.25,
      rHpfFreq: 10,
      rLpfFreq: 9000,
      rTrim: 1,
      rHighOn: 0,
      mode: 1,
      link: 0,
      osLive: 3,
      osRender: 0,
      osGlobal: 1,
      tuneOn: 1,
      tuneKey: 9,
      pitch: 1,
      auto_output: 0,
      response: 0,
      an_display: 0,
      assist_intensity: 2,
      eqPhase: 1,
      tooltips: true,
    }),
  );
  await nextFrame(page);
  const t = (id) => text(page, id);
  assert.equal(await t('knob-l.hpf'), '50');
  assert.equal(await t('knob-l.low.gain'), MINUS + '3.5');
  assert.equal(await t('oct-l.low'), 'OCT 3 \u00b7 216'); // A at 432: 27.0 Hz · 8
  assert.equal(await t('knob-l.mid1.gain'), '+2.0');
  assert.equal(await t('oct-l.mid2'), 'OCT 7 \u00b7 3.46k');
  assert.equal(await t('knob-l.high.gain'), '+12.0');
  assert.equal(await t('oct-l.high'), 'OCT 10 \u00b7 27.6k');
  assert.equal(await t('knob-l.lpf'), '20');
  assert.equal(await t('knob-l.trim'), MINUS + '2.0');
  assert.equal(await t('knob-r.low.gain'), '+4.3');
  assert.equal(await t('knob-r.hpf'), 'OFF');
  assert.equal(await t('knob-r.lpf'), '9.0');
  assert.equal(await t('knob-r.trim'), '+1.0');
  const opacity = (id) => page.getByTestId(id).evaluate((el) => getComputedStyle(el.closest('.col')).opacity);
  assert.equal(await opacity('oct-l.mid1'), '0.45');
  assert.equal(await opacity('oct-r.high'), '0.45');
  assert.equal(await opacity('oct-r.mid1'), '1');
  assert.equal(await page.getByTestId('caption').textContent(), 'M / S \u00b7 UNLINKED');
  assert.equal(await page.getByTestId('deck-r').count(), 1);
  assert.match(await page.locator('.knobrow').innerText(), /M · MID[\s\S]*S · SIDE/);
  assert.equal(await t('copy'), 'COPY\nM \u2192 S');
  assert.equal(await t('auto-l'), 'AUTO');
  assert.equal(await t('dd-os-live'), '8' + X + '\n\u25be');
  assert.equal(await t('dd-os-render'), 'Off\n\u25be');
  assert.equal(await t('dd-key'), 'A\n\u25be');
  assert.equal(await t('dd-pitch'), '432 Hz\n\u25be');
  assert.match(await page.getByTestId('global').getAttribute('class'), /\bon\b/);
  assert.match(await page.getByTestId('tune').getAttribute('class'), /\bon\b/);
  assert.match(await page.getByTestId('tooltips').getAttribute('class'), /\bon\b/);
  assert.equal(await page.locator('[data-testid="an-avg"] .on').innerText(), 'MOM');
  assert.equal(await page.locator('[data-testid="an-display"] .on').innerText(), 'BAR');
  assert.equal(await t('phase'), 'ON');
  assert.equal(await page.getByTestId('phase-path').count(), 1);
  assert.equal(await t('tilt').then((s) => s.split('\n')[0]), 'TILT VS PINK \u00b7 MID');
  await page.getByTestId('assist-chev').click();
  assert.match(await page.locator('[data-testid="menu-assist"] .cur').innerText(), /AGGRESSIVE/);
  await page.getByTestId('assist-chev').click();
  const octaves = await page.getByTestId('octaves').innerText();
  assert.equal(octaves.split('\n')[0], '27.0');
  assert.equal(octaves.split('\n')[5], '864');
  await shot(page, '02-full-push-unlinked-ms');
  // the push keeps working the other way round
  await page.evaluate(() => {
    FW.setParam('link', true);
    FW.setParam('mode', 'L/R');
    FW.setParam('tune.on', false);
    FW.setParam('eqPhase', false);
    FW.setParam('an.display', 'CURVE');
  });
  await nextFrame(page);
  assert.equal(await page.getByTestId('deck-r').count(), 0);
  assert.equal(await page.getByTestId('caption').textContent(), 'L / R \u00b7 LINKED');
  assert.equal((await page.getByTestId('octaves').innerText()).split('\n')[0], '32.1'); // C at 432
  assert.equal(await page.getByTestId('phase-path').count(), 0);
  assert.deepEqual(errors, []);
});

test('FW.setParam of every deck bind updates its own control on its own deck', async ({ context }) => {
  const { page } = await openPanel(context);
  await page.evaluate(() => FW.setParam('link', false));
  // band, gain, octave on the first deck, octave on the second
  const bands = [
    ['low', 1, 3, 1],
    ['mid1', 2, 5, 3],
    ['mid2', 3, 8, 6],
    ['high', 4, 10, 8],
  ];
  const cases = [];
  for (const [p, sign] of [
    ['l', 1],
    ['r', -1],
  ]) {
    for (const [band, g, octL, octR] of bands) {
      const oct = p === 'l' ? octL : octR;
      cases.push([`${p}.${band}.gain`, sign * g, `knob-${p}.${band}.gain`, (sign > 0 ? '+' : MINUS) + g + '.0']);
      cases.push([`${p}.${band}.oct`, oct, `oct-${p}.${band}`, null, `OCT ${oct} \u00b7`]);
    }
    cases.push([`${p}.hpf`, p === 'l' ? 80 : 25, `knob-${p}.hpf`, p === 'l' ? '80' : '25']);
    cases.push([`${p}.lpf`, p === 'l' ? 12000 : 8000, `knob-${p}.lpf`, p === 'l' ? '12' : '8.0']);
    cases.push([`${p}.trim`, sign * 5.5, `knob-${p}.trim`, (sign > 0 ? '+' : MINUS) + '5.5']);
  }
  for (const [bind, value, id, want, prefix] of cases) {
    await page.evaluate(([b, v]) => FW.setParam(b, v), [bind, value]);
    await nextFrame(page);
    const got = await text(page, id);
    if (want) assert.equal(got, want, bind);
    else assert.ok(got.startsWith(prefix), `${bind}: ${got}`);
    // the other deck is untouched
    const other = id.replace(/-([lr])\./, (m, d) => '-' + (d === 'l' ? 'r' : 'l') + '.');
    assert.notEqual(await text(page, other), got, `${bind} stays on its deck`);
  }
  for (const p of ['l', 'r']) {
    for (const [band] of bands) {
      const col = page.getByTestId(`oct-${p}.${band}`);
      const opacity = () => col.evaluate((el) => getComputedStyle(el.closest('.col')).opacity);
      await page.evaluate((b) => FW.setParam(b, false), `${p}.${band}.on`);
      await nextFrame(page);
      assert.equal(await opacity(), '0.45', `${p}.${band}.on off`);
      await page.evaluate((b) => FW.setParam(b, true), `${p}.${band}.on`);
      await nextFrame(page);
      assert.equal(await opacity(), '1', `${p}.${band}.on on`);
    }
  }
});

test('setCurve, setBars and setSignal(false) change the drawing', async ({ context }) => {
  const { page } = await openPanel(context);
  const demo = await pinkPixels(page);
  assert.ok(demo > 5000, 'the demonstration draws');
  // a host curve with a hole from 1 kHz to 2 kHz
  const curve = Array.from({ length: 512 }, (_, k) => {
    const f = 10 * Math.pow(3000, k / 511);
    return f > 1000 && f < 2000 ? null : 6;
  });
  await page.evaluate(readoutScript({ curve, bars: new Array(11).fill(0), meter: [-6, -12] }));
  await nextFrame(page);
  assert.ok((await pinkPixels(page, xOfF(300), xOfF(600))) > 1000);
  assert.equal(await pinkPixels(page, xOfF(1150), xOfF(1750)), 0, 'a null leaves a gap');
  await shot(page, '03-host-curve');
  // bars: one octave without reading, one loud
  await page.evaluate(() => FW.setParam('an.display', 'BAR'));
  const bars = [0, 0, 0, null, 0, 0, 20, 0, 0, 0, 0];
  await page.evaluate(readoutScript({ curve, bars }));
  await nextFrame(page);
  const f0 = 32.70319566257483;
  const at = (k) => pinkPixels(page, xOfF(f0 * 2 ** k) - 8, xOfF(f0 * 2 ** k) + 8);
  assert.equal(await at(3), 0, 'no bar and no label for a null');
  const top6 = await pinkTop(page, xOfF(f0 * 64) - 8, xOfF(f0 * 64) + 8);
  const top5 = await pinkTop(page, xOfF(f0 * 32) - 8, xOfF(f0 * 32) + 8);
  assert.ok(Math.abs(top5 - 206) <= 2, `0 dB bar tops at the reference (${top5})`);
  assert.ok(Math.abs(top6 - (206 - (20 * 388) / 90)) <= 2, `+20 dB bar is 86 px taller (${top6})`);
  await shot(page, '04-bars');
  // no signal: grid only, tilt strip dashed
  await page.evaluate(readoutScript({ curve, bars, signal: false }));
  await nextFrame(page);
  assert.equal(await pinkPixels(page), 0);
  const tilt = await text(page, 'tilt');
  assert.match(tilt, /NO SIGNAL/);
  assert.equal(await text(page, 'tilt-lows'), '\u2014');
  assert.equal(await text(page, 'tilt-balance'), '\u2014');
  assert.equal(await page.getByTestId('tilt').evaluate((el) => getComputedStyle(el).opacity), '0.5');
  assert.equal(await page.getByTestId('curve-first').count(), 1, 'the EQ curve still draws');
  await page.evaluate(() => FW.setParam('an.display', 'CURVE'));
  await page.evaluate(readoutScript({ curve, bars, signal: true }));
  await nextFrame(page);
  assert.ok((await pinkPixels(page)) > 1000);
});

test('tilt strip follows the spectrum figures, and host regions override the regions', async ({ context }) => {
  const { page } = await openPanel(context);
  const spec = Array.from({ length: 11 }, (_, k) => -2 + 0.4 * k); // slope +0.4 dB/oct
  await page.evaluate(readoutScript({ curve: new Array(512).fill(0), bars: spec, spectrum: spec }));
  await nextFrame(page);
  assert.equal(await text(page, 'tilt-slope'), '+0.4\ndB/oct\nBRIGHT');
  assert.equal(await text(page, 'tilt-lows'), MINUS + '1.4\n\u2193 ease low shelf'.replace('\u2193 ease', '\u2191 lift'));
  assert.equal(await text(page, 'tilt-balance'), '85\nCLOSE'); // rms 1.26 dB
  await page.evaluate(readoutScript({ curve: new Array(512).fill(0), bars: spec, spectrum: spec, regions: [2.5, 0.2, -0.5] }));
  await nextFrame(page);
  assert.equal(await text(page, 'tilt-lows'), '+2.5\n\u2193 ease low shelf');
  assert.equal(await text(page, 'tilt-mids'), '+0.2\n\u2713 hold');
  assert.equal(await text(page, 'tilt-slope'), '+0.4\ndB/oct\nBRIGHT');
});

test('the glass legend names the curves only with LINK off; one meter level lights both bars', async ({ context }) => {
  const { page } = await openPanel(context);
  await goLive(page);
  const legend = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('[data-testid="glass"] text')]
        .map((t) => ({ text: t.textContent, x: Number(t.getAttribute('x')) }))
        .filter((t) => ['LEFT', 'RIGHT', 'MID', 'SIDE', 'PHASE \u00b1180\u00b0', 'EQ \u00b112 dB'].includes(t.text))
        .sort((a, b) => a.x - b.x)
        .map((t) => t.text),
    );
  const cases = [
    { link: true, mode: 'L/R', phase: true, expected: [] },
    { link: true, mode: 'M/S', phase: false, expected: [] },
    { link: false, mode: 'L/R', phase: false, expected: ['LEFT', 'RIGHT', 'EQ \u00b112 dB'] },
    { link: false, mode: 'L/R', phase: true, expected: ['LEFT', 'RIGHT', 'PHASE \u00b1180\u00b0', 'EQ \u00b112 dB'] },
    { link: false, mode: 'M/S', phase: true, expected: ['MID', 'SIDE', 'PHASE \u00b1180\u00b0', 'EQ \u00b112 dB'] },
  ];
  for (const c of cases) {
    await page.evaluate((c) => {
      FW.setParam('link', c.link);
      FW.setParam('mode', c.mode);
      FW.setParam('eqPhase', c.phase);
    }, c);
    await nextFrame(page);
    assert.deepEqual(await legend(), c.expected, JSON.stringify(c));
  }

  // The meter: the right bar at half height is lit or not.
  const rightLit = () =>
    page.evaluate(() => {
      const c = document.querySelector('[data-testid="meter"] canvas');
      const scale = c.width / c.clientWidth;
      const [r, g, b] = c.getContext('2d').getImageData(Math.round(16 * scale), Math.round(c.height * 0.75), 1, 1).data;
      return r + g + b > 3 * 40;
    });
  await page.evaluate(() => FW.setMeter(-6, -90));
  await nextFrame(page);
  assert.equal(await rightLit(), false, 'a right level of -90 dBFS draws no bar');
  await page.evaluate(() => FW.setMeter(-6));
  await nextFrame(page);
  assert.equal(await rightLit(), true, 'one level lights both bars');
});

test('ASSIST: press listens, a result animates the knobs and the binds are sent at the end', async ({ context }) => {
  const { page } = await openPanel(context);
  await goLive(page);
  await page.evaluate(() => {
    FW.setParam('l.low.gain', -1);
    FW.setParam('r.low.gain', -1);
  });
  await takeSent(page);
  await page.getByTestId('assist').click();
  assert.equal(await text(page, 'assist'), 'LISTENING\u2026');
  assert.deepEqual(binds(await takeSent(page)), [['assist.run', 1]]);
  assert.equal(await page.getByTestId('tilt').evaluate((el) => getComputedStyle(el).opacity), '0.6');
  await page.evaluate(() =>
    FW.assistResult({ low: 2.5, high: -1.5, output: 0, clamped: { lows: false, highs: true } }),
  );
  await page.waitForTimeout(200);
  const mid = await page.evaluate(() => document.querySelector('[data-testid="knob-l.low.gain"]').innerText);
  assert.deepEqual(await takeSent(page), [], 'nothing is sent while the knobs move');
  assert.ok([MINUS + '1.0', '+2.5'].indexOf(mid) === -1, `mid-way value ${mid}`);
  await page.waitForTimeout(600);
  assert.deepEqual(binds(await takeSent(page)), [
    ['l.low.gain', 2.5],
    ['l.high.gain', -1.5],
    ['l.trim', 0],
    ['r.low.gain', 2.5],
    ['r.high.gain', -1.5],
    ['r.trim', 0],
  ]);
  assert.equal(await text(page, 'assist'), 'ASSIST \u2713');
  assert.equal(await text(page, 'knob-l.low.gain'), '+2.5');
  assert.equal(await text(page, 'was-l.low'), 'was ' + MINUS + '1.0');
  assert.equal(await text(page, 'was-l.high'), 'was 0.0');
  assert.equal(await text(page, 'was-l.trim'), '', 'OUTPUT did not move');
  assert.match(await text(page, 'tilt-highs'), /clamped/);
  assert.doesNotMatch(await text(page, 'tilt-lows'), /clamped/);
  await shot(page, '06-assist-set');
  // touching a moved knob clears its "was" line
  const c = await centre(page, 'knob-l.low.gain');
  await page.mouse.dblclick(c.x, c.y);
  await nextFrame(page);
  assert.equal(await text(page, 'was-l.low'), '');
  assert.equal(await text(page, 'was-l.high'), 'was 0.0');
  // releasing keeps the values and clears the marks
  await page.getByTestId('assist').click();
  assert.equal(await text(page, 'assist'), 'ASSIST');
  assert.equal(await text(page, 'was-l.high'), '');
  assert.equal(await text(page, 'knob-l.high.gain'), MINUS + '1.5');
  assert.doesNotMatch(await text(page, 'tilt-highs'), /clamped/);
});

test('ASSIST: cancel sends assist.cancel and a late result is ignored; host reasons show', async ({ context }) => {
  const { page } = await openPanel(context);
  await goLive(page);
  await takeSent(page);
  await page.getByTestId('assist').click();
  await page.getByTestId('assist').click();
  assert.deepEqual(binds(await takeSent(page)), [
    ['assist.run', 1],
    ['assist.cancel', 1],
  ]);
  await page.evaluate(() => FW.assistResult({ low: 3, high: 3, output: 0, clamped: { lows: false, highs: false } }));
  await page.waitForTimeout(800);
  assert.deepEqual(await takeSent(page), []);
  assert.equal(await text(page, 'knob-l.low.gain'), '0.0');
  assert.equal(await text(page, 'assist'), 'ASSIST');
  // a run that the host ends with a reason
  await page.getByTestId('assist').click();
  await page.evaluate(() => FW.setAssist('idle', 'full scale'));
  await nextFrame(page);
  assert.equal(await text(page, 'assist'), 'ASSIST');
  assert.equal(await text(page, 'assist-reason'), 'FULL SCALE');
  // unknown states are ignored; a host-started run shows as listening
  await page.evaluate(() => FW.setAssist('set'));
  await nextFrame(page);
  assert.equal(await text(page, 'assist'), 'ASSIST');
  await page.evaluate(() => FW.setAssist('listening'));
  await nextFrame(page);
  assert.equal(await text(page, 'assist'), 'LISTENING\u2026');
});

test('ASSIST: a press or the host going idle during the result move lets the result finish, then releases', async ({ context }) => {
  // Nothing may be half-applied: the native side has already switched AUTO and
  // the shelves in when the result arrives, so the gains and trims follow.
  for (const interrupt of ['press', 'host idle']) {
    const { page } = await openPanel(context);
    await goLive(page);
    await page.evaluate(() => {
      FW.setParam('l.low.gain', -1);
      FW.setParam('r.low.gain', -1);
    });
    await takeSent(page);
    await page.getByTestId('assist').click();
    await page.evaluate(() => FW.assistResult({ low: 2.5, high: -1.5, output: 0, clamped: { lows: false, highs: false } }));
    await page.waitForTimeout(200);
    // (a DOM click: the pointer would wait for the pulsing button to hold still)
    if (interrupt === 'press') await page.evaluate(() => document.querySelector('[data-testid="assist"]').click());
    else await page.evaluate(() => FW.setAssist('idle', 'no signal'));
    await page.waitForTimeout(700);
    assert.deepEqual(
      binds(await takeSent(page)),
      [
        ['assist.run', 1],
        ['l.low.gain', 2.5],
        ['l.high.gain', -1.5],
        ['l.trim', 0],
        ['r.low.gain', 2.5],
        ['r.high.gain', -1.5],
        ['r.trim', 0],
      ],
      interrupt,
    );
    assert.equal(await text(page, 'knob-l.low.gain'), '+2.5', interrupt);
    assert.equal(await text(page, 'knob-l.high.gain'), MINUS + '1.5', interrupt);
    assert.equal(await text(page, 'assist'), 'ASSIST', interrupt);
    assert.equal(await text(page, 'was-l.low'), '', interrupt);
    assert.equal(await text(page, 'assist-reason'), interrupt === 'press' ? '' : 'NO SIGNAL', interrupt);
    await page.close();
  }
});

test('ASSIST with host data gives up after 20 s with the reason "timed out", shown for 4 s', async ({ context }) => {
  const { page } = await openPanel(context, { clock: true });
  await page.evaluate(readoutScript({ curve: new Array(512).fill(0), bars: new Array(11).fill(0) }));
  await page.clock.runFor(200);
  await page.getByTestId('assist').click();
  await page.clock.runFor(19800);
  assert.equal(await text(page, 'assist'), 'LISTENING\u2026', 'still listening before 20 s');
  await page.clock.runFor(400);
  assert.equal(await text(page, 'assist'), 'ASSIST');
  assert.equal(await text(page, 'assist-reason'), 'TIMED OUT');
  await page.clock.runFor(4200);
  assert.equal(await text(page, 'assist-reason'), '');
  // the host's result after the page gave up is ignored
  await takeSent(page);
  await page.evaluate(() => FW.assistResult({ low: 3, high: 3, output: 0, clamped: { lows: false, highs: false } }));
  await page.clock.runFor(1000);
  assert.deepEqual(await takeSent(page), []);
});

test('ASSIST in M/S with LINK off moves only the first deck', async ({ context }) => {
  const { page } = await openPanel(context);
  await goLive(page);
  await page.evaluate(() => {
    FW.setParam('link', false);
    FW.setParam('mode', 'M/S');
  });
  await nextFrame(page);
  await page.getByTestId('assist').click();
  await page.evaluate(() => FW.assistResult({ low: -2, high: 1, output: 0, clamped: { lows: false, highs: false } }));
  await page.waitForTimeout(800);
  assert.deepEqual(binds(await takeSent(page)), [
    ['assist.run', 1],
    ['l.low.gain', -2],
    ['l.high.gain', 1],
    ['l.trim', 0],
  ]);
  assert.equal(await text(page, 'knob-r.low.gain'), '0.0');
});

test('ASSIST in the demonstration applies its own plan after 3.2 s', async ({ context }) => {
  const { page } = await openPanel(context);
  await takeSent(page);
  await page.getByTestId('assist').click();
  await page.waitForTimeout(2800);
  assert.deepEqual(binds(await takeSent(page)), [['assist.run', 1]]);
  await page.waitForTimeout(1200);
  const sent = binds(await takeSent(page));
  assert.deepEqual(
    sent.map(([b]) => b),
    ['l.low.gain', 'l.high.gain', 'l.trim', 'r.low.gain', 'r.high.gain', 'r.trim'],
  );
  for (const [, v] of sent) assert.ok(Math.abs(v) <= 4);
  assert.equal(sent[2][1], 0);
  assert.equal(await text(page, 'assist'), 'ASSIST \u2713');
});

test('tooltips show the right texts above or below the control', async ({ context }) => {
  const { page } = await openPanel(context);
  await takeSent(page);
  const hover = async (testId) => {
    const c = await centre(page, testId);
    await page.mouse.move(c.x, c.y);
    await nextFrame(page);
  };
  await hover('knob-l.low.gain');
  assert.equal(await page.getByTestId('tip').count(), 0, 'no tips while the overlay is off');
  await page.getByTestId('tooltips').click();
  assert.deepEqual(binds(await takeSent(page)), [['help.tooltips', true]]);
  const cases = [
    ['knob-l.low.gain', 'LOW \u00b7 GAIN', 'Boost or cut, \u00b112 dB. Gentle Baxandall shelf. Snaps to zero.'],
    ['knob-l.mid1.gain', 'MID 1 \u00b7 GAIN', 'Boost or cut, \u00b112 dB. Wide Baxandall bell, fixed width \u2014 no Q to fiddle with. Snaps to zero.'],
    ['oct-l.high', 'HIGH \u00b7 OCTAVE', 'Drag to step the octave of the key this band sits on \u2014 the Hz follows KEY. Click to switch the band in or out.'],
    ['knob-l.hpf', 'HPF', 'High-pass, 12 dB/oct, 12 to 100 Hz. All the way down is OFF \u2014 the default. Double-click returns to OFF.'],
    ['knob-l.trim', 'OUTPUT', 'Make-up after the EQ, \u00b112 dB. Snaps to zero. Moving it by hand switches AUTO off; switch AUTO back on and this setting rides on top of the match.'],
    ['plot', 'PROBE', '\u2318-click (ctrl-click) anywhere on the glass to hear one octave around that frequency, band-passed. Drag to retune; let go to stop. Monitoring only \u2014 never printed.'],
    ['scale', 'THE GLASS', null],
    ['meter', 'OUTPUT METER', 'Output peak, left and right, 0 to \u221260 dBFS. Ticks at \u22126, \u221212, \u221218, \u221224, \u221236 and \u221248.'],
    ['tilt', 'TILT VS PINK', null],
    ['mode', 'MODE', 'L/R processes the channels as they are. M/S processes mid and side \u2014 the first deck becomes M, the second S.'],
    ['link', 'LINK', null],
    ['dd-os-live', 'OS LIVE', 'Oversampling while you play.'],
    ['dd-os-render', 'OS RENDER', 'Oversampling for offline bounces.'],
    ['global', 'GLOBAL', 'Applies this oversampling choice to every FENWORTH plugin in the session.'],
    ['tune', 'TUNE', 'Engages key-tracking of the octave ladder. Off returns the standard C ladder (32.7 Hz \u00d7 2\u207f).'],
    ['dd-key', 'KEY', null],
    ['dd-pitch', 'PITCH', 'Concert reference the ladder is tuned to: 440 Hz or 432 Hz.'],
    ['assist', 'ASSIST', 'Press, then play the fullest section. Moves the two shelves toward pink by the chosen amount \u2014 at most \u00b14 dB each \u2014 returns OUTPUT to zero and switches AUTO on. Moved knobs ring pink and show what they were. Press ASSIST \u2713 to release \u2014 the settings stay.'],
    ['assist-chev', 'HOW FAR', null],
    ['phase', 'PHASE', 'Draws the EQ\u2019s own phase shift on the glass \u2014 a dashed grey trace on a fixed \u00b1180\u00b0 scale, so you see the phase cost of every move as you make it. Display only: it changes nothing you hear.'],
    ['an-avg', 'AVERAGING', 'How slowly the analyser falls back after a peak \u2014 it always rises fast. MOM 0.75 s \u00b7 SHORT 1.5 s \u00b7 INT 3 s.'],
    ['an-display', 'DISPLAY', null],
    ['auto-l', 'AUTO', null],
    ['manual', 'MANUAL', 'Opens the full FENWORTH manual for this plugin.'],
    ['tooltips', 'TOOLTIPS', 'You are using it. Hover any control for a one-line explanation; press again to switch the overlay off.'],
  ];
  for (const [id, title, body] of cases) {
    await hover(id);
    const tip = page.getByTestId('tip');
    assert.equal(await tip.locator('.tip-title').innerText(), title, id);
    if (body) assert.equal(await tip.locator('.tip-text').textContent(), body, id);
    // the tip belongs to the nearest element that carries a bind
    const el = await page.getByTestId(id).evaluate((n) => {
      const r = n.closest('[data-bind]').getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height };
    });
    const box = await tip.boundingBox();
    assert.equal(Math.round(box.width), 220);
    const cx = Math.min(1160 - 114, Math.max(114, el.x + el.width / 2));
    assert.ok(Math.abs(box.x + box.width / 2 - cx) < 1.5, `${id} centred`);
    if (el.y < 120) assert.ok(Math.abs(box.y - (el.y + el.height + 8)) < 1.5, `${id} below`);
    else assert.ok(Math.abs(box.y + box.height - (el.y - 8)) < 1.5, `${id} above`);
  }
  await hover('knob-l.hpf');
  await shot(page, '07-tooltip');
  // a control without a tip hides the box; leaving the panel hides it at once
  await page.mouse.move(580, 40);
  await nextFrame(page);
  assert.equal(await page.getByTestId('tip').count(), 0);
  await hover('meter');
  await page.evaluate(() =>
    document.getElementById('mw-root').dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body })),
  );
  await nextFrame(page);
  assert.equal(await page.getByTestId('tip').count(), 0);
  // switching the overlay off hides the box at the next move
  await hover('meter');
  await page.evaluate(() => FW.setParam('help.tooltips', false));
  await hover('plot');
  assert.equal(await page.getByTestId('tip').count(), 0);
});

test('COPY sends copy and then the second deck’s binds', async ({ context }) => {
  const { page } = await openPanel(context);
  await page.evaluate(() => {
    FW.setParam('link', false);
    FW.setParam('l.low.gain', 3.25);
    FW.setParam('l.mid2.oct', 5);
    FW.setParam('l.high.on', false);
    FW.setParam('l.hpf', 40);
    FW.setParam('l.trim', -1.5);
  });
  await nextFrame(page);
  await takeSent(page);
  await page.getByTestId('copy').click();
  assert.equal(await text(page, 'copy'), 'COPY\nDONE');
  assert.deepEqual(binds(await takeSent(page)), [
    ['copy', 1],
    ['r.low.gain', 3.25],
    ['r.low.oct', 2],
    ['r.low.on', true],
    ['r.mid1.gain', 0],
    ['r.mid1.oct', 4],
    ['r.mid1.on', true],
    ['r.mid2.gain', 0],
    ['r.mid2.oct', 5],
    ['r.mid2.on', true],
    ['r.high.gain', 0],
    ['r.high.oct', 9],
    ['r.high.on', false],
    ['r.hpf', 40],
    ['r.lpf', 48000],
    ['r.trim', -1.5],
  ]);
  assert.equal(await text(page, 'knob-r.low.gain'), '+3.3');
  assert.equal(await text(page, 'knob-r.hpf'), '40');
  await page.waitForTimeout(800);
  assert.equal(await text(page, 'copy'), 'COPY\nL \u2192 R');
});

test('footer and mode row controls send their binds', async ({ context }) => {
  const { page } = await openPanel(context);
  await takeSent(page);
  const pickMenu = async (dd, menu, item) => {
    await page.getByTestId(dd).click();
    await page.getByTestId(menu).getByText(item, { exact: true }).click();
  };
  await pickMenu('dd-os-live', 'menu-os-live', '8' + X);
  await pickMenu('dd-os-render', 'menu-os-render', 'Off');
  await pickMenu('dd-key', 'menu-key', 'F#');
  await pickMenu('dd-pitch', 'menu-pitch', '432 Hz');
  await page.getByTestId('assist-chev').click();
  await page.getByTestId('menu-assist').getByText('MILD').click();
  await page.getByTestId('global').click();
  await page.getByTestId('tune').click();
  await page.getByTestId('phase').click();
  await page.getByTestId('an-avg').getByText('INT').click();
  await page.getByTestId('an-display').getByText('BAR').click();
  await page.getByTestId('mode').getByText('M/S').click();
  await page.getByTestId('link').click();
  await page.getByTestId('manual').click();
  assert.deepEqual(binds(await takeSent(page)), [
    ['os.live', '8' + X],
    ['os.render', 'Off'],
    ['tune.key', 6],
    ['pitch', 432],
    ['assist.intensity', 'MILD'],
    ['os.global', true],
    ['tune.on', false],
    ['eqPhase', true],
    ['an.avg', 'INT'],
    ['an.display', 'BAR'],
    ['mode', 'M/S'],
    ['link', false],
    ['help.manual', 1],
  ]);
  // one menu at a time, and a press elsewhere closes it
  await page.getByTestId('dd-key').click();
  await page.getByTestId('dd-pitch').click();
  assert.equal(await page.getByTestId('menu-key').count(), 0);
  assert.equal(await page.getByTestId('menu-pitch').count(), 1);
  await page.mouse.click(300, 30);
  assert.equal(await page.getByTestId('menu-pitch').count(), 0);
  assert.equal(await page.getByTestId('phase-path').count(), 1, 'PHASE draws the page’s own model');
  await shot(page, '08-phase-bars-ms');
});

test('the phase trace from the host breaks at non-finite values and is ignored while PHASE is off', async ({ context }) => {
  const { page } = await openPanel(context);
  const arr = Array.from({ length: 512 }, (_, k) => (k === 300 ? NaN : 30));
  const script = 'if(window.FW&&FW.setEqPhase)FW.setEqPhase([' + arr.map((v) => (Number.isFinite(v) ? v.toFixed(1) : 'NaN')).join(',') + ']);';
  await page.evaluate(script);
  await page.evaluate(() => FW.setParam('eqPhase', true));
  await nextFrame(page);
  const model = await page.getByTestId('phase-path').getAttribute('d');
  assert.equal((model.match(/M/g) || []).length, 1, 'the flat model is one line');
  await page.evaluate(script);
  await nextFrame(page);
  const host = await page.getByTestId('phase-path').getAttribute('d');
  assert.equal((host.match(/M/g) || []).length, 2, 'the NaN breaks the host trace');
  assert.ok(host.includes(' 173.7'), 'drawn at +30°'); // y = 12 + 150/360 · 388
});

// The editor's web view draws the page at the desktop's or the host's scale:
// a HiDPI screen is a device pixel ratio above 1, fractional ones included.
test('the layout, the canvases and the pointer do not depend on the device pixel ratio', async () => {
  const look = async (deviceScaleFactor) => {
    const env = await launch({ deviceScaleFactor });
    try {
      const { page, errors } = await openPanel(env.context, { clock: true });
      await page.evaluate(() => document.fonts.ready);
      await nextFrame(page);
      const layout = await page.evaluate(() => {
        const round = (v) => Math.round(v * 100) / 100;
        // every element of the panel, in document order
        const boxes = [...document.querySelectorAll('#mw-root, #mw-root *')].map((el) => {
          const r = el.getBoundingClientRect();
          return [el.dataset.testid || el.tagName, ...[r.left, r.top, r.width, r.height].map(round)];
        });
        const canvases = [...document.querySelectorAll('canvas')].map((c) => {
          const r = c.getBoundingClientRect();
          return [c.width / r.width, c.height / r.height].map(round);
        });
        return { dpr: window.devicePixelRatio, boxes, canvases, size: [innerWidth, innerHeight] };
      });
      await takeSent(page);
      await drag(page, 'knob-l.low.gain', 40);
      const sent = await takeSent(page);
      const gain = sent.filter((e) => e.payload.bind === 'l.low.gain').at(-1)?.payload.value;
      await shot(page, `09-device-pixel-ratio-${deviceScaleFactor}`);
      return { ...layout, gain, errors };
    } finally {
      await env.close();
    }
  };
  const base = await look(1);
  assert.deepEqual(base.size, [1160, 808]);
  assert.ok(base.boxes.length > 200, 'the panel\u2019s elements are measured');
  for (const ratio of [1.5, 2]) {
    const at = await look(ratio);
    assert.equal(at.dpr, ratio);
    assert.deepEqual(at.size, base.size, `viewport at ${ratio}`);
    assert.equal(at.boxes.length, base.boxes.length);
    const moved = at.boxes.filter((b, i) => b.some((v, k) => (k === 0 ? v !== base.boxes[i][0] : Math.abs(v - base.boxes[i][k]) > 0.05)));
    assert.deepEqual(moved, [], `elements placed differently at ${ratio}`);
    assert.ok(at.canvases.length > 0);
    for (const [sx, sy] of at.canvases) {
      assert.ok(Math.abs(sx - ratio) < 0.02 && Math.abs(sy - ratio) < 0.02, `a canvas is drawn at ${sx}×${sy}, not ${ratio}`);
    }
    assert.equal(at.gain, base.gain, `40 px up at ${ratio}`);
    assert.deepEqual(at.errors, []);
  }
  assert.equal(base.gain, 6);
});

// ---- runner ---------------------------------------------------------------

if (!existsSync(DIST)) {
  console.error(`missing ${DIST}: run npm run build first`);
  process.exit(2);
}
mkdirSync(ARTIFACTS, { recursive: true });
const only = process.argv[2];
let passed = 0;
let failed = 0;
const env = await launch();
try {
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    const pagesBefore = env.context.pages().length;
    const started = Date.now();
    try {
      await t.fn(env);
      passed += 1;
      console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed += 1;
      console.log(`FAIL ${t.name}\n     ${String(e && e.stack ? e.stack : e).split('\n').slice(0, 6).join('\n     ')}`);
    } finally {
      for (const p of env.context.pages().slice(pagesBefore)) await p.close();
    }
  }
  if (env.requests.length) {
    failed += 1;
    console.log(`FAIL the page made network requests: ${env.requests.join(', ')}`);
  }
} finally {
  await env.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
