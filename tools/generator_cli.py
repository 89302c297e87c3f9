"""The command line every table generator under tools/ shares.

`--out DIR` names the folder a generator writes its files into, under the names they are committed with; each
input a generator reads (a standard's text, a published table, a data file) is named by an option of its own.
Nothing is read from or written to a place the command line does not name, and the same inputs give the same
bytes on every run. A generator computes and checks all its files first and writes them last, so a failed check
writes nothing. tools/check-generated-tables.py runs every generator this way and compares its files with the
committed ones.
"""
import argparse
import os


def parse_args(doc, inputs=()):
    """The generator's options: --out and one required option for each (flag, help) of |inputs|."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, metavar="DIR", help="the folder to write the generated files into")
    for flag, help_text in inputs:
        parser.add_argument(flag, required=True, metavar="PATH", help=help_text)
    return parser.parse_args()


def write_outputs(out, files):
    """Writes each (name, content) of |files| into the folder |out|: text as UTF-8 with \\n line ends, bytes as
    they are."""
    os.makedirs(out, exist_ok=True)
    for name, content in files.items():
        path = os.path.join(out, name)
        if isinstance(content, bytes):
            with open(path, "wb") as f:
                f.write(content)
        else:
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(content)


# The longest line a generator writes into a C++ source, as the repository's format allows.
LINE_LIMIT = 110


def braced_initializer(head, items):
    """`head{item, item, ...};` as one line when it fits LINE_LIMIT, else filled line by line with each
    continuation aligned after the opening brace."""
    line = head + "{" + ", ".join(items) + "};"
    if len(line) <= LINE_LIMIT:
        return line
    indent = " " * (len(head) + 1)
    lines = []
    current = head + "{"
    for index, item in enumerate(items):
        piece = item + ("};" if index == len(items) - 1 else ",")
        if current.endswith("{"):
            current += piece
        elif len(current) + 1 + len(piece) > LINE_LIMIT:
            lines.append(current)
            current = indent + piece
        else:
            current += " " + piece
    lines.append(current)
    return "\n".join(lines)
