"""Key names of the layout tables: the names KB.ini key lists use, their virtual-key codes and cap legends.

The names are the program's own key names (the ones text_to_vk accepts), so a layout table reads like the
key lists of the description files and the picture painter can look legends up by name.
"""

# name -> (virtual-key code, legend drawn on the cap)
KEYS = {
    "esc": (27, "Esc"),
    "tab": (9, "Tab"),
    "caps": (20, "Caps Lock"),
    "back": (8, "Backspace"),
    "enter": (13, "Enter"),
    "space": (32, ""),
    "~": (192, "`"),
    "-": (189, "-"),
    "=": (187, "="),
    "[": (219, "["),
    "]": (221, "]"),
    "|": (220, "\\"),
    ";": (186, ";"),
    "'": (222, "'"),
    "<": (188, ","),
    ">": (190, "."),
    "?": (191, "/"),
    "shift": (160, "Shift"),
    "rshift": (161, "Shift"),
    "ctrl": (162, "Ctrl"),
    "rctrl": (163, "Ctrl"),
    "alt": (164, "Alt"),
    "ralt": (165, "Alt"),
    "win": (91, "Win"),
    "rwin": (92, "Win"),
    "app": (93, "Menu"),
    "fn": (250, "Fn"),
    "left": (37, "\u2190"),
    "up": (38, "\u2191"),
    "right": (39, "\u2192"),
    "down": (40, "\u2193"),
    "ins": (45, "Ins"),
    "del": (46, "Del"),
    "home": (36, "Home"),
    "end": (35, "End"),
    "pgup": (33, "PgUp"),
    "pgdn": (34, "PgDn"),
    "print": (44, "PrtSc"),
    "scroll": (145, "ScrLk"),
    "pause": (19, "Pause"),
    "numlock": (144, "Num"),
    "num/": (111, "/"),
    "num*": (106, "*"),
    "num-": (109, "-"),
    "num+": (107, "+"),
    "num.": (110, "."),
    "numenter": (253, "Enter"),
}
for _i in range(10):
    KEYS[str(_i)] = (48 + _i, str(_i))
    KEYS["num%d" % _i] = (96 + _i, str(_i))
for _i in range(26):
    _c = chr(65 + _i)
    KEYS[_c.lower()] = (65 + _i, _c)
for _i in range(1, 13):
    KEYS["f%d" % _i] = (111 + _i, "F%d" % _i)

# Virtual-key codes of the modifier keys (a description row of type 2 with one of these becomes a modifier).
MODIFIERS = {160, 161, 162, 163, 164, 165, 91, 92}


def vk(name):
    return KEYS[name][0]


def legend(name):
    return KEYS[name][1]
