#!/usr/bin/env python3
"""Completes the LV2 bundle's Turtle files after the framework writes them, with
what only Merrow knows, so that hosts show it well and the files validate
against the LV2 schemas:

- the end filters' control ports get a labelled scale point at their OFF end,
  so a host can show "OFF" there rather than a frequency, and a logarithmic
  scale, as the filters are tuned;
- the two decks' control ports form two port groups ("L Deck", "R Deck");
- the maintainer (name, e-mail, homepage) and the licence, which the
  framework leaves empty; the plug-in is also a doap:Project (it carries a
  maintainer and a release);
- the UI's extension data and optional features name only real ones;
- the state property of the default preset is declared.

A build step: cmake/MerrowPlugin.cmake runs it after the LV2 manifest.

Usage: fix-lv2-ttl.py BUNDLE_DIR PLUGIN_URI --maintainer NAME --email ADDRESS
                      --homepage URL --license URL
"""
import argparse
import pathlib
import re
import sys


# Control ports whose range ends in an OFF position: identifier suffix -> the end.
OFF_ENDS = {"HpfFreq": "minimum", "LpfFreq": "maximum"}

# The decks' parameters: identifier prefix -> (group symbol, group name).
DECKS = {"l": ("lDeck", "L Deck"), "r": ("rDeck", "R Deck")}
DECK_PARAMETER = re.compile(r"^([lr])(?:(?:Low|Mid1|Mid2|High)(?:Gain|Oct|On)|Trim|HpfFreq|LpfFreq)$")

# One port of the plug-in's lv2:port list: its lines sit one tab deeper than
# the brackets around them.
PORT = re.compile(r"(?<=\[\n)((?:\t\t.*\n)+)(?=\t\])")


def fix_port(body: str) -> str:
    m = re.search(r'\t\tlv2:symbol "([^"]+)" ;\n', body)
    if not m or "lv2:ControlPort" not in body:
        return body
    symbol = m.group(1)
    extra = ""
    deck = DECK_PARAMETER.match(symbol)
    if deck and "pg:group" not in body:
        extra += f"\t\tpg:group plug:{DECKS[deck.group(1)][0]} ;\n"
    for suffix, end in OFF_ENDS.items():
        if symbol.endswith(suffix) and deck and "lv2:scalePoint" not in body:
            value = re.search(rf"\t\tlv2:{end} ([^ ;\n]+) ;", body).group(1)
            extra += ("\t\tlv2:portProperty pprop:logarithmic ;\n"
                      f"\t\tlv2:scalePoint [\n\t\t\trdfs:label \"OFF\" ;\n\t\t\trdf:value {value} ;\n\t\t] ;\n")
    return body + extra


def fix_dsp(text: str, args) -> str:
    text = PORT.sub(lambda m: fix_port(m.group(1)), text)
    groups = "".join(f"plug:{symbol}\n\ta pg:Group ;\n\tlv2:symbol \"{symbol}\" ;\n\tlv2:name \"{name}\" .\n\n"
                     for symbol, name in DECKS.values())
    text = text.replace(f"<{args.uri}>\n", groups + f"<{args.uri}>\n", 1)
    text = text.replace("\ta lv2:Plugin ;", "\ta lv2:Plugin , doap:Project ;", 1)
    maintainer = (f"\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name \"{args.maintainer}\" ;\n"
                  f"\t\tfoaf:mbox <mailto:{args.email}> ;\n\t\tfoaf:homepage <{args.homepage}> ;\n\t] ;\n"
                  f"\tdoap:license <{args.license}> ;\n")
    text, n = re.subn(r"\tdoap:maintainer \[\n(?:\t\t.*\n)*?\t\] ;\n", lambda _: maintainer, text, count=1)
    if n != 1:
        raise SystemExit("fix-lv2-ttl: no maintainer in dsp.ttl")
    return text


def fix_ui(text: str) -> str:
    text = re.sub(r"(lv2:extensionData[^;]*?)\n\t\tui:noUserResize ,", r"\1", text, flags=re.S)
    text = re.sub(r"(lv2:optionalFeature[^;]*?)\n\t\topts:interface ,", r"\1", text, flags=re.S)
    return text


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("bundle", type=pathlib.Path)
    ap.add_argument("uri")
    ap.add_argument("--maintainer", required=True)
    ap.add_argument("--email", required=True)
    ap.add_argument("--homepage", required=True)
    ap.add_argument("--license", required=True)
    args = ap.parse_args()
    dsp = args.bundle / "dsp.ttl"
    ui = args.bundle / "ui.ttl"
    if dsp.exists():
        text = fix_dsp(dsp.read_text(), args)
        program = f"<{args.uri}:Program>"
        if program in (args.bundle / "manifest.ttl").read_text() and f"{program}\n\ta rdf:Property" not in text:
            text += (f"\n{program}\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n"
                     f"\trdfs:range xsd:int .\n")
        dsp.write_text(text)
    if ui.exists():
        ui.write_text(fix_ui(ui.read_text()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
