"""Physical layouts of the example models, in key units (1 unit = one key pitch).

A layout is a list of rows (top edge in units, tokens). A token is a key name, optionally with its width and height in
units ("back:2", "num+:1:2"); "@x" moves the pen to x units. Keys are listed left to right; a key taller than one row
belongs to the row it starts in. Key order in the description is row by row, left to right.
"""

F_ROW = ["esc", "@2", "f1", "f2", "f3", "f4", "@6.5", "f5", "f6", "f7", "f8", "@11", "f9", "f10", "f11", "f12"]
NUM_ROW = ["~", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "back:2"]
TOP_ROW = ["tab:1.5", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", "[", "]", "|:1.5"]
HOME_ROW = ["caps:1.75", "a", "s", "d", "f", "g", "h", "j", "k", "l", ";", "'", "enter:2.25"]
LOW_ROW = ["shift:2.25", "z", "x", "c", "v", "b", "n", "m", "<", ">", "?"]
BOTTOM_ANSI = ["ctrl:1.25", "win:1.25", "alt:1.25", "space:6.25", "ralt:1.25", "fn:1.25", "app:1.25", "rctrl:1.25"]

# 61 keys: the 60 % block, Esc in the place of the grave key.
LAYOUT_61 = [
    (0, ["esc"] + NUM_ROW[1:]),
    (1, TOP_ROW),
    (2, HOME_ROW),
    (3, LOW_ROW + ["rshift:2.75"]),
    (4, BOTTOM_ANSI),
]

# 87 keys: ANSI tenkeyless.
LAYOUT_87 = [
    (0, F_ROW + ["@15.25", "print", "scroll", "pause"]),
    (1.25, NUM_ROW + ["@15.25", "ins", "home", "pgup"]),
    (2.25, TOP_ROW + ["@15.25", "del", "end", "pgdn"]),
    (3.25, HOME_ROW),
    (4.25, LOW_ROW + ["rshift:2.75", "@16.25", "up"]),
    (5.25, BOTTOM_ANSI + ["@15.25", "left", "down", "right"]),
]

# 98 keys: compact full size (1800) - the arrows tucked under the right shift, the number pad beside them.
LAYOUT_98 = [
    (0, F_ROW + ["@15.25", "del", "ins", "pgup", "pgdn"]),
    (1.25, NUM_ROW + ["@15.25", "numlock", "num/", "num*", "num-"]),
    (2.25, TOP_ROW + ["@15.25", "num7", "num8", "num9", "num+:1:2"]),
    (3.25, HOME_ROW + ["@15.25", "num4", "num5", "num6"]),
    (4.25, LOW_ROW + ["rshift:1.75", "@14.25", "up", "@15.25", "num1", "num2", "num3", "numenter:1:2"]),
    (5.25, ["ctrl:1.25", "win:1.25", "alt:1.25", "space:6.25", "ralt", "fn", "rctrl",
            "@13.25", "left", "down", "right", "num0", "num."]),
]

# 104 keys: ANSI full size, Fn in the place of the right Windows key.
LAYOUT_104 = [
    (0, F_ROW + ["@15.25", "print", "scroll", "pause"]),
    (1.5, NUM_ROW + ["@15.25", "ins", "home", "pgup", "@18.5", "numlock", "num/", "num*", "num-"]),
    (2.5, TOP_ROW + ["@15.25", "del", "end", "pgdn", "@18.5", "num7", "num8", "num9", "num+:1:2"]),
    (3.5, HOME_ROW + ["@18.5", "num4", "num5", "num6"]),
    (4.5, LOW_ROW + ["rshift:2.75", "@16.25", "up", "@18.5", "num1", "num2", "num3", "numenter:1:2"]),
    (5.5, BOTTOM_ANSI + ["@15.25", "left", "down", "right", "@18.5", "num0:2", "num."]),
]

# 68 keys: the 65 % block (the built-in effect groups of that layout size).
LAYOUT_68 = [
    (0, ["esc"] + NUM_ROW[1:] + ["ins"]),
    (1, TOP_ROW + ["del"]),
    (2, HOME_ROW + ["pgup"]),
    (3, LOW_ROW + ["rshift:1.75", "up", "pgdn"]),
    (4, ["ctrl:1.25", "win:1.25", "alt:1.25", "space:6.25", "ralt", "fn", "rctrl", "left", "down", "right"]),
]

# 84 keys: the 75 % block (the built-in effect groups of that layout size).
LAYOUT_84 = [
    (0, F_ROW + ["@15", "print", "del"]),
    (1, NUM_ROW + ["home"]),
    (2, TOP_ROW + ["pgup"]),
    (3, HOME_ROW + ["pgdn"]),
    (4, LOW_ROW + ["rshift:1.75", "up", "end"]),
    (5, ["ctrl:1.25", "win:1.25", "alt:1.25", "space:6.25", "ralt", "fn", "rctrl", "left", "down", "right"]),
]


def expand(layout):
    """Yields (row, col, name, x, y, w, h) in key order; col counts the keys of the row from 0."""
    for row, (y, tokens) in enumerate(layout):
        x = 0.0
        col = 0
        for tok in tokens:
            if tok.startswith("@"):
                x = float(tok[1:])
                continue
            parts = tok.split(":") if len(tok) > 1 else [tok]
            name = parts[0]
            w = float(parts[1]) if len(parts) > 1 else 1.0
            h = float(parts[2]) if len(parts) > 2 else 1.0
            yield row, col, name, x, float(y), w, h
            x += w
            col += 1
