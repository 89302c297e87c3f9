#!/usr/bin/env python3
"""Builds the font reader's fixture fonts with fontTools and writes what fontTools reads back from them.

Usage: gen_font_fixtures.py <folder>

Fonts written to the folder:
  cmap4.ttf, cmap6.ttf, cmap12.ttf  one character map each (format 4 with segments at the edges of the BMP and
                                    both idDelta and idRangeOffset segments; format 6; format 12 with groups
                                    beyond the BMP)
  outlines.ttf                      simple glyphs (lines, curves with runs of control points), an empty glyph,
                                    composites with a 2 x 2 matrix, with scaled offsets, naming themselves, a
                                    chain of nesting deeper than five levels, and a composite whose five levels
                                    of 64 components each would expand to 64^5 components
  color.ttf                         COLR v0 / CPAL layers (one glyph in palette colours, one in the foreground
                                    colour only), sbix strikes of 20, 40 and 80 pixels (with a 'dupe' glyph)
                                    and CBDT/CBLC strikes of 20, 40, 80 and 160 pixels using index formats 1 to
                                    5 and image formats 17, 18 and 19

expect.txt holds one fact per line:
  cmap <font> <code point> <glyph>                      fontTools' mapping (0 when unmapped)
  glyph <font> <name> <index>                           glyph indices by name
  points <font> <index> <n> (<x> <y> <on>)*             the outline as fontTools computes it (composites
                                                        resolved), in font units
  empty <font> <index>                                  a glyph whose outline must come out empty
  advance <font> <index> <advance> <bearing>            hmtx
  cbdt <index> <wanted> <strike> <width> <height> <bx> <by> <png file>
  sbix <index> <wanted> <strike> <ox> <oy> <png file>
  colr <base index> (<layer index> <palette entry>)*
  cpal <entry> <b> <g> <r> <a>
"""
import io
import struct
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._g_l_y_f import Glyph, GlyphComponent
from fontTools.ttLib.tables.DefaultTable import DefaultTable
from PIL import Image

UPEM = 1000


def square(x0=100, y0=0, x1=400, y1=300):
    pen = TTGlyphPen(None)
    pen.moveTo((x0, y0))
    pen.lineTo((x1, y0))
    pen.lineTo((x1, y1))
    pen.lineTo((x0, y1))
    pen.closePath()
    return pen.glyph()


def curve():
    # A rounded shape: two quadratic runs with two control points each (implied on-curve midpoints), and a
    # second contour drawn the other way round (a hole).
    pen = TTGlyphPen(None)
    pen.moveTo((500, 0))
    pen.qCurveTo((900, 0), (900, 400), (900, 700))
    pen.lineTo((100, 700))
    pen.qCurveTo((100, 400), (101, 1), (500, 0))
    pen.closePath()
    pen.moveTo((400, 200))
    pen.lineTo((400, 500))
    pen.lineTo((600, 500))
    pen.lineTo((600, 200))
    pen.closePath()
    return pen.glyph()


def composite(parts, bbox):
    """parts: (glyph name, dx, dy, transform or None, flags)."""
    g = Glyph()
    g.numberOfContours = -1
    g.components = []
    for name, dx, dy, transform, flags in parts:
        c = GlyphComponent()
        c.glyphName = name
        c.x, c.y = dx, dy
        c.flags = flags
        if transform is not None:
            c.transform = transform
        g.components.append(c)
    g.xMin, g.yMin, g.xMax, g.yMax = bbox
    return g


def set_bounds(font):
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        g = glyf[name]
        if g.numberOfContours > 0:
            g.recalcBounds(glyf)


def png(width, height, rgba):
    image = Image.new("RGBA", (width, height), rgba)
    # A transparent corner makes the alpha channel matter.
    for y in range(height // 4):
        for x in range(width // 4):
            image.putpixel((x, y), (0, 0, 0, 0))
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


def write_points(out, fontname, font, index, name):
    coords, ends, flags = font["glyf"][name].getCoordinates(font["glyf"])
    items = " ".join("%d %d %d" % (round(x), round(y), f & 1) for (x, y), f in zip(coords, flags))
    out.append("points %s %d %d %s" % (fontname, index, len(coords), items))


def build_cmap_fonts(folder, out):
    names = [".notdef"] + ["g%d" % i for i in range(1, 60)]
    # Format 4: code point 0, a run with consecutive glyphs (idDelta), a run in shuffled order
    # (idRangeOffset), a lone code point and one just below the final 0xFFFF segment.
    mapping4 = {0x0000: "g1", 0x0020: "g2"}
    for i, cp in enumerate(range(0x41, 0x5B)):
        mapping4[cp] = "g%d" % (3 + i)
    shuffled = [40, 33, 37, 31, 39, 35, 32, 38, 34, 36]
    for cp, g in zip(range(0x100, 0x10A), shuffled):
        mapping4[cp] = "g%d" % g
    mapping4[0x4E00] = "g45"
    mapping4[0xFFFD] = "g46"
    mapping4[0xFFFE] = "g47"
    mapping6 = {cp: "g%d" % (1 + (cp * 7) % 50) for cp in range(0x30, 0x50)}
    mapping12 = dict(mapping4)
    mapping12.update({0x10000: "g48", 0x1F600: "g49", 0x1F601: "g50", 0x1F602: "g51", 0x10FFFD: "g52",
                      0x2A6D6: "g53"})
    probes = set()
    for m in (mapping4, mapping6, mapping12):
        for cp in m:
            probes.update({cp, cp + 1, max(cp - 1, 0)})
    probes.update({0xFFFF, 0x10000, 0x10001, 0x110000, 0x1F5FF, 0x1F603})
    for fmt, mapping in ((4, mapping4), (6, mapping6), (12, mapping12)):
        fb = FontBuilder(UPEM, isTTF=True)
        fb.setupGlyphOrder(names)
        fb.setupCharacterMap({})
        glyphs = {n: square() for n in names}
        fb.setupGlyf(glyphs)
        fb.setupHorizontalMetrics({n: (500 + i, 10 + i) for i, n in enumerate(names)})
        fb.setupHorizontalHeader(ascent=800, descent=-200)
        fb.setupMaxp()
        fb.setupPost()
        from fontTools.ttLib.tables._c_m_a_p import CmapSubtable
        sub = CmapSubtable.newSubtable(fmt)
        sub.platformID, sub.platEncID = (3, 10) if fmt == 12 else (3, 1)
        if fmt == 6:
            sub.platformID, sub.platEncID = 0, 3
        sub.language = 0
        sub.cmap = mapping
        fb.font["cmap"].tables = [sub]
        path = "%s/cmap%d.ttf" % (folder, fmt)
        fb.save(path)
        back = TTFont(path)
        best = back["cmap"].tables[0].cmap
        order = back.getGlyphOrder()
        for cp in sorted(probes):
            gid = order.index(best[cp]) if cp in best else 0
            out.append("cmap cmap%d %d %d" % (fmt, cp, gid))


def build_outlines(folder, out):
    names = [".notdef", "square", "curve", "space", "comp_matrix", "comp_scaled", "comp_unscaled", "comp_self"]
    names += ["chain%d" % i for i in range(1, 8)]
    names += ["expo%d" % i for i in range(1, 6)]
    glyphs = {".notdef": square(50, 0, 450, 700), "square": square(), "curve": curve(), "space": Glyph()}
    box = (0, 0, 1000, 1000)
    # 2 x 2 matrix with offsets that stay unscaled.
    glyphs["comp_matrix"] = composite([("square", 50, 30, [[0.5, 0.25], [-0.25, 0.75]], 0),
                                       ("curve", -20, 10, None, 0)], box)
    # One scale with offsets that the matrix scales, and the same with the unscaled flag.
    glyphs["comp_scaled"] = composite([("square", 100, 40, [[0.5, 0], [0, 0.5]], 0x800)], box)
    glyphs["comp_unscaled"] = composite([("square", 100, 40, [[0.5, 0], [0, 1.5]], 0x1000)], box)
    # Two copies of square; the second is pointed at the glyph itself after saving.
    glyphs["comp_self"] = composite([("square", 0, 0, None, 0), ("square", 7, 9, None, 0)], box)
    glyphs["chain1"] = composite([("square", 10, 0, None, 0)], box)
    for i in range(2, 8):
        glyphs["chain%d" % i] = composite([("chain%d" % (i - 1), 10, 0, None, 0)], box)
    glyphs["expo1"] = composite([("square", i, 0, None, 0) for i in range(64)], box)
    for i in range(2, 6):
        glyphs["expo%d" % i] = composite([("expo%d" % (i - 1), 0, j, None, 0) for j in range(64)], box)
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x41: "square", 0x42: "curve", 0x20: "space", 0x43: "comp_matrix"})
    fb.setupGlyf(glyphs, calcGlyphBounds=False)
    fb.setupHorizontalMetrics({n: (600 + 3 * i, 20 + i) for i, n in enumerate(names)})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupMaxp()
    fb.setupPost()
    fb.font.recalcBBoxes = False
    set_bounds(fb.font)
    path = folder + "/outlines.ttf"
    fb.save(path)
    # Point comp_self's second component at comp_self (byte arguments: flags, index, dx, dy per component).
    font = TTFont(path)
    self_index = names.index("comp_self")
    raw = bytearray(open(path, "rb").read())
    loca_at, glyf_at = None, None
    count = struct.unpack(">H", raw[4:6])[0]
    for i in range(count):
        tag, _, offset, _ = struct.unpack(">4sIII", raw[12 + 16 * i:28 + 16 * i])
        if tag == b"loca":
            loca_at = offset
        if tag == b"glyf":
            glyf_at = offset
    long_loca = font["head"].indexToLocFormat == 1
    if long_loca:
        start = struct.unpack(">I", raw[loca_at + 4 * self_index:loca_at + 4 * self_index + 4])[0]
    else:
        start = 2 * struct.unpack(">H", raw[loca_at + 2 * self_index:loca_at + 2 * self_index + 2])[0]
    at = glyf_at + start + 10 + 4 + 2 + 2  # second component's glyph index
    assert struct.unpack(">H", raw[at:at + 2])[0] == names.index("square")
    raw[at:at + 2] = struct.pack(">H", self_index)
    open(path, "wb").write(bytes(raw))

    font = TTFont(path)
    for index, name in enumerate(names):
        out.append("glyph outlines %s %d" % (name, index))
    for name in ("square", "curve", "comp_matrix", "comp_scaled", "comp_unscaled", "chain5", "expo1"):
        write_points(out, "outlines", font, names.index(name), name)
    for name in ("space", "chain6", "chain7", "expo2", "expo5"):
        out.append("empty outlines %d" % names.index(name))
    hmtx = font["hmtx"].metrics
    for index, name in enumerate(names):
        out.append("advance outlines %d %d %d" % (index, hmtx[name][0], hmtx[name][1]))


def build_color(folder, out):
    names = [".notdef", "colr_base", "layer_a", "layer_b", "colr_fg", "emoji", "emoji2", "emoji_dupe"]
    glyphs = {n: square() for n in names}
    glyphs["layer_a"] = square(0, 0, 500, 500)
    glyphs["layer_b"] = square(250, 250, 750, 750)
    fb = FontBuilder(UPEM, isTTF=True)
    fb.setupGlyphOrder(names)
    fb.setupCharacterMap({0x2764: "colr_base", 0x2605: "colr_fg", 0x1F600: "emoji", 0x1F601: "emoji2",
                          0x1F602: "emoji_dupe"})
    fb.setupGlyf(glyphs)
    fb.setupHorizontalMetrics({n: (1000, 0) for n in names})
    fb.setupHorizontalHeader(ascent=800, descent=-200)
    fb.setupMaxp()
    fb.setupPost()
    palette = [(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 0.5), (0.2, 0.6, 0.4, 1.0)]
    fb.setupCPAL([palette])
    fb.setupCOLR({"colr_base": [("layer_a", 0), ("layer_b", 1)], "colr_fg": [("layer_a", 0xFFFF),
                                                                             ("layer_b", 0xFFFF)]},
                 version=0)
    index = {n: i for i, n in enumerate(names)}

    # sbix: strikes of 20, 40 and 80 pixels per em; the dupe glyph points at emoji.
    from fontTools.ttLib.tables.sbixStrike import Strike
    from fontTools.ttLib.tables.sbixGlyph import Glyph as SbixGlyph
    sbix = newTable("sbix")
    sbix.version = 1
    sbix.flags = 1
    sbix.strikes = {}
    colours = {20: (255, 0, 0, 255), 40: (0, 255, 0, 255), 80: (0, 0, 255, 255), 160: (255, 255, 0, 255)}
    for ppem in (20, 40, 80):
        strike = Strike(ppem=ppem, resolution=72)
        data = png(ppem, ppem, colours[ppem])
        open("%s/sbix%d.png" % (folder, ppem), "wb").write(data)
        strike.glyphs["emoji"] = SbixGlyph(glyphName="emoji", graphicType="png ", originOffsetX=ppem // 10,
                                           originOffsetY=-ppem // 5, imageData=data)
        strike.glyphs["emoji_dupe"] = SbixGlyph(glyphName="emoji_dupe", graphicType="dupe",
                                                imageData=struct.pack(">H", index["emoji"]))
        sbix.strikes[ppem] = strike
    fb.font["sbix"] = sbix
    for wanted, chosen in ((10, 20), (20, 20), (21, 40), (80, 80), (200, 80)):
        for glyph in ("emoji", "emoji_dupe"):
            out.append("sbix %d %d %d %d %d sbix%d.png" % (index[glyph], wanted, chosen, chosen // 10,
                                                          -chosen // 5, chosen))

    # CBDT/CBLC written by hand: strikes of 20 (index format 1 / image 17 for emoji and format 2 / image 19
    # for emoji2), 40 (format 3 / image 18), 80 (format 5 / image 19) and 160 (format 4 / image 17).
    cbdt = bytearray(struct.pack(">HH", 3, 0))
    strikes = []

    def small(width, height, bx, by):
        return struct.pack(">BBbbB", height, width, bx, by, width)

    def big(width, height, bx, by):
        return struct.pack(">BBbbBbbB", height, width, bx, by, width, 0, 0, height)

    def add_image(fmt, ppem, name, metrics):
        data = png(ppem, ppem, colours[ppem] if name == "emoji" else (9, 99, 199, 255))
        file = "cbdt%d_%s.png" % (ppem, name)
        open("%s/%s" % (folder, file), "wb").write(data)
        start = len(cbdt)
        if fmt == 17:
            cbdt.extend(metrics + struct.pack(">I", len(data)) + data)
        elif fmt == 18:
            cbdt.extend(metrics + struct.pack(">I", len(data)) + data)
        else:
            cbdt.extend(struct.pack(">I", len(data)) + data)
        return start, len(cbdt), file

    e, e2 = index["emoji"], index["emoji2"]
    # Each strike: (ppem, [subtables]); a subtable is (first, last, bytes after its header built later).
    for ppem in (20, 40, 80, 160):
        bx, by = ppem // 8, min(ppem - ppem // 10, 120)
        subtables = []
        if ppem == 20:
            s, t, file = add_image(17, ppem, "emoji", small(ppem, ppem, bx, by))
            subtables.append((e, e, struct.pack(">HHI", 1, 17, s) + struct.pack(">II", 0, t - s)))
            out.append("cbdt %d %d %d %d %d %d %d %s" % (e, 20, ppem, ppem, ppem, bx, by, file))
            s2, t2, file2 = add_image(19, ppem, "emoji2", b"")
            subtables.append((e2, e2, struct.pack(">HHI", 2, 19, s2) + struct.pack(">I", t2 - s2) +
                              big(ppem, ppem, bx, by)))
            out.append("cbdt %d %d %d %d %d %d %d %s" % (e2, 20, ppem, ppem, ppem, bx, by, file2))
        elif ppem == 40:
            s, t, file = add_image(18, ppem, "emoji", big(ppem, ppem, bx, by))
            subtables.append((e, e, struct.pack(">HHI", 3, 18, s) + struct.pack(">HH", 0, t - s)))
        elif ppem == 80:
            s, t, file = add_image(19, ppem, "emoji", b"")
            subtables.append((e, e2, struct.pack(">HHI", 5, 19, s) + struct.pack(">I", t - s) +
                              big(ppem, ppem, bx, by) + struct.pack(">IH", 1, e)))
        else:
            s, t, file = add_image(17, ppem, "emoji", small(ppem, ppem, bx, by))
            subtables.append((e, e, struct.pack(">HHI", 4, 17, s) + struct.pack(">I", 1) +
                              struct.pack(">HHHH", e, 0, 0, t - s)))
        strikes.append((ppem, subtables, file, bx, by))
    for wanted, chosen in ((10, 20), (20, 20), (21, 40), (41, 80), (100, 160), (500, 160)):
        ppem, _, file, bx, by = [s for s in strikes if s[0] == chosen][0]
        out.append("cbdt %d %d %d %d %d %d %d %s" % (e, wanted, ppem, ppem, ppem, bx, by, file))
    # CBLC: header, 48-byte size records, then each strike's subtable array and subtables.
    cblc = bytearray(struct.pack(">HHI", 3, 0, len(strikes)))
    records_at = len(cblc)
    cblc.extend(b"\0" * (48 * len(strikes)))
    for n, (ppem, subtables, _, _, _) in enumerate(strikes):
        array_at = len(cblc)
        cblc.extend(b"\0" * (8 * len(subtables)))
        for k, (first, last, body) in enumerate(subtables):
            struct.pack_into(">HHI", cblc, array_at + 8 * k, first, last, len(cblc) - array_at)
            cblc.extend(body)
            while len(cblc) % 4:
                cblc.append(0)
        first = min(s[0] for s in subtables)
        last = max(s[1] for s in subtables)
        record = struct.pack(">IIII", array_at, len(cblc) - array_at, len(subtables), 0) + b"\0" * 24 + \
            struct.pack(">HHBBBb", first, last, ppem, ppem, 32, 1)
        cblc[records_at + 48 * n:records_at + 48 * (n + 1)] = record
    for tag, raw in (("CBDT", cbdt), ("CBLC", cblc)):
        table = DefaultTable(tag)
        table.data = bytes(raw)
        fb.font[tag] = table
    path = folder + "/color.ttf"
    fb.save(path)
    out.append("colr %d %d 0 %d 1" % (index["colr_base"], index["layer_a"], index["layer_b"]))
    out.append("colr %d %d 65535 %d 65535" % (index["colr_fg"], index["layer_a"], index["layer_b"]))
    for entry, (r, g, b, a) in enumerate(palette):
        out.append("cpal %d %d %d %d %d" % (entry, round(b * 255), round(g * 255), round(r * 255), round(a * 255)))
    for name, i in index.items():
        out.append("glyph color %s %d" % (name, i))


def main():
    folder = sys.argv[1]
    out = []
    build_cmap_fonts(folder, out)
    build_outlines(folder, out)
    build_color(folder, out)
    open(folder + "/expect.txt", "w").write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
