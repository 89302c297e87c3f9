#!/usr/bin/env python3
"""Runs tools/check-include-layers.py on small trees with a layer table of their own, each planting one fault,
and checks that the checker fails on it and names the file and line (and passes the clean tree). Run by CTest
(LayeringTest.CheckerCatchesPlantedFaults) with the repository root as the first argument.
"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, "..", "..")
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


if __name__ == "__main__":
    unittest.main()
