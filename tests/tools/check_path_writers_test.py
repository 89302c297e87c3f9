#!/usr/bin/env python3
"""The path-writer checker (tools/check-path-writers.py) against planted faults, each of which it must fail on
and name by file and line, while the clean tree passes. The tree is a fresh copy of the writers' headers and
of every file the checker allows a writer, taken from the repository, with the planted sources beside them.
Run by CTest (PathWriters.CheckerCatchesPlantedFaults) with the repository root as the argument.
"""
import importlib.util
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(HERE, "..", ".."))
CHECKER = os.path.join(ROOT, "tools", "check-path-writers.py")


def load_checker():
    spec = importlib.util.spec_from_file_location("check_path_writers", CHECKER)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


CHECK = load_checker()
PLANTED = "Apps/Folvia/core/FVPlanted.cpp"


def planted_source(call):
    """A source whose function SaveNamed writes the path it is given with |call|, on line 5."""
    return ("// SaveNamed writes the document at |path|.\n"
            '#include "velora/VClasses/Base/VSmallFile.h"\n'
            "\n"
            "bool SaveNamed(const VStringA &path, const VBuffer &bytes, VImageFile *image) {\n"
            f"    return {call};\n"
            "}\n")


class CheckPathWritersTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="path-writer-checker-")
        self.addCleanup(shutil.rmtree, self.tree)
        for relative in list(CHECK.ALLOWED) + list(CHECK.WRITER_HEADERS):
            os.makedirs(os.path.dirname(os.path.join(self.tree, relative)), exist_ok=True)
            shutil.copyfile(os.path.join(ROOT, relative), os.path.join(self.tree, relative))

    def write(self, relative, text):
        path = os.path.join(self.tree, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)

    def read(self, relative):
        with open(os.path.join(self.tree, relative), encoding="utf-8") as source:
            return source.read()

    def check(self):
        done = subprocess.run([sys.executable, CHECKER, self.tree], capture_output=True, text=True, timeout=120)
        return done.returncode, done.stdout + done.stderr

    def assert_refused(self, fault):
        code, output = self.check()
        self.assertEqual(code, 1, output)
        self.assertIn(fault, output)

    def test_copies_of_the_allowed_files_pass(self):
        code, output = self.check()
        self.assertEqual(code, 0, output)

    def test_every_writer_used_outside_the_list_is_refused(self):
        rows = [
            ("VWriteFileAtomic", "VWriteFileAtomic(path.CStr(), bytes.Data(), 4)"),
            ("VWriteFileAtomicWithMode", "VWriteFileAtomicWithMode(path.CStr(), bytes.Data(), 4, 0600)"),
            ("VWriteFileAtomicKeepingOwner", "VWriteFileAtomicKeepingOwner(path.CStr(), bytes.Data(), 4, 0, 0)"),
            ("VWriteFileAtomicChecked", "VWriteFileAtomicChecked(path.CStr(), bytes.Data(), 4, 0, 0, 0, 0)"),
            ("VWriteBytesAtomic", "VWriteBytesAtomic(path, bytes.Data(), 4)"),
            ("VWriteBufferAtomic", "VWriteBufferAtomic(path, bytes)"),
            ("VWriteStringAtomic", 'VWriteStringAtomic(path, VStringA("text"))'),
            ("VWritePrivateStringAtomic", 'VWritePrivateStringAtomic(path, VStringA("text"))'),
            ("VImageFile::SaveFile", "image->SaveFile(path.CStr())"),
            ("VImageFile::SaveFile", "(*image).SaveFile(path.CStr())"),
            ("VImageFile::SaveFile", "image->VImageFile::SaveFile(path.CStr())"),
        ]
        # Every writer the check knows has its row.
        self.assertEqual(set(CHECK.WRITERS), {writer for writer, _ in rows} - {"VImageFile::SaveFile"})
        for writer, call in rows:
            with self.subTest(call=call):
                self.write(PLANTED, planted_source(call))
                self.assert_refused(f"{PLANTED}:5: uses {writer} in SaveNamed, a path writer")

    def test_other_shapes_of_a_use_are_refused(self):
        rows = [
            ("call over two lines", PLANTED,
             "bool SaveNamed(const VStringA &path, const VBuffer &bytes) {\n"
             "    return VWriteBufferAtomic\n"
             "        (path, bytes);\n}\n",
             f"{PLANTED}:2: uses VWriteBufferAtomic in SaveNamed"),
            ("the writer taken as a value", PLANTED,
             "// kWrite is the writer of saved documents.\n"
             "bool (*const kWrite)(const VStringA &, const VBuffer &) = &VWriteBufferAtomic;\n",
             f"{PLANTED}:2: uses VWriteBufferAtomic"),
            ("method defined in its class, in a header", "velora/VClasses/Text/VPlanted.h",
             "#pragma once\nstruct VPlanted {\n"
             '    bool Save(const char *path) { return VWriteFileAtomic(path, "", 0); }\n};\n',
             "velora/VClasses/Text/VPlanted.h:3: uses VWriteFileAtomic, a path writer"),
            ("allowed function's name in another file", PLANTED,
             "void WriteConfig(const VStringA &path) {\n"
             '    VWritePrivateStringAtomic(path, VStringA("{}"));\n}\n',
             f"{PLANTED}:2: uses VWritePrivateStringAtomic in WriteConfig"),
        ]
        for name, relative, text, fault in rows:
            with self.subTest(name):
                self.write(relative, text)
                self.assert_refused(fault)
                os.remove(os.path.join(self.tree, relative))

    def test_another_function_of_an_allowed_file_is_refused(self):
        relative = "Apps/Folvia/core/FVKeptCopies.cpp"
        text = self.read(relative)
        line = text.count("\n") + 3
        self.write(relative, text + "\n// SaveByPath writes the document at |path|.\n"
                   "bool SaveByPath(const char *path, const void *bytes, uint32_t length) {\n"
                   "    return VWriteFileAtomicChecked(path, bytes, length, nullptr, nullptr, nullptr, nullptr);\n"
                   "}\n")
        self.assert_refused(f"{relative}:{line + 1}: uses VWriteFileAtomicChecked in SaveByPath")

    def test_a_function_that_hands_its_callers_path_on_is_a_writer_too(self):
        # SaveNamed hands its path to the backup folder's private-copy writer; SaveAs hands its own path on to
        # SaveNamed; SaveTab decides a path itself. Each use is refused where it stands, through any number of
        # hands, whether the path is passed as it is, through a method of it or inside another call.
        caller = "Apps/Folvia/core/FVPlantedCaller.cpp"
        self.write(PLANTED, "bool SaveNamed(const VStringA &path, const VBuffer &bytes) {\n"
                   "    return FVWritePrivateCopy(FVCopyRecordOf(path), bytes.Data(), bytes.GetSize());\n}\n")
        self.write(caller, "bool SaveAs(const FVTab &tab, const char *path) {\n"
                   "    VStringA named(path);\n"
                   "    return SaveNamed(VStringA(path), tab.bytes);\n}\n"
                   "bool SaveTab(const FVTab &tab) {\n"
                   "    return SaveAs(tab, tab.file_path.CStr());\n}\n")
        code, output = self.check()
        self.assertEqual(code, 1, output)
        for fault in (f"{PLANTED}:2: uses FVWritePrivateCopy in SaveNamed, a path writer",
                      f"{caller}:3: uses SaveNamed in SaveAs, a path writer",
                      f"{caller}:6: uses SaveAs in SaveTab, a path writer"):
            self.assertIn(fault, output)

    def test_a_function_that_writes_a_path_of_its_own_hands_nothing_on(self):
        # The kept-copy writers make their paths in the backup folder themselves: calling them is no use of a
        # path writer, and neither is a function of the same name as a forwarder called on an object.
        self.write(PLANTED, "bool KeepOld(FVKeptCopies *copies, int fd, const FVDiskFacts &facts) {\n"
                   "    VStringA made;\n"
                   "    return FVKeepFileBytes(copies, fd, facts, &made) && writer.FVWritePrivateCopy(made);\n}\n")
        code, output = self.check()
        self.assertEqual(code, 0, output)

    def test_names_in_comments_literals_and_longer_names_pass(self):
        self.write(PLANTED, "// VWriteBufferAtomic(path, bytes) is for the editor's own data only.\n"
                   "/* VWriteFileAtomic(\n   path) */\n"
                   'const char *kWriterName = "VWriteStringAtomic(path)";\n'
                   "int VWriteBufferAtomicCount = 0;\n"
                   "bool SaveNamed(VDocument *document) { return document->SaveFileAs(kWriterName); }\n")
        code, output = self.check()
        self.assertEqual(code, 0, output)

    def test_an_entry_that_no_longer_writes_is_reported(self):
        relative = "Apps/Folvia/core/FVStoreRecent.cpp"
        with self.subTest("the writer renamed away"):
            self.write(relative, re.sub(r"\bVWritePrivateStringAtomic\b", "WriteElsewhere", self.read(relative)))
            self.assert_refused(f"{relative}: WriteRecentFile is allowed a path writer but uses none")
        with self.subTest("the file removed"):
            os.remove(os.path.join(self.tree, relative))
            self.assert_refused(f"{relative}: WriteRecentFile is allowed a path writer but uses none")

    def test_a_writer_the_check_does_not_know_is_refused(self):
        relative = "velora/VClasses/Base/VSmallFile.h"
        text = self.read(relative)
        line = text.count("\n") + 3
        self.write(relative, text + "\n// VWriteLinesAtomic writes |lines| to |path| through the atomic writer.\n"
                   "bool VWriteLinesAtomic(const VStringA &path, const VStringA *lines, int32_t count);\n")
        self.assert_refused(f"{relative}:{line}: declares the path writer VWriteLinesAtomic")


if __name__ == "__main__":
    unittest.main()
