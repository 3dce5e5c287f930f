"""Key groups of the effect units, derived from a layout table: columns (stream), rings around the O key
(flower), rows (paoma), wedges around the centre (wheel). Written as the "ET" scripts of each model and as the
built-in tables of the program (lighting/unittables.inc), so both follow the same geometry.
"""

import math

import layouts

MAX_GROUPS = 28
MAX_KEYS = 30


def _placed(layout):
    out = []
    for row, col, name, x, y, w, h in layouts.expand(layout):
        out.append(dict(name=name, row=row, col=col, cx=x + w / 2, cy=y + h / 2, x=x))
    return out


def _cap(groups):
    return [g[:MAX_KEYS] for g in groups if g][:MAX_GROUPS]


def columns(layout):
    """One group per key column, top to bottom, left to right."""
    keys = _placed(layout)
    num_row = next(k["row"] for k in keys if k["name"] == "1")
    refs = [k for k in keys if k["row"] == num_row]
    alnum = {k["row"] for k in keys if k["name"] in ("1", "q", "a", "z")}
    cols = {i: [] for i in range(len(refs))}
    for k in keys:
        if k["row"] in alnum and k["x"] < 15 and k["col"] < len(refs) and refs[k["col"]]["x"] < 15:
            c = k["col"]
        else:
            c = min(range(len(refs)), key=lambda i: abs(refs[i]["cx"] - k["cx"]))
        cols[c].append(k)
    groups = [[k["name"] for k in sorted(cols[i], key=lambda k: (k["cy"], k["cx"]))] for i in range(len(refs))]
    return _cap(groups)


def wide_columns(layout):
    """Columns with the two outermost ones on each side merged."""
    c = columns(layout)
    if len(c) >= 4:
        c = [c[0] + c[1]] + c[2:-2] + [c[-2] + c[-1]]
    return _cap(c)


def rings(layout):
    """Rings around the O key, from the centre outwards."""
    keys = _placed(layout)
    o = next(k for k in keys if k["name"] == "o")
    ring = {}
    for k in keys:
        d = int(round(math.hypot(k["cx"] - o["cx"], k["cy"] - o["cy"])))
        ring.setdefault(d, []).append(k["name"])
    return _cap([ring[d] for d in sorted(ring)])


def rows(layout):
    """The keyboard's rows from the one holding F1 (or the number row) down, left to right."""
    keys = _placed(layout)
    nrows = max(k["row"] for k in keys) + 1
    return _cap([[k["name"] for k in sorted(keys, key=lambda k: k["cx"]) if k["row"] == r] for r in range(nrows)])


def wedges(layout, count=16):
    """Wedges around the keyboard's centre, clockwise from the lower right."""
    keys = _placed(layout)
    mx = (min(k["cx"] for k in keys) + max(k["cx"] for k in keys)) / 2
    my = (min(k["cy"] for k in keys) + max(k["cy"] for k in keys)) / 2
    wedge = {}
    for k in keys:
        # y grows downwards; the angle grows clockwise on screen, 0 at the lower right (45 degrees)
        a = (math.degrees(math.atan2(k["cy"] - my, (k["cx"] - mx) / 2.5)) - 45) % 360
        wedge.setdefault(int(a * count / 360) % count, []).append(k["name"])
    return _cap([wedge[w] for w in sorted(wedge)])


def qwertz(groups):
    swap = {"y": "z", "z": "y"}
    return [[swap.get(n, n) for n in g] for g in groups]


# Layout size (description's LayoutKeyNum) -> the layout table its built-in groups follow.
TABLE_LAYOUTS = {
    61: layouts.LAYOUT_61,
    68: layouts.LAYOUT_68,
    84: layouts.LAYOUT_84,
    90: layouts.LAYOUT_87,
    100: layouts.LAYOUT_98,
    104: layouts.LAYOUT_104,
    111: layouts.LAYOUT_104,
}
QWERTZ_SIZES = {68, 84, 100, 111}


def builtin_tables():
    """(type, layout size) -> groups of key names, for the unit types with tables."""
    out = {}
    for size, layout in TABLE_LAYOUTS.items():
        out[(3, size)] = columns(layout)
        out[(5, size)] = rings(layout)
        s2, wh = wide_columns(layout), wedges(layout, 18 if size >= 100 else 16)
        if size in QWERTZ_SIZES:
            s2, wh = qwertz(s2), qwertz(wh)
        out[(7, size)] = s2
        out[(8, size)] = wh
    out[(8, 61)] = out[(8, 68)]    # the 61-key layout turns the 68-key wheel
    out[(3, 104)] = out[(3, 100)]  # the 104-key layout streams along the 100-key columns
    return out


def render_tables(vk):
    """The built-in tables as C++ source: per table a list of groups, each its count and its codes."""
    L = ["// The built-in key groups of the effect units by unit type and layout size.",
         "// Written by tools/kbgen/kbgen.py from its layout tables; do not edit.", ""]
    index = []
    for (ty, size), groups in sorted(builtin_tables().items()):
        name = "kUnitTable%d_%d" % (ty, size)
        body = ", ".join("%d, %s" % (len(g), ", ".join(str(vk(n)) for n in g)) for g in groups)
        L.append("constexpr uint8_t %s[] = {%s, 0};" % (name, body))
        index.append("    {%d, %d, %s}," % (ty, size, name))
    L += ["", "constexpr BuiltinUnitTable kUnitTables[] = {"] + index + ["};", ""]
    return "\n".join(L)


def scripts(layout):
    """The "ET" scripts of a model: file name -> text."""
    head = "; key groups, one per line (written by tools/kbgen)\n"

    def text(groups):
        return head + "".join(",".join(g) + "\n" for g in groups)

    return {
        "stream_h.txt": text(columns(layout)),
        "flower.txt": text(rings(layout)),
        "paoma_unit.txt": text(rows(layout)),
        "wheel_unit.txt": text(wedges(layout)),
        "audiobar.txt": text(columns(layout)),
        "happy.txt": text(rings(layout)),
    }
