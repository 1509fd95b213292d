import React from 'react';
import { Knob, KnobDefs } from './Knob.jsx';
import { Glass } from './Glass.jsx';
import { BANDS, NOTES, ladderBase, octaveFreq } from '../lib/ladder.js';
import { fmtDb, fmtHpf, fmtHz, fmtLpf } from '../lib/format.js';
import {
  HPF_OFF,
  LPF_OFF,
  filterAngle,
  filterFromDrag,
  filterPos,
  filterRing,
  gainAngle,
  gainFromDrag,
  gainRing,
  octaveFromDrag,
  CLICK_PX,
} from '../lib/knobs.js';
import { balanceVerdict, regionMove, tiltReading, tiltVerdict } from '../lib/tilt.js';
import { demoFigures } from '../lib/demo.js';
import {
  ANIM_MS,
  ASSIST_INTENSITIES,
  DEMO_LIMIT_MS,
  FLASH_S,
  LIVE_LIMIT_MS,
  REASON_S,
  demoPlan,
  moved,
  planAt,
  planFromResult,
  targetedDecks,
  wasOf,
} from '../lib/assist.js';
import {
  AVG,
  DISPLAY,
  OS_LIVE,
  OS_RENDER,
  PREFIX,
  cleanArray,
  cleanRegions,
  initialState,
  paramUpdate,
  versionLabel,
} from '../lib/state.js';
import { round2, toNumber } from '../lib/util.js';
import { tipFor, tipPlacement } from '../lib/tips.js';

const SHELF_KEY = { 0: 'low', 3: 'high' };
const copyDeck = (d) => ({ ...d, g: d.g.slice(), oct: d.oct.slice(), on: d.on.slice() });

/** Applies fn to a copy of each targeted deck. */
function withDecks(decks, targets, fn) {
  const next = decks.slice();
  for (const d of targets) {
    const deck = copyDeck(next[d]);
    fn(deck, d);
    next[d] = deck;
  }
  return next;
}

function Dropdown({ bind, name, width, label, open, onToggle, items, current, onPick, caption }) {
  return (
    <div className="ctl" data-bind={bind}>
      <div className="cap">{caption}</div>
      <div className="dd" data-menu="1" style={{ width }}>
        <button type="button" className={'dd-btn' + (open ? ' open' : '')} onClick={onToggle} data-testid={'dd-' + name}>
          <span>{label}</span>
          <span className="chev">▾</span>
        </button>
        {open ? (
          <div className="dd-menu" data-testid={'menu-' + name}>
            {items.map(([value, text]) => (
              <div
                key={String(value)}
                className={'dd-item' + (value === current ? ' cur' : '')}
                onClick={() => onPick(value)}
              >
                {text}
              </div>
            ))}
          </div>
        ) : null}
      </div>
    </div>
  );
}

function Segmented({ bind, items, current, onPick, testId }) {
  return (
    <div className="seg" data-bind={bind} data-testid={testId}>
      {items.map((it) => (
        <button type="button" key={it} className={'seg-btn' + (it === current ? ' on' : '')} onClick={() => onPick(it)}>
          {it}
        </button>
      ))}
    </div>
  );
}

function Toggle({ bind, on, onClick, text, testId }) {
  return (
    <button type="button" className={'tog' + (on ? ' on' : '')} data-bind={bind} onClick={onClick} data-testid={testId}>
      <span className="light" />
      {text}
    </button>
  );
}

export default class Panel extends React.Component {
  constructor(props) {
    super(props);
    this.state = initialState();
    this.live = false; // set by the first analyser or meter push
    this.version = '';
    this.rootRef = React.createRef();
    this.t0 = performance.now();
    this.assistTimer = null;
    this.anim = null;
    this.copyTimer = null;
    this.drag = null;
  }

  now() {
    return (performance.now() - this.t0) / 1000;
  }

  // ---- bridge -----------------------------------------------------------

  send(bind, value) {
    try {
      const fw = window.FW;
      if (fw && typeof fw.onParam === 'function') fw.onParam(bind, value);
    } catch (e) {
      // the native side decides what an event means; a failing bridge changes nothing here
    }
  }

  installFW() {
    const FW = window.FW && typeof window.FW === 'object' ? window.FW : (window.FW = {});
    FW.setParam = (bind, value) => {
      this.setState((s) => paramUpdate(s, String(bind), value));
    };
    if (typeof FW.onParam !== 'function') FW.onParam = () => {};
    FW.setVU = () => {};
    FW.setMeter = (l, r) => {
      const L = toNumber(l);
      const R = r === undefined ? L : toNumber(r);
      this.live = true;
      this.setState({ meter: [L, R] });
    };
    FW.setSpectrum = (arr) => {
      if (!Array.isArray(arr)) return;
      this.live = true;
      this.setState({ spec: cleanArray(arr) });
    };
    FW.setBars = (arr) => {
      if (!Array.isArray(arr)) return;
      this.live = true;
      this.setState({ bars: cleanArray(arr) });
    };
    FW.setCurve = (arr) => {
      if (!Array.isArray(arr)) return;
      this.live = true;
      this.setState({ curve: cleanArray(arr) });
    };
    FW.setRegions = (o) => {
      if (!o || typeof o !== 'object') return;
      this.live = true;
      this.setState({ regions: cleanRegions(o) });
    };
    FW.setSignal = (v) => {
      const sig = !!v;
      this.setState((s) => (s.signal === sig ? null : { signal: sig }));
    };
    FW.setEqPhase = (arr) => {
      if (!Array.isArray(arr)) return;
      const vals = arr.map((v) => (typeof v === 'number' ? v : NaN));
      this.setState((s) => (s.eqPhase ? { phaseArr: vals } : null));
    };
    FW.setVersion = (v) => {
      if (v === undefined || v === null) return;
      this.version = versionLabel(v);
    };
    FW.assistResult = (o) => this.onAssistResult(o);
    FW.setAssist = (state, reason) => this.onSetAssist(state, reason);
    this.fw = FW;
  }

  // ---- lifecycle --------------------------------------------------------

  componentDidMount() {
    this.installFW();
    this.clock = setInterval(() => this.setState({ t: this.now() }), 100);
    this.onKey = (e) => {
      const cmd = !!(e.metaKey || e.ctrlKey);
      if (cmd !== this.state.cmd) this.setState({ cmd });
    };
    this.onBlur = () => {
      if (this.state.cmd) this.setState({ cmd: false });
    };
    window.addEventListener('keydown', this.onKey);
    window.addEventListener('keyup', this.onKey);
    window.addEventListener('blur', this.onBlur);
    if (document.fonts && document.fonts.ready) {
      document.fonts.ready.then(() => {
        if (!this.unmounted) this.forceUpdate();
      });
    }
  }

  componentWillUnmount() {
    this.unmounted = true;
    clearInterval(this.clock);
    clearTimeout(this.assistTimer);
    clearInterval(this.anim && this.anim.timer);
    clearTimeout(this.copyTimer);
    this.endDrag();
    this.endProbeListeners();
    window.removeEventListener('keydown', this.onKey);
    window.removeEventListener('keyup', this.onKey);
    window.removeEventListener('blur', this.onBlur);
  }

  // ---- knob gestures ----------------------------------------------------

  endDrag() {
    if (!this.drag) return;
    window.removeEventListener('mousemove', this.drag.move);
    window.removeEventListener('mouseup', this.drag.up);
    this.drag = null;
  }

  /** Vertical drag from a press; a press that never moves more than 2 px is a click. */
  startDrag(e, onMove, onClick) {
    if (e.button !== 0) return;
    e.preventDefault();
    this.endDrag();
    const x0 = e.clientX;
    const y0 = e.clientY;
    let dragging = false;
    const move = (ev) => {
      const dy = y0 - ev.clientY;
      if (!dragging && Math.abs(dy) <= CLICK_PX && Math.abs(ev.clientX - x0) <= CLICK_PX) return;
      dragging = true;
      onMove(dy);
    };
    const up = () => {
      this.endDrag();
      if (!dragging && onClick) onClick();
    };
    this.drag = { move, up };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  }

  targets(d) {
    return this.state.link ? [0, 1] : [d];
  }

  touched(prev, targets, knob) {
    const next = { ...prev };
    for (const d of targets) next[d + ':' + knob] = true;
    return next;
  }

  /** Sets a deck value on the targeted decks and sends one bind per deck, first deck first. */
  changeDeck(d, fn, suffix, value, extra) {
    const targets = this.targets(d);
    this.setState((s) => ({ decks: withDecks(s.decks, targets, fn), ...(extra ? extra(s, targets) : null) }));
    for (const t of targets) this.send(PREFIX[t] + '.' + suffix, value);
  }

  setGain(d, j, v) {
    const knob = SHELF_KEY[j];
    this.changeDeck(
      d,
      (deck) => {
        deck.g[j] = v;
      },
      BANDS[j].id + '.gain',
      v,
      knob ? (s, targets) => ({ asTouched: this.touched(s.asTouched, targets, knob) }) : null,
    );
  }

  setTrim(d, v) {
    this.changeDeck(
      d,
      (deck) => {
        deck.trim = v;
      },
      'trim',
      v,
      (s, targets) => ({ autoOut: false, asTouched: this.touched(s.asTouched, targets, 'trim') }),
    );
  }

  setFilter(d, kind, f) {
    this.changeDeck(
      d,
      (deck) => {
        deck[kind] = f;
      },
      kind,
      f,
    );
  }

  onGainDown(e, d, j) {
    const start = this.state.decks[d].g[j];
    let last = start;
    this.startDrag(e, (dy) => {
      const v = round2(gainFromDrag(start, dy));
      if (v === last) return;
      last = v;
      this.setGain(d, j, v);
    });
  }

  onTrimDown(e, d) {
    const start = this.state.decks[d].trim;
    let last = start;
    this.startDrag(e, (dy) => {
      const v = round2(gainFromDrag(start, dy));
      if (v === last) return;
      last = v;
      this.setTrim(d, v);
    });
  }

  onFilterDown(e, d, kind) {
    const start = this.state.decks[d][kind];
    let last = start;
    this.startDrag(e, (dy) => {
      const f = filterFromDrag(kind, start, dy);
      if (f === last) return;
      last = f;
      this.setFilter(d, kind, f);
    });
  }

  onOctDown(e, d, j) {
    const b = BANDS[j];
    const start = this.state.decks[d].oct[j];
    let last = start;
    this.startDrag(
      e,
      (dy) => {
        const oct = octaveFromDrag(start, dy, b.lo, b.hi);
        if (oct === last) return;
        last = oct;
        this.changeDeck(
          d,
          (deck) => {
            deck.oct[j] = oct;
          },
          b.id + '.oct',
          oct,
        );
      },
      () => {
        const on = !this.state.decks[d].on[j];
        this.changeDeck(
          d,
          (deck) => {
            deck.on[j] = on;
          },
          b.id + '.on',
          on,
        );
      },
    );
  }

  // ---- simple controls --------------------------------------------------

  pick(bind, field, value, sent = value) {
    this.setState({ [field]: value, menuOpen: null });
    this.send(bind, sent);
  }

  toggleMenu(name) {
    this.setState((s) => ({ menuOpen: s.menuOpen === name ? null : name }));
  }

  onCopy() {
    const src = this.state.decks[0];
    this.setState((s) => ({ decks: [s.decks[0], copyDeck(s.decks[0])], copied: true }));
    clearTimeout(this.copyTimer);
    this.copyTimer = setTimeout(() => this.setState({ copied: false }), 700);
    this.send('copy', 1);
    BANDS.forEach((b, j) => {
      this.send('r.' + b.id + '.gain', round2(src.g[j]));
      this.send('r.' + b.id + '.oct', src.oct[j]);
      this.send('r.' + b.id + '.on', src.on[j]);
    });
    this.send('r.hpf', Math.round(src.hpf));
    this.send('r.lpf', Math.round(src.lpf));
    this.send('r.trim', round2(src.trim));
  }

  // ---- ASSIST -----------------------------------------------------------

  stopAssistTimer() {
    clearTimeout(this.assistTimer);
    this.assistTimer = null;
  }

  clearMarks() {
    return { asWas: null, asTouched: {}, asClamp: {}, asMoved: {} };
  }

  onAssistPress() {
    const s = this.state;
    if (s.assist === 'idle' && !this.anim) {
      this.setState({ assist: 'listening', ...this.clearMarks(), asReason: '', menuOpen: null });
      this.send('assist.run', 1);
      this.stopAssistTimer();
      if (this.live) {
        this.assistTimer = setTimeout(() => {
          this.assistTimer = null;
          if (this.state.assist === 'listening' && !this.anim) {
            this.setState({ assist: 'idle', asReason: 'timed out', asReasonAt: this.now() });
          }
        }, LIVE_LIMIT_MS);
      } else {
        this.assistTimer = setTimeout(() => {
          this.assistTimer = null;
          if (this.state.assist === 'listening' && !this.anim) this.demoResult();
        }, DEMO_LIMIT_MS);
      }
    } else if (this.anim) {
      // The result is landing: the native side has switched AUTO and the
      // shelves in already, so the move finishes (nothing is left
      // half-applied) and the press then releases it.
      this.anim.after = { release: true };
    } else if (s.assist === 'listening') {
      this.stopAssistTimer();
      this.setState({ assist: 'idle', ...this.clearMarks() });
      this.send('assist.cancel', 1);
    } else {
      this.setState({ assist: 'idle', ...this.clearMarks() });
    }
  }

  demoResult() {
    const s = this.state;
    const f0 = ladderBase(s.key, s.tuneOn, s.pitch);
    const reading = tiltReading(s.spec || demoFigures(s, f0), s.regions);
    const targets = targetedDecks(s.link, s.mode);
    const { plan, clamp } = demoPlan(reading, s.assistInt, s.decks, targets);
    this.applyPlan(plan, clamp);
  }

  onAssistResult(o) {
    if (this.state.assist !== 'listening' || this.anim) return;
    if (!o || typeof o !== 'object') return;
    this.stopAssistTimer();
    const s = this.state;
    const targets = targetedDecks(s.link, s.mode);
    const { plan, clamp } = planFromResult(o, s.decks, targets);
    this.applyPlan(plan, clamp);
  }

  onSetAssist(state, reason) {
    if (state !== 'idle' && state !== 'listening') return;
    if (state === 'idle') {
      this.stopAssistTimer();
      if (this.anim) {
        // As for a press: the landing result finishes first.
        this.anim.after = { release: true, reason: reason ? String(reason) : '' };
        return;
      }
      const upd = { assist: 'idle' };
      if (reason) {
        upd.asReason = String(reason);
        upd.asReasonAt = this.now();
      }
      this.setState(upd);
    } else {
      this.setState({ assist: 'listening' });
    }
  }

  /** Animates the shelves and OUTPUT to the plan, then switches them in and sends the values. */
  applyPlan(plan, clampFlags) {
    const was = wasOf(
      this.state.decks,
      plan.map((p) => p.deck),
    );
    this.setState({ asWas: was, asClamp: clampFlags, asTouched: {}, asMoved: {} });
    const start = performance.now();
    const setValues = (vals, extra) => {
      this.setState((s) => ({
        decks: withDecks(
          s.decks,
          vals.map((v) => v.deck),
          (deck, d) => {
            const v = vals.find((x) => x.deck === d);
            deck.g[0] = v.low;
            deck.g[3] = v.high;
            deck.trim = v.trim;
            if (extra) {
              deck.on[0] = true;
              deck.on[3] = true;
            }
          },
        ),
        ...extra,
      }));
    };
    const step = () => {
      const k = (performance.now() - start) / ANIM_MS;
      if (k < 1) {
        setValues(planAt(was, plan, k));
        return;
      }
      clearInterval(this.anim.timer);
      const after = this.anim.after;
      this.anim = null;
      const final = plan.map((p) => ({ deck: p.deck, low: round2(p.low), high: round2(p.high), trim: round2(p.trim) }));
      const asMoved = {};
      final.forEach((p, i) => {
        if (moved(p.low, was[i].low)) asMoved[p.deck + ':low'] = true;
        if (moved(p.high, was[i].high)) asMoved[p.deck + ':high'] = true;
        if (moved(p.trim, was[i].trim)) asMoved[p.deck + ':trim'] = true;
      });
      setValues(final, { autoOut: true, assist: 'set', asFlashAt: this.now(), asMoved });
      for (const p of final) {
        const pre = PREFIX[p.deck];
        this.send(pre + '.low.gain', p.low);
        this.send(pre + '.high.gain', p.high);
        this.send(pre + '.trim', p.trim);
      }
      if (after && after.release) {
        const upd = { assist: 'idle', ...this.clearMarks() };
        if (after.reason) {
          upd.asReason = after.reason;
          upd.asReasonAt = this.now();
        }
        this.setState(upd);
      }
    };
    this.anim = { timer: setInterval(step, 16), was };
    step();
  }

  // ---- tooltips ---------------------------------------------------------

  onRootMove = (e) => {
    const s = this.state;
    if (!s.tooltips) {
      if (s.tipKey) this.setState({ tipKey: null });
      return;
    }
    const root = this.rootRef.current;
    const el = e.target && e.target.closest ? e.target.closest('[data-bind]') : null;
    const bind = el && root && root.contains(el) ? el.getAttribute('data-bind') : null;
    const tip = bind ? tipFor(bind) : null;
    if (!tip) {
      if (s.tipKey) this.setState({ tipKey: null });
      return;
    }
    const r = el.getBoundingClientRect();
    const rr = root.getBoundingClientRect();
    const pl = tipPlacement({ left: r.left - rr.left, top: r.top - rr.top, width: r.width, height: r.height });
    if (s.tipKey !== bind || s.tipX !== pl.x || s.tipY !== pl.y || s.tipBelow !== pl.below) {
      this.setState({ tipKey: bind, tipX: pl.x, tipY: pl.y, tipBelow: pl.below });
    }
  };

  onRootLeave = () => {
    if (this.state.tipKey) this.setState({ tipKey: null });
  };

  onRootDown = (e) => {
    if (this.state.menuOpen && !(e.target.closest && e.target.closest('[data-menu]'))) {
      this.setState({ menuOpen: null });
    }
  };

  // ---- probe (started by the glass) -------------------------------------

  endProbeListeners() {
    if (!this.probe) return;
    window.removeEventListener('mousemove', this.probe.move);
    window.removeEventListener('mouseup', this.probe.up);
    this.probe = null;
  }

  probeStart = (e, plotEl, freqAt) => {
    this.endProbeListeners();
    const at = (ev) => {
      const r = plotEl.getBoundingClientRect();
      return { x: ev.clientX - r.left, y: ev.clientY - r.top, w: r.width, h: r.height };
    };
    const move = (ev) => {
      const p = at(ev);
      const { f, x } = freqAt(p.x);
      this.setState({ probeX: x, hzX: Math.min(1016, Math.max(8, p.x)), hzY: p.y });
      this.send('probe.freq', f);
    };
    const up = (ev) => {
      this.endProbeListeners();
      const p = at(ev);
      const inside = p.x >= 0 && p.y >= 0 && p.x < p.w && p.y < p.h;
      this.setState(inside ? { probeX: null } : { probeX: null, hzX: null });
      this.send('probe.on', false);
    };
    this.probe = { move, up };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    this.send('probe.on', true);
    move(e);
  };

  // ---- render -----------------------------------------------------------

  renderColumn(d, compact, col) {
    const s = this.state;
    const deck = s.decks[d];
    const pre = PREFIX[d];
    const listening = s.assist === 'listening';
    const set = s.assist === 'set';
    const targeted = targetedDecks(s.link, s.mode).includes(d);
    const gainSize = compact ? 64 : 88;
    const filterSize = compact ? 48 : 64;

    const assistRing = (knob) => {
      if (listening && targeted) return 0.4;
      if (set && s.asMoved && s.asMoved[d + ':' + knob] && !s.asTouched[d + ':' + knob]) return 1;
      return 0;
    };
    const wasLine = (knob) => {
      if (!set || !s.asWas || !s.asMoved || !s.asMoved[d + ':' + knob] || s.asTouched[d + ':' + knob]) return '';
      const w = s.asWas.find((x) => x.deck === d);
      if (!w) return '';
      return 'was ' + fmtDb(w[knob]);
    };

    if (col === 'hpf' || col === 'lpf') {
      const kind = col;
      const f = deck[kind];
      const p = filterPos(kind, f);
      return (
        <div className="col" key={col}>
          <div className="col-label">{kind.toUpperCase()}</div>
          <div className="knob-box" style={{ height: gainSize }}>
            <Knob
              size={filterSize}
              ring={filterRing(kind, p)}
              angle={filterAngle(p)}
              text={kind === 'hpf' ? fmtHpf(f) : fmtLpf(f)}
              bind={pre + '.' + kind}
              testId={'knob-' + pre + '.' + kind}
              onMouseDown={(e) => this.onFilterDown(e, d, kind)}
              onDoubleClick={() => this.setFilter(d, kind, kind === 'hpf' ? HPF_OFF : LPF_OFF)}
            />
          </div>
          <div className="under unit">{kind === 'hpf' ? 'Hz' : 'kHz'}</div>
          <div className="was" />
        </div>
      );
    }
    if (col === 'trim') {
      return (
        <div className="col" key={col}>
          <div className="col-label">OUTPUT</div>
          <div className="knob-box" style={{ height: gainSize }}>
            <Knob
              size={gainSize}
              ring={gainRing(deck.trim)}
              angle={gainAngle(deck.trim)}
              text={fmtDb(deck.trim)}
              bind={pre + '.trim'}
              testId={'knob-' + pre + '.trim'}
              assistRing={assistRing('trim')}
              onMouseDown={(e) => this.onTrimDown(e, d)}
              onDoubleClick={() => this.setTrim(d, 0)}
            />
          </div>
          <div className="under">
            <button
              type="button"
              className={'auto' + (s.autoOut ? ' on' : '')}
              data-bind="out.auto"
              data-testid={'auto-' + pre}
              onClick={() => this.pick('out.auto', 'autoOut', !s.autoOut)}
            >
              {s.autoOut ? 'AUTO \u2713' : 'AUTO'}
            </button>
          </div>
          <div className="was" data-testid={'was-' + pre + '.trim'}>
            {wasLine('trim')}
          </div>
        </div>
      );
    }
    const j = col;
    const b = BANDS[j];
    const f0 = ladderBase(s.key, s.tuneOn, s.pitch);
    const knob = SHELF_KEY[j];
    return (
      <div className="col" key={b.id} style={{ opacity: deck.on[j] ? 1 : 0.45 }}>
        <div className="col-label">{b.label}</div>
        <div className="knob-box" style={{ height: gainSize }}>
          <Knob
            size={gainSize}
            ring={gainRing(deck.g[j])}
            angle={gainAngle(deck.g[j])}
            text={fmtDb(deck.g[j])}
            bind={pre + '.' + b.id + '.gain'}
            testId={'knob-' + pre + '.' + b.id + '.gain'}
            assistRing={knob ? assistRing(knob) : 0}
            onMouseDown={(e) => this.onGainDown(e, d, j)}
            onDoubleClick={() => this.setGain(d, j, 0)}
          />
        </div>
        <div className="under">
          <div
            className={'oct' + (deck.on[j] ? ' on' : '')}
            data-bind={pre + '.' + b.id + '.oct'}
            data-testid={'oct-' + pre + '.' + b.id}
            onMouseDown={(e) => this.onOctDown(e, d, j)}
          >
            <span className="light" />
            {'OCT ' + deck.oct[j] + ' \u00b7 ' + fmtHz(octaveFreq(f0, deck.oct[j]))}
          </div>
        </div>
        <div className="was" data-testid={knob ? 'was-' + pre + '.' + b.id : undefined}>
          {knob ? wasLine(knob) : ''}
        </div>
      </div>
    );
  }

  renderDeck(d, compact) {
    return (
      <div className={'deck' + (compact ? ' compact' : '')} data-testid={'deck-' + PREFIX[d]}>
        {['hpf', 0, 1, 2, 3, 'lpf', 'trim'].map((c) => this.renderColumn(d, compact, c))}
      </div>
    );
  }

  renderKnobRow() {
    const s = this.state;
    if (s.link) return <div className="knobrow linked">{this.renderDeck(0, false)}</div>;
    const ms = s.mode === 'M/S';
    return (
      <div className="knobrow unlinked">
        <div className="deckwrap">
          <div className="decktag first">{ms ? 'M \u00b7 MID' : 'L \u00b7 LEFT'}</div>
          {this.renderDeck(0, true)}
        </div>
        <div className="copycol">
          <button type="button" className="copy" data-bind="copy" data-testid="copy" onClick={() => this.onCopy()}>
            <span className="copy-cap">COPY</span>
            <span className="copy-dir">{s.copied ? 'DONE' : ms ? 'M \u2192 S' : 'L \u2192 R'}</span>
          </button>
        </div>
        <div className="deckwrap">
          <div className="decktag second">{ms ? 'S \u00b7 SIDE' : 'R \u00b7 RIGHT'}</div>
          {this.renderDeck(1, true)}
        </div>
      </div>
    );
  }

  renderTilt() {
    const s = this.state;
    const f0 = ladderBase(s.key, s.tuneOn, s.pitch);
    const fig = s.spec || demoFigures(s, f0);
    const rd = tiltReading(fig, s.regions);
    const sig = s.signal;
    const v = tiltVerdict(rd.slope);
    const showClamp = s.assist === 'set';
    const region = (name, key) => (
      <div className="tcell" key={key}>
        <div className="tcap">{name}</div>
        <div className="tval" data-testid={'tilt-' + key}>
          <span className="num">{sig ? fmtDb(rd[key]) : '\u2014'}</span>
          {sig ? (
            <span className="move">{regionMove(key, rd[key], showClamp && s.asClamp && s.asClamp[key])}</span>
          ) : null}
        </div>
      </div>
    );
    const opacity = s.assist === 'listening' ? 0.6 : sig ? 1 : 0.5;
    return (
      <div className="tilt" data-bind="tilt" style={{ opacity }} data-testid="tilt">
        <div className="thead">{'TILT VS PINK \u00b7 ' + (s.mode === 'M/S' ? 'MID' : 'STEREO')}</div>
        <div className="tcell wide">
          <div className="tcap">TILT</div>
          <div className="tval" data-testid="tilt-slope">
            <span className="num">{sig ? fmtDb(rd.slope) : '\u2014'}</span>
            {sig ? <span className="unit">dB/oct</span> : null}
            <span className="verdict" style={{ color: sig ? v.colour : '#888888' }}>
              {sig ? v.text : 'NO SIGNAL'}
            </span>
          </div>
        </div>
        {region('LOWS', 'lows')}
        {region('MIDS', 'mids')}
        {region('HIGHS', 'highs')}
        <div className="tcell">
          <div className="tcap">BALANCE</div>
          <div className="tval" data-testid="tilt-balance">
            <span className="num">{sig ? rd.balance : '\u2014'}</span>
            {sig ? <span className="move">{balanceVerdict(rd.balance)}</span> : null}
          </div>
        </div>
      </div>
    );
  }

  renderAssist() {
    const s = this.state;
    const t = s.t;
    let label = 'ASSIST';
    let glow = 0;
    if (s.assist === 'listening') {
      label = 'LISTENING\u2026';
      glow = 0.5 + 0.5 * Math.sin(7 * t);
    } else if (s.assist === 'set') {
      label = 'ASSIST \u2713';
      glow = Math.max(0, 1 - (t - s.asFlashAt) / FLASH_S);
    }
    const reason = s.asReason && t - s.asReasonAt < REASON_S ? s.asReason.toUpperCase().slice(0, 28) : '';
    return (
      <div className="assist-wrap">
        <div className="assist-row">
          <button
            type="button"
            className={'assist ' + s.assist}
            data-bind="assist"
            data-testid="assist"
            style={{ boxShadow: `0 0 ${4 + 14 * glow}px rgba(237,147,177,${(0.15 + 0.6 * glow).toFixed(3)})` }}
            onClick={() => this.onAssistPress()}
          >
            {label}
          </button>
          <div className="dd" data-menu="1" data-bind="assist.intensity">
            <button
              type="button"
              className="assist-chev"
              title="How far toward pink"
              data-testid="assist-chev"
              onClick={() => this.toggleMenu('assist')}
            >
              ▾
            </button>
            {s.menuOpen === 'assist' ? (
              <div className="dd-menu intensity" data-testid="menu-assist">
                {ASSIST_INTENSITIES.map(([name, text]) => (
                  <div
                    key={name}
                    className={'dd-item' + (s.assistInt === name ? ' cur' : '')}
                    onClick={() => this.pick('assist.intensity', 'assistInt', name)}
                  >
                    <span className="in-name">{name}</span>
                    <span className="in-text">{text}</span>
                  </div>
                ))}
              </div>
            ) : null}
          </div>
        </div>
        <div className="assist-reason" data-testid="assist-reason">
          {reason}
        </div>
      </div>
    );
  }

  renderFooter() {
    const s = this.state;
    return (
      <div className="footer">
        <div className="fgroup left">
          <Dropdown
            bind="os.live"
            name="os-live"
            caption="OS LIVE"
            width={60}
            label={s.osLive}
            open={s.menuOpen === 'osLive'}
            onToggle={() => this.toggleMenu('osLive')}
            items={OS_LIVE.map((x) => [x, x])}
            current={s.osLive}
            onPick={(v) => this.pick('os.live', 'osLive', v)}
          />
          <Dropdown
            bind="os.render"
            name="os-render"
            caption="OS RENDER"
            width={64}
            label={s.osRender}
            open={s.menuOpen === 'osRender'}
            onToggle={() => this.toggleMenu('osRender')}
            items={OS_RENDER.map((x) => [x, x])}
            current={s.osRender}
            onPick={(v) => this.pick('os.render', 'osRender', v)}
          />
          <div className="ctl" data-bind="os.global">
            <div className="cap">GLOBAL</div>
            <button
              type="button"
              className={'check' + (s.global ? ' on' : '')}
              data-testid="global"
              onClick={() => this.pick('os.global', 'global', !s.global)}
            >
              <span className="box">{s.global ? '\u2713' : ''}</span>
            </button>
          </div>
          <div className="ctl">
            <div className="cap">TUNE</div>
            <Toggle
              bind="tune.on"
              on={s.tuneOn}
              text="TUNE"
              testId="tune"
              onClick={() => this.pick('tune.on', 'tuneOn', !s.tuneOn)}
            />
          </div>
          <Dropdown
            bind="tune.key"
            name="key"
            caption="KEY"
            width={46}
            label={NOTES[s.key]}
            open={s.menuOpen === 'key'}
            onToggle={() => this.toggleMenu('key')}
            items={NOTES.map((n, i) => [i, n])}
            current={s.key}
            onPick={(i) => this.pick('tune.key', 'key', i)}
          />
          <Dropdown
            bind="pitch"
            name="pitch"
            caption="PITCH"
            width={62}
            label={s.pitch + ' Hz'}
            open={s.menuOpen === 'pitch'}
            onToggle={() => this.toggleMenu('pitch')}
            items={[
              [440, '440 Hz'],
              [432, '432 Hz'],
            ]}
            current={s.pitch}
            onPick={(v) => this.pick('pitch', 'pitch', v)}
          />
        </div>
        {this.renderAssist()}
        <div className="fgroup right">
          <div className="ctl">
            <div className="cap">PHASE</div>
            <Toggle
              bind="eqPhase"
              on={s.eqPhase}
              text={s.eqPhase ? 'ON' : 'OFF'}
              testId="phase"
              onClick={() => {
                const on = !s.eqPhase;
                this.setState(on ? { eqPhase: true } : { eqPhase: false, phaseArr: null });
                this.send('eqPhase', on);
              }}
            />
          </div>
          <div className="ctl">
            <div className="cap">ANALYSER</div>
            <div className="ana">
              <Segmented
                bind="an.avg"
                items={AVG}
                current={s.anAvg}
                testId="an-avg"
                onPick={(v) => this.pick('an.avg', 'anAvg', v)}
              />
              <Segmented
                bind="an.display"
                items={DISPLAY}
                current={s.anDisp}
                testId="an-display"
                onPick={(v) => this.pick('an.display', 'anDisp', v)}
              />
            </div>
          </div>
        </div>
      </div>
    );
  }

  renderTip() {
    const s = this.state;
    if (!s.tooltips || !s.tipKey) return null;
    const tip = tipFor(s.tipKey);
    if (!tip) return null;
    return (
      <div
        className="tip"
        data-testid="tip"
        style={{
          left: s.tipX - 1 - 110,
          top: s.tipY - 1,
          transform: s.tipBelow ? 'none' : 'translateY(-100%)',
        }}
      >
        <div className="tip-title">{tip.title}</div>
        <div className="tip-text">{tip.text}</div>
      </div>
    );
  }

  render() {
    const s = this.state;
    return (
      <div
        id="mw-root"
        ref={this.rootRef}
        onMouseMove={this.onRootMove}
        onMouseLeave={this.onRootLeave}
        onMouseDown={this.onRootDown}
      >
        <KnobDefs />
        <div className="nameplate">
          <div className="brand">
            <div className="product">Merrow</div>
            <div className="caption">BAXANDALL EQUALISER</div>
          </div>
          <div className="plate-right">
            <button
              type="button"
              className={'round' + (s.tooltips ? ' on' : '')}
              data-bind="help.tooltips"
              title="Tooltips"
              data-testid="tooltips"
              onClick={() => this.pick('help.tooltips', 'tooltips', !s.tooltips)}
            >
              !
            </button>
            <button
              type="button"
              className="round"
              data-bind="help.manual"
              title="Manual"
              data-testid="manual"
              onClick={() => this.send('help.manual', 1)}
            >
              ?
            </button>
            <div className="maker">FENWORTH</div>
          </div>
        </div>
        <Glass s={s} onProbeStart={this.probeStart} setPanel={(u) => this.setState(u)} />
        <div className="moderow">
          <div className="ctl inline" data-bind="mode">
            <div className="cap">MODE</div>
            <Segmented
              bind="mode"
              items={['L/R', 'M/S']}
              current={s.mode}
              testId="mode"
              onPick={(v) => this.pick('mode', 'mode', v)}
            />
          </div>
          <div className="ctl inline">
            <div className="cap">LINK</div>
            <Toggle
              bind="link"
              on={s.link}
              text={s.link ? 'ON' : 'OFF'}
              testId="link"
              onClick={() => this.pick('link', 'link', !s.link)}
            />
          </div>
          {this.renderTilt()}
        </div>
        {this.renderKnobRow()}
        {this.renderFooter()}
        {this.renderTip()}
      </div>
    );
  }
}

