#!/usr/bin/env python3
"""Writes the keyboard descriptions of the example models.

For each model: data/Dev/<PID>/KB.ini (settings, key rectangles, functions, matrix, LED and music indexes, Fn layers)
and tools/kbgen/layouts/<PID>.json (the same rectangles with key names and legends, for the picture painter).
Run by hand from anywhere: python3 tools/kbgen/kbgen.py [--check]. With --check nothing is written; the
script fails when a committed file differs from what it would write.

The "ET" key-group scripts of each model and lighting/unittables.inc come from groups.py.

Index scheme: matrix = row * 21 + position of the key in its row (rows of at most 21 keys, 6 rows: 0..125);
the LED index and the music index equal the matrix index.
"""

import json
import math
import re
import os
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import keys  # noqa: E402
import layouts  # noqa: E402
import groups  # noqa: E402
import models  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MARGIN = 12        # picture border around the keys, pixels
GAP = 4            # space between two caps, pixels
MAX_PITCH = 54     # key pitch, pixels, when the keyboard fits
MAX_WIDTH = 1000   # widest picture the keyboard view takes
MATRIX_COLS = 21
INDEX_LIMIT = 126  # matrix, LED and music positions the keyboards have


def px(v):
    return int(math.floor(v + 0.5))


def geometry(model):
    """Key list with rectangles in picture pixels, the pitch and the picture size."""
    placed = list(layouts.expand(model["layout"]))
    width_u = max(x + w for _, _, _, x, _, w, _ in placed)
    height_u = max(y + h for _, _, _, _, y, _, h in placed)
    pitch = min(MAX_PITCH, (MAX_WIDTH - 2 * MARGIN + GAP) // width_u)
    pitch = int(pitch)
    out = []
    for row, col, name, x, y, w, h in placed:
        rect = [MARGIN + px(x * pitch), MARGIN + px(y * pitch),
                MARGIN + px((x + w) * pitch) - GAP, MARGIN + px((y + h) * pitch) - GAP]
        matrix = row * MATRIX_COLS + col
        out.append(dict(name=name, row=row, rect=rect, matrix=matrix, led=matrix, music=matrix))
    pic_w = 2 * MARGIN + px(width_u * pitch) - GAP
    pic_h = 2 * MARGIN + px(height_u * pitch) - GAP
    return out, pitch, pic_w, pic_h


def validate(model, klist, pic_w, pic_h):
    pid = model["pid"]
    assert len(klist) == int(re.search(r"\d+", model["name"]).group()), (pid, len(klist))
    assert all(k["name"] in keys.KEYS for k in klist), pid
    assert len(klist) <= INDEX_LIMIT, pid
    names = [k["name"] for k in klist]
    assert len(set(names)) == len(names), (pid, "duplicate key")
    for idx in ("matrix", "led", "music"):
        vals = [k[idx] for k in klist]
        assert len(set(vals)) == len(vals), (pid, idx)
        assert all(0 <= v < INDEX_LIMIT for v in vals), (pid, idx)
    for i, a in enumerate(klist):
        l, t, r, b = a["rect"]
        assert 0 <= l < r <= pic_w and 0 <= t < b <= pic_h, (pid, a)
        for bk in klist[i + 1:]:
            l2, t2, r2, b2 = bk["rect"]
            assert r <= l2 or r2 <= l or b <= t2 or b2 <= t, (pid, a["name"], bk["name"])
    for layer in ("fn1", "fn2"):
        for name in (model.get(layer) or {}):
            assert name in names, (pid, layer, name)
    for g in model["groups"]:
        for name, _ in g:
            assert name in names, (pid, "group", name)


def func_text(f):
    t, v, e = f
    return "%X,%X,%X" % (t, v, e)


def hexlist(vals):
    return ",".join("%X" % v for v in vals)


def effect_row(nums, name):
    return ",".join(str(n) for n in nums) + " ; " + name


# Screen of a model without an "lcd" entry: size in pixels, page size in bytes, checksum in acknowledgements.
LCD_DEFAULT = dict(size=(240, 135), page=512, crc=1)


def opt_lines(model, klist):
    fw = model["fw"]
    o = model["opt"]
    L = []

    def put(k, v, note=None):
        if note:
            L.append("; " + note)
        L.append("%s=%s" % (k, v))

    L.append("; description nodes")
    put("Fw", fw)
    put("Wired", model["wired"])
    # 1: the screen takes its data on the keyboard's own interface;
    # 2: the screen is a separate interface that belongs to the keyboard by its psd
    put("ShowScreen", model.get("screen", 0))
    put("DevTy", 0)
    if "psd" in model:
        put("Psd", hexlist(model["psd"]))
    if "receiver" in model:
        vid, rpid = model["receiver"]
        put("VID_Wireless", vid, "receiver 0x%04X:0x%04X (decimal values)" % (vid, rpid))
        put("PID_Wireless", rpid)
    L.append("")
    L.append("; lighting")
    put("SpeedParam", 0x40401 if fw else 0x40501)
    put("LedMask", 0)
    put("GaoshouIndex", 1)
    put("RGBOFFIndex", len(model["effects"]) - 1)
    put("DefLedIndex", 0)
    put("RGBKb", 1)
    put("RGBIndex", "0,1,2")
    if "BriNum" in o:
        put("BriNum", o["BriNum"], "brightness steps 0..5, default 5")
    else:
        put("LightUI", o["LightUI"])
        put("LightHW", o["LightHW"])
        put("DefBri", o["DefBri"])
    put("MusicMask", 0)
    put("FrameKey", 1)
    put("KeyUseLEDImg", 1)
    put("ShowLED", 1)
    put("ShowMusic", 1)
    put("ShowRealTime", 1)
    put("ShowSleepTime", 1)
    put("MusicInter", 10)
    put("RealInter", 20)
    put("PackageTime", 10)
    put("RealTy", 0)
    put("MaxEftKeyIndex", 132)
    put("LayoutKeyNum", model["layout_keys"])
    put("KbLayout", len(klist), "physical layout: the key count")
    L.append("")
    L.append("; key groups of the per-key colour effect: key codes and colour numbers")
    ngroups = len(model["groups"])
    put("GaoshouGroupNum", ngroups)
    put("GameGroupNum", ngroups)
    put("clrGaoshou", "255,0,0")
    for i, g in enumerate(model["groups"]):
        put("GaoshouKey%d" % (i + 1), hexlist(keys.vk(n) for n, _ in g))
        put("GaoshouKeyColor%d" % (i + 1), hexlist(c for _, c in g))
    L.append("")
    L.append("; keys and macros")
    put("LayerNum", o.get("LayerNum", 4))
    put("LayerMask", 0)
    put("FnNotToSet", 1)
    if "OtherFun" in o:
        put("OtherFun", o["OtherFun"])
    if "Channel" in o:
        put("Channel", o["Channel"])
    put("Show10FNLayer", o.get("Show10FNLayer", 0))
    put("ShowKeyComment", o.get("ShowKeyComment", 1))
    put("ShowMsScrollFunc", o.get("ShowMsScrollFunc", 1))
    put("MacroBufferNum", o.get("MacroBufferNum", 16))
    put("MacroBufferSize", o.get("MacroBufferSize", 256))
    put("MaxDelay", 65280)
    put("ShowMacroOption", o.get("ShowMacroOption", 1))
    put("ShowLoopUntilKeyUp", o.get("ShowLoopUntilKeyUp", 1))
    put("MouseInsert", 1)
    put("MaxKeyNum", 0)
    for i, n in enumerate(models.COMMON_SF):
        put("sf%d" % (i + 1), n)
    L.append("")
    L.append("; device settings")
    put("DebounceUI", "5,A")
    put("DebounceHW", "5,A")
    put("DefDebounce", 0)
    put("AccessInter", 0)
    put("CmdReset", 0)
    put("VerNeedToUpdate", 0)
    put("ShowPower", o.get("ShowPower", 0))
    if model.get("screen"):
        lcd = dict(LCD_DEFAULT, **model.get("lcd", {}))
        w, h = lcd["size"]
        L.append("")
        L.append("; screen %d x %d, clock and system data once a second" % (w, h))
        put("SendSysParam", 1000)
        put("SysParamMask", 7)
        put("SendOnlyDataChanged", 1)
        put("SendTimeOnOpenKB", 1)
        put("ShowHourFormat", 1)
        put("RGBScreen", 1)
        put("siScreen", "%d,%d" % (w, h))
        put("MaxScreenFrame", 64)
        put("DataUnitSize", lcd["page"])
        put("LatticeW", 1)
        put("DrawFrameTime", 25)
        put("ScreenCRC", lcd["crc"])
        put("ScreenViewY", 110)
        put("FrameViewSp", 100)
        put("DefGIFDelay", 0)
    if model.get("side"):
        L.append("")
        L.append("; side LEDs")
        put("ShowSideLED", 1)
        put("DefSideLedIndex", 0)
        put("SideBri", 0x40001)
        put("SideSpeed", 0x40004)
        for i, (name, nums) in enumerate(model["side"]):
            put("SideLedOpt%d" % (i + 1), effect_row(nums, name))
    L.append("")
    L.append("; effects: hardware number, speed, brightness, direction, option, colour")
    for i, (name, nums) in enumerate(model["effects"]):
        put("LedOpt%d" % (i + 1), effect_row(nums, name))
    return L


def layer_lines(klist, overrides):
    L = []
    for i, k in enumerate(klist):
        f = overrides.get(k["name"]) if overrides else None
        L.append("K%d=%s" % (i + 1, func_text(f or models.key(k["name"]))))
    return L


def render_ini(model, klist):
    L = ["; %s (%04X), %d keys. Written by tools/kbgen/kbgen.py; edit the tables there, not this file."
         % (model["name"], model["pid"], len(klist)), "[OPT]"]
    L += opt_lines(model, klist)
    L += ["", "; left,top,right,bottom,type,value,extra,matrix,led,music", "[KEY]"]
    for i, k in enumerate(klist):
        l, t, r, b = k["rect"]
        L.append("K%d=%d,%d,%d,%d,%s,%d,%d,%d" % (i + 1, l, t, r, b, func_text(models.key(k["name"])),
                                                   k["matrix"], k["led"], k["music"]))
    L += ["", "; layer 1 (Fn held)", "[FN1]"] + layer_lines(klist, model["fn1"])
    if model.get("fn2") is not None:
        L += ["", "; layer 2 (Fn2 held)", "[FN2]"] + layer_lines(klist, model["fn2"])
    if model.get("tap"):
        L += ["", "; layer 3 (tap)", "[TAP]"] + layer_lines(klist, {})
    return "\n".join(L) + "\n"


def render_json(model, klist, pitch, pic_w, pic_h):
    doc = dict(pid="%04X" % model["pid"], name=model["name"], pitch=pitch, gap=GAP, margin=MARGIN,
               width=pic_w, height=pic_h,
               keys=[dict(index=i, name=k["name"], label=keys.legend(k["name"]), vk=keys.vk(k["name"]),
                          rect=k["rect"], row=k["row"], matrix=k["matrix"], led=k["led"], music=k["music"])
                     for i, k in enumerate(klist)],
               effects=[n for n, _ in model["effects"]],
               side_effects=[n for n, _ in model.get("side", [])])
    return json.dumps(doc, indent=1, ensure_ascii=False) + "\n"


# Effect names per language folder for the per-keyboard led.xml files.
GERMAN = {
    "Wave": "Welle", "Custom keys": "Eigene Tasten", "Static": "Statisch", "Breathing": "Atmen",
    "Spectrum cycle": "Farbzyklus", "Reactive": "Reaktiv", "Ripple": "Wellenring", "Rain": "Regen",
    "Starlight": "Sternenlicht", "Snake": "Schlange", "Spiral": "Spirale", "Neon stream": "Neonstrom",
    "Cross": "Kreuz", "Fireworks": "Feuerwerk", "Radar": "Radar", "Sine wave": "Sinuswelle",
    "Flower": "Blume", "Aurora": "Polarlicht", "Off": "Aus", "Spectrum": "Spektrum", "Flash": "Blitz",
}
LANGUAGES = (("English", lambda n: n), ("Deutsch", lambda n: GERMAN.get(n, n)))
SIDE_TITLE = {"English": "Side lights", "Deutsch": "Seitenlicht"}


def xml_text(t):
    return t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def render_led_xml(model, tr):
    # Protocol type 0 looks the names up as tc_led_mode<i> (RGB keyboards), the others as tc_eft<i>.
    tag = "tc_led_mode" if model["fw"] == 0 else "tc_eft"
    L = ['<?xml version="1.0" encoding="UTF-8"?>', "<root>", "<config>"]
    for i, (name, _) in enumerate(model["effects"]):
        L.append("  <%s%d>%s</%s%d>" % (tag, i + 1, xml_text(tr(name)), tag, i + 1))
    L += ["</config>", "</root>"]
    return "\n".join(L) + "\n"


def render_side_xml(model, lang, tr):
    L = ['<?xml version="1.0" encoding="UTF-8"?>', "<root>", "<config>",
         "  <tc_side_title>%s</tc_side_title>" % xml_text(SIDE_TITLE[lang])]
    for i, (name, _) in enumerate(model.get("side", [])):
        L.append("  <tc_side_led%d>%s</tc_side_led%d>" % (i + 1, xml_text(tr(name)), i + 1))
    L += ["</config>", "</root>"]
    return "\n".join(L) + "\n"


def main():
    check = "--check" in sys.argv[1:]
    stale = []
    for model in models.MODELS:
        klist, pitch, pic_w, pic_h = geometry(model)
        validate(model, klist, pic_w, pic_h)
        outputs = {
            os.path.join(ROOT, "data", "Dev", "%04X" % model["pid"], "KB.ini"): render_ini(model, klist),
            os.path.join(HERE, "layouts", "%04X.json" % model["pid"]): render_json(model, klist, pitch, pic_w, pic_h),
        }
        dev = os.path.join(ROOT, "data", "Dev", "%04X" % model["pid"])
        for fname, text in groups.scripts(model["layout"]).items():
            outputs[os.path.join(dev, "ET", fname)] = text
        for lang, tr in LANGUAGES:
            outputs[os.path.join(dev, lang, "led.xml")] = render_led_xml(model, tr)
            if model.get("side"):
                outputs[os.path.join(dev, "SideLed", lang, "led.xml")] = render_side_xml(model, lang, tr)
        for path, text in outputs.items():
            old = None
            if os.path.exists(path):
                with open(path, encoding="utf-8", newline="") as f:
                    old = f.read()
            if old == text:
                continue
            if check:
                stale.append(path)
                continue
            os.makedirs(os.path.dirname(path), exist_ok=True)
            tmp = path + ".tmp"
            with open(tmp, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
            os.replace(tmp, path)
        print("%04X %-13s %3d keys, pitch %d px, picture %d x %d" % (model["pid"], model["name"], len(klist),
                                                                    pitch, pic_w, pic_h))
    tables = os.path.join(ROOT, "lighting", "unittables.inc")
    text = groups.render_tables(keys.vk)
    old = open(tables, encoding="utf-8").read() if os.path.exists(tables) else None
    if old != text:
        if check:
            stale.append(tables)
        else:
            with open(tables, "w", encoding="utf-8", newline="\n") as f:
                f.write(text)
    if stale:
        print("out of date: " + ", ".join(os.path.relpath(p, ROOT) for p in stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
