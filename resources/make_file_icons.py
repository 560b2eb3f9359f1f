#!/usr/bin/python3
"""Draws the file-type icons of the signing dialogs into file_extension/ beside this script.

A maintainer's tool, not part of the build: the icons are checked in. Needs Debian's python3-pil and the DejaVu fonts
(fonts-dejavu-core). Each icon is a 24 x 24 sheet with a folded corner and a coloured band naming the file type; it is
drawn at four times its size and scaled down, which smooths its edges.
"""

from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

SIZE = 24
SCALE = 4
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf"

# Colours by kind of file.
DOCUMENT = (41, 98, 196)
SHEET = (30, 130, 76)
SLIDES = (214, 99, 32)
PDF = (200, 40, 40)
PICTURE = (128, 70, 170)
MOVIE = (190, 40, 110)
ARCHIVE = (140, 100, 50)
SECURITY = (0, 128, 128)
MARKUP = (70, 90, 120)
PROGRAM = (60, 60, 60)
PLAIN = (120, 128, 136)

# Icon file name (without ".png") -> band text and colour. The names are those the shared constants point at.
ICONS = {
    "avi": ("AVI", MOVIE),
    "bmp": ("BMP", PICTURE),
    "crt": ("CRT", SECURITY),
    "csr": ("CSR", SECURITY),
    "csv": ("CSV", SHEET),
    "doc": ("DOC", DOCUMENT),
    "exe": ("EXE", PROGRAM),
    "flv": ("FLV", MOVIE),
    "gif": ("GIF", PICTURE),
    "gz": ("GZ", ARCHIVE),
    "htm": ("HTM", MARKUP),
    "jpg": ("JPG", PICTURE),
    "key": ("KEY", SECURITY),
    "mkv": ("MKV", MOVIE),
    "mov": ("MOV", MOVIE),
    "mp4": ("MP4", MOVIE),
    "mpg": ("MPG", MOVIE),
    "ods": ("ODS", SHEET),
    "pcx": ("PCX", PICTURE),
    "pdf": ("PDF", PDF),
    "png": ("PNG", PICTURE),
    "pps": ("PPS", SLIDES),
    "ppt": ("PPT", SLIDES),
    "rar": ("RAR", ARCHIVE),
    "rtf": ("RTF", DOCUMENT),
    "run": ("RUN", PROGRAM),
    "sig": ("SIG", SECURITY),
    "tgz": ("TGZ", ARCHIVE),
    "tif": ("TIF", PICTURE),
    "txt": ("TXT", PLAIN),
    "xls": ("XLS", SHEET),
    "xml": ("XML", MARKUP),
    "zip": ("ZIP", ARCHIVE),
    "unw": ("", PLAIN),
    "xml+sig": ("XML", SECURITY),
}


def sheet(draw, band_colour):
    """A white sheet with a folded top-right corner and text lines."""
    s = SCALE
    left, top, right, bottom, fold = 3 * s, 1 * s, 21 * s, 23 * s, 6 * s
    outline = (110, 118, 128)
    draw.polygon([(left, top), (right - fold, top), (right, top + fold), (right, bottom), (left, bottom)],
                 fill=(255, 255, 255), outline=outline, width=s)
    draw.polygon([(right - fold, top), (right - fold, top + fold), (right, top + fold)], fill=(214, 219, 224),
                 outline=outline, width=s)
    for y in (7, 10):
        draw.line([(left + 3 * s, y * s), (right - 4 * s, y * s)], fill=(190, 196, 203), width=s)
    return left, right, bottom


def seal(draw, colour):
    """A small seal with a ribbon, for signed XML."""
    s = SCALE
    draw.polygon([(15 * s, 6 * s), (17 * s, 11 * s), (19 * s, 6 * s)], fill=colour)
    draw.ellipse([(14 * s, 2 * s), (20 * s, 8 * s)], fill=colour, outline=(255, 255, 255), width=s // 2)


def icon(text, colour, signed=False):
    big = SIZE * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    left, right, bottom = sheet(draw, colour)
    if text:
        band_top = 12 * SCALE
        draw.rectangle([(1 * SCALE, band_top), (right - 1 * SCALE, bottom - 3 * SCALE)], fill=colour)
        size = 9 * SCALE if len(text) <= 3 else 7 * SCALE
        font = ImageFont.truetype(FONT, size)
        box = draw.textbbox((0, 0), text, font=font)
        width, height = box[2] - box[0], box[3] - box[1]
        x = (1 * SCALE + right - 1 * SCALE - width) / 2 - box[0]
        y = (band_top + bottom - 3 * SCALE - height) / 2 - box[1]
        draw.text((x, y), text, font=font, fill=(255, 255, 255))
    else:
        for y in (13, 16, 19):
            draw.line([(left + 3 * SCALE, y * SCALE), (right - 4 * SCALE, y * SCALE)], fill=(190, 196, 203),
                      width=SCALE)
    if signed:
        seal(draw, colour)
    return image.resize((SIZE, SIZE), Image.LANCZOS)


def error_icon():
    """A red circle with a white exclamation mark."""
    big = SIZE * SCALE
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    draw = ImageDraw.Draw(image)
    draw.ellipse([(2 * SCALE, 2 * SCALE), (22 * SCALE, 22 * SCALE)], fill=(217, 59, 59))
    draw.rounded_rectangle([(11 * SCALE, 6 * SCALE), (13 * SCALE, 14 * SCALE)], radius=SCALE, fill=(255, 255, 255))
    draw.ellipse([(10.8 * SCALE, 16 * SCALE), (13.2 * SCALE, 18.4 * SCALE)], fill=(255, 255, 255))
    return image.resize((SIZE, SIZE), Image.LANCZOS)


def main():
    folder = Path(__file__).resolve().parent / "file_extension"
    folder.mkdir(exist_ok=True)
    for name, (text, colour) in ICONS.items():
        icon(text, colour, signed=name == "xml+sig").save(folder / f"{name}.png", optimize=True)
    error_icon().save(folder / "error.png", optimize=True)


if __name__ == "__main__":
    main()
