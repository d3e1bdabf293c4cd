#!/usr/bin/env python3
"""Checks the module layering of the source tree, from the project's root.

A module is a folder under src/ (src/managers/<name> counts as its own module), a file directly
under src/ (src/main.cpp), or a top-level library folder (platform/, shell/, speech_engines/,
voice_activity/, nimbo_keys/, apple_intelligence/). An arrow A -> B is an #include in a file of A
that resolves to a file of B: next to the including file, then under src/, then under the root
(the include directories of every target).

  tools/module_layering.py [--root DIR] cycles   fails on any group of modules that reach each
                                                 other (a cycle of any length), naming the group
                                                 and one include line per arrow of a cycle in it
  tools/module_layering.py [--root DIR] floors   fails unless the floor list of README.md's
                                                 "Code layout" names every module in exactly one
                                                 floor and no module includes a higher floor
  tools/module_layering.py [--root DIR] graph    prints every arrow with its first include line

Exit status: 0 when the check holds, 1 when it does not, 2 on a usage or reading error.
Standard library only: it runs wherever the tests run.
"""
import argparse
import collections
import os
import re
import sys

ROOTS = ("src", "platform", "shell", "speech_engines", "voice_activity", "nimbo_keys",
         "apple_intelligence")
SOURCE = (".cpp", ".cc", ".h", ".hpp", ".inc")
INCLUDE = re.compile(r'\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
COMPOSITION_ROOT = "src/app"
ENTRY_POINT = "src/main.cpp"


class Arrow:
    """One include line that makes an arrow between two modules."""

    def __init__(self, path, line_no, text, target):
        self.path, self.line_no, self.text, self.target = path, line_no, text, target

    def __str__(self):
        return f"{self.path}:{self.line_no}: {self.text}"


def module_of(path):
    parts = path.split("/")
    if parts[0] == "src":
        if len(parts) == 2:
            return path
        if parts[1] == "managers" and len(parts) > 3:
            return "src/managers/" + parts[2]
        return "src/" + parts[1]
    return parts[0]


def source_files(root):
    files = []
    for top in ROOTS:
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for d, dirs, fs in os.walk(base):
            dirs.sort()
            for f in sorted(fs):
                if f.endswith(SOURCE):
                    files.append(os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/"))
    return files


def resolve(including, name, known):
    for base in (os.path.dirname(including), "src", ""):
        candidate = os.path.normpath(os.path.join(base, name)).replace(os.sep, "/")
        if candidate in known:
            return candidate
    return None


def include_graph(root):
    """{(module A, module B): [Arrow, ...]} for every A != B that A's files include."""
    files = source_files(root)
    known = set(files)
    arrows = collections.defaultdict(list)
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as fh:
            for line_no, line in enumerate(fh, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(f, m.group(1) or m.group(2), known)
                if target and module_of(target) != module_of(f):
                    arrows[(module_of(f), module_of(target))].append(
                        Arrow(f, line_no, line.strip(), target))
    return arrows, sorted({module_of(f) for f in files})


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, without recursion: the groups of two or more nodes that reach each
    other, each sorted, in sorted order."""
    graph = collections.defaultdict(list)
    for a, b in edges:
        graph[a].append(b)
    for a in graph:
        graph[a].sort()
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(set(nodes) | set(graph)):
        if start in index:
            continue
        work = [(start, iter(graph[start]))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            v, successors = work[-1]
            advanced = False
            for w in successors:
                if w not in index:
                    index[w] = low[w] = counter
                    counter += 1
                    stack.append(w)
                    on_stack.add(w)
                    work.append((w, iter(graph[w])))
                    advanced = True
                    break
                if w in on_stack:
                    low[v] = min(low[v], index[w])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[v])
            if low[v] == index[v]:
                group = []
                while True:
                    w = stack.pop()
                    on_stack.discard(w)
                    group.append(w)
                    if w == v:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return sorted(groups)


def cycle_in(group, edges):
    """A shortest cycle through the group's first module that stays inside the group."""
    inside, start = set(group), group[0]
    graph = collections.defaultdict(list)
    for a, b in edges:
        if a in inside and b in inside:
            graph[a].append(b)
    prev, queue = {start: None}, collections.deque([start])
    while queue:
        v = queue.popleft()
        for w in sorted(graph[v]):
            if w == start:
                path = [v]
                while prev[path[-1]] is not None:
                    path.append(prev[path[-1]])
                return list(reversed(path))
            if w not in prev:
                prev[w] = v
                queue.append(w)
    return group  # not reached for a strongly connected group


def check_cycles(root, out):
    arrows, modules = include_graph(root)
    groups = strongly_connected(modules, arrows)
    for group in groups:
        cycle = cycle_in(group, arrows)
        out.write(f"{len(group)} modules reach each other: {', '.join(group)}\n")
        out.write("  cycle: " + " -> ".join(cycle + [cycle[0]]) + "\n")
        for a, b in zip(cycle, cycle[1:] + cycle[:1]):
            out.write(f"    {arrows[(a, b)][0]}\n")
    out.write(f"{len(groups)} groups of modules reach each other ({len(modules)} modules, "
              f"{len(arrows)} arrows)\n")
    return 0 if not groups else 1


# The README's floor list: the numbered items of the "## Code layout" section; each backticked
# name that is a module path (`settings`, `managers/audio`, `src/core`, `platform/`) names a module
# of that floor. Other backticked words (types, functions, commands) are left alone.
MODULE_WORD = re.compile(r"^(?:src/)?[a-z0-9_]+(?:/[a-z0-9_]+)?(?:/|\.cpp)?$")
FLOOR_ITEM = re.compile(r"^(\d+)\.\s+(.*)$")


def readme_floors(readme_text):
    """[(floor number, [backticked words of the item])] from the "## Code layout" section."""
    section, inside = [], False
    for line in readme_text.splitlines():
        if line.startswith("## "):
            if inside:
                break
            inside = line.strip() == "## Code layout"
            continue
        if inside:
            section.append(line)
    items = []
    for line in section:
        m = FLOOR_ITEM.match(line)
        if m:
            items.append([int(m.group(1)), m.group(2)])
        elif items and line.startswith((" ", "\t")) and line.strip():
            items[-1][1] += " " + line.strip()
        elif items and not line.strip():
            continue
        elif items:
            break
    return [(n, re.findall(r"`([^`]+)`", text)) for n, text in items]


def module_name(word, modules):
    """The module a README word names, "" for a module-shaped word that names none, or None when
    the word is not a module path at all."""
    if not MODULE_WORD.match(word):
        return None
    w = word.rstrip("/")
    for candidate in (w, "src/" + w):
        if candidate in modules:
            return candidate
    return ""


def check_floors(root, out):
    try:
        with open(os.path.join(root, "README.md"), encoding="utf-8") as fh:
            floors = readme_floors(fh.read())
    except OSError as e:
        out.write(f"cannot read README.md: {e}\n")
        return 2
    if not floors:
        out.write('README.md has no numbered floor list under "## Code layout"\n')
        return 1
    arrows, modules = include_graph(root)
    known = set(modules)
    floor_of, named_in, unknown, failures = {}, collections.defaultdict(set), set(), 0
    for number, words in floors:
        for word in words:
            name = module_name(word, known)
            if name is None:
                continue
            if not name:
                unknown.add((number, word))
                continue
            named_in[name].add(number)
            floor_of.setdefault(name, number)
    for number, word in sorted(unknown):
        out.write(f"floor {number} names `{word}`, which is no module of the tree\n")
        failures += 1
    for name in modules:
        if name not in named_in:
            out.write(f"{name} is named in no floor of README.md\n")
            failures += 1
        elif len(named_in[name]) > 1:
            out.write(f"{name} is named in floors {sorted(named_in[name])} of README.md\n")
            failures += 1
    for (a, b), lines in sorted(arrows.items()):
        if a in floor_of and b in floor_of and floor_of[b] > floor_of[a]:
            out.write(f"{a} (floor {floor_of[a]}) includes {b} (floor {floor_of[b]}), "
                      f"a higher floor:\n")
            for arrow in lines[:4]:
                out.write(f"    {arrow}\n")
            if len(lines) > 4:
                out.write(f"    ... and {len(lines) - 4} more\n")
            failures += 1
    for (a, b), lines in sorted(arrows.items()):
        if b == COMPOSITION_ROOT and a != ENTRY_POINT:
            out.write(f"{a} includes {COMPOSITION_ROOT}, which only {ENTRY_POINT} includes:\n")
            out.write(f"    {lines[0]}\n")
            failures += 1
    out.write(f"{len(floors)} floors, {len(floor_of)} modules named, {failures} problems\n")
    return 0 if failures == 0 else 1


def print_graph(root, out):
    arrows, _ = include_graph(root)
    for (a, b), lines in sorted(arrows.items()):
        out.write(f"{a} -> {b}  ({len(lines)} lines; {lines[0]})\n")
    return 0


def main(argv, out=sys.stdout):
    parser = argparse.ArgumentParser(description="Checks the module layering of the source tree.")
    parser.add_argument("--root", default=".", help="the project's root (default: .)")
    parser.add_argument("check", choices=("cycles", "floors", "graph"))
    args = parser.parse_args(argv)
    if not os.path.isdir(os.path.join(args.root, "src")):
        out.write(f"{args.root} has no src/ folder\n")
        return 2
    return {"cycles": check_cycles, "floors": check_floors, "graph": print_graph}[args.check](
        args.root, out)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
