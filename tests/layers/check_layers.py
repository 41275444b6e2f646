#!/usr/bin/env python3
"""Fails when a source file includes a header from a higher floor of src/.

The per-floor libraries make most such includes fail to link; this check
also catches an include whose symbols happen to be linked in already, and
one that only uses inline code from the header.
"""
import pathlib
import re
import sys

# Higher number = higher floor. Folders on one floor may not include each
# other either: they are independent subsystems.
FLOORS = {
    "common": 0,
    "platform": 1,
    "report": 2,
    "outside": 3,
    "node_manager": 4,
    "onboard": 4,
    "gateway": 4,
    "installer": 5,
    "shell": 6,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def main(root: pathlib.Path) -> int:
    faults = []
    for path in sorted((root / "src").rglob("*.[ch]pp")):
        own = path.relative_to(root / "src").parts[0]
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or m.group(1) not in FLOORS or m.group(1) == own:
                continue
            target = m.group(1)
            if FLOORS[target] >= FLOORS[own]:
                faults.append(f"{path.relative_to(root)}:{number}: {own} includes {target}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")))
