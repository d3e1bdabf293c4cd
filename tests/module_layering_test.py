#!/usr/bin/env python3
"""The layering checker on small trees of its own: what it sees and what it names."""
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import module_layering  # noqa: E402

README = """# Fixture

## Code layout

Modules stand in floors. From the bottom:

1. Base: `src/core`, `platform/` and
   `shell/`.
2. Services: `net` (with `Url` and `parse_url()`), `store`,
   `managers/audio`.
3. Features: `speech`, `narrate`, `reader`; then `app_flow` over `speech`.
4. The root: `src/app`, included only by `src/main.cpp`.

## Something else

1. `notamodule`
"""


class Tree:
    """A project root in a temporary folder: files by path, each with its include lines."""

    def __init__(self, files, readme=README):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.write("README.md", readme)
        for path, includes in files.items():
            self.write(path, "".join(f'#include "{i}"\n' for i in includes) + "int x;\n")

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as fh:
            fh.write(text)

    def run(self, check):
        out = io.StringIO()
        status = module_layering.main(["--root", self.root, check], out)
        return status, out.getvalue()

    def close(self):
        self.dir.cleanup()


# A tree that keeps its floors: every module named once, includes downwards or sideways.
SOUND = {
    "src/core/files.h": [],
    "src/core/files.cpp": ["core/files.h"],
    "platform/audio.h": ["core/files.h"],
    "shell/app.h": ["platform/audio.h"],
    "src/net/url.h": ["core/files.h"],
    "src/store/store.h": ["net/url.h"],
    "src/managers/audio/manager.h": ["store/store.h", "platform/audio.h"],
    "src/speech/client.h": ["net/url.h", "managers/audio/manager.h"],
    "src/narrate/types.h": ["speech/client.h"],
    "src/reader/session.cpp": ["narrate/types.h", "speech/client.h", "session.h"],
    "src/reader/session.h": [],
    "src/app_flow/flow.cpp": ["reader/session.h"],
    "src/app/start.cpp": ["app_flow/flow.cpp", "shell/app.h"],
    "src/main.cpp": ["app/start.cpp"],
}


class Cycles(unittest.TestCase):
    def check(self, files):
        t = Tree(files)
        self.addCleanup(t.close)
        return t.run("cycles")

    def test_a_tree_without_cycles_passes(self):
        status, out = self.check(SOUND)
        self.assertEqual(status, 0, out)
        self.assertIn("0 groups of modules reach each other", out)

    def test_a_cycle_of_three_is_named_with_one_include_line_per_arrow(self):
        files = dict(SOUND)
        files["src/speech/client.h"] = SOUND["src/speech/client.h"] + ["reader/session.h"]
        status, out = self.check(files)
        self.assertEqual(status, 1, out)
        self.assertIn("3 modules reach each other: src/narrate, src/reader, src/speech", out)
        self.assertIn("cycle: src/narrate -> src/speech -> src/reader -> src/narrate", out)
        self.assertIn('src/narrate/types.h:1: #include "speech/client.h"', out)
        self.assertIn('src/speech/client.h:3: #include "reader/session.h"', out)
        self.assertIn('src/reader/session.cpp:1: #include "narrate/types.h"', out)
        self.assertIn("1 groups of modules reach each other", out)

    def test_a_pair_and_a_separate_longer_loop_are_two_groups(self):
        files = dict(SOUND)
        files["src/core/files.cpp"] = ["core/files.h", "platform/audio.h"]
        files["src/net/url.h"] = ["core/files.h", "managers/audio/manager.h"]
        status, out = self.check(files)
        self.assertEqual(status, 1, out)
        self.assertIn("2 modules reach each other: platform, src/core", out)
        self.assertIn("3 modules reach each other: src/managers/audio, src/net, src/store", out)
        self.assertIn("2 groups of modules reach each other", out)

    def test_includes_resolve_like_the_compiler(self):
        # Next to the file first, then under src/, then under the root; unknown headers are no
        # arrow, and a file's own module is no arrow either.
        files = dict(SOUND)
        files["src/store/url.h"] = []
        files["src/store/store.h"] = ["url.h", "missing/header.h"]
        files["src/net/url.h"] = ["store/store.h"]
        arrows, modules = module_layering.include_graph(self._root(files))
        self.assertNotIn(("src/store", "src/net"), arrows)
        self.assertIn(("src/net", "src/store"), arrows)
        self.assertIn(("shell", "platform"), arrows)
        self.assertIn("src/main.cpp", modules)
        self.assertIn("src/managers/audio", modules)

    def _root(self, files):
        t = Tree(files)
        self.addCleanup(t.close)
        return t.root

    def test_a_long_chain_does_not_exhaust_the_stack(self):
        files = {f"src/m{i}/a.h": [f"m{i + 1}/a.h"] for i in range(3000)}
        files["src/m3000/a.h"] = ["m0/a.h"]
        status, out = self.check(files)
        self.assertEqual(status, 1, out)
        self.assertIn("3001 modules reach each other", out)


class Floors(unittest.TestCase):
    def check(self, files, readme=README):
        t = Tree(files, readme)
        self.addCleanup(t.close)
        return t.run("floors")

    def test_the_readme_list_is_read_with_its_continuation_lines(self):
        floors = module_layering.readme_floors(README)
        self.assertEqual([n for n, _ in floors], [1, 2, 3, 4])
        self.assertIn("shell/", floors[0][1])
        self.assertIn("managers/audio", floors[1][1])
        self.assertNotIn("notamodule", [w for _, ws in floors for w in ws])

    def test_a_tree_that_keeps_its_floors_passes(self):
        status, out = self.check(SOUND)
        self.assertEqual(status, 0, out)
        self.assertIn("4 floors, 12 modules named, 0 problems", out)

    def test_an_include_of_a_higher_floor_is_named_with_its_line(self):
        files = dict(SOUND)
        files["src/store/store.h"] = ["net/url.h", "reader/session.h"]
        status, out = self.check(files)
        self.assertEqual(status, 1, out)
        self.assertIn("src/store (floor 2) includes src/reader (floor 3), a higher floor:", out)
        self.assertIn('src/store/store.h:2: #include "reader/session.h"', out)

    def test_modules_of_one_floor_may_include_each_other(self):
        files = dict(SOUND)
        files["src/store/store.h"] = ["net/url.h", "managers/audio/manager.h"]
        status, out = self.check(files)
        self.assertEqual(status, 0, out)

    def test_a_module_on_no_floor_or_on_two_floors_and_an_unknown_name_are_named(self):
        files = dict(SOUND)
        files["src/extra/x.h"] = []
        readme = README.replace("`store`,", "`store`, `speech`, `gone_module`,")
        status, out = self.check(files, readme)
        self.assertEqual(status, 1, out)
        self.assertIn("src/extra is named in no floor of README.md", out)
        self.assertIn("src/speech is named in floors [2, 3] of README.md", out)
        self.assertIn("floor 2 names `gone_module`, which is no module of the tree", out)

    def test_only_the_entry_point_includes_the_composition_root(self):
        files = dict(SOUND)
        files["src/app_flow/flow.cpp"] = ["reader/session.h", "app/start.cpp"]
        status, out = self.check(files)
        self.assertEqual(status, 1, out)
        self.assertIn("src/app_flow includes src/app, which only src/main.cpp includes", out)

    def test_a_readme_without_the_list_fails(self):
        status, out = self.check(SOUND, "# Fixture\n\n## Code layout\n\nNo list here.\n")
        self.assertEqual(status, 1, out)
        self.assertIn("no numbered floor list", out)


if __name__ == "__main__":
    unittest.main()
