#!/usr/bin/env python3
"""The layer checker (tools/check-include-layers.py) against planted faults, each of which it must fail on and
name by file and line, while the clean trees pass:
- small trees with a layer table of their own: an upward include, a sibling library, a source outside every
  folder, an internal header of another folder of the same library, an upward edge in the table itself;
- copies of the public faces and of one file of each library that may not reach into another's internals,
  checked against the build's own layer table: secret fields planted in the TLS and HTTP clients' faces, and
  internal headers included from outside their folder.
Run by CTest (LayeringTest.CheckerCatchesPlantedFaults) with the repository root and the build's
velora-layers.json as arguments.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
BUILD_LAYERS = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                               os.path.join(ROOT, "build", "release", "velora-layers.json"))
CHECKER = os.path.join(ROOT, "tools", "check-include-layers.py")

BASE = "velora/VClasses/Base"
NET = "velora/VClasses/Net"
TLS = "velora/VClasses/Tls"
IMAGE = "velora/VClasses/Image"
AV1 = "velora/VClasses/Image/Av1"

# base <- net (with tls) and base <- image (with its nested Av1 folder), as the build would write them.
TABLE = [
    {"name": "velora_base", "folders": [BASE], "below": []},
    {"name": "velora_net", "folders": [NET, TLS], "below": ["velora_base"]},
    {"name": "velora_image", "folders": [IMAGE, AV1], "below": ["velora_base"]},
]

# Every file of the clean tree; each case adds or replaces some.
CLEAN = {
    f"{BASE}/VLow.h": "#pragma once\n",
    f"{NET}/VHigh.h": f'#pragma once\n#include "{BASE}/VLow.h"\n',
    f"{NET}/VNetInternal.h": "#pragma once\n",
    f"{TLS}/VTlsClient.h": f'#pragma once\n#include "{NET}/VHigh.h"\n',
    f"{TLS}/VTlsInternal.h": "#pragma once\n",
    f"{IMAGE}/VImageInternal.h": "#pragma once\n",
    f"{AV1}/VAv1.cpp": f'#include "{IMAGE}/VImageInternal.h"\n#include "{BASE}/VLow.h"\n',
    "tests/velora/VClasses/Net/VHighTest.cpp": f'#include "{TLS}/VTlsInternal.h"\n',
}


def run_checker(files, table=TABLE):
    """Writes |files| and |table| into a fresh folder and returns the checker's (exit code, output)."""
    with tempfile.TemporaryDirectory() as folder:
        for relative, text in files.items():
            path = os.path.join(folder, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        layers = os.path.join(folder, "velora-layers.json")
        with open(layers, "w", encoding="utf-8") as out:
            json.dump({"libraries": table}, out)
        done = subprocess.run([sys.executable, CHECKER, folder, "--layers", layers], capture_output=True,
                              text=True, timeout=120)
        return done.returncode, done.stdout + done.stderr


class CheckIncludeLayersTest(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, output = run_checker(CLEAN)
        self.assertEqual(code, 0, output)

    def test_each_planted_fault_fails_and_is_named(self):
        cases = [
            ("upward include", {f"{BASE}/VLow.h": f'#pragma once\n#include "{NET}/VHigh.h"\n'},
             f"{BASE}/VLow.h:2: velora_base includes {NET}/VHigh.h (velora_net)"),
            ("sibling library", {f"{IMAGE}/VPng.cpp": f'\n#include "{TLS}/VTlsClient.h"\n'},
             f"{IMAGE}/VPng.cpp:2: velora_image includes {TLS}/VTlsClient.h (velora_net)"),
            ("source outside every folder", {"velora/VClasses/Stray/VStray.cpp": "\n"},
             "velora/VClasses/Stray/VStray.cpp: lies in no library's folder"),
            ("internal header of the other folder of one library",
             {f"{NET}/VHigh.cpp": f'#include "{TLS}/VTlsInternal.h"\n'},
             f"{NET}/VHigh.cpp:1: includes {TLS}/VTlsInternal.h, internal to {TLS}"),
        ]
        for name, planted, fault in cases:
            with self.subTest(name):
                code, output = run_checker({**CLEAN, **planted})
                self.assertEqual(code, 1, output)
                self.assertIn(fault, output)

    def test_upward_edge_in_the_table_fails(self):
        table = [dict(entry) for entry in TABLE]
        table[0]["below"] = ["velora_net"]
        code, output = run_checker(CLEAN, table)
        self.assertEqual(code, 1, output)
        self.assertIn("velora_base is listed over velora_net", output)


TLS_FACE = "velora/VClasses/Tls/VTlsClient.h"
HTTP_FACE = "velora/VClasses/Net/VHttpClient.h"
# A UI file that uses the HTTP client's neighbour, and a TLS file (its own folder, though in the net library).
UI_FILE = "velora/VeloraUI/UIWeb/VUpdateCheckCore.cpp"
TLS_FILE = "velora/VClasses/Tls/VTlsConnect.cpp"
COPIED = (TLS_FACE, HTTP_FACE, UI_FILE, TLS_FILE)


class PlantedFaults(unittest.TestCase):
    def fresh_tree(self):
        """Makes a new temporary tree of the copied files, removed when the test ends."""
        self.tree = tempfile.mkdtemp(prefix="layer-checker-")
        self.addCleanup(shutil.rmtree, self.tree)
        for relative in COPIED:
            os.makedirs(os.path.dirname(os.path.join(self.tree, relative)), exist_ok=True)
            shutil.copyfile(os.path.join(ROOT, relative), os.path.join(self.tree, relative))

    def check(self):
        run = subprocess.run([sys.executable, CHECKER, self.tree, "--layers", BUILD_LAYERS], capture_output=True,
                             text=True, timeout=120)
        return run.returncode, run.stdout

    def plant_field(self, relative, field):
        """Puts |field| into the first struct or class body of |relative|, right after its opening line."""
        path = os.path.join(self.tree, relative)
        with open(path, encoding="utf-8") as source:
            lines = source.readlines()
        opening = next(i for i, line in enumerate(lines)
                       if line.startswith(("struct VHttpClient {", "class VTlsClient {")))
        lines.insert(opening + 2 if lines[opening + 1].strip() == "public:" else opening + 1, field + "\n")
        with open(path, "w", encoding="utf-8") as source:
            source.writelines(lines)

    def plant_include(self, relative, header):
        path = os.path.join(self.tree, relative)
        with open(path, encoding="utf-8") as source:
            text = source.read()
        with open(path, "w", encoding="utf-8") as source:
            source.write(f'#include "{header}"\n' + text)

    def test_clean_copies_pass(self):
        self.fresh_tree()
        code, output = self.check()
        self.assertEqual(code, 0, output)

    def test_secret_fields_in_either_face_fail(self):
        rows = [
            (TLS_FACE, "    uint8_t trafficSecret[48];", "trafficSecret"),
            (TLS_FACE, "    VTlsCredentials clientCredentials;", "clientCredentials"),
            (HTTP_FACE, "    uint8_t sessionTicket[256];", "sessionTicket"),
            (HTTP_FACE, "    VTlsCredentials *clientKey = nullptr;", "clientKey"),
            (HTTP_FACE, "    VStringA socks5Password;", "socks5Password"),
            (HTTP_FACE, "    VStringA proxyAuthorization; // the Proxy-Authorization value", "proxyAuthorization"),
            (HTTP_FACE, "    VTlsTicketCache *ownTickets;", "ownTickets"),
            (HTTP_FACE, "    uint8_t a[4], resumptionMaster[48];", "resumptionMaster"),
        ]
        for relative, field, name in rows:
            with self.subTest(field=field):
                self.fresh_tree()
                self.plant_field(relative, field)
                code, output = self.check()
                self.assertEqual(code, 1, output)
                self.assertIn(f"{relative}:", output)
                self.assertIn(f"public face holds the secret field {name}", output)

    def test_flags_and_reviewed_fields_pass(self):
        rows = ("    uint8_t ticketsEnabled = 1;", "    bool pskOffered;",
                "    bool SetClientCertificate(const uint8_t *chain, int32_t length, const VTlsCredentials *key);")
        for field in rows:
            with self.subTest(field=field):
                self.fresh_tree()
                self.plant_field(HTTP_FACE, field)
                code, output = self.check()
                self.assertEqual(code, 0, output)

    def test_internal_header_from_outside_its_folder_fails(self):
        rows = [
            (UI_FILE, "velora/VClasses/Net/VHttpClientInternal.h", "velora/VClasses/Net"),
            (TLS_FILE, "velora/VClasses/Net/VHttpClientInternal.h", "velora/VClasses/Net"),
            (UI_FILE, "velora/VClasses/Tls/VTlsClientInternal.h", "velora/VClasses/Tls"),
        ]
        for relative, header, owner in rows:
            with self.subTest(file=relative, header=header):
                self.fresh_tree()
                self.plant_include(relative, header)
                code, output = self.check()
                self.assertEqual(code, 1, output)
                self.assertIn(f"{relative}:1: includes {header}, internal to {owner}", output)


if __name__ == "__main__":
    unittest.main()
