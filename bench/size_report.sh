#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Flash and worst-case stack of the library: for Cortex-M0, M3 and M4 and
# for RISC-V rv32imac and rv32ec at -Os (the cortex-m0, cortex-m3,
# cortex-m4, rv32imac and rv32ec presets) and for the host as shipped (the
# release shared library, which the release-size preset builds with the
# release flags plus GCC's stack usage files); then a check of the budget:
# flash and stack on the Cortex-M0, flash on the two RISC-V targets.
#
#   bench/size_report.sh [--no-build] [--report-only]
#
# It configures and builds the library with the six presets first;
# --no-build takes build/<preset> as it stands. Exit status: 0 within the
# budget, 1 above it (0 with --report-only), 2 when a build, a file or a
# tool is missing.
#
# Flash: the bytes of every allocated section with contents (code,
# constants, initialised data, unwind tables) of the archive's objects, or
# of the shared object, where they include its dynamic symbol tables, PLT
# and GOT.
#
# Stack: each function's frame from -fstack-usage and the calls between
# them from -fcallgraph-info=su, summed along the deepest path from
# sorvel_next and from sorvel_parse. The callback that sorvel_parse calls
# is not counted: it adds nothing beyond sorvel_parse's own frame. Calls
# out of the library (memcpy, memset, a libgcc helper) are read from the
# object's relocations, since the compiler's call graph lists built-ins it
# expands inline and omits the helpers it calls for switch tables or
# division. They are named in the report. Against a static archive their
# frames are measured in the toolchain's own libc.a and libgcc.a (every
# push and stack adjustment of the routine and of what it calls); a routine
# that cannot be measured (or a call out of a shared object, which the C
# library on the system serves) leaves the figure open, marked "+".
set -euo pipefail
cd "$(dirname "$0")/.."

# The budget, on the Cortex-M0 at -Os: bytes of flash for the whole library,
# bytes of stack for each entry point's deepest path; the same flash on the
# RISC-V targets.
budget_preset=cortex-m0
budget_flash_presets="cortex-m0 rv32imac rv32ec"
budget_flash=2048
budget_sorvel_next=64
budget_sorvel_parse=96

presets=(cortex-m0 cortex-m3 cortex-m4 rv32imac rv32ec release-size)
build=1
enforce=1
for arg in "$@"; do
  case $arg in
  --no-build) build=0 ;;
  --report-only) enforce=0 ;;
  *)
    sed -n '3,14s/^# \{0,1\}//p' "$0" >&2
    exit 2
    ;;
  esac
done

if ((build)); then
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  for p in "${presets[@]}"; do
    if ! { cmake --preset "$p" && cmake --build --preset "$p" --target sorvel; } \
      >"$log" 2>&1; then
      cat "$log" >&2
      echo "size_report: building the $p preset failed" >&2
      exit 2
    fi
  done
fi

python3 - "$budget_preset" "$budget_flash" "$budget_sorvel_next" \
  "$budget_sorvel_parse" "$enforce" "$budget_flash_presets" "${presets[@]}" <<'PY'
import json, os, re, shlex, struct, subprocess, sys

budget_preset = sys.argv[1]
budget = {"flash": int(sys.argv[2]), "sorvel_next": int(sys.argv[3]),
          "sorvel_parse": int(sys.argv[4])}
enforce = sys.argv[5] == "1"
flash_presets = sys.argv[6].split()
presets = sys.argv[7:]
ENTRIES = ("sorvel_next", "sorvel_parse")


def die(msg):
    print("size_report: " + msg, file=sys.stderr)
    sys.exit(2)


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        die("%s failed:\n%s" % (" ".join(cmd), r.stderr))
    return r.stdout


# --- ELF objects, archives and shared objects ------------------------------

SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4
SHT_SYMTAB, SHT_RELA, SHT_NOBITS, SHT_REL = 2, 4, 8, 9
EM_ARM = 40


class Elf:
    def __init__(self, data, name):
        if data[:4] != b"\x7fELF":
            die(name + " is not an ELF file")
        self.name = name
        self.wide = data[4] == 2
        e = "<" if data[5] == 1 else ">"
        self.e = e
        self.data = data
        if self.wide:
            hdr = struct.unpack_from(e + "HHIQQQIHHHHHH", data, 16)
        else:
            hdr = struct.unpack_from(e + "HHIIIIIHHHHHH", data, 16)
        self.machine = hdr[1]
        shoff, shentsize, shnum, shstrndx = hdr[5], hdr[10], hdr[11], hdr[12]
        fmt = e + ("IIQQQQIIQQ" if self.wide else "IIIIIIIIII")
        self.sections = []
        for i in range(shnum):
            f = struct.unpack_from(fmt, data, shoff + i * shentsize)
            self.sections.append({"name_off": f[0], "type": f[1],
                                  "flags": f[2], "offset": f[4], "size": f[5],
                                  "link": f[6], "info": f[7], "entsize": f[9]})
        strtab = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self.cstr(strtab["offset"] + s["name_off"])

    def cstr(self, off):
        return self.data[off:self.data.index(b"\0", off)].decode("latin-1")

    def bytes_by_kind(self):
        """Allocated bytes: text, rodata, data (with contents) and bss."""
        sizes = {"text": 0, "rodata": 0, "data": 0, "bss": 0}
        for s in self.sections:
            if not s["flags"] & SHF_ALLOC:
                continue
            if s["type"] == SHT_NOBITS:
                kind = "bss"
            elif s["flags"] & SHF_EXECINSTR:
                kind = "text"
            elif s["flags"] & SHF_WRITE:
                kind = "data"
            else:
                kind = "rodata"
            sizes[kind] += s["size"]
        return sizes

    def symbols(self):
        symtab = next((s for s in self.sections if s["type"] == SHT_SYMTAB),
                      None)
        if symtab is None:
            return []
        strtab = self.sections[symtab["link"]]
        fmt = self.e + ("IBBHQQ" if self.wide else "IIIBBH")
        out = []
        for i in range(symtab["size"] // symtab["entsize"]):
            f = struct.unpack_from(fmt, self.data,
                                   symtab["offset"] + i * symtab["entsize"])
            if self.wide:
                name, info, shndx, value, size = f[0], f[1], f[3], f[4], f[5]
            else:
                name, value, size, info, shndx = f[0], f[1], f[2], f[3], f[5]
            if self.machine == EM_ARM:
                value &= ~1  # the Thumb bit
            out.append({"name": self.cstr(strtab["offset"] + name),
                        "value": value, "size": size, "type": info & 15,
                        "shndx": shndx})
        return out

    def calls_out(self):
        """{function: set of undefined symbols its code refers to}."""
        syms = self.symbols()
        funcs = {}
        for s in syms:
            if s["type"] == 2 and s["shndx"] != 0:  # STT_FUNC, defined
                funcs.setdefault(s["shndx"], []).append(s)
        out = {}
        for sec in self.sections:
            if sec["type"] not in (SHT_REL, SHT_RELA):
                continue
            rela = sec["type"] == SHT_RELA
            if self.wide:
                fmt = self.e + ("QQq" if rela else "QQ")
            else:
                fmt = self.e + ("IIi" if rela else "II")
            for i in range(sec["size"] // sec["entsize"]):
                f = struct.unpack_from(fmt, self.data,
                                       sec["offset"] + i * sec["entsize"])
                sym = syms[f[1] >> 32 if self.wide else f[1] >> 8]
                if sym["shndx"] != 0 or not sym["name"] or \
                        sym["name"] == "_GLOBAL_OFFSET_TABLE_":
                    continue
                for fn in funcs.get(sec["info"], []):
                    if fn["value"] <= f[0] < fn["value"] + max(fn["size"], 1):
                        out.setdefault(fn["name"], set()).add(sym["name"])
        return out


def elf_files(path):
    """The ELF objects of an archive, or the file itself."""
    data = open(path, "rb").read()
    if not data.startswith(b"!<arch>\n"):
        return [Elf(data, path)]
    out, pos = [], 8
    while pos + 60 <= len(data):
        name = data[pos:pos + 16].decode("latin-1").strip()
        size = int(data[pos + 48:pos + 58])
        if name not in ("/", "//", "/SYM64/"):
            out.append(Elf(data[pos + 60:pos + 60 + size], path + "(" + name + ")"))
        pos += 60 + size + (size & 1)
    return out


# --- Frames of routines from the toolchain's static libraries ---------------

REGS = re.compile(r"\{([^}]*)\}")


def reg_count(regs):
    n = 0
    for part in regs.split(","):
        part = part.strip()
        m = re.fullmatch(r"[a-z]+(\d+)-[a-z]+(\d+)", part)
        n += int(m.group(2)) - int(m.group(1)) + 1 if m else 1
    return n


class Libraries:
    """Frames of external routines, measured in static libraries."""

    def __init__(self, objdump, libs):
        self.objdump, self.libs, self.memo = objdump, libs, {}

    def frame(self, name, seen=()):
        """(bytes, library) or (None, why)."""
        if name in self.memo:
            return self.memo[name]
        if name in seen:
            return None, "recursive"
        result = None, "not found in " + ", ".join(
            os.path.basename(l) for l in self.libs)
        for lib in self.libs:
            body = self.disassemble(lib, name)
            if body is not None:
                result = self.measure(name, body, lib, seen + (name,))
                break
        self.memo[name] = result
        return result

    def disassemble(self, lib, name):
        out = run([self.objdump, "-dr", "--no-show-raw-insn",
                   "--disassemble=" + name, lib])
        m = re.search(r"^[0-9a-f]+ <%s>:\n(.*?)(?:\n\n|\Z)" % re.escape(name),
                      out, re.S | re.M)
        return m.group(1) if m else None

    def measure(self, name, body, lib, seen):
        own, deepest, why = 0, 0, None
        for line in body.splitlines():
            reloc = re.search(r"R_ARM_\w*(CALL|JUMP\d+|PC24)\s+(\S+)", line)
            callee = None
            if reloc:
                callee = reloc.group(2)
            else:
                parts = line.split("\t")
                if len(parts) < 2:
                    continue
                op = parts[1].strip()
                args = parts[2] if len(parts) > 2 else ""
                if op in ("push", "push.w", "stmdb", "stmfd", "stmdb.w") and \
                        (op.startswith("push") or args.startswith("sp!")):
                    own += 4 * reg_count(REGS.search(args).group(1))
                elif op in ("vpush", "vpush.64", "vpush.32"):
                    regs = REGS.search(args).group(1)
                    own += (8 if "d" in regs else 4) * reg_count(regs)
                elif re.fullmatch(r"subw?(\.w)?", op) and args.startswith("sp"):
                    imm = re.search(r"#(\d+)", args)
                    if not imm:
                        return None, "adjusts sp by a register"
                    own += int(imm.group(1))
                elif re.search(r"\[sp, #-(\d+)\]!", args):
                    own += int(re.search(r"\[sp, #-(\d+)\]!", args).group(1))
                elif op in ("bl", "blx"):
                    t = re.search(r"<([^+>]+)", args)
                    if not t:
                        return None, "calls through a register"
                    callee = t.group(1)
                elif op.startswith("b") and re.search(r"<([^+>]+)", args):
                    t = re.search(r"<([^+>]+)", args).group(1)
                    if t != name:
                        callee = t  # a tail call
            if callee is not None and callee != name:
                n, w = self.frame(callee, seen)
                if n is None:
                    why = why or "%s: %s" % (callee, w)
                else:
                    deepest = max(deepest, n)
        if why:
            return None, why
        return own + deepest, os.path.basename(lib)


# --- One build ---------------------------------------------------------------

def cache_value(build, key):
    for line in open(os.path.join(build, "CMakeCache.txt")):
        if line.startswith(key + ":"):
            return line.split("=", 1)[1].strip()
    return ""


class Target:
    def __init__(self, preset):
        build = os.path.join("build", preset)
        self.preset = preset
        if not os.path.isfile(os.path.join(build, "CMakeCache.txt")):
            die("no build in %s: run without --no-build" % build)
        cmds = json.load(open(os.path.join(build, "compile_commands.json")))
        cmd = next((c for c in cmds if c["file"].endswith("src/sorvel.cpp")),
                   None)
        if cmd is None:
            die("src/sorvel.cpp is not in %s/compile_commands.json" % build)
        args = shlex.split(cmd["command"])
        self.compiler = args[0]
        self.opt = [a for a in args if re.fullmatch(r"-O.?", a)][-1:] or ["-O0"]
        obj = os.path.join(cmd["directory"], args[args.index("-o") + 1])
        stem = os.path.splitext(obj)[0]
        for f in (obj, stem + ".su", stem + ".ci"):
            if not os.path.isfile(f):
                die("%s is missing: is SORVEL_STACK_USAGE on in %s?" % (f, build))
            if os.path.getmtime(f) < os.path.getmtime(obj) - 2:
                die("%s is older than %s: is SORVEL_STACK_USAGE on in %s?"
                    % (f, obj, build))
        self.obj = Elf(open(obj, "rb").read(), obj)
        shared = sorted(f for f in os.listdir(build)
                        if re.fullmatch(r"libsorvel\.so\.\d+\.\d+\.\d+", f))
        if os.path.isfile(os.path.join(build, "libsorvel.a")):
            self.lib, self.static = os.path.join(build, "libsorvel.a"), True
        elif shared:
            self.lib, self.static = os.path.join(build, shared[-1]), False
        else:
            die("no libsorvel.a or libsorvel.so.X.Y.Z in " + build)
        self.readelf = cache_value(build, "CMAKE_READELF") or "readelf"
        objdump = cache_value(build, "CMAKE_OBJDUMP") or "objdump"
        self.version = run([self.compiler, "-dumpfullversion"]).strip()
        self.arch = self.cpu_arch()

        self.flash = {"text": 0, "rodata": 0, "data": 0, "bss": 0}
        for elf in elf_files(self.lib):
            for k, v in elf.bytes_by_kind().items():
                self.flash[k] += v
        self.flash["flash"] = (self.flash["text"] + self.flash["rodata"] +
                               self.flash["data"])

        # The static libraries a program links with this library: the same
        # multilib as the library's own flags select.
        self.libs = None
        if self.static:
            mflags = [a for a in args if a.startswith("-m")]
            libs = [run([self.compiler] + mflags +
                        ["-print-libgcc-file-name"]).strip(),
                    run([self.compiler] + mflags +
                        ["-print-file-name=libc.a"]).strip()]
            self.libs = Libraries(objdump, [l for l in libs if os.path.isfile(l)])
        self.graph(stem)

    def cpu_arch(self):
        out = run([self.readelf, "-A", self.lib])
        m = re.search(r"Tag_CPU_arch: (\S+)", out)
        if m:
            return m.group(1)
        # RISC-V: the base and the single-letter extensions without their
        # versions ("rv32i2p1_m2p0_a2p1_c2p0_zmmul1p0" is rv32imac).
        m = re.search(r'Tag_RISCV_arch: "([^"]+)"', out)
        if m:
            parts = [re.sub(r"\d+p\d+$", "", p) for p in m.group(1).split("_")]
            return "".join(parts[:1] + [p for p in parts[1:]
                                        if not p.startswith("z")])
        out = run([self.readelf, "-h", self.lib])
        m = re.search(r"Machine:\s+(.*)", out)
        return m.group(1).strip().replace("Advanced Micro Devices X86-64",
                                          "x86-64") if m else "?"

    def graph(self, stem):
        frames = {}
        for line in open(stem + ".su"):
            m = re.match(r"(.*?:\d+:\d+):.*\t(\d+)\t(\S+)$", line.rstrip("\n"))
            if not m:
                die("cannot read %s.su: %r" % (stem, line))
            frames[m.group(1)] = (int(m.group(2)), m.group(3))
        text = open(stem + ".ci").read()
        q = r'"((?:[^"\\]|\\.)*)"'
        self.nodes, self.edges = {}, {}
        for m in re.finditer(r"node: \{ title: %s label: %s( shape : ellipse)?"
                             % (q, q), text):
            title, label, external = m.group(1), m.group(2), m.group(3)
            if external:
                continue
            lines = label.split("\\n")
            loc = lines[1] if len(lines) > 1 else ""
            if loc not in frames:
                die("%s.ci: %s has no frame in %s.su" % (stem, title, stem))
            size, kind = frames[loc]
            if "dynamic" in kind and "bounded" not in kind:
                size = None
            sym = title.rsplit(":", 1)[-1]
            short = lines[0].split("(")[0].split()[-1]
            short = short.replace("{anonymous}::", "")
            if "." in sym:
                short += sym[sym.index("."):]  # a clone: .constprop.0, .part.0
            self.nodes[title] = {"sym": sym, "short": short, "frame": size}
        for m in re.finditer(r"edge: \{ sourcename: %s targetname: %s" % (q, q),
                             text):
            self.edges.setdefault(m.group(1), set()).add(m.group(2))
        self.calls_out = self.obj.calls_out()

    def external(self, name):
        """(bytes, where) or (None, why) for a routine outside the library."""
        if self.libs is None:
            return None, "from the system's C library"
        return self.libs.frame(name)

    def deepest(self, title, seen=()):
        """(bytes, path, open) of the deepest path from title; path holds
        (name, bytes or None, note)."""
        node = self.nodes[title]
        if title in seen:
            return 0, [(node["short"], None, "recursive")], True
        frame = node["frame"]
        opened = frame is None
        best = (0, [], False)
        candidates = []
        for callee in sorted(self.edges.get(title, ())):
            if callee == "__indirect_call":
                candidates.append((0, [("the callback", 0, "not counted")], False))
            elif callee in self.nodes:
                candidates.append(self.deepest(callee, seen + (title,)))
        for name in sorted(self.calls_out.get(node["sym"], ())):
            n, where = self.external(name)
            if n is None:
                candidates.append((0, [(name, None, where)], True))
            else:
                candidates.append((n, [(name, n, where)], False))
        for c in candidates:
            opened = opened or c[2]
            # On a tie the path through an uncounted call is shown.
            if not best[1] or (c[0], c[2]) > (best[0], best[2]):
                best = c
        return ((frame or 0) + best[0],
                [(node["short"], frame, "")] + best[1], opened)

    def stack(self, entry):
        title = next((t for t, n in self.nodes.items() if n["sym"] == entry),
                     None)
        if title is None:
            die("%s is not in the call graph of %s" % (entry, self.preset))
        return self.deepest(title)


targets = [Target(p) for p in presets]

# --- Report --------------------------------------------------------------------

def figure(n, opened):
    return "%d%s" % (n, "+" if opened else "")


print("Flash (bytes) and worst-case stack (bytes) of libsorvel")
print()
head = ("target", "build", "arch", "text", "rodata", "data", "flash",
        "sorvel_next", "sorvel_parse")
rows = []
for t in targets:
    s = {e: t.stack(e) for e in ENTRIES}
    t.stacks = s
    kind = "static" if t.static else "shared"
    rows.append((t.preset, "gcc %s %s %s" % (t.version, t.opt[0], kind), t.arch,
                 str(t.flash["text"]), str(t.flash["rodata"]),
                 str(t.flash["data"]), str(t.flash["flash"]),
                 figure(s["sorvel_next"][0], s["sorvel_next"][2]),
                 figure(s["sorvel_parse"][0], s["sorvel_parse"][2])))
widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
for r in [head] + rows:
    print("  ".join(c.ljust(w) if i < 3 else c.rjust(w)
                    for i, (c, w) in enumerate(zip(r, widths))).rstrip())
if any(t.flash["bss"] for t in targets):
    print("zero-initialised data (not flash): " + ", ".join(
        "%s %d" % (t.preset, t.flash["bss"]) for t in targets))
print("+ : at least this much; a call out of the library is not counted"
      " (below)")

print()
print("Deepest paths, frame by frame:")
for t in targets:
    for e in ENTRIES:
        n, path, opened = t.stacks[e]
        steps = []
        for name, size, note in path:
            step = name + (" %d" % size if size is not None else " ?")
            if note:
                step += " (%s)" % note
            steps.append(step)
        print("  %-12s %-12s %5s = %s" % (t.preset, e, figure(n, opened),
                                          " > ".join(steps)))

print()
print("Calls out of the library:")
for t in targets:
    callers = {}
    for title, node in t.nodes.items():
        for name in t.calls_out.get(node["sym"], ()):
            callers.setdefault(name, []).append(node["short"])
    if not callers:
        print("  %-12s none" % t.preset)
        continue
    parts = []
    for name in sorted(callers):
        n, where = t.external(name)
        size = "%d bytes, %s" % (n, where) if n is not None else where
        parts.append("%s from %s (%s)" % (name, ", ".join(sorted(callers[name])),
                                          size))
    print("  %-12s %s" % (t.preset, "; ".join(parts)))

over = []
for preset in [budget_preset] + [p for p in flash_presets
                                 if p != budget_preset]:
    t = next((t for t in targets if t.preset == preset), None)
    if t is None:
        die("no build for the budget's preset " + preset)
    checks = [("flash", t.flash["flash"], False)]
    if preset == budget_preset:
        checks += [(e, t.stacks[e][0], t.stacks[e][2]) for e in ENTRIES]
    print()
    print("Budget on %s:" % preset)
    for what, n, opened in checks:
        ok = n <= budget[what] and not opened
        if not ok:
            over.append("%s on %s" % (what, preset))
        verdict = "within" if ok else ("open" if opened else "ABOVE")
        print("  %-12s %6s of %5d  %s" % (what, figure(n, opened),
                                          budget[what], verdict))
if over and enforce:
    sys.exit(1)
PY
