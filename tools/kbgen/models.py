"""The example models: layout, pitch, protocol and the description settings of each."""

import layouts

# Lighting effects of the keyboards of the 520-byte and 20-byte protocols: (name, LedOpt numbers).
# Numbers: hardware effect number, then show speed, show brightness, direction (1 or 2 = default direction),
# show option check, show colour. Row 1 is the per-key colour (key group) effect, the last row switches the light off.
EFFECTS = [
    ("Wave", [1, 1, 1, 1, 1, 1]),
    ("Custom keys", [2, 0, 1, 0, 0, 1]),
    ("Static", [3, 0, 1, 0, 0, 1]),
    ("Breathing", [4, 1, 1, 0, 1, 1]),
    ("Spectrum cycle", [5, 1, 1, 0, 0, 0]),
    ("Reactive", [6, 1, 1, 0, 1, 1]),
    ("Ripple", [7, 1, 1, 0, 1, 1]),
    ("Rain", [8, 1, 1, 0, 1, 1]),
    ("Starlight", [9, 1, 1, 0, 1, 1]),
    ("Snake", [10, 1, 1, 1, 1, 1]),
    ("Spiral", [11, 1, 1, 0, 1, 1]),
    ("Neon stream", [12, 1, 1, 2, 0, 0]),
    ("Cross", [13, 1, 1, 0, 1, 1]),
    ("Fireworks", [14, 1, 1, 0, 1, 1]),
    ("Radar", [15, 1, 1, 0, 1, 1]),
    ("Sine wave", [16, 1, 1, 1, 1, 1]),
    ("Flower", [17, 1, 1, 0, 1, 1]),
    ("Aurora", [18, 1, 1, 0, 0, 0]),
    ("Off", [0, 0, 0, 0, 0, 0]),
]

# The older 65-byte protocol sends the effect's list position + 1; its rows number the effects the same way.
EFFECTS_OLD = [
    ("Wave", [1, 1, 1, 1, 1, 1]),
    ("Custom keys", [2, 0, 1, 0, 0, 1]),
    ("Static", [3, 0, 1, 0, 0, 1]),
    ("Breathing", [4, 1, 1, 0, 1, 1]),
    ("Spectrum cycle", [5, 1, 1, 0, 0, 0]),
    ("Reactive", [6, 1, 1, 0, 1, 1]),
    ("Ripple", [7, 1, 1, 0, 1, 1]),
    ("Rain", [8, 1, 1, 0, 1, 1]),
    ("Starlight", [9, 1, 1, 0, 1, 1]),
    ("Snake", [10, 1, 1, 1, 1, 1]),
    ("Cross", [11, 1, 1, 0, 1, 1]),
    ("Fireworks", [12, 1, 1, 0, 1, 1]),
    ("Radar", [13, 1, 1, 0, 1, 1]),
    ("Aurora", [14, 1, 1, 0, 0, 0]),
    ("Off", [0, 0, 0, 0, 0, 0]),
]

# Side-LED effects: hardware number, show speed, show brightness, show direction buttons, show option, show colours.
SIDE_EFFECTS = [
    ("Wave", [1, 1, 1, 1, 1, 1]),
    ("Breathing", [2, 1, 1, 0, 1, 1]),
    ("Static", [3, 0, 1, 0, 0, 1]),
    ("Spectrum", [4, 1, 1, 0, 0, 0]),
    ("Flash", [5, 1, 1, 0, 1, 1]),
    ("Off", [0, 0, 0, 0, 0, 0]),
]

# Key groups of the per-key colour effect: key names and a colour number each
# (1 red, 2 green, 3 blue, 4 magenta, 5 yellow, 6 cyan, 7 white, 8 orange).
GROUPS_FULL = [
    [("w", 1), ("a", 1), ("s", 1), ("d", 1), ("up", 6), ("left", 6), ("down", 6), ("right", 6),
     ("shift", 5), ("ctrl", 5), ("space", 5)],
    [(k, 2) for k in "1234567890"],
    [("f%d" % i, 3 if i <= 4 else 4 if i <= 8 else 8) for i in range(1, 13)],
    [(chr(c), 7) for c in range(ord("a"), ord("z") + 1)],
    [("esc", 1), ("tab", 8), ("caps", 8), ("shift", 8), ("ctrl", 8), ("win", 8), ("alt", 8),
     ("ralt", 8), ("fn", 1), ("rctrl", 8), ("rshift", 8), ("enter", 8), ("back", 8)],
]
GROUPS_61 = [
    [("w", 1), ("a", 1), ("s", 1), ("d", 1), ("shift", 5), ("ctrl", 5), ("space", 5)],
    [(k, 2) for k in "1234567890"] + [("-", 2), ("=", 2)],
    [(chr(c), 7) for c in range(ord("a"), ord("z") + 1)],
]

# Fn layer (layer 1), over the base layer: F row media keys, brightness on the arrows.
# A function is (type, value, extra) as written in the description.
MEDIA_F_ROW = {
    "f1": (4, 0x32, 0),   # my computer
    "f2": (4, 0x30, 0),   # mail
    "f3": (4, 0x33, 0),   # search
    "f4": (4, 0x31, 0),   # calculator
    "f5": (4, 0x21, 0),   # media player
    "f6": (4, 0x23, 0),   # stop
    "f7": (4, 0x24, 0),   # previous track
    "f8": (4, 0x22, 0),   # play / pause
    "f9": (4, 0x25, 0),   # next track
    "f10": (4, 0x28, 0),  # mute
    "f11": (4, 0x27, 0),  # volume down
    "f12": (4, 0x26, 0),  # volume up
}
BRIGHTNESS_ARROWS = {"up": (4, 0x29, 0), "down": (4, 0x2A, 0)}


def key(name):
    import keys
    return (2, keys.vk(name), 0)


FN_61 = dict(
    [("esc", key("~"))]
    + [(n, key("f%d" % (i + 1))) for i, n in enumerate(["1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "="])]
    + [("back", key("del")), ("i", key("up")), ("j", key("left")), ("k", key("down")), ("l", key("right")),
       ("u", key("pgup")), ("o", key("pgdn")), (";", key("home")), ("'", key("end")), ("y", key("ins")),
       ("p", key("print")), ("[", key("scroll")), ("]", key("pause")),
       ("z", (4, 0x24, 0)), ("x", (4, 0x22, 0)), ("c", (4, 0x25, 0)), ("v", (4, 0x28, 0)),
       ("b", (4, 0x27, 0)), ("n", (4, 0x26, 0)), ("<", (4, 0x2A, 0)), (">", (4, 0x29, 0))]
)
FN_87 = dict(MEDIA_F_ROW, **BRIGHTNESS_ARROWS)
FN_98 = dict(MEDIA_F_ROW, **BRIGHTNESS_ARROWS, pgup=key("home"), pgdn=key("end"), ins=key("print"))
FN_104 = dict(MEDIA_F_ROW, **BRIGHTNESS_ARROWS)

# Connection keys: type 6 with the connection codes 155 2.4 GHz, 156 USB, 157..159 Bluetooth channels 0..2.
FN_AIR = dict(FN_104, q=(6, 155, 0), w=(6, 156, 0))
FN_BT = dict(FN_104, q=(6, 157, 0), w=(6, 158, 0), e=(6, 159, 0), r=(6, 156, 0))

# Fn2 layer (layer 2), over the base layer: editing shortcuts.
FN2_EDIT = {"a": (2, 217, 0), "s": (2, 199, 0), "x": (2, 184, 0), "c": (2, 185, 0), "v": (2, 198, 0)}

COMMON_SF = ["WinLock", "GameMode", "LedNext", "LedPrev", "KbReset"]

NEW_LIGHT = {"LightUI": "0,1,2,3,4", "LightHW": "0,1,2,3,4", "DefBri": 4}

MODELS = [
    dict(pid=0x5001, name="VX61 Classic", layout=layouts.LAYOUT_61, fw=0, wired=1, layout_keys=61,
         effects=EFFECTS_OLD, groups=GROUPS_61, fn1=FN_61, fn2=None, tap=False,
         opt={"BriNum": 0x050500, "MacroBufferNum": 10, "MacroBufferSize": 192, "LayerNum": 2,
              "Show10FNLayer": 1, "ShowMacroOption": 0, "ShowLoopUntilKeyUp": 1, "ShowKeyComment": 0,
              "ShowMsScrollFunc": 0, "OtherFun": "mycomputer,cal,k_copy,k_past,k_cut,k_all"}),
    dict(pid=0x5002, name="VX87 Side", layout=layouts.LAYOUT_87, fw=1, wired=1, layout_keys=90,
         effects=EFFECTS, groups=GROUPS_FULL, fn1=FN_87, fn2=FN2_EDIT, tap=True, side=SIDE_EFFECTS,
         psd=[0x5A, 0x21, 0x32, 0x43, 0x54, 0x65], opt=dict(NEW_LIGHT)),
    dict(pid=0x5003, name="VX98 Screen", layout=layouts.LAYOUT_98, fw=2, wired=1, layout_keys=100,
         effects=EFFECTS, groups=GROUPS_FULL, fn1=FN_98, fn2=FN2_EDIT, tap=True, screen=2,
         psd=[0x5A, 0x31, 0x42, 0x53, 0x64, 0x75], opt=dict(NEW_LIGHT)),
    dict(pid=0x5004, name="VX104 Lite", layout=layouts.LAYOUT_104, fw=3, wired=1, layout_keys=104,
         effects=EFFECTS, groups=GROUPS_FULL, fn1=FN_104, fn2=FN2_EDIT, tap=True,
         psd=[0x5A, 0x41, 0x52, 0x63, 0x74, 0x85],
         opt=dict(NEW_LIGHT, OtherFun="mycomputer,cal,k_copy,k_past,k_cut,k_all")),
    dict(pid=0x5005, name="VX104 Air", layout=layouts.LAYOUT_104, fw=1, wired=0, layout_keys=104,
         effects=EFFECTS, groups=GROUPS_FULL, fn1=FN_AIR, fn2=FN2_EDIT, tap=True,
         psd=[0x5A, 0x11, 0x22, 0x33, 0x44, 0x55], receiver=(0x1209, 0x50A0),
         # channel cells shown: Fn, Fn2, USB, 2.4 GHz
         opt=dict(NEW_LIGHT, ShowPower=1, Channel=0xFDC)),
    dict(pid=0x5006, name="VX104 BT", layout=layouts.LAYOUT_104, fw=2, wired=0, layout_keys=104,
         effects=EFFECTS, groups=GROUPS_FULL, fn1=FN_BT, fn2=FN2_EDIT, tap=True,
         psd=[0x5A, 0x66, 0x77, 0x88, 0x99, 0xAA], receiver=(0x1209, 0xFA07),
         # channel cells shown: Fn, Fn2, USB, Bluetooth 0..2
         opt=dict(NEW_LIGHT, ShowPower=1, Channel=0xFC2)),
    # The screen shares the keyboard's own interface (ShowScreen 1): 220 x 176, 1024-byte pages, no checksum.
    dict(pid=0x5007, name="VX87 Screen", layout=layouts.LAYOUT_87, fw=2, wired=1, layout_keys=90,
         effects=EFFECTS, groups=GROUPS_FULL, fn1=FN_87, fn2=FN2_EDIT, tap=True, screen=1,
         lcd=dict(size=(220, 176), page=1024, crc=0),
         psd=[0x5A, 0x71, 0x82, 0x93, 0xA4, 0xB5], opt=dict(NEW_LIGHT)),
]
