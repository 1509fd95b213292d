import { describe, expect, it } from 'vitest';
import { fmtDb, fmtHpf, fmtHz, fmtLpf, fmtReadout, noteOf } from '../../src/lib/format.js';

describe('dB format', () => {
  it.each([
    [0, '0.0'],
    [0.049, '0.0'],
    [-0.049, '0.0'],
    [0.06, '+0.1'],
    [3.5, '+3.5'],
    [-3.5, '\u22123.5'],
    [12, '+12.0'],
    [-12, '\u221212.0'],
    [-0.26, '\u22120.3'],
  ])('%s dB reads %s', (v, text) => {
    expect(fmtDb(v)).toBe(text);
  });
});

describe('Hz formats', () => {
  it.each([
    [32.7032, '32.7'],
    [99.9, '99.9'],
    [130.81, '131'],
    [523.25, '523'],
    [1046.5, '1.05k'],
    [9999, '10.00k'],
    [16744, '16.7k'],
    [33488, '33.5k'],
  ])('panel format of %s Hz is %s', (v, text) => {
    expect(fmtHz(v)).toBe(text);
  });

  it.each([
    [10, 'OFF'],
    [11.9, 'OFF'],
    [12, '12'],
    [55.4, '55'],
    [100, '100'],
  ])('HPF %s Hz reads %s', (f, text) => expect(fmtHpf(f)).toBe(text));

  it.each([
    [48000, 'OFF'],
    [40001, 'OFF'],
    [40000, '40'],
    [7500, '7.5'],
    [9940, '9.9'],
    [12400, '12'],
  ])('LPF %s Hz reads %s', (f, text) => expect(fmtLpf(f)).toBe(text));

  it.each([
    [20, '20.0 Hz'],
    [99.94, '99.9 Hz'],
    [440, '440 Hz'],
    [1000, '1.00 kHz'],
    [2345, '2.35 kHz'],
    [10000, '10.0 kHz'],
    [19999, '20.0 kHz'],
  ])('read-out of %s Hz is %s', (f, text) => expect(fmtReadout(f)).toBe(text));
});

describe('nearest note', () => {
  it.each([
    [440, 440, 'A4'],
    [432, 432, 'A4'],
    [440, 432, 'A4'],
    [261.63, 440, 'C4'],
    [27.5, 440, 'A0'],
    [16.35, 440, 'C0'],
    [466.16, 440, 'A#4'],
    [4186, 440, 'C8'],
  ])('%s Hz at pitch %s reads %s', (f, pitch, name) => expect(noteOf(f, pitch)).toBe(name));
});
