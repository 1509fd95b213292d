export const clamp = (v, lo, hi) => (v < lo ? lo : v > hi ? hi : v);

/** Rounds to two decimals, never returning -0. */
export const round2 = (v) => {
  const r = Math.round(v * 100) / 100;
  return r === 0 ? 0 : r;
};

export const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

/** A number from a pushed value (number or numeric text), or null. */
export function toNumber(v) {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'string' && v.trim() !== '') {
    const n = Number(v);
    return Number.isFinite(n) ? n : null;
  }
  if (typeof v === 'boolean') return v ? 1 : 0;
  return null;
}

/** Truth of a pushed switch value; the texts "false" and "0" count as off. */
export function truthy(v) {
  if (typeof v === 'string') {
    const s = v.trim().toLowerCase();
    return !(s === '' || s === 'false' || s === '0');
  }
  return !!v;
}

export const mean = (arr) => {
  let s = 0;
  let n = 0;
  for (const v of arr) {
    if (isNum(v)) {
      s += v;
      n += 1;
    }
  }
  return n ? s / n : 0;
};
