# Cuts the few symbols that the page's texts use and its faces lack (Inter's files stop short of
# them) out of DejaVu Sans, in its book and bold weights, as small WOFF2 faces named "Vantoria
# Symbols" (the fonts' licence asks a changed font to be renamed). Without them each symbol sends
# the page to the system's font fallback, which costs the frame that first shows one about 15 ms.
# Needs Debian's fonts-dejavu-core, python3-fonttools and python3-brotli.
# Usage: /usr/bin/python3 frontend/scripts/symbol-faces.py (rewrites frontend/src/assets/fonts/).
from pathlib import Path

from fontTools import subset
from fontTools.ttLib import TTFont

# ℹ → ✓ ✕: keep in step with SYMBOL_RANGE in src/root/firstFrameFaces.ts.
SYMBOLS = [0x2139, 0x2192, 0x2713, 0x2715]
SOURCES = {"book": "DejaVuSans.ttf", "bold": "DejaVuSans-Bold.ttf"}
OUT = Path(__file__).resolve().parent.parent / "src" / "assets" / "fonts"

for weight, source in SOURCES.items():
    font = TTFont(f"/usr/share/fonts/truetype/dejavu/{source}")
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features = []
    options.name_IDs = [0, 1, 2, 3, 4, 6]
    subsetter = subset.Subsetter(options)
    subsetter.populate(unicodes=SYMBOLS)
    subsetter.subset(font)
    style = "Bold" if weight == "bold" else "Book"
    names = {1: "Vantoria Symbols", 2: style, 3: f"Vantoria Symbols {style}",
             4: f"Vantoria Symbols {style}", 6: f"VantoriaSymbols-{style}"}
    for record in font["name"].names:
        if record.nameID in names:
            record.string = names[record.nameID]
    font.flavor = "woff2"
    font.save(OUT / f"symbols-{weight}.woff2")
