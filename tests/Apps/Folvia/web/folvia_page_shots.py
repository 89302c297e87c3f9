#!/usr/bin/python3
# Screenshots of fixture sessions with the program's own "--shot": a highlighted C++ file, a locked encrypted
# tab and a large-file tab. Each capture is compared with its committed reference within a small tolerance,
# and the C++ capture must show a keyword in the theme's exact keyword colour where the page says the keyword
# is. With --regenerate the captures become the new references (run through tools/regen-page-shots.sh when
# the look changes on purpose).
# Usage: folvia_page_shots.py --program FOLVIA --driver gui-driver.js --references DIR [--regenerate] [NAME...]
import argparse
import os
import shutil
import subprocess
import sys
import time

from PIL import Image, ImageChops

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pagegui import GuiError, Session  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, '../../../..'))
KEYWORD_DARK = (0xcf, 0x8e, 0x6d)  # --fv-kw of the dark theme
MEAN_TOLERANCE = 2.0  # mean absolute difference per channel, 0-255
PIXEL_TOLERANCE = 0.01  # share of pixels allowed to differ by more than 48 in a channel

ENCRYPT = r'''
import sys, struct, os
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
salt, nonce = b's' * 16, b'n' * 12
head = b'ZVENC1\0\0' + struct.pack('<I', 1000) + salt + nonce
key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=1000).derive(b'fixture')
sealed = AESGCM(key).encrypt(nonce, b'locked fixture text\n', head)
open(sys.argv[1], 'wb').write(head + sealed[-16:] + sealed[:-16])
'''


def fixture_cpp(root):
    path = os.path.join(root, 'engine.cpp')
    shutil.copyfile(os.path.join(SOURCE, 'tests/data/highlight/sample.cpp'), path)
    return path


def fixture_locked(root):
    path = os.path.join(root, 'vault.zvenc')
    subprocess.run(['/usr/bin/python3', '-c', ENCRYPT, path], check=True)
    return path


def fixture_big(root):
    path = os.path.join(root, 'service.log')
    with open(path, 'w', encoding='utf-8') as f:
        for i in range(60000):
            level = ('INFO', 'WARN', 'ERROR', 'DEBUG')[i % 4]
            f.write(f'2026-01-02 10:{(i // 60) % 60:02d}:{i % 60:02d}.{i % 1000:03d} [{level}] gateway-{i % 7} '
                    f'GET /api/v1/items/{i} status={200 if i % 9 else 503} took={(i * 13) % 900}ms\n')
    return path


def fixture_diff(root):
    """A "--diff" start: the diff view of two short files under the editor."""
    left, right = os.path.join(root, 'before.txt'), os.path.join(root, 'after.txt')
    with open(left, 'w') as f:
        f.write('alpha\nbeta\ngamma\ndelta\n')
    with open(right, 'w') as f:
        f.write('alpha\nBETA\ngamma\ndelta\nepsilon\n')
    return ['--diff', left, right]


FIXTURES = {'cpp': fixture_cpp, 'locked': fixture_locked, 'big': fixture_big, 'diff': fixture_diff}


def shoot(program, driver, name):
    session = Session(program, driver)
    try:
        path = FIXTURES[name](session.root)
        shot = os.path.join(session.root, 'shot.png')
        args = path if isinstance(path, list) else [path]
        session.proc = subprocess.Popen([program, '--shot', shot, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, env=session.env(), cwd=session.root)
        import threading
        threading.Thread(target=session._read, args=(session.proc,), daemon=True).start()
        session.proc.wait(60)
        time.sleep(0.2)
        if not os.path.exists(shot):
            raise GuiError(f'{name}: no screenshot was written\n' + session.log())
        return Image.open(shot).convert('RGB'), session.state()
    finally:
        session.kill()
        shutil.rmtree(session.root, ignore_errors=True)


def compare(image, reference):
    if image.size != reference.size:
        return f'size {image.size} differs from the reference {reference.size}'
    diff = ImageChops.difference(image, reference)
    pixels = image.size[0] * image.size[1]
    histogram = diff.histogram()
    mean = sum(sum(i * histogram[c * 256 + i] for i in range(256)) for c in range(3)) / (3 * pixels)
    far = sum(1 for p in diff.getdata() if max(p) > 48) / pixels
    if mean > MEAN_TOLERANCE or far > PIXEL_TOLERANCE:
        return f'differs from the reference: mean {mean:.2f}, {far * 100:.2f} % of pixels far off'
    return None


def keyword_colour_shown(image, state):
    """The first fv-kw run the page reports: its box must hold the theme's keyword colour exactly."""
    runs = [h for h in state.get('highlight', []) if h[0] == 'fv-kw' and h[2]]
    if not runs:
        return 'the page reported no keyword'
    cls, text, (x, y), colour = runs[0]
    for dx in range(-4 * len(text), 4 * len(text) + 1):
        for dy in range(-6, 7):
            px, py = x + dx, y + dy
            if 0 <= px < image.size[0] and 0 <= py < image.size[1] and image.getpixel((px, py)) == KEYWORD_DARK:
                return None
    return f'no pixel of the keyword colour near {text!r} at {x},{y} (page says {colour})'


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--program', required=True)
    parser.add_argument('--driver', required=True)
    parser.add_argument('--references', required=True)
    parser.add_argument('--regenerate', action='store_true')
    parser.add_argument('names', nargs='*')
    opts = parser.parse_args()
    failures = 0
    for name in opts.names or sorted(FIXTURES):
        reference_path = os.path.join(opts.references, f'page_{name}.png')
        try:
            image, state = shoot(opts.program, opts.driver, name)
            if opts.regenerate:
                os.makedirs(opts.references, exist_ok=True)
                image.save(reference_path, optimize=True)
                print(f'{name}: reference written to {reference_path}')
                continue
            problems = [compare(image, Image.open(reference_path).convert('RGB'))]
            if name == 'cpp':
                problems.append(keyword_colour_shown(image, state))
            if name == 'diff' and ((state.get('panels') or {}).get('pane') or {}).get('kind') != 'diff':
                problems.append('the page did not show the diff view')
            problems = [p for p in problems if p]
            if problems:
                raise GuiError('; '.join(problems))
            print(f'{name}: passed')
        except (GuiError, OSError, subprocess.TimeoutExpired) as error:
            failures += 1
            print(f'FAIL {name}: {error}', file=sys.stderr)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
