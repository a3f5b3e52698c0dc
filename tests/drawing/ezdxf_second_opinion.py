"""A second opinion on drawing files from ezdxf, a DXF library no one here wrote.

write DIR         writes drawings of every version ezdxf writes (ASCII, and binary for
                  some) and prints, as JSON, what ezdxf reads back from each: every header
                  variable and the group codes of the active viewport entry.
check FILE JSON   reads FILE and checks the header values given as JSON; runs ezdxf's
                  audit. Prints each difference or audit error; exits 1 if there is one.
"""
import json
import math
import re
import os
import sys

import ezdxf

CASES = [("R12", "asc"), ("R12", "bin"), ("R2000", "asc"), ("R2004", "asc"),
         ("R2007", "asc"), ("R2010", "asc"), ("R2013", "asc"), ("R2018", "asc"),
         ("R2018", "bin")]


def plain(value):
    if isinstance(value, str):
        # ezdxf keeps the format's "\U+XXXX" escapes in header text as it found them.
        return re.sub(r"\\U\+([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), value)
    if isinstance(value, (int, float)):
        return value
    try:
        return [float(c) for c in value]
    except TypeError:
        return str(value)


def make(version, path, fmt):
    doc = ezdxf.new(version)
    doc.layers.add("Walls")
    h = doc.header
    h["$LTSCALE"] = 2.5
    h["$CLAYER"] = "Walls"
    h["$DIMSCALE"] = 48.0
    h["$EXTMIN"] = (1.0, 2.0, 3.0)
    h["$LIMMAX"] = (420.0, 297.0)
    h["$ORTHOMODE"] = 1
    h["$ANGBASE"] = 90.0
    if version != "R12":
        h["$INSUNITS"] = 4
        h["$MEASUREMENT"] = 1
        h["$PROJECTNAME"] = "Caf\u00e9 \u0394"
    doc.saveas(path, fmt=fmt)


def read_back(path):
    doc = ezdxf.readfile(path)
    header = {name: plain(doc.header[name]) for name in doc.header.varnames()}
    viewport = {}
    active = doc.viewports.get("*Active")
    vport = active[0] if isinstance(active, list) else active
    if vport is not None:
        for name in vport.dxf.all_existing_dxf_attribs():
            viewport[str(vport.DXFATTRIBS.get(name).code)] = plain(vport.dxf.get(name))
    return {"version": doc.dxfversion, "header": header, "viewport": viewport}


def write(folder):
    out = {}
    for version, fmt in CASES:
        path = os.path.join(folder, "%s-%s.dxf" % (version, fmt))
        make(version, path, fmt)
        out[os.path.basename(path)] = read_back(path)
    json.dump(out, sys.stdout)


def same(a, b):
    if isinstance(a, list) or isinstance(b, list):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, (int, float)) and isinstance(b, (int, float)):
        return math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12)
    return a == b


def check(path, expected):
    doc = ezdxf.readfile(path)
    problems = []
    active = doc.viewports.get("*Active")
    vport = active[0] if isinstance(active, list) else active
    by_code = {vport.DXFATTRIBS.get(n).code: n for n in vport.dxf.all_existing_dxf_attribs()}
    for name, value in expected.items():
        if name.startswith("VPORT:"):
            attrib = by_code.get(int(name[6:]))
            got = plain(vport.dxf.get(attrib)) if attrib else None
        else:
            got = plain(doc.header.get(name)) if name in doc.header else None
        if not same(got, value):
            problems.append("%s: %r, expected %r" % (name, got, value))
    auditor = doc.audit()
    problems += ["audit: %s" % e.message for e in auditor.errors]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        sys.exit(check(sys.argv[2], json.loads(sys.argv[3])))
