import table from './parameters.json';

/**
 * The plug-in's parameter vocabulary (parameters.json, written from the
 * plug-in's own table; its tests keep the two the same): every parameter with
 * its bind, range, default and labels.
 */
export const PARAMETERS = table.parameters;
export const GAIN_RANGE = table.gain;
export const END_FILTERS = table.endFilters;

/** The parameter behind a bind ("l.low.oct"). */
export function byBind(bind) {
  const p = PARAMETERS.find((x) => x.bind === bind);
  if (!p) throw new Error(`no parameter with bind ${bind}`);
  return p;
}

/** A choice's labels in index order. */
export const labelsOf = (bind) => byBind(bind).labels;

/** A choice's default label. */
export const defaultLabel = (bind) => labelsOf(bind)[byBind(bind).default];

/** A switch's default. */
export const defaultOn = (bind) => byBind(bind).default >= 0.5;
