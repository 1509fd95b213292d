import React from 'react';
import { OCTAVE_PX, PLOT_H, PLOT_W, REF_Y, fOfX, xOfF, yPhase } from '../lib/geometry.js';
import { ladder, ladderBase } from '../lib/ladder.js';
import { fmtHz, fmtReadout, noteOf } from '../lib/format.js';
import { bandDots, eqCurvePath, phasePoints, phaseRuns, runsToPath } from '../lib/eqModel.js';
import { demoCurve, demoFigures, demoMeter } from '../lib/demo.js';
import { barGeometry, drawAnalyser, hostCurvePoints } from '../draw/analyser.js';
import { METER_W, SCALE_W, drawMeter, drawScale } from '../draw/columns.js';
import { clamp } from '../lib/util.js';

const PINK = '#D4537E';
const PINK_MID = '#ED93B1';
const PINK_LIGHT = '#F4C0D1';
const WHITE = '#EBEBEB';

/** Remembers the last result of fn for the same arguments (compared with ===). */
function memoLast(fn) {
  let args = null;
  let value;
  return (...a) => {
    if (!args || a.length !== args.length || a.some((x, i) => x !== args[i])) {
      args = a;
      value = fn(...a);
    }
    return value;
  };
}

/** Probe frequency for a plot x: an integer 20…20000 Hz, and where it sits. */
export function probeAt(x) {
  const f = Math.round(clamp(fOfX(x), 20, 20000));
  return { f, x: xOfF(f) };
}

function sizeCanvas(c, w, h, dpr) {
  const W = Math.round(w * dpr);
  const H = Math.round(h * dpr);
  if (c.width !== W || c.height !== H) {
    c.width = W;
    c.height = H;
  }
}

/**
 * The glass: analyser canvas, EQ curves, phase trace, scale, meter, read-out
 * and probe. The canvases are redrawn after every render.
 */
export class Glass extends React.Component {
  constructor(props) {
    super(props);
    this.an = React.createRef();
    this.scale = React.createRef();
    this.meter = React.createRef();
    this.plot = React.createRef();
    // the decks and the host trace are replaced, never changed in place
    this.curve0 = memoLast(eqCurvePath);
    this.curve1 = memoLast(eqCurvePath);
    this.dots0 = memoLast(bandDots);
    this.dots1 = memoLast(bandDots);
    this.phase = memoLast((arr, deck, f0) => runsToPath(phaseRuns(phasePoints(arr, deck, f0))));
  }

  componentDidMount() {
    this.draw();
  }

  componentDidUpdate() {
    this.draw();
  }

  draw() {
    const s = this.props.s;
    const dpr = window.devicePixelRatio || 1;
    const f0 = ladderBase(s.key, s.tuneOn, s.pitch);
    const an = this.an.current;
    if (an) {
      sizeCanvas(an, PLOT_W, PLOT_H, dpr);
      const ctx = an.getContext('2d');
      let curvePoints = null;
      let bars = null;
      if (s.anDisp === 'BAR') {
        const vals = s.bars || s.spec || demoFigures(s, f0);
        bars = barGeometry(vals, f0, s.key, s.tuneOn);
      } else {
        curvePoints = s.curve ? hostCurvePoints(s.curve) : demoCurve(s, f0);
      }
      drawAnalyser(ctx, { signal: s.signal, disp: s.anDisp, curvePoints, bars }, dpr);
    }
    const sc = this.scale.current;
    if (sc) {
      sizeCanvas(sc, SCALE_W, PLOT_H, dpr);
      drawScale(sc.getContext('2d'), PLOT_H, dpr);
    }
    const me = this.meter.current;
    if (me) {
      sizeCanvas(me, METER_W, PLOT_H, dpr);
      drawMeter(me.getContext('2d'), PLOT_H, s.meter || demoMeter(s.t), dpr);
    }
    // announce the finished frame to observers (the render benchmark) without
    // letting marks pile up in the timeline over a long session
    if (performance.mark) {
      performance.mark('mw-drawn');
      performance.clearMarks('mw-drawn');
    }
  }

  onMove = (e) => {
    const r = this.plot.current.getBoundingClientRect();
    const x = e.clientX - r.left;
    const y = e.clientY - r.top;
    const s = this.props.s;
    const upd = { hzX: clamp(x, 8, 1016), hzY: y };
    const cmd = !!(e.metaKey || e.ctrlKey);
    if (cmd !== s.cmd) upd.cmd = cmd;
    this.props.setPanel(upd);
  };

  onLeave = () => {
    if (this.props.s.probeX === null) this.props.setPanel({ hzX: null });
  };

  onDown = (e) => {
    // some WebKit builds report a ctrl-click as the secondary button
    const cmd = e.metaKey || e.ctrlKey;
    if (!cmd || !(e.button === 0 || (e.button === 2 && e.ctrlKey))) return;
    e.preventDefault();
    this.props.onProbeStart(e, this.plot.current, probeAt);
  };

  renderReadout(s) {
    if (s.hzX === null) return null;
    const probing = s.probeX !== null;
    const f = probing ? fOfX(s.probeX) : fOfX(s.hzX);
    const text = (probing ? 'PROBE  ' : '') + fmtReadout(f) + '  \u00b7  ' + noteOf(f, s.pitch);
    const w = Math.round(text.length * 5.6 + 14);
    const h = 18;
    const left = s.hzX > PLOT_W - 110 ? s.hzX - 12 - w : s.hzX + 12;
    const top = s.hzY < 30 ? s.hzY + 14 : s.hzY - 14 - h;
    return (
      <g className="readout" data-testid="readout">
        <rect
          x={left}
          y={top}
          width={w}
          height={h}
          rx="3"
          fill="rgba(10,10,10,0.9)"
          stroke={probing ? PINK : '#3a3a3a'}
          strokeWidth="1"
        />
        <text x={left + 7} y={top + 12.5} fill="#E4E4E4" fontSize="10" fontWeight="500">
          {text}
        </text>
      </g>
    );
  }

  renderProbe(s) {
    if (s.probeX === null) return null;
    const half = OCTAVE_PX / 2;
    const a = s.probeX - half;
    const b = s.probeX + half;
    return (
      <g data-testid="probe-band">
        <rect x="0" y="0" width={Math.max(0, a)} height={PLOT_H} fill="rgba(8,8,8,0.68)" />
        <rect x={b} y="0" width={Math.max(0, PLOT_W - b)} height={PLOT_H} fill="rgba(8,8,8,0.68)" />
        <line x1={a} y1="0" x2={a} y2={PLOT_H} stroke={PINK_MID} strokeWidth="1" />
        <line x1={b} y1="0" x2={b} y2={PLOT_H} stroke={PINK_MID} strokeWidth="1" />
        <line x1={s.probeX} y1="0" x2={s.probeX} y2={PLOT_H} stroke={PINK_LIGHT} strokeWidth="1" strokeDasharray="3 3" />
      </g>
    );
  }

  render() {
    const s = this.props.s;
    const f0 = ladderBase(s.key, s.tuneOn, s.pitch);
    const first = s.decks[0];
    const second = s.decks[1];
    const ms = s.mode === 'M/S';
    const dots0 = this.dots0(first, f0);
    const dots1 = s.link ? [] : this.dots1(second, f0);
    const curve0 = this.curve0(first, f0);
    let phasePath = '';
    if (s.eqPhase) phasePath = this.phase(s.phaseArr, first, f0);
    const crosshair = s.cmd || s.probeX !== null;
    // The legend names the two curves, so it is there only with LINK off.
    const legend = [];
    if (!s.link) {
      legend.push({ text: ms ? 'MID' : 'LEFT', colour: PINK, swatch: true });
      legend.push({ text: ms ? 'SIDE' : 'RIGHT', colour: WHITE, swatch: true });
      if (s.eqPhase) legend.push({ text: 'PHASE \u00b1180\u00b0', colour: '#B4B4B4' });
      legend.push({ text: 'EQ \u00b112 dB', colour: '#888888' });
    }
    // with PHASE on, the ±180° labels own the right edge
    let lx = PLOT_W - (s.eqPhase ? 46 : 12);
    const legendItems = legend
      .slice()
      .reverse()
      .map((it) => {
        const w = it.text.length * 5.4 + (it.swatch ? 16 : 0);
        lx -= w;
        const x = lx;
        lx -= 12;
        return { ...it, x };
      });

    return (
      <div className="glass" data-bind="glass" data-testid="glass">
        <div
          className="plot"
          data-bind="probe"
          data-testid="plot"
          ref={this.plot}
          style={{ cursor: crosshair ? 'crosshair' : 'default' }}
          onMouseMove={this.onMove}
          onMouseLeave={this.onLeave}
          onMouseDown={this.onDown}
        >
          <canvas ref={this.an} className="an-canvas" data-testid="analyser" style={{ width: PLOT_W, height: PLOT_H }} />
          <svg className="overlay" width={PLOT_W} height={PLOT_H} viewBox={`0 0 ${PLOT_W} ${PLOT_H}`}>
            <line x1="0" y1={REF_Y} x2={PLOT_W} y2={REF_Y} stroke={PINK_MID} strokeWidth="1" strokeDasharray="3 4" />
            <text x="14" y={REF_Y - 6} fill={PINK_MID} fontSize="9" fontWeight="600" letterSpacing="0.8">
              0 dB · PINK REFERENCE
            </text>
            {s.eqPhase ? (
              <g data-testid="phase-trace">
                <path
                  d={phasePath}
                  fill="none"
                  stroke="#B4B4B4"
                  strokeOpacity="0.62"
                  strokeWidth="1"
                  strokeDasharray="4 3"
                  data-testid="phase-path"
                />
                <text x={PLOT_W - 6} y={yPhase(180) + 10} fill="#888888" fontSize="8.5" textAnchor="end">
                  +180°
                </text>
                <text x={PLOT_W - 6} y={yPhase(0) + 3} fill="#888888" fontSize="8.5" textAnchor="end">
                  0°
                </text>
                <text x={PLOT_W - 6} y={yPhase(-180) - 4} fill="#888888" fontSize="8.5" textAnchor="end">
                  −180°
                </text>
              </g>
            ) : null}
            {!s.link ? (
              <path
                d={this.curve1(second, f0)}
                fill="none"
                stroke={WHITE}
                strokeWidth="1.2"
                opacity="0.9"
                data-testid="curve-second"
              />
            ) : null}
            <path d={curve0} fill="none" stroke={PINK} strokeWidth="6" strokeOpacity="0.22" />
            <path d={curve0} fill="none" stroke={PINK} strokeWidth="1.8" data-testid="curve-first" />
            {dots1.map((p) => (
              <g key={'b' + p.j}>
                <circle cx={p.x} cy={p.y} r="7" fill={WHITE} fillOpacity="0.18" />
                <circle cx={p.x} cy={p.y} r="3.2" fill={WHITE} />
              </g>
            ))}
            {dots0.map((p) => (
              <g key={'a' + p.j} data-testid="dot">
                <circle cx={p.x} cy={p.y} r="7" fill={PINK} fillOpacity="0.25" />
                <circle cx={p.x} cy={p.y} r="3.2" fill={PINK_LIGHT} />
              </g>
            ))}
            <text x="12" y="24" fill="#B4B4B4" fontSize="9.5" fontWeight="600" letterSpacing="1" data-testid="caption">
              {(ms ? 'M / S' : 'L / R') + ' \u00b7 ' + (s.link ? 'LINKED' : 'UNLINKED')}
            </text>
            {legendItems.map((it) => (
              <g key={it.text}>
                {it.swatch ? (
                  <line x1={it.x} y1="21" x2={it.x + 11} y2="21" stroke={it.colour} strokeWidth="2" />
                ) : null}
                <text
                  x={it.x + (it.swatch ? 16 : 0)}
                  y="24"
                  fill={it.swatch ? '#B4B4B4' : it.colour}
                  fontSize="9"
                  fontWeight="600"
                  letterSpacing="0.8"
                >
                  {it.text}
                </text>
              </g>
            ))}
            {this.renderProbe(s)}
            {this.renderReadout(s)}
          </svg>
        </div>
        <div className="scale" data-testid="scale">
          <canvas ref={this.scale} style={{ width: SCALE_W, height: PLOT_H }} />
        </div>
        <div className="meter" data-bind="meter" data-testid="meter">
          <canvas ref={this.meter} style={{ width: METER_W, height: PLOT_H }} />
        </div>
        <div className="octaves" data-testid="octaves">
          {ladder(f0).map((f, k) => (
            <span key={k} style={{ left: xOfF(f), color: k === 5 ? PINK_MID : '#6B6B6B' }}>
              {fmtHz(f)}
            </span>
          ))}
        </div>
      </div>
    );
  }
}
