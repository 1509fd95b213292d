import React from 'react';
import { RING_N, ringAngle } from '../lib/knobs.js';

const rad = (deg) => (deg * Math.PI) / 180;
const pt = (cx, cy, r, deg) => [cx + r * Math.sin(rad(deg)), cy - r * Math.cos(rad(deg))];

/**
 * A knob: a ring of 33 segments, a cap with a pointer, the value in its centre,
 * and optionally the ASSIST ring around it (opacity 0.4 while listening, 1 when moved).
 */
function KnobView({ size, ring, angle, text, bind, onMouseDown, onDoubleClick, assistRing, testId }) {
  const c = size / 2;
  const rOut = c - 2;
  const rIn = rOut - Math.max(4, size * 0.07);
  const cap = rIn - Math.max(4, size * 0.06);
  const seg = size >= 80 ? 2.6 : 2.1;
  const [px, py] = pt(c, c, cap - 2, angle);
  const [qx, qy] = pt(c, c, cap * 0.55, angle);
  return (
    <div
      className="knob"
      data-bind={bind}
      data-testid={testId}
      style={{ width: size, height: size }}
      onMouseDown={onMouseDown}
      onDoubleClick={onDoubleClick}
    >
      <svg width={size + 8} height={size + 8} viewBox={`-4 -4 ${size + 8} ${size + 8}`} className="knob-svg">
        {assistRing ? (
          <circle cx={c} cy={c} r={c + 1.5} fill="none" stroke="#D4537E" strokeWidth="1.6" opacity={assistRing} />
        ) : null}
        {ring.map((col, k) => {
          const a = ringAngle(k);
          const [x1, y1] = pt(c, c, rIn, a);
          const [x2, y2] = pt(c, c, rOut, a);
          return (
            <line
              key={k}
              x1={x1.toFixed(2)}
              y1={y1.toFixed(2)}
              x2={x2.toFixed(2)}
              y2={y2.toFixed(2)}
              stroke={col}
              strokeWidth={seg}
              strokeLinecap="round"
            />
          );
        })}
        <circle cx={c} cy={c} r={cap} fill="url(#mw-cap)" stroke="#1a1a1a" strokeWidth="1" />
        <circle cx={c} cy={c} r={cap - 3} fill="none" stroke="rgba(255,255,255,0.05)" strokeWidth="1" />
        <line x1={qx} y1={qy} x2={px} y2={py} stroke="#E4E4E4" strokeWidth={size >= 80 ? 2.2 : 1.8} strokeLinecap="round" />
      </svg>
      <div className="knob-value" style={{ fontSize: size >= 80 ? 14 : size >= 60 ? 11.5 : 10 }}>
        {text}
      </div>
    </div>
  );
}

const sameRing = (a, b) => a === b || (a.length === b.length && a.every((c, i) => c === b[i]));

/**
 * Knobs re-render only when what they show changes. Their handlers depend only
 * on which deck and control they belong to (they read the panel state when
 * called), so a fresh closure with the same meaning does not count as a change.
 */
export const Knob = React.memo(
  KnobView,
  (a, b) =>
    a.size === b.size &&
    a.angle === b.angle &&
    a.text === b.text &&
    a.bind === b.bind &&
    a.assistRing === b.assistRing &&
    a.testId === b.testId &&
    sameRing(a.ring, b.ring),
);

export const RING_COUNT = RING_N;

/** Shared SVG definitions (knob cap gradient). */
export function KnobDefs() {
  return (
    <svg width="0" height="0" style={{ position: 'absolute' }} aria-hidden="true">
      <defs>
        <radialGradient id="mw-cap" cx="40%" cy="32%" r="75%">
          <stop offset="0%" stopColor="#4a4a4a" />
          <stop offset="55%" stopColor="#2a2a2a" />
          <stop offset="100%" stopColor="#161616" />
        </radialGradient>
      </defs>
    </svg>
  );
}
