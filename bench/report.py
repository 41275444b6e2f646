#!/usr/bin/env python3
"""Turns the rows the bench scripts collected into the runner's table.

Usage: report.py RESULTS.tsv MACHINE.txt [PERFORMANCE.md]
       report.py --update PARTS RESULTS.tsv MACHINE.txt PERFORMANCE.md

Prints the table; with a third argument, replaces the generated block of
that file (between the two bench markers) with the date, the machine and the
table, keeping the hand-written text around it. A file without the markers
gets the block appended.

With --update (a partial run), the new rows replace the rows of the same
figures in the file's block and are added when new; every other row and the
block's header stay, and one line says which parts were measured again, when
and under what load (replacing such a line for the same parts).
"""
import re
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


def block_of(header, table):
    missed = [r[0] for r in table if r[6] == "no"]
    return "\n".join([
        BEGIN,
        header,
        "",
        markdown(table),
        "",
        ("Missed targets: " + "; ".join(missed) + ".") if missed else "Every figure with a target meets it.",
        END,
    ])


def parse_block(text):
    """(header lines, table rows) of the file's generated block."""
    inner = text.split(BEGIN, 1)[1].split(END, 1)[0].strip("\n").split("\n")
    header, table = [], []
    for line in inner:
        if line.startswith("| "):
            cells = [c.replace("\\|", "|") for c in re.split(r"(?<!\\) \| ", line[2:-2])]
            if cells != COLUMNS:
                table.append(cells)
        elif not line.startswith("|---") and not line.startswith("Missed targets:") \
                and not line.startswith("Every figure with a target"):
            header.append(line)
    while header and not header[-1]:
        header.pop()
    return header, table


def update(parts, new_rows, machine, text):
    header, table = parse_block(text)
    fresh = {r[0]: r for r in new_rows}
    merged = [fresh.pop(r[0], r) for r in table] + [r for r in new_rows if r[0] in fresh]
    prefix = f"Measured again ({parts}): "
    lines = [l for l in machine.split("\n") if l and not (l.startswith("Machine:") and l in header)]
    lines = [l[len("Measured "):] if l.startswith("Measured ") else l for l in lines]
    header = [l for l in header if not l.startswith(prefix)] + [prefix + " ".join(lines)]
    return block_of("\n".join(header), merged)


def main():
    if sys.argv[1] == "--update":
        parts, results, machine_file, path = sys.argv[2:6]
        text = open(path, encoding="utf-8").read()
        if BEGIN not in text or END not in text:
            sys.exit(f"{path} has no generated block to update")
        block = update(parts, rows(results), open(machine_file, encoding="utf-8").read().strip(), text)
        print(block)
        head, rest = text.split(BEGIN, 1)
        with open(path, "w", encoding="utf-8") as f:
            f.write(head + block + rest.split(END, 1)[1])
        return
    table = rows(sys.argv[1])
    machine = open(sys.argv[2], encoding="utf-8").read().strip()
    block = block_of(machine, table)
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
