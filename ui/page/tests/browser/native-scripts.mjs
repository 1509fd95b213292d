// Builds the scripts the native editor evaluates in the page, in their exact
// text form: the full parameter push and the analyser read-out.

/** JavaScript string literal as the editor writes it (non-ASCII as \uXXXX). */
export function jsString(text) {
  let out = '"';
  for (const ch of text) {
    const cp = ch.codePointAt(0);
    if (cp === 10) out += '\\n';
    else if (cp === 13) out += '\\r';
    else if (cp === 34) out += '\\"';
    else if (cp === 92) out += '\\\\';
    else if (cp >= 32 && cp <= 126) out += ch;
    else out += '\\u' + cp.toString(16).padStart(4, '0');
  }
  return out + '"';
}

const BANDS = [
  ['low', 'Low', 2],
  ['mid1', 'Mid1', 4],
  ['mid2', 'Mid2', 6],
  ['high', 'High', 9],
];
const OS = ['Off', '2\u00d7', '4\u00d7', '8\u00d7', '16\u00d7', '32\u00d7', '64\u00d7', '128\u00d7'];

/** The vocabulary in push order: [paramId, bind, kind, labels, default]. */
export function vocabulary() {
  const v = [];
  for (const p of ['l', 'r']) {
    v.push([p + 'HpfFreq', p + '.hpf', 'Frequency', null, 10]);
    for (const [bind, stem, oct] of BANDS) {
      v.push([p + stem + 'Gain', `${p}.${bind}.gain`, 'Float', null, 0]);
      v.push([p + stem + 'Oct', `${p}.${bind}.oct`, 'Octave', null, oct]);
      v.push([p + stem + 'On', `${p}.${bind}.on`, 'Bool', null, 1]);
    }
    v.push([p + 'LpfFreq', p + '.lpf', 'Frequency', null, 48000]);
    v.push([p + 'Trim', p + '.trim', 'Float', null, 0]);
  }
  v.push(['mode', 'mode', 'Choice', ['L/R', 'M/S'], 0]);
  v.push(['link', 'link', 'Bool', null, 1]);
  v.push(['osLive', 'os.live', 'OsLive', null, 2]);
  v.push(['osRender', 'os.render', 'OsRender', null, 4]);
  v.push(['osGlobal', 'os.global', 'Bool', null, 0]);
  v.push(['tuneOn', 'tune.on', 'Bool', null, 1]);
  v.push(['tuneKey', 'tune.key', 'Key', null, 0]);
  v.push(['pitch', 'pitch', 'Pitch', null, 0]);
  v.push(['auto_output', 'out.auto', 'Bool', null, 1]);
  v.push(['response', 'an.avg', 'Choice', ['MOM', 'SHORT', 'INT'], 1]);
  v.push(['an_display', 'an.display', 'Choice', ['BAR', 'CURVE'], 1]);
  v.push(['assist_intensity', 'assist.intensity', 'Choice', ['MILD', 'MODERATE', 'AGGRESSIVE'], 1]);
  v.push(['eqPhase', 'eqPhase', 'Bool', null, 0]);
  return v;
}

const lim = (i, hi) => Math.max(0, Math.min(hi, Math.trunc(i)));

function valueText(kind, raw, labels) {
  switch (kind) {
    case 'Bool':
      return raw >= 0.5 ? 'true' : 'false';
    case 'Float':
      return raw.toFixed(2);
    case 'Octave':
    case 'Frequency':
      return String(Math.round(raw));
    case 'Choice':
      return jsString(labels[lim(raw, labels.length - 1)]);
    case 'Key':
      return String(lim(raw, 11));
    case 'Pitch':
      return Math.trunc(raw) < 1 ? '440' : '432';
    case 'OsLive':
      return jsString(OS[lim(raw, 4)]);
    default:
      return jsString(OS[lim(raw, 7)]);
  }
}

/** The full push: every parameter, the tooltips flag and the version. */
export function fullPushScript(values = {}) {
  let s = 'if(window.FW&&FW.setParam){';
  for (const [id, bind, kind, labels, def] of vocabulary()) {
    const raw = id in values ? values[id] : def;
    s += 'FW.setParam(' + jsString(bind) + ',' + valueText(kind, raw, labels) + ');';
  }
  s += "FW.setParam('help.tooltips'," + (values.tooltips ? 'true' : 'false') + ');';
  s += '}';
  s += "if(window.FW&&FW.setVersion)FW.setVersion('1.3.3');";
  return s;
}

const item = (v, dec) => (v === null || v === undefined || !Number.isFinite(v) ? 'null' : v.toFixed(dec));
const arr = (a) => '[' + a.map((v) => item(v, 1)).join(',') + ']';

/** The read-out script of one editor tick (values already in page terms). */
export function readoutScript({ curve, bars, spectrum = null, regions = null, signal = true, meter = [-12, -12] }) {
  let s = 'if(window.FW){';
  s += 'if(FW.setBars)FW.setBars(' + arr(bars) + ');';
  s += 'if(FW.setCurve)FW.setCurve(' + arr(curve) + ');';
  if (signal && spectrum) s += 'if(FW.setSpectrum)FW.setSpectrum(' + arr(spectrum) + ');';
  if (signal && regions) {
    s += `if(FW.setRegions)FW.setRegions({lows:${regions[0].toFixed(2)},mids:${regions[1].toFixed(2)},highs:${regions[2].toFixed(2)}});`;
  }
  s += 'if(FW.setSignal)FW.setSignal(' + (signal ? 'true' : 'false') + ');';
  s += 'if(FW.setMeter)FW.setMeter(' + meter[0].toFixed(1) + ',' + meter[1].toFixed(1) + ');}';
  return s;
}
