#!/usr/bin/env python3
"""Draws the product logo (a meter dial inside a cyan ring) as a 360 x 360 RGBA PNG.

Standard library only. Run from anywhere: writes logo.png beside this script.
"""
import math
import os
import struct
import zlib

SIZE = 360
SUPER = 3  # supersampling per axis for smooth edges

CYAN = (0x19, 0xF0, 0xD8)
CREAM = (0xF7, 0xEC, 0xD2)
ORANGE = (0xFF, 0x9F, 0x43)
PANEL = (0x18, 0x1D, 0x2A)


def shade(x, y):
    """Colour and coverage (0..1) of one sample point, in logo pixels."""
    cx = cy = SIZE / 2.0
    dx, dy = x - cx, y - cy
    r = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(dx, -dy))  # 0 at twelve o'clock, clockwise positive

    # Needle from the pivot towards about 4 dB of reduction.
    pivot = (cx, cy + 58.0)
    needle_angle = math.radians(22.0)
    nx, ny = math.sin(needle_angle), -math.cos(needle_angle)
    px, py = x - pivot[0], y - pivot[1]
    along = px * nx + py * ny
    across = abs(-px * ny + py * nx)
    if 0.0 <= along <= 150.0 and across <= 4.5:
        return CREAM, 1.0
    if math.hypot(px, py) <= 12.0:
        return CREAM, 1.0

    # Dial scale arc with ticks, cyan on the right and orange on the left half.
    scale_r = 128.0
    if -58.0 <= angle <= 58.0 and abs(math.hypot(px, py) - scale_r) <= 3.0:
        return (ORANGE if angle < 0 else CYAN), 1.0
    dist = math.hypot(px, py)
    tick_angle = math.degrees(math.atan2(px, -py))
    if -58.0 <= tick_angle <= 58.0 and scale_r - 22.0 <= dist <= scale_r:
        nearest = round(tick_angle / 14.5) * 14.5
        if abs(tick_angle - nearest) * math.pi / 180.0 * dist <= 2.2:
            return CREAM, 0.85

    # Outer ring and its tail, which turns the ring into a Q.
    if 150.0 <= r <= 170.0:
        return CYAN, 1.0
    tail_dir = (math.cos(math.radians(45)), math.sin(math.radians(45)))
    tx, ty = dx * tail_dir[0] + dy * tail_dir[1], abs(-dx * tail_dir[1] + dy * tail_dir[0])
    if 130.0 <= tx <= 178.0 and ty <= 10.0:
        return CYAN, 1.0

    # Dark face inside the ring.
    if r < 150.0:
        return PANEL, 0.92
    return (0, 0, 0), 0.0


def render():
    rows = []
    step = 1.0 / SUPER
    for j in range(SIZE):
        row = bytearray([0])  # PNG filter type 0
        for i in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(SUPER):
                for si in range(SUPER):
                    colour, alpha = shade(i + (si + 0.5) * step, j + (sj + 0.5) * step)
                    acc[0] += colour[0] * alpha
                    acc[1] += colour[1] * alpha
                    acc[2] += colour[2] * alpha
                    acc[3] += alpha
            n = SUPER * SUPER
            a = acc[3] / n
            if a > 0:
                rgb = [min(255, round(c / acc[3])) for c in acc[:3]]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [min(255, round(a * 255))])
        rows.append(bytes(row))
    return b"".join(rows)


def png(raw):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "logo.png")
    with open(out, "wb") as f:
        f.write(png(render()))
    print(out)
