"""A small VP8 key-frame writer for the lossy WebP decoder's tests: the boolean encoder of RFC 6386 section 7,
the key-frame header of section 19.2 with every field under the caller's control, macroblock headers and
coefficient tokens written with the RFC's trees and default probabilities. It makes frames with what encoders
rarely write (segments in both modes with values left unsent, filter deltas, clamping type 1, several token
partitions, probability updates, scaling bits, random modes with skipped macroblocks).

Frames are random in content but valid; their pixels come from the reference decoder, not from this writer.
The tables are read from the JSON extracts of the RFC (shared/tables/vp8 beside the checkout).
"""
import json
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))


def tables_folder():
    """The JSON extracts: beside the shared test corpora a build names (VELORA_SHARED_TESTDATA), else in
    shared/tables/vp8 beside the checkout or beside a folder holding it."""
    testdata = os.environ.get("VELORA_SHARED_TESTDATA", "")
    if testdata:
        candidate = os.path.join(os.path.dirname(os.path.normpath(testdata)), "tables", "vp8")
        if os.path.isdir(candidate):
            return candidate
    folder = os.path.normpath(os.path.join(HERE, "..", "..", "..", ".."))
    while True:
        candidate = os.path.join(os.path.dirname(folder), "shared", "tables", "vp8")
        if os.path.isdir(candidate):
            return candidate
        parent = os.path.dirname(folder)
        if parent == folder:
            raise SystemExit("the VP8 table extracts (shared/tables/vp8) are not beside the checkout")
        folder = parent


class Tables:
    def __init__(self):
        folder = tables_folder()

        def load(name, member="values"):
            with open(os.path.join(folder, name + ".json")) as handle:
                return json.load(handle)[member]

        self.coeff_probs = load("default_coeff_probs")
        self.update_probs = load("coeff_update_probs")
        self.bands = load("coeff_bands")
        self.zigzag = load("zigzag")
        self.dc = load("dc_qlookup")
        self.ac = load("ac_qlookup")
        self.kf_ymode_prob = load("kf_ymode_prob")
        self.kf_uv_mode_prob = load("kf_uv_mode_prob")
        self.kf_bmode_prob = load("kf_bmode_prob")
        self.pcat = [load(f"Pcat{i}") for i in range(1, 7)]
        self.category_base = load("categoryBase")
        self.trees = {name: load(name, "tree") for name in
                      ("mb_segment_tree", "kf_ymode_tree", "bmode_tree", "uv_mode_tree", "coeff_tree")}


class BoolEncoder:
    """RFC 6386 section 7.3."""

    def __init__(self):
        self.range = 255
        self.bottom = 0
        self.bit_count = 24
        self.out = bytearray()

    def _carry(self):
        i = len(self.out) - 1
        while i >= 0 and self.out[i] == 255:
            self.out[i] = 0
            i -= 1
        self.out[i] += 1

    def bit(self, probability, value):
        split = 1 + (((self.range - 1) * probability) >> 8)
        if value:
            self.bottom += split
            self.range -= split
        else:
            self.range = split
        while self.range < 128:
            self.range <<= 1
            if self.bottom & (1 << 31):
                self._carry()
            self.bottom = (self.bottom << 1) & 0xFFFFFFFF
            self.bit_count -= 1
            if self.bit_count == 0:
                self.out.append((self.bottom >> 24) & 0xFF)
                self.bottom &= (1 << 24) - 1
                self.bit_count = 8

    def literal(self, value, bits):
        for i in range(bits - 1, -1, -1):
            self.bit(128, (value >> i) & 1)

    def signed(self, value, bits):
        self.literal(abs(value), bits)
        self.bit(128, 1 if value < 0 else 0)

    def optional_signed(self, value, bits):
        """A flag, then the value when it is not None."""
        self.bit(128, value is not None)
        if value is not None:
            self.signed(value, bits)

    def tree(self, tree, probabilities, symbol, start=0):
        path = tree_path(tree, symbol, start)
        for node, branch in path:
            self.bit(probabilities[node >> 1], branch)

    def flush(self):
        c = self.bit_count
        v = self.bottom
        if v & (1 << (32 - c)):
            self._carry()
        v = (v << (c & 7)) & 0xFFFFFFFF
        c >>= 3
        while c > 0:
            v = (v << 8) & 0xFFFFFFFF
            c -= 1
        for _ in range(4):
            self.out.append((v >> 24) & 0xFF)
            v = (v << 8) & 0xFFFFFFFF
        return bytes(self.out)


def tree_path(tree, symbol, start=0):
    """The (node, branch) pairs from |start| to the leaf of |symbol|."""

    def walk(node):
        for branch in (0, 1):
            entry = tree[node + branch]
            if entry <= 0:
                if -entry == symbol:
                    return [(node, branch)]
            else:
                below = walk(entry)
                if below is not None:
                    return [(node, branch)] + below
        return None

    path = walk(start)
    if path is None:
        raise ValueError(f"symbol {symbol} not below node {start}")
    return path


class Frame:
    """The choices of one key frame; every field not set keeps the plain default."""

    def __init__(self, width, height, seed):
        self.width, self.height = width, height
        self.rnd = random.Random(seed)
        self.color_space = 0
        self.clamping = 0
        self.segmentation = None  # dict(update_map, update_data, absolute, quant[4], level[4], probs[3])
        self.simple = 0
        self.level = 0
        self.sharpness = 0
        self.deltas = None  # (update, [4 ref deltas or None], [4 mode deltas or None])
        self.log2_parts = 0
        self.base_q = 40
        self.q_deltas = [None] * 5
        self.prob_updates = 0  # how many token probabilities to update
        self.skip_prob = None
        self.scale_bits = (0, 0)
        self.mode_choice = "random"  # or "dc"
        self.coefficient_rate = 0.3
        self.empty_partitions = set()  # partitions written with 0 bytes (the decoder reads zeros)
        self.zero_partitions = set()  # partitions whose blocks carry no coefficients (drawn all the same)


def write_header(e, f, tables, probs):
    e.bit(128, f.color_space)
    e.bit(128, f.clamping)
    e.bit(128, f.segmentation is not None)
    if f.segmentation is not None:
        s = f.segmentation
        e.bit(128, s["update_map"])
        e.bit(128, s["update_data"])
        if s["update_data"]:
            e.bit(128, s["absolute"])
            for q in s["quant"]:
                e.optional_signed(q, 7)
            for level in s["level"]:
                e.optional_signed(level, 6)
        if s["update_map"]:
            for p in s["probs"]:
                e.bit(128, p is not None)
                if p is not None:
                    e.literal(p, 8)
    e.bit(128, f.simple)
    e.literal(f.level, 6)
    e.literal(f.sharpness, 3)
    e.bit(128, f.deltas is not None)
    if f.deltas is not None:
        update, refs, modes = f.deltas
        e.bit(128, update)
        if update:
            for delta in refs + modes:
                e.optional_signed(delta, 6)
    e.literal(f.log2_parts, 2)
    e.literal(f.base_q, 7)
    for delta in f.q_deltas:
        e.optional_signed(delta, 4)
    e.bit(128, 0)  # refresh entropy probabilities
    flat_updates = set(f.rnd.sample(range(1056), f.prob_updates))
    index = 0
    for i in range(4):
        for j in range(8):
            for k in range(3):
                for t in range(11):
                    update = index in flat_updates
                    e.bit(tables.update_probs[i][j][k][t], update)
                    if update:
                        probs[i][j][k][t] = f.rnd.randrange(1, 256)
                        e.literal(probs[i][j][k][t], 8)
                    index += 1
    e.bit(128, f.skip_prob is not None)
    if f.skip_prob is not None:
        e.literal(f.skip_prob, 8)


def token_for(value):
    """(token, extra bits, extra count) of a magnitude."""
    if value <= 4:
        return value, 0, 0
    for category in range(5, -1, -1):
        base = [5, 7, 11, 19, 35, 67][category]
        if value >= base:
            return 5 + category, value - base, [1, 2, 3, 4, 5, 11][category]
    raise ValueError(value)


def write_block(e, tables, probs, block_type, first, context, levels):
    """Writes one block's tokens (levels in raster order); returns the context flag it leaves."""
    scan = [levels[tables.zigzag[n]] for n in range(16)]
    last = max((n for n in range(first, 16) if scan[n] != 0), default=-1)
    tree = tables.trees["coeff_tree"]
    n = first
    after_zero = False
    while n < 16:
        p = probs[block_type][tables.bands[n]][context]
        if n > last:
            e.tree(tree, p, 11)  # end of block (never right after a zero)
            break
        value = abs(scan[n])
        token, extra, count = token_for(value)
        e.tree(tree, p, token, 2 if after_zero else 0)
        if token >= 5:
            pcat = tables.pcat[token - 5]
            for i in range(count):
                e.bit(pcat[i], (extra >> (count - 1 - i)) & 1)
        if value:
            e.bit(128, 1 if scan[n] < 0 else 0)
        after_zero = value == 0
        context = 0 if value == 0 else 1 if value == 1 else 2
        n += 1
    return 1 if last >= first else 0


def random_levels(f, first, limit):
    levels = [0] * 16
    if f.rnd.random() >= f.coefficient_rate:
        return levels
    for position in range(first, 16):
        if f.rnd.random() < 0.25:
            magnitude = min(limit, f.rnd.choice([1, 1, 1, 2, 3, 4, 6, 9, 14, 25, 70]))
            levels[position] = magnitude if f.rnd.random() < 0.5 else -magnitude
    return levels


def largest_factor(f, tables):
    """The largest dequantisation factor any segment of |f| can use."""
    indices = [f.base_q]
    if f.segmentation is not None:
        for q in f.segmentation["quant"]:
            q = q or 0
            indices.append(q if f.segmentation["absolute"] else f.base_q + q)
    deltas = [d or 0 for d in f.q_deltas] + [0]
    largest = 0
    for q in indices:
        for d in deltas:
            index = min(127, max(0, q + d))
            largest = max(largest, 2 * tables.dc[index], tables.ac[index] * 155 // 100)
    return largest


def write_frame(f, tables=None):
    tables = tables or Tables()
    # Levels stay within what a real residual can produce (dequantised values of a few thousand), where every
    # decoder's transform arithmetic agrees; beyond 16 bits the reference decoders differ among themselves.
    limit = max(1, 2000 // largest_factor(f, tables))
    probs = json.loads(json.dumps(tables.coeff_probs))
    first = BoolEncoder()
    write_header(first, f, tables, probs)
    parts = 1 << f.log2_parts
    token_writers = [BoolEncoder() for _ in range(parts)]
    mb_cols, mb_rows = (f.width + 15) // 16, (f.height + 15) // 16
    above_modes = [[0] * 4 for _ in range(mb_cols)]
    above_nz = [[0] * 9 for _ in range(mb_cols)]
    seg = f.segmentation
    for mby in range(mb_rows):
        left_modes = [0] * 4
        left_nz = [0] * 9
        t = token_writers[mby % parts]
        zero_row = (mby % parts) in f.zero_partitions

        def draw(first_position, limit):
            levels = random_levels(f, first_position, limit)
            return [0] * 16 if zero_row else levels
        for mbx in range(mb_cols):
            segment = f.rnd.randrange(4)
            if seg is not None and seg["update_map"]:
                seg_probs = [255 if p is None else p for p in seg["probs"]]
                first.tree(tables.trees["mb_segment_tree"], seg_probs, segment)
            skip = f.skip_prob is not None and f.rnd.random() < 0.3
            if f.skip_prob is not None:
                first.bit(f.skip_prob, skip)
            ymode = f.rnd.randrange(5) if f.mode_choice == "random" else 0
            first.tree(tables.trees["kf_ymode_tree"], tables.kf_ymode_prob, ymode)
            if ymode == 4:
                sub = [0] * 16
                for i in range(16):
                    a = above_modes[mbx][i] if i < 4 else sub[i - 4]
                    l_ = left_modes[i >> 2] if (i & 3) == 0 else sub[i - 1]
                    sub[i] = f.rnd.randrange(10)
                    first.tree(tables.trees["bmode_tree"], tables.kf_bmode_prob[a][l_], sub[i])
                above_modes[mbx] = sub[12:16]
                left_modes = [sub[4 * r + 3] for r in range(4)]
            else:
                implied = [0, 2, 3, 1][ymode]
                above_modes[mbx] = [implied] * 4
                left_modes = [implied] * 4
            first.tree(tables.trees["uv_mode_tree"], tables.kf_uv_mode_prob, f.rnd.randrange(4))
            an, ln = above_nz[mbx], left_nz
            if skip:
                for i in range(8 if ymode == 4 else 9):
                    an[i] = ln[i] = 0
                continue
            if ymode != 4:
                ctx = an[8] + ln[8]
                an[8] = ln[8] = write_block(t, tables, probs, 1, 0, ctx, draw(0, limit))
                block_type, start = 0, 1
            else:
                block_type, start = 3, 0
            for i in range(16):
                c, r = i & 3, i >> 2
                an[c] = ln[r] = write_block(t, tables, probs, block_type, start, an[c] + ln[r],
                                            draw(start, limit))
            for plane in (4, 6):
                for i in range(4):
                    c, r = i & 1, i >> 1
                    an[plane + c] = ln[plane + r] = write_block(t, tables, probs, 2, 0,
                                                                an[plane + c] + ln[plane + r],
                                                                draw(0, limit))
    first_bytes = first.flush()
    token_bytes = [b"" if i in f.empty_partitions else w.flush() for i, w in enumerate(token_writers)]
    return assemble(f, first_bytes, token_bytes)


def assemble(f, first_bytes, token_bytes):
    tag = (len(first_bytes) << 5) | (1 << 4)  # key frame, version 0, shown
    out = bytearray(tag.to_bytes(3, "little"))
    out += b"\x9d\x01\x2a"
    out += (f.width | (f.scale_bits[0] << 14)).to_bytes(2, "little")
    out += (f.height | (f.scale_bits[1] << 14)).to_bytes(2, "little")
    out += first_bytes
    for part in token_bytes[:-1]:
        out += len(part).to_bytes(3, "little")
    for part in token_bytes:
        out += part
    return bytes(out)


def segments(absolute):
    return {"update_map": 1, "update_data": 1, "absolute": absolute, "quant": [20, None, 100, -9 if not absolute
                                                                               else 5],
            "level": [40, None, 12, -20 if not absolute else 63], "probs": [120, None, 200]}


def crafted_frames():
    """(name, payload, width, height) of every crafted frame whose pixels dwebp can vouch for."""
    tables = Tables()
    frames = []

    def add(name, width, height, seed, **fields):
        f = Frame(width, height, seed)
        for key, value in fields.items():
            setattr(f, key, value)
        frames.append((name, write_frame(f, tables), width, height))

    add("segments_absolute", 80, 48, 1, segmentation=segments(1), level=0, skip_prob=90)
    add("segments_delta", 80, 48, 2, segmentation=segments(0), level=24, base_q=60, skip_prob=200)
    add("segments_no_map", 48, 48, 3, segmentation={**segments(1), "update_map": 0}, level=30)
    add("filter_deltas", 64, 64, 4, level=30, sharpness=2, deltas=(1, [-5, None, 7, None], [12, None, None, 3]))
    add("filter_deltas_unsent", 64, 64, 5, level=30, deltas=(1, [None] * 4, [None] * 4))
    add("filter_deltas_no_update", 64, 64, 6, level=30, deltas=(0, [], []))
    add("simple_filter", 72, 40, 7, simple=1, level=45, sharpness=6, skip_prob=128)
    add("clamping_type_1", 40, 40, 8, clamping=1, level=10)
    add("quantizer_deltas", 56, 40, 9, base_q=3, q_deltas=[-8, 15, -15, 15, None], level=20)
    add("quantizer_top", 56, 40, 10, base_q=127, q_deltas=[7, 7, 7, 7, 7], level=63, sharpness=7)
    add("probability_updates", 48, 32, 11, prob_updates=300, level=15)
    add("partitions_8", 40, 200, 12, log2_parts=3, level=20, skip_prob=60)
    add("scaling_bits", 33, 17, 13, scale_bits=(3, 1), level=5)
    add("skips_and_y2_context", 96, 64, 14, skip_prob=30, coefficient_rate=0.7, level=35)
    return frames


def refused_frames():
    """(name, payload, width, height) of frames the decoder must refuse."""
    tables = Tables()
    f = Frame(32, 32, 20)
    f.color_space = 1
    color_space = write_frame(f, tables)
    f = Frame(32, 160, 21)
    f.log2_parts = 3
    whole = write_frame(f, tables)
    first_size = int.from_bytes(whole[:3], "little") >> 5
    cut = whole[:10 + first_size + 3 * 7 - 2]  # ends inside the partition-size table
    return [("color_space_1", color_space, 32, 32), ("size_table_cut", cut, 32, 160)]


def empty_last_partition():
    """A frame whose last token partition has 0 bytes, and its twin with that partition's end-of-block tokens
    written out (what a reader of zeros sees): the two must decode alike. Returns (empty, twin, w, h)."""
    tables = Tables()
    frames = []
    for empty in ({3}, set()):
        f = Frame(48, 96, 30)
        f.log2_parts = 2
        f.level = 20
        f.zero_partitions = {3}
        f.empty_partitions = empty
        frames.append(write_frame(f, tables))
    return frames[0], frames[1], 48, 96
