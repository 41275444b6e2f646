#!/usr/bin/env python3
"""Turns the rows the bench scripts collected into the runner's table.

Usage: report.py RESULTS.tsv MACHINE.txt [PERFORMANCE.md]

Prints the table; with a third argument, replaces the generated block of
that file (between the two bench markers) with the date, the machine and the
table, keeping the hand-written text around it. A file without the markers
gets the block appended.
"""
import sys

BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"
COLUMNS = ["Figure", "Ours", "Peer", "Peer's figure", "Ratio", "Target", "Met", "How"]


def rows(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            cells = line.split("\t")
            cells += [""] * (len(COLUMNS) - len(cells))
            out.append([c.strip() or "-" for c in cells[: len(COLUMNS)]])
    return out


def markdown(table):
    esc = lambda c: c.replace("|", "\\|")
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    lines += ["| " + " | ".join(esc(c) for c in r) + " |" for r in table]
    return "\n".join(lines)


def main():
    table = rows(sys.argv[1])
    machine = open(sys.argv[2], encoding="utf-8").read().strip()
    missed = [r[0] for r in table if r[6] == "no"]
    block = "\n".join([
        BEGIN,
        machine,
        "",
        markdown(table),
        "",
        ("Missed targets: " + "; ".join(missed) + ".") if missed else "Every figure with a target meets it.",
        END,
    ])
    print(block)
    if len(sys.argv) > 3:
        path = sys.argv[3]
        try:
            text = open(path, encoding="utf-8").read()
        except FileNotFoundError:
            text = "# Performance\n\n"
        if BEGIN in text and END in text:
            head, rest = text.split(BEGIN, 1)
            text = head + block + rest.split(END, 1)[1]
        else:
            text = text.rstrip("\n") + "\n\n" + block + "\n"
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
