#!/usr/bin/env python3
"""Runs every self-test routine of a build through tests/device/no_gpu_selftests and checks it.

    python3 test_scripts/no_gpu_check.py BUILD_DIR [--reference CPU_BUILD_DIR]

    python3 test_scripts/no_gpu_check.py BUILD_DIR --valgrind   # also under valgrind's memcheck

Checks: the program exits 0 (a crash or a signal fails); nothing is written to standard error;
every routine starts and reaches its end; the empty routines print nothing; the value-type
reports print exactly the lines of tests/device/golden/value_reports.out and the random report
exactly those of tests/golden/zuvedevu3.out (less the banner); with --reference, those reports
also equal the ones the reference build's program prints. When the runtime finds no device
(a CUDA build on a machine without a GPU), each routine that uses the device must print the
runtime's own error text at least once. The run happens in a scratch folder of the build tree
that holds test_scripts/, so the device random fill self-test goes all the way to its file; the
file is removed afterwards. The whole output is kept in BUILD_DIR/no_gpu_selftests.out and
printed with repeated lines folded.
"""

import argparse
import os
import shutil
import subprocess
import sys

ROUTINES = [
    "test_orvcumath1", "test_cucomp128_1", "test_cucomp64_1", "vuzozuriv_tests1",
    "test_dprg32", "test_dprg64", "test_cuvec2_1", "test_cuvec2f_1", "test_cudavect_logic1",
    "test_cudavectf_logic1", "test_cuarray", "test_dbuff_rand_dpr32", "test_orvcurarray1",
]
VALUE_REPORTS = ["test_orvcumath1", "test_cucomp128_1", "test_cucomp64_1", "vuzozuriv_tests1"]
EMPTY_ROUTINES = ["test_dprg32", "test_dprg64", "test_cuvec2_1", "test_cuvec2f_1",
                  "test_cudavect_logic1", "test_cudavectf_logic1"]
DEVICE_ROUTINES = ["test_cuarray", "test_dbuff_rand_dpr32", "test_orvcurarray1"]

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def find_program(build):
    for root, _, files in os.walk(build):
        if "no_gpu_selftests" in files and os.access(os.path.join(root, "no_gpu_selftests"),
                                                     os.X_OK):
            return os.path.join(root, "no_gpu_selftests")
    sys.exit("no_gpu_check: no_gpu_selftests not found in %s: build it first" % build)


VALGRIND_STATUS = 99


def find_valgrind():
    """valgrind from PATH, installed from the distribution's packages when it is missing."""
    if shutil.which("valgrind") is None:
        print("no_gpu_check: installing valgrind", flush=True)
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        for cmd in (["apt-get", "update", "-qq"],
                    ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "valgrind"]):
            if subprocess.run(sudo + cmd, env=env, stdout=subprocess.DEVNULL).returncode != 0:
                sys.exit("no_gpu_check: could not install valgrind")
    return shutil.which("valgrind")


def run_program(exe, workdir, routines=(), valgrind=None):
    """Runs exe in workdir (with test_scripts/); returns (exit status, stdout, stderr)."""
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(os.path.join(workdir, "test_scripts"))
    cmd = [exe] + list(routines)
    if valgrind:
        cmd = [valgrind, "--quiet", "--error-exitcode=%d" % VALGRIND_STATUS] + cmd
    try:
        r = subprocess.run(cmd, cwd=workdir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    except subprocess.TimeoutExpired:
        return None, "", "timed out after 900 s"
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    return (r.returncode, r.stdout.decode("utf-8", "replace"),
            r.stderr.decode("utf-8", "replace"))


def sections(out):
    """Routine name -> (lines it printed, whether its end marker came, its end marker line)."""
    found, current = {}, None
    for line in out.splitlines():
        if line.startswith("=== "):
            word = line[4:].split(" ")[0]
            if current is not None and line.startswith("=== %s done" % current):
                found[current] = (found[current][0], True, line)
                current = None
                continue
            if word in ROUTINES and current is None:
                current = word
                found[word] = ([], False, None)
                continue
        if current is not None:
            found[current][0].append(line)
    return found


def report_block(name, sec):
    """A value report in the golden form: its markers and its lines."""
    lines, _, end = sec
    return ["=== " + name] + lines + [end]


def folded(out):
    """The output with runs of one repeated line folded into one line and a count."""
    lines, res, k = out.splitlines(), [], 0
    while k < len(lines):
        n = 1
        while k + n < len(lines) and lines[k + n] == lines[k]:
            n += 1
        res.append(lines[k] if n == 1 else "%s    [x%d]" % (lines[k], n))
        k += n
    return "\n".join(res)


def check(out, err, status, problems, valgrind):
    if status is None:
        problems.append("the program did not finish: " + err)
        return {}
    if valgrind and status == VALGRIND_STATUS:
        problems.append("valgrind found invalid memory accesses or uses of uninitialised values")
    elif status < 0:
        problems.append("the program was killed by signal %d (a crash)" % -status)
    elif status != 0:
        problems.append("the program exited with status %d" % status)
    if err:
        problems.append("the program wrote to standard error:\n" + err)
    secs = sections(out)
    for name in ROUTINES:
        if name not in secs:
            problems.append("%s never started" % name)
        elif not secs[name][1]:
            problems.append("%s did not reach its end" % name)
    for name in EMPTY_ROUTINES:
        if name in secs and secs[name][0]:
            problems.append("%s printed %d lines; it prints nothing" % (name, len(secs[name][0])))
    return secs


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", help="build tree whose no_gpu_selftests runs (CUDA or CPU)")
    ap.add_argument("--reference", help="build tree whose value reports are the reference")
    ap.add_argument("--valgrind", action="store_true",
                    help="run under valgrind's memcheck (installed when missing): a read of "
                    "memory that a failed runtime call never filled fails even without a crash")
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    exe = find_program(build)
    valgrind = find_valgrind() if args.valgrind else None

    problems = []
    status, out, err = run_program(exe, os.path.join(build, "_no_gpu_run"), valgrind=valgrind)
    with open(os.path.join(build, "no_gpu_selftests.out"), "w") as f:
        f.write(out)
    print("---- %s%s (exit status %s)" % ("valgrind " if valgrind else "", exe, status))
    print(folded(out))
    print("----")
    secs = check(out, err, status, problems, valgrind)

    # The value reports against their golden text.
    golden = {}
    with open(os.path.join(SOURCE_DIR, "tests", "device", "golden", "value_reports.out")) as f:
        for name, sec in sections(f.read()).items():
            golden[name] = report_block(name, sec)
    with open(os.path.join(SOURCE_DIR, "tests", "golden", "zuvedevu3.out")) as f:
        golden["vuzozuriv_tests1"] = (["=== vuzozuriv_tests1"] + f.read().splitlines()[1:] +
                                      ["=== vuzozuriv_tests1 done"])
    for name in VALUE_REPORTS:
        if name in secs and secs[name][1] and report_block(name, secs[name]) != golden[name]:
            problems.append("%s does not print its golden lines:\n  got:\n    %s\n  expected:\n"
                            "    %s" % (name, "\n    ".join(report_block(name, secs[name])),
                                        "\n    ".join(golden[name])))

    # ... and against the reference build's program.
    if args.reference:
        ref = os.path.abspath(args.reference)
        rstatus, rout, rerr = run_program(find_program(ref), os.path.join(ref, "_no_gpu_run"),
                                          VALUE_REPORTS)
        if rstatus != 0 or rerr:
            problems.append("the reference program failed (status %s): %s" % (rstatus, rerr))
        rsecs = sections(rout)
        for name in VALUE_REPORTS:
            if name not in rsecs or name not in secs:
                continue
            if report_block(name, secs[name]) != report_block(name, rsecs[name]):
                problems.append("%s differs from the reference build's report" % name)
            else:
                print("%s: %d lines, equal to the reference build's" % (name,
                                                                       len(secs[name][0])))

    # Without a device every routine that uses it must show the runtime's error text.
    first = out.splitlines()[0] if out else ""
    prefix = "=== runtime: no device: "
    if first.startswith(prefix):
        text = first[len(prefix):]
        for name in DEVICE_ROUTINES:
            if name in secs and not any(text in line for line in secs[name][0]):
                problems.append("%s ran without a device but never printed the runtime's error "
                                "text (%s)" % (name, text))
    elif not first.startswith("=== runtime: "):
        problems.append("the program's first line is not the runtime line: %r" % first)

    if problems:
        for p in problems:
            print("FAIL: " + p)
        sys.exit(1)
    print("no_gpu_check: %d routines ran to their end, exit status 0, value reports exact%s"
          % (len(ROUTINES), ", valgrind clean" if valgrind else ""))


if __name__ == "__main__":
    main()
