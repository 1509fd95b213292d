#!/usr/bin/env python3
"""Tidies the LV2 bundle's Turtle files after the framework writes them, so
that they validate against the LV2 schemas:

- port properties are only meaningful on ports, not on patch parameters
  (the framework types each parameter with its rdfs:range instead);
- the end filters' OFF ends get a labelled scale point, so a host can show
  "OFF" there rather than a frequency;
- the plug-in is also a doap:Project (it carries a maintainer and a release);
- the UI's extension data and optional features name only real ones;
- the state property of the default preset is declared.

Usage: fix-lv2-ttl.py BUNDLE_DIR PLUGIN_URI
"""
import pathlib
import re
import sys


# Parameters whose range ends in an OFF position: identifier suffix -> the end.
OFF_ENDS = {"HpfFreq": "minimum", "LpfFreq": "maximum"}


def label_off_end(block: str) -> str:
    head = block.lstrip("\n").split("\n", 1)[0]
    for suffix, end in OFF_ENDS.items():
        if not head.endswith(suffix) or "lv2:scalePoint" in block:
            continue
        m = re.search(rf"\n\tlv2:{end} ([^ ;\n]+)", block)
        if m and block.endswith(" ."):
            block = (block[:-2] + " ;\n\tlv2:scalePoint [\n\t\trdfs:label \"OFF\" ;\n"
                     f"\t\trdf:value {m.group(1)} ;\n\t] .")
    return block


def fix_dsp(text: str) -> str:
    blocks = re.split(r"(\n\n)", text)
    out = []
    for block in blocks:
        if "a lv2:Parameter" in block:
            block = re.sub(r"\n\tlv2:portProperty [^;.]*;", "", block)
            block = label_off_end(block)
        out.append(block)
    text = "".join(out)
    text = text.replace("\ta lv2:Plugin ;", "\ta lv2:Plugin , doap:Project ;", 1)
    return text


def fix_ui(text: str) -> str:
    text = re.sub(r"(lv2:extensionData[^;]*?)\n\t\tui:noUserResize ,", r"\1", text, flags=re.S)
    text = re.sub(r"(lv2:optionalFeature[^;]*?)\n\t\topts:interface ,", r"\1", text, flags=re.S)
    return text


def main() -> int:
    bundle = pathlib.Path(sys.argv[1])
    uri = sys.argv[2]
    dsp = bundle / "dsp.ttl"
    ui = bundle / "ui.ttl"
    if dsp.exists():
        text = fix_dsp(dsp.read_text())
        program = f"<{uri}:Program>"
        if program in (bundle / "manifest.ttl").read_text() and f"{program}\n\ta rdf:Property" not in text:
            text += (f"\n{program}\n\ta rdf:Property ;\n\trdfs:label \"Program\" ;\n"
                     f"\trdfs:range xsd:int .\n")
        dsp.write_text(text)
    if ui.exists():
        ui.write_text(fix_ui(ui.read_text()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
