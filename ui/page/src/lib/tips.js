import { BANDS } from './ladder.js';

const TIPS = {
  glass: [
    'THE GLASS',
    'The curve this EQ applies, drawn over the analyser \u2014 the same analyser as Tessival, read against the pink reference line; it runs hotter pink where the programme rises above it. With LINK off a second, thin white curve shows the Right or Side EQ \u2014 its shape only, it is never analysed. Dots mark the band corners: pink for the first deck, white for the second. The roll-offs at the ends are HPF and LPF.',
  ],
  probe: [
    'PROBE',
    '\u2318-click (ctrl-click) anywhere on the glass to hear one octave around that frequency, band-passed. Drag to retune; let go to stop. Monitoring only \u2014 never printed.',
  ],
  eqPhase: [
    'PHASE',
    'Draws the EQ\u2019s own phase shift on the glass \u2014 a dashed grey trace on a fixed \u00b1180\u00b0 scale, so you see the phase cost of every move as you make it. Display only: it changes nothing you hear.',
  ],
  meter: ['OUTPUT METER', 'Output peak, left and right, 0 to \u221260 dBFS. Ticks at \u22126, \u221212, \u221218, \u221224, \u221236 and \u221248.'],
  tilt: [
    'TILT VS PINK',
    'What the analyser reads against pink \u2014 overall slope, then lows, mids and highs, each with its move. BALANCE scores how close the whole spectrum sits. Reads the stereo sum in L/R and the Mid in M/S.',
  ],
  'tune.key': [
    'KEY',
    'The note every band is locked to. Change it and all the frequencies move together \u2014 the curve shape stays. Only active while TUNE is lit.',
  ],
  'tune.on': ['TUNE', 'Engages key-tracking of the octave ladder. Off returns the standard C ladder (32.7 Hz \u00d7 2\u207f).'],
  pitch: ['PITCH', 'Concert reference the ladder is tuned to: 440 Hz or 432 Hz.'],
  mode: ['MODE', 'L/R processes the channels as they are. M/S processes mid and side \u2014 the first deck becomes M, the second S.'],
  link: [
    'LINK',
    'On: one curve, one set of knobs, both channels move together. Off: two curves on the one glass and two sets of knobs, so the decks can diverge.',
  ],
  copy: ['COPY', 'Copies the first deck onto the second, once. LINK stays as it is.'],
  'out.auto': [
    'AUTO',
    'Output matching. On, the plugin holds the EQ\u2019d level equal to bypass. Moving OUTPUT by hand switches it off; click here to match again, and the knob\u2019s setting then rides on top.',
  ],
  'os.live': ['OS LIVE', 'Oversampling while you play.'],
  'os.render': ['OS RENDER', 'Oversampling for offline bounces.'],
  'os.global': ['GLOBAL', 'Applies this oversampling choice to every FENWORTH plugin in the session.'],
  'an.avg': [
    'AVERAGING',
    'How slowly the analyser falls back after a peak \u2014 it always rises fast. MOM 0.75 s \u00b7 SHORT 1.5 s \u00b7 INT 3 s.',
  ],
  'an.display': [
    'DISPLAY',
    'CURVE draws the analyser as Tessival does \u2014 a filled line at full resolution, hotter pink where it rises above the reference. BAR draws one bar per octave on the key ladder, each with its note at its foot.',
  ],
  assist: [
    'ASSIST',
    'Press, then play the fullest section. Moves the two shelves toward pink by the chosen amount \u2014 at most \u00b14 dB each \u2014 returns OUTPUT to zero and switches AUTO on. Moved knobs ring pink and show what they were. Press ASSIST \u2713 to release \u2014 the settings stay.',
  ],
  'assist.intensity': [
    'HOW FAR',
    'How far toward pink ASSIST moves the shelves: MILD a third of the way, MODERATE two thirds, AGGRESSIVE all the way.',
  ],
  'help.tooltips': [
    'TOOLTIPS',
    'You are using it. Hover any control for a one-line explanation; press again to switch the overlay off.',
  ],
  'help.manual': ['MANUAL', 'Opens the full FENWORTH manual for this plugin.'],
};

const BELL_GAIN = 'Boost or cut, \u00b112 dB. Wide Baxandall bell, fixed width \u2014 no Q to fiddle with. Snaps to zero.';
const SHELF_GAIN = 'Boost or cut, \u00b112 dB. Gentle Baxandall shelf. Snaps to zero.';
const OCTAVE =
  'Drag to step the octave of the key this band sits on \u2014 the Hz follows KEY. Click to switch the band in or out.';

for (const p of ['l', 'r']) {
  for (const b of BANDS) {
    TIPS[`${p}.${b.id}.gain`] = [b.name + ' \u00b7 GAIN', b.kind === 'bell' ? BELL_GAIN : SHELF_GAIN];
    TIPS[`${p}.${b.id}.oct`] = [b.name + ' \u00b7 OCTAVE', OCTAVE];
  }
  TIPS[`${p}.hpf`] = ['HPF', 'High-pass, 12 dB/oct, 12 to 100 Hz. All the way down is OFF \u2014 the default. Double-click returns to OFF.'];
  TIPS[`${p}.lpf`] = ['LPF', 'Low-pass, 12 dB/oct, 7.5 to 40 kHz. All the way up is OFF \u2014 the default. Double-click returns to OFF.'];
  TIPS[`${p}.trim`] = [
    'OUTPUT',
    'Make-up after the EQ, \u00b112 dB. Snaps to zero. Moving it by hand switches AUTO off; switch AUTO back on and this setting rides on top of the match.',
  ];
}

/** The tooltip of a bind as {title, text}, or null. */
export function tipFor(bind) {
  const t = Object.prototype.hasOwnProperty.call(TIPS, bind) ? TIPS[bind] : null;
  return t ? { title: t[0], text: t[1] } : null;
}

export const tipBinds = () => Object.keys(TIPS);

/** Box position: centred on the element (centre kept 114 px from the panel edges), 8 px above it, or below near the top. */
export function tipPlacement(el, panelWidth = 1160) {
  const cx = Math.min(panelWidth - 114, Math.max(114, el.left + el.width / 2));
  const below = el.top < 120;
  return { x: cx, y: below ? el.top + el.height + 8 : el.top - 8, below };
}
