#!/usr/bin/env python3
"""The layer checker against planted faults: a copy of the public faces and of one file of each library that
may not reach into another's internals, in a fresh temporary tree, first as they stand (clean), then with one
fault planted at a time. Run by CTest (LayeringTest.CheckerCatchesPlantedFaults) with the repository root as the
first argument.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", ".."))
CHECKER = os.path.join(ROOT, "tools", "check-include-layers.py")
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
        run = subprocess.run([sys.executable, CHECKER, self.tree], capture_output=True, text=True)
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
    unittest.main(argv=sys.argv[:1])
