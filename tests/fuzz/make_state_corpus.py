#!/usr/bin/env python3
"""Writes the seed corpus of the state fuzzer (tests/fuzz/corpus/state): state
blocks of all three formats, laid out byte by byte as the plug-in reads them
(magic "VC2!", little-endian text length, the XML text, a zero byte).

    python3 tests/fuzz/make_state_corpus.py [output directory]
"""

import os
import struct
import sys

DECK = [
    ("LowGain", "2.5"), ("LowOct", "1"), ("LowOn", "1"),
    ("Mid1Gain", "-3.25"), ("Mid1Oct", "4"), ("Mid1On", "0"),
    ("Mid2Gain", "1.0"), ("Mid2Oct", "7"), ("Mid2On", "1"),
    ("HighGain", "-0.5"), ("HighOct", "9"), ("HighOn", "1"),
    ("Trim", "-1.5"),
]
GLOBAL = [
    ("mode", "1"), ("link", "0"), ("osLive", "2"), ("osRender", "4"), ("osGlobal", "0"),
    ("tuneOn", "1"), ("tuneKey", "9"), ("pitch", "1"), ("response", "1"),
]
FILTERS = [("lHpfFreq", "40.0"), ("lLpfFreq", "16000.0"), ("rHpfFreq", "10.0"), ("rLpfFreq", "48000.0")]
LATER = [("auto_output", "1"), ("an_display", "1"), ("assist_intensity", "2"), ("assist_run", "0"), ("eqPhase", "1")]


def block(text):
    data = text.encode("utf-8")
    return b"VC2!" + struct.pack("<I", len(data)) + data + b"\0"


def params(pairs):
    return "".join('<PARAM id="%s" value="%s"/>' % p for p in pairs)


def state(version, pairs, extra=""):
    head = '<?xml version="1.0" encoding="UTF-8"?> <PARAMS'
    if version is not None:
        head += ' stateVersion="%d"' % version
    return head + ">" + params(pairs) + extra + "</PARAMS>"


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "state")
    os.makedirs(out, exist_ok=True)

    decks = [(d + name, value) for d in ("l", "r") for name, value in DECK]
    every = decks + GLOBAL + FILTERS + LATER
    legacy = '<PARAM id="skin" value="2"/><PARAM id="spectrumStyle" value="1"/><PARAM id="an_range" value="1"/>'

    seeds = {
        "v3-every-parameter": state(3, every),
        "v3-legacy-and-unknown": state(3, every[:10], legacy + '<PARAM id="futureSetting" value="7"/><NOTE a="b"/>'),
        "v2-end-filters": state(2, decks[:6] + [("lHpfFreq", "150"), ("lLpfFreq", "22000"),
                                                ("rHpfFreq", "20.5"), ("rLpfFreq", "5000")]),
        "v1-no-version": state(None, decks + GLOBAL, legacy + '<PARAM id="spectrumSource" value="1"/>'),
        "v1-explicit": state(1, decks[:4], '<PARAM id="spectrumStyle" value="0"/>'),
        "hand-written": "<?xml version='1.0'?>\n<!-- by hand -->\n<?note x?><params stateVersion = '3'>\n"
                        "  <!-- c --><PARAM id='&#x6C;LowGain' value=\"&#51;.5\"/> text\n"
                        "  <PARAM id=\"rLowGain\" value=\"nan\"/><PARAM id=\"rLowGain\" value=\"-1e30\"/>"
                        "<PARAM id=\"futureSetting\" value=\"&lt;&amp;&gt;&quot;&apos;\"/>\n</params>\n",
    }

    # Inputs that once found a fault.
    seeds["regression-instruction-before-text"] = state(3, every[:3], "<?pi?>text")

    for name, text in seeds.items():
        with open(os.path.join(out, name + ".bin"), "wb") as f:
            f.write(block(text))


if __name__ == "__main__":
    main()
