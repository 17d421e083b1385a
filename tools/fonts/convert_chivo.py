#!/usr/bin/python3
"""Builds resources/fonts/Chivo-*.ttf from the npm package @fontsource/chivo (WOFF2, SIL OFL 1.1).

Run once when the fonts change (Debian: python3-fonttools, python3-brotli):
    npm pack @fontsource/chivo@5.3.0 && tar xzf fontsource-chivo-5.3.0.tgz
    tools/fonts/convert_chivo.py package resources/fonts
The latin and latin-ext subsets of each style are merged into one TrueType file, and the names are set so
that every file belongs to the family "Chivo" (the package calls it "Chivo Medium").
"""
import os
import sys
import tempfile

from fontTools.merge import Merger
from fontTools.ttLib import TTFont

# file name -> (package style, legacy family, legacy subfamily, typographic subfamily)
STYLES = {
    "Chivo-Regular": ("400-normal", "Chivo", "Regular", "Regular"),
    "Chivo-Italic": ("400-italic", "Chivo", "Italic", "Italic"),
    "Chivo-SemiBold": ("600-normal", "Chivo SemiBold", "Regular", "SemiBold"),
    "Chivo-Bold": ("700-normal", "Chivo", "Bold", "Bold"),
    "Chivo-BoldItalic": ("700-italic", "Chivo", "Bold Italic", "Bold Italic"),
}


def main(package, out):
    with tempfile.TemporaryDirectory() as tmp:
        for name, (style, family, sub, typo) in STYLES.items():
            parts = []
            for subset in ("latin", "latin-ext"):
                font = TTFont(os.path.join(package, "files", f"chivo-{subset}-{style}.woff2"))
                font.flavor = None
                path = os.path.join(tmp, f"{subset}-{style}.ttf")
                font.save(path)
                parts.append(path)
            merged = Merger().merge(parts)
            table = merged["name"]
            table.removeNames(platformID=1)
            for name_id, text in ((1, family), (2, sub), (4, f"Chivo {typo}"), (6, name), (16, "Chivo"),
                                  (17, typo)):
                table.removeNames(nameID=name_id)
                table.setName(text, name_id, 3, 1, 0x409)
            merged.save(os.path.join(out, f"{name}.ttf"))
    with open(os.path.join(package, "LICENSE"), encoding="utf-8") as src:
        licence = src.read()
    with open(os.path.join(out, "OFL.txt"), "w", encoding="utf-8") as dst:
        dst.write(licence)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
