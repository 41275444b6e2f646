#!/usr/bin/python3
"""Draws the page's images (ui/assets/*.png) and the program icon
(icons/icon.ico). The files are checked in; run this only to change them:

    /usr/bin/python3 scripts/draw-images.py [manual page address]

Needs Debian's python3-pil and python3-qrcode. Everything is drawn four
times larger and scaled down, which gives clean anti-aliased edges.
"""
import os
import sys

import qrcode
from PIL import Image, ImageDraw, ImageFilter

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSETS = os.path.join(ROOT, "ui", "assets")
SS = 4  # supersampling factor

ACCENT = (255, 77, 79)
ACCENT_LIGHT = (255, 120, 117)
WHITE = (255, 255, 255)


def gradient(size, start, end, diagonal=True):
    """A linear gradient image from `start` (top left) to `end` (bottom right)."""
    w, h = size
    img = Image.new("RGBA", size)
    px = img.load()
    for y in range(h):
        for x in range(w):
            t = ((x / max(w - 1, 1)) + (y / max(h - 1, 1))) / 2 if diagonal else x / max(w - 1, 1)
            px[x, y] = tuple(round(a + (b - a) * t) for a, b in zip(start, end)) + (255,)
    return img


def rounded_mask(size, radius):
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, size[0] - 1, size[1] - 1), radius=radius, fill=255)
    return mask


def finish(img, size):
    return img.resize(size, Image.LANCZOS)


def draw_logo(px=128):
    s = px * SS
    base = gradient((s, s), ACCENT_LIGHT, ACCENT)
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    img.paste(base, (0, 0), rounded_mask((s, s), s // 5))
    d = ImageDraw.Draw(img)
    # A quill: a white feather vane with its shaft, leaning to the right.
    vane = [(0.70, 0.16), (0.80, 0.22), (0.62, 0.56), (0.40, 0.74), (0.33, 0.70), (0.46, 0.46)]
    d.polygon([(x * s, y * s) for x, y in vane], fill=WHITE)
    d.line([(0.72 * s, 0.20 * s), (0.24 * s, 0.84 * s)], fill=WHITE, width=int(0.045 * s))
    # Notches in the vane, in the background colour, give it a feathered look.
    for t in (0.36, 0.50):
        x0, y0 = (0.70 - 0.30 * t) * s, (0.16 + 0.58 * t) * s
        d.line([(x0 + 0.10 * s, y0 - 0.02 * s), (x0 + 0.02 * s, y0 + 0.06 * s)], fill=ACCENT, width=int(0.025 * s))
    return finish(img, (px, px))


def draw_service_icon(px=56):
    s = px * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    w = int(0.09 * s)
    # Headset: the band, two ear pads and the microphone arm.
    d.arc((0.14 * s, 0.10 * s, 0.86 * s, 0.82 * s), start=180, end=360, fill=ACCENT, width=w)
    d.rounded_rectangle((0.08 * s, 0.42 * s, 0.30 * s, 0.72 * s), radius=int(0.07 * s), fill=ACCENT)
    d.rounded_rectangle((0.70 * s, 0.42 * s, 0.92 * s, 0.72 * s), radius=int(0.07 * s), fill=ACCENT)
    d.arc((0.40 * s, 0.46 * s, 0.84 * s, 0.90 * s), start=20, end=110, fill=ACCENT, width=int(0.07 * s))
    d.ellipse((0.40 * s, 0.80 * s, 0.54 * s, 0.94 * s), fill=ACCENT)
    return finish(img, (px, px))


def draw_windows_badge(px=72):
    s = px * SS
    img = Image.new("RGBA", (s, s), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    blue = (0, 120, 212)
    gap = 0.06 * s
    half = (s - gap) / 2
    for col in range(2):
        for row in range(2):
            x0 = col * (half + gap)
            y0 = row * (half + gap)
            d.rectangle((x0, y0, x0 + half, y0 + half), fill=blue)
    return finish(img, (px, px))


def draw_qr(address, px=440):
    qr = qrcode.QRCode(border=2, error_correction=qrcode.constants.ERROR_CORRECT_M, box_size=1)
    qr.add_data(address)
    qr.make(fit=True)
    matrix = qr.get_matrix()
    n = len(matrix)
    img = Image.new("RGBA", (n, n), WHITE + (255,))
    pxl = img.load()
    for y, row in enumerate(matrix):
        for x, on in enumerate(row):
            if on:
                pxl[x, y] = (34, 34, 34, 255)
    # Nearest-neighbour keeps the modules square and sharp for a scanner.
    return img.resize((px, px), Image.NEAREST)


def draw_preview(w=420, h=330):
    W, H = w * SS, h * SS
    img = Image.new("RGBA", (W, H), (0, 0, 0, 0))

    def box(x0, y0, x1, y1):
        return (x0 * W, y0 * H, x1 * W, y1 * H)

    # Soft shadow under the main window card.
    shadow = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    ImageDraw.Draw(shadow).rounded_rectangle(box(0.07, 0.13, 0.93, 0.93), radius=18 * SS, fill=(255, 77, 79, 60))
    img = Image.alpha_composite(img, shadow.filter(ImageFilter.GaussianBlur(10 * SS)))
    d = ImageDraw.Draw(img)

    # The dashboard window: white card, red title strip with three dots.
    d.rounded_rectangle(box(0.06, 0.08, 0.94, 0.88), radius=16 * SS, fill=WHITE)
    strip = gradient((int(0.88 * W), int(0.12 * H)), ACCENT_LIGHT, ACCENT, diagonal=False)
    mask = Image.new("L", strip.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, strip.size[0] - 1, strip.size[1] + 40 * SS), radius=16 * SS, fill=255)
    img.paste(strip, (int(0.06 * W), int(0.08 * H)), mask)
    d = ImageDraw.Draw(img)
    for i in range(3):
        cx = (0.11 + i * 0.04) * W
        cy = 0.14 * H
        r = 0.012 * W
        d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(255, 255, 255, 220))

    # Side bar with entries, the first one active.
    d.rounded_rectangle(box(0.09, 0.25, 0.30, 0.83), radius=8 * SS, fill=(255, 245, 245))
    for i in range(5):
        y = 0.30 + i * 0.10
        colour = ACCENT if i == 0 else (255, 204, 199)
        d.rounded_rectangle(box(0.12, y, 0.27, y + 0.04), radius=4 * SS, fill=colour)

    # Chat: a question bubble, an answer bubble with lines of text.
    d.rounded_rectangle(box(0.50, 0.27, 0.88, 0.39), radius=10 * SS, fill=(255, 240, 240))
    d.rounded_rectangle(box(0.54, 0.31, 0.84, 0.35), radius=3 * SS, fill=(255, 163, 158))
    d.rounded_rectangle(box(0.34, 0.44, 0.80, 0.70), radius=10 * SS, fill=(250, 250, 250), outline=(240, 240, 240), width=2 * SS)
    for i, width in enumerate((0.38, 0.32, 0.36, 0.22)):
        y = 0.49 + i * 0.05
        d.rounded_rectangle(box(0.38, y, 0.38 + width, y + 0.025), radius=3 * SS, fill=(221, 221, 221))
    # Input line with a send button.
    d.rounded_rectangle(box(0.34, 0.74, 0.88, 0.83), radius=12 * SS, fill=(255, 245, 245), outline=(255, 204, 199), width=2 * SS)
    d.ellipse(box(0.815, 0.755, 0.865, 0.815), fill=ACCENT)

    # A green badge with a check mark: deployed.
    cx, cy, r = 0.86 * W, 0.20 * H, 0.085 * W
    d.ellipse((cx - r - 3 * SS, cy - r - 3 * SS, cx + r + 3 * SS, cy + r + 3 * SS), fill=WHITE)
    d.ellipse((cx - r, cy - r, cx + r, cy + r), fill=(82, 196, 26))
    d.line([(cx - 0.45 * r, cy), (cx - 0.1 * r, cy + 0.35 * r), (cx + 0.5 * r, cy - 0.35 * r)],
           fill=WHITE, width=int(0.22 * r), joint="curve")
    return finish(img, (w, h))


def main():
    address = sys.argv[1] if len(sys.argv) > 1 else "https://kestrune.cn/docs/quickstart"
    os.makedirs(ASSETS, exist_ok=True)
    logo = draw_logo()
    logo.save(os.path.join(ASSETS, "logo-DE-x81ID.png"), optimize=True)
    draw_service_icon().save(os.path.join(ASSETS, "service-icon-Cwmfytwr.png"), optimize=True)
    draw_windows_badge().save(os.path.join(ASSETS, "windows-badge-BtJBa1aV.png"), optimize=True)
    draw_qr(address).save(os.path.join(ASSETS, "qq-qrcode-DOTrgY5G.png"), optimize=True)
    draw_preview().save(os.path.join(ASSETS, "product-preview-SmX-8ZIj.png"), optimize=True)
    big = draw_logo(256)
    os.makedirs(os.path.join(ROOT, "icons"), exist_ok=True)
    big.save(os.path.join(ROOT, "icons", "icon.ico"), sizes=[(16, 16), (24, 24), (32, 32), (48, 48), (64, 64), (128, 128), (256, 256)])


if __name__ == "__main__":
    main()
