"""What the image corpus generators share: the pictures they encode and the tool versions they record."""
import random
import subprocess

CONVERT = "/usr/bin/convert"  # Debian's ImageMagick; /usr/local/bin may hold a stand-in


def picture(width, height, seed, alpha):
    """Flat areas, gradients and noise; returns RGBA bytes (alpha 255 unless |alpha|)."""
    rnd = random.Random(seed)
    out = bytearray()
    for y in range(height):
        for x in range(width):
            zone = (x // 8 + y // 8) % 3
            if zone == 0:
                px = [40, 90, 200]
            elif zone == 1:
                px = [(x * 5) & 255, (y * 7) & 255, (x + y) & 255]
            else:
                px = [rnd.randrange(256) for _ in range(3)]
            px.append(rnd.randrange(256) if alpha and zone == 2 else (128 if alpha and zone == 1 else 255))
            out += bytes(px)
    return bytes(out)


def version(command):
    """The first line a tool prints about its version (on standard output or error), or "unavailable"."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, check=False)
        return (result.stdout or result.stderr).splitlines()[0]
    except (OSError, IndexError):
        return "unavailable"
