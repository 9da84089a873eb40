#!/usr/bin/env python3
"""Resource audit of the library's GPU kernels in a CUDA build tree.

For every kernel of the library archive (the kernels of lib/, not those of the tests) it reads
the registers, stack and local memory that the compiler gave it (cuobjdump --dump-resource-usage
of the built archive), the spill stores and loads that ptxas reports when the library units are
compiled again with the build's own commands plus -Xptxas -v, and the number of double-precision
instructions in its SASS. It fails when a kernel spills, and when a kernel that works only in
single precision holds a double-precision instruction.

    python3 test_scripts/cuda_audit.py BUILD_DIR

cuobjdump and nvdisasm are taken from beside nvcc or from PATH; a toolkit that ships without them
gets them from NVIDIA's PyPI packages, installed once into BUILD_DIR/_cuda_audit_tools.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

# Kernels that compute in single precision only: their SASS must hold no double instruction.
SINGLE_PRECISION_KERNELS = [
    "dbuff_rand_dpr32_kf",
    "dbuff_rand_dpr32n_kf",
    "dbuff_sum_kf<float>",
    "dbuff_minmax_kf<float>",
    "dbuff_setall_kf<float>",
]

# Double instructions that a single-precision kernel may hold because a device math function it
# must call contains them: kernel -> (the function, a reference kernel calling only it, why).
# The allowance is exactly the double instructions of the reference kernel, compiled here with
# the same nvcc and architecture; anything beyond it fails.
MATH_LIBRARY_ALLOWANCE = {
    "dbuff_rand_dpr32n_kf": (
        "cosf",
        "__global__ void ref_kf(float *p) { p[threadIdx.x] = ::cosf(p[threadIdx.x]); }\n",
        "the normal deviate takes ::cosf in float; the device math library's cosf carries a "
        "large-argument reduction path (Payne-Hanek) that converts its 64-bit fixed-point "
        "result through double (I2F.F64.S64, DMUL, F2F.F32.F64). The path runs only for "
        "|x| > 105615, never for the library's arguments in [0, 2pi], but it is in the code.",
    ),
}

# The toolkit tools from PyPI when the toolkit lacks them (pinned: one toolkit release).
PYPI_TOOLS = {"cuobjdump": "nvidia-cuda-cuobjdump==13.5.76",
              "nvdisasm": "nvidia-cuda-nvdisasm==13.5.76"}

DP_OPCODE = re.compile(r"^D(ADD|MUL|FMA|SETP|SET|MNMX|MMA)(\.|$)")


def fail(msg):
    print("cuda_audit: " + msg, file=sys.stderr)
    sys.exit(1)


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kw)


def cache_value(build, name):
    path = os.path.join(build, "CMakeCache.txt")
    with open(path) as f:
        for line in f:
            m = re.match(r"^%s:[A-Z]+=(.*)$" % re.escape(name), line.strip())
            if m:
                return m.group(1)
    return None


def find_tools(nvcc, cache):
    """cuobjdump and nvdisasm beside nvcc, on PATH, in the cache, or installed there from PyPI."""
    def look():
        found = {}
        for name in PYPI_TOOLS:
            beside = os.path.join(os.path.dirname(nvcc), name)
            if os.access(beside, os.X_OK):
                found[name] = beside
            elif shutil.which(name):
                found[name] = shutil.which(name)
            else:
                for root, _, files in os.walk(cache):
                    if name in files:
                        found[name] = os.path.join(root, name)
                        break
        return found

    found = look()
    if len(found) == len(PYPI_TOOLS):
        return found
    wanted = sorted(PYPI_TOOLS.values())
    print("cuda_audit: installing %s into %s" % (" ".join(wanted), cache), flush=True)
    pip = [sys.executable, "-m", "pip"]
    if run(pip + ["--version"]).returncode != 0:
        # No pip for this interpreter: a virtual environment brings its own.
        venv = os.path.join(cache, "venv")
        r = run([sys.executable, "-m", "venv", venv])
        if r.returncode != 0:
            fail("neither pip nor venv works for %s:\n%s" % (sys.executable, r.stderr))
        pip = [os.path.join(venv, "bin", "python"), "-m", "pip"]
    # Both packages in one step into a fresh folder: they share their nvidia/ directory, which a
    # second --target install would leave alone.
    target = os.path.join(cache, "pkgs")
    shutil.rmtree(target, ignore_errors=True)
    r = run(pip + ["install", "--quiet", "--disable-pip-version-check", "--no-deps", "--target",
                   target] + wanted)
    if r.returncode != 0:
        fail("could not install %s:\n%s%s" % (" ".join(wanted), r.stdout, r.stderr))
    for root, _, files in os.walk(target):
        for name in PYPI_TOOLS:
            if name in files:
                os.chmod(os.path.join(root, name), 0o755)
    found = look()
    missing = sorted(set(PYPI_TOOLS) - set(found))
    if missing:
        fail("installed %s but found no %s in it" % (" ".join(wanted), " ".join(missing)))
    return found


def demangle(names):
    if not names:
        return {}
    r = run(["c++filt"], input="\n".join(names) + "\n")
    if r.returncode != 0:
        return {n: n for n in names}
    return dict(zip(names, r.stdout.splitlines()))


def short_name(demangled):
    """zoruzaz::dbuff_sum_kf<float>(float const*, int, float*) -> dbuff_sum_kf<float>."""
    s = demangled
    if s.startswith("void "):
        s = s[5:]
    depth, cut = 0, len(s)
    for k, c in enumerate(s):  # drop the parameter list: the first '(' outside template brackets
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif c == "(" and depth == 0:
            cut = k
            break
    s = s[:cut]
    depth, start = 0, 0
    for k, c in enumerate(s):  # drop the namespaces: the last '::' outside template brackets
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0 and s.startswith("::", k):
            start = k + 2
    return s[start:]


def resource_usage(cuobjdump, archive):
    r = run([cuobjdump, "--dump-resource-usage", archive])
    if r.returncode != 0:
        fail("cuobjdump --dump-resource-usage failed:\n" + r.stderr)
    usage, member, fn = {}, None, None
    for line in r.stdout.splitlines():
        m = re.match(r"^member .*:([^:]+\.o):$", line.strip())
        if m:
            member = m.group(1)
            continue
        m = re.match(r"^Function (\S+):$", line.strip())
        if m:
            fn = m.group(1)
            continue
        if fn and line.strip().startswith("REG:"):
            fields = dict(re.findall(r"([A-Z]+(?:\[\d+\])?):(\d+)", line))
            usage[fn] = {"unit": member, "reg": int(fields.get("REG", 0)),
                         "stack": int(fields.get("STACK", 0)), "local": int(fields.get("LOCAL", 0))}
            fn = None
    return usage


def sass_functions(cuobjdump, nvdisasm, path):
    env = dict(os.environ)
    env["PATH"] = os.path.dirname(nvdisasm) + os.pathsep + env.get("PATH", "")
    env["NVDISASM_PATH"] = os.path.dirname(nvdisasm)
    r = run([cuobjdump, "-sass", path], env=env)
    if r.returncode != 0 or "fatal" in r.stderr:
        fail("cuobjdump -sass failed:\n" + r.stderr + r.stdout[-2000:])
    funcs, fn = {}, None
    for line in r.stdout.splitlines():
        m = re.match(r"^\s*Function : (\S+)\s*$", line)
        if m:
            fn = m.group(1)
            funcs[fn] = []
            continue
        m = re.match(r"^\s*/\*[0-9a-f]{4,}\*/\s+(.*?)\s*;", line)
        if fn and m:
            toks = m.group(1).split()
            if toks and toks[0].startswith("@"):
                toks = toks[1:]
            if toks:
                funcs[fn].append(toks[0])
    return funcs


def dp_opcodes(opcodes):
    """The double-precision instructions among SASS opcodes, as a multiset."""
    found = collections.Counter()
    for op in opcodes:
        parts = op.split(".")
        if DP_OPCODE.match(op) or "F64" in parts[1:] or any(p.endswith("64H") for p in parts[1:]):
            found[op] += 1
    return found


def ptxas_spills(build, source_dir, units):
    """Spill stores and loads per kernel from the build's own compile commands plus -Xptxas -v,
    for the library units (object file names) that hold kernels."""
    ninja = cache_value(build, "CMAKE_MAKE_PROGRAM") or "ninja"
    r = run([ninja, "-C", build, "-t", "compdb"])
    if r.returncode != 0:
        fail("cannot read the compile commands (the audit needs a Ninja build):\n" + r.stderr)
    lib = os.path.join(os.path.realpath(source_dir), "lib") + os.sep
    entries = [e for e in json.loads(r.stdout)
               if e.get("file", "").endswith(".cu")
               and os.path.realpath(e["file"]).startswith(lib)
               and os.path.basename(e.get("output", "")) in units]
    missing = set(units) - {os.path.basename(e["output"]) for e in entries}
    if missing:
        fail("no compile command found for " + ", ".join(sorted(missing)))
    def verbose_compile(k, e, tmp):
        out, skip = [], False
        for a in shlex.split(e["command"]):  # the same command, writing elsewhere, no depfile
            if skip:
                skip = False
                continue
            if a in ("-MT", "-MF", "-o"):
                skip = True
                continue
            if a == "-MD":
                continue
            out.append(a)
        out += ["-Xptxas", "-v", "-o", os.path.join(tmp, "u%d.o" % k)]
        return e["file"], run(out, cwd=e["directory"])

    spills = {}
    with tempfile.TemporaryDirectory() as tmp:
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            results = list(pool.map(lambda ke: verbose_compile(ke[0], ke[1], tmp),
                                    enumerate(entries)))
    for path, r in results:
        if r.returncode != 0:
            fail("recompiling %s failed:\n%s" % (path, r.stderr))
        fn = None
        for line in r.stderr.splitlines():
            m = re.search(r"Function properties for (\S+)", line)
            if m:
                fn = m.group(1)
                continue
            m = re.search(r"(\d+) bytes spill stores, (\d+) bytes spill loads", line)
            if fn and m:
                spills[fn] = (int(m.group(1)), int(m.group(2)))
                fn = None
    return spills


def reference_dp(nvcc, arch, source, cache):
    """Double instructions of a reference kernel built with this nvcc for this architecture."""
    with tempfile.TemporaryDirectory() as tmp:
        cu = os.path.join(tmp, "ref.cu")
        with open(cu, "w") as f:
            f.write(source)
        obj = os.path.join(tmp, "ref.o")
        r = run([nvcc, "-O3", "-arch=sm_%s" % arch, "-c", cu, "-o", obj])
        if r.returncode != 0:
            fail("reference kernel did not compile:\n" + r.stderr)
        total = collections.Counter()
        for ops in sass_functions(cache["cuobjdump"], cache["nvdisasm"], obj).values():
            total += dp_opcodes(ops)
        return total


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build", help="CUDA build tree (configured with -DZUVEDEVU3_CUDA=ON)")
    args = ap.parse_args()
    build = os.path.abspath(args.build)

    if (cache_value(build, "ZUVEDEVU3_CUDA") or "").upper() not in ("ON", "1", "TRUE", "YES"):
        fail(build + " is not a CUDA build (ZUVEDEVU3_CUDA is not ON)")
    nvcc = cache_value(build, "CMAKE_CUDA_COMPILER")
    if nvcc and not os.path.isabs(nvcc):
        nvcc = shutil.which(nvcc) or nvcc
    if not nvcc or not os.access(nvcc, os.X_OK):
        fail("nvcc of the build not found: %r" % nvcc)
    archs = re.findall(r"\d+", cache_value(build, "CMAKE_CUDA_ARCHITECTURES") or "")
    if not archs:
        fail("CMAKE_CUDA_ARCHITECTURES not set in " + build)
    source_dir = cache_value(build, "zuvedevu3_SOURCE_DIR") or cache_value(build,
                                                                           "CMAKE_HOME_DIRECTORY")
    archive = None
    for root, _, files in os.walk(build):
        if "libzuvedevu3.a" in files:
            archive = os.path.join(root, "libzuvedevu3.a")
            break
    if archive is None:
        fail("libzuvedevu3.a not found in %s: build it first" % build)

    cache = os.path.join(build, "_cuda_audit_tools")
    tools = find_tools(nvcc, cache)

    usage = resource_usage(tools["cuobjdump"], archive)
    sass = sass_functions(tools["cuobjdump"], tools["nvdisasm"], archive)
    spills = ptxas_spills(build, source_dir, {u["unit"] for u in usage.values()})
    kernels = sorted(usage)
    if not kernels:
        fail("no kernel found in " + archive)
    names = demangle(kernels)
    short = {k: short_name(names[k]) for k in kernels}
    by_short = {v: k for k, v in short.items()}

    problems, notes = [], []
    for k in kernels:
        if k not in spills:
            problems.append("%s: ptxas reported no resource usage for it" % short[k])
        elif spills[k] != (0, 0):
            problems.append("%s spills to local memory: %d bytes stored, %d bytes loaded"
                            % ((short[k],) + spills[k]))
    for name in SINGLE_PRECISION_KERNELS:
        if name not in by_short:
            problems.append("single-precision kernel %s is missing from the library" % name)
            continue
        found = dp_opcodes(sass.get(by_short[name], []))
        if not found:
            continue
        allowed = collections.Counter()
        if name in MATH_LIBRARY_ALLOWANCE:
            fn, src, why = MATH_LIBRARY_ALLOWANCE[name]
            allowed = reference_dp(nvcc, archs[0], src, tools)
        extra = found - allowed
        if extra:
            problems.append("%s holds double-precision instructions: %s" % (
                name, ", ".join("%s x%d" % kv for kv in sorted(extra.items()))))
        else:
            notes.append("%s: %s allowed, from %s: %s" % (
                name, ", ".join("%s x%d" % kv for kv in sorted(found.items())), fn, why))

    rows = [("kernel", "unit", "regs", "stack", "local", "spill st/ld", "DP instr", "")]
    for k in sorted(kernels, key=lambda k: (usage[k]["unit"], short[k])):
        dp = sum(dp_opcodes(sass.get(k, [])).values())
        st, ld = spills.get(k, (-1, -1))
        rows.append((short[k], usage[k]["unit"].replace(".cu.o", ""), str(usage[k]["reg"]),
                     str(usage[k]["stack"]), str(usage[k]["local"]), "%d/%d" % (st, ld), str(dp),
                     "single precision" if short[k] in SINGLE_PRECISION_KERNELS else ""))
    widths = [max(len(r[c]) for r in rows) for c in range(len(rows[0]))]
    print("CUDA kernel audit of %s (sm_%s, %s)" % (archive, archs[0], nvcc))
    for r in rows:
        print("  " + "  ".join(r[c].ljust(widths[c]) for c in range(len(r))).rstrip())
    for n in notes:
        print("note: " + n)
    if problems:
        for p in problems:
            print("FAIL: " + p)
        sys.exit(1)
    print("cuda_audit: %d kernels, no spills, no unexplained double-precision instruction in "
          "the %d single-precision kernels" % (len(kernels), len(SINGLE_PRECISION_KERNELS)))


if __name__ == "__main__":
    main()
