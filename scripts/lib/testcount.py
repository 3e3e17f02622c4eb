"""Counts one test layer's results for scripts/test.

  testcount.py junit FILE               a ctest JUnit file
  testcount.py e2e LOG [FIRST-LOG]      an end-to-end script's log ("PASS name",
                                        "FAIL name", "SKIP name: reason"); with
                                        the log of a failed first run, what
                                        failed there and passed now is flaky

Prints "PASSED FAILED SKIPPED FLAKY" on the first line, then one line per
skip: "skip NAME: REASON", or "fail NAME: REASON (why it counts as a failure)".

A skip says why in its reason. "peer missing: PACKAGE..." (Debian package
names, then anything in parentheses) names the peer it lacks: it counts as a
failure when one of those packages is in scripts/lib/packages.txt, which the
test run installs, and always when CI is set. "needs root: ..." counts as a
failure when CI is set, since CI runs as root. Any other skip is by design.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CI = bool(os.environ.get("CI"))


def listed_packages():
    names = set()
    with open(os.path.join(ROOT, "scripts", "lib", "packages.txt")) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                names.add(line)
    return names


def judge(reason):
    """Why a skip with this reason is a failure, or None when it is a skip."""
    peer = re.search(r"peer missing:\s*([^()\n]*)", reason)
    if peer:
        wanted = [p for p in re.split(r"[\s,]+", peer.group(1)) if p]
        listed = [p for p in wanted if p in listed_packages()]
        if listed:
            return "scripts/lib/packages.txt installs " + " ".join(listed)
        if CI:
            return "CI is set"
    if CI and re.search(r"needs root:", reason):
        return "CI is set and runs as root"
    return None


def skip_reason(tc):
    out = (tc.findtext("system-out") or "").replace("\r", "").splitlines()
    for line in out:
        m = re.search(r"(peer missing|needs root):.*", line)
        if m:
            return m.group(0).strip()
    for i, line in enumerate(out):
        if line.endswith(": Skipped") and i + 1 < len(out) and out[i + 1].strip():
            return out[i + 1].strip()
    for line in out:
        if line.startswith("SKIP"):
            return line[4:].lstrip(": ").strip()
    skipped = tc.find("skipped")
    return (skipped.get("message") if skipped is not None else "") or "no reason given"


def report(p, f, s, flaky, skips):
    failed_skips = 0
    lines = []
    for name, reason in skips:
        why = judge(reason)
        if why:
            failed_skips += 1
            lines.append(f"fail {name}: {reason} (counts as a failure: {why})")
        else:
            lines.append(f"skip {name}: {reason}")
    print(p, f + failed_skips, s - failed_skips, flaky)
    for line in lines:
        print(line)


def junit(path):
    try:
        root = ET.parse(path).getroot()
    except Exception:
        print(0, 1, 0, 0)
        print(f"fail {path}: no JUnit output")
        return
    p = f = s = 0
    skips = []
    for tc in root.iter("testcase"):
        st = tc.get("status", "")
        if st == "run" and tc.find("failure") is None:
            p += 1
        elif st in ("notrun", "disabled") and tc.find("skipped") is not None:
            s += 1
            skips.append((tc.get("name"), skip_reason(tc)))
        else:
            f += 1
    report(p, f, s, 0, skips)


def lines_of(path, word):
    try:
        with open(path, errors="replace") as fh:
            return [l.rstrip("\n")[len(word) + 1:] for l in fh if l.startswith(word + " ")]
    except OSError:
        return []


def e2e(log, first=None):
    passed = lines_of(log, "PASS")
    failed = lines_of(log, "FAIL")
    skips = []
    for line in lines_of(log, "SKIP"):
        name, _, reason = line.partition(": ")
        skips.append((name, reason or "no reason given"))
    flaky = 0
    if first is not None and not failed:
        # A check that failed at first and passes now is flaky, not passed;
        # a first run that failed without naming a check is one flaky.
        first_failed = set(lines_of(first, "FAIL"))
        flaky = max(1, len(first_failed))
        passed = [c for c in passed if c not in first_failed]
    report(len(passed), len(failed), len(skips), flaky, skips)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "junit":
        junit(sys.argv[2])
    elif len(sys.argv) >= 3 and sys.argv[1] == "e2e":
        e2e(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else None)
    else:
        sys.exit(__doc__)
