"""The check that `./dev test` makes of the include direction (docs/architecture.md).

A folder of src/ includes only folders below it, in the order in which CMakeLists.txt adds them;
codecs/ includes those that it links; include/trplayer/ and examples/ see only include/; the test
support library sees base/, and its filters/ folder filter_base/ and below.
"""

import re
from pathlib import Path

from .common import ROOT

_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*[<"]([^">]+)[">]', re.M)
_SOURCE_ENDINGS = {".c", ".cpp", ".h"}
# What an include's first folder may be besides the layers: each names its own tree.
_OTHER_TREES = {"codecs", "tests", "support", "examples", "bench"}


def _layers():
    """The folders of src/, from the ground up, as CMakeLists.txt adds them."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.findall(r"^add_layer\((\w+)", text, re.M)


def _codecs_top(layers):
    """The highest layer that codecs/ links."""
    text = (ROOT / "CMakeLists.txt").read_text()
    linked = re.search(r"^add_folder_library\(codecs codecs ([^)]*)\)", text, re.M).group(1)
    return max((layers.index(name) for name in linked.split() if name in layers), default=-1)


def _trees(layers):
    """Each checked folder with the highest layer that it may include, and the trees beside the
    layers that it may include."""
    trees = [(f"src/{name}", rank, set()) for rank, name in enumerate(layers)]
    trees.append(("codecs", _codecs_top(layers), {"codecs"}))
    trees.append(("include", -1, set()))
    trees.append(("examples", -1, set()))
    # filters/ first: a file is judged by the first folder that holds it.
    trees.append(("tests/support/filters", layers.index("filter_base"), {"support"}))
    trees.append(("tests/support", layers.index("base"), {"support"}))
    return trees


def upward_includes():
    """Each include that runs against the direction, as "file:line: include (why)"."""
    layers = _layers()
    trees = _trees(layers)
    found = []
    for path in sorted(ROOT.rglob("*")):
        relative = path.relative_to(ROOT).as_posix()
        if path.suffix not in _SOURCE_ENDINGS or relative.startswith(("build/", "third_party/")):
            continue
        tree = next((tree for tree in trees if relative.startswith(tree[0] + "/")), None)
        if not tree:
            continue
        folder, top, beside = tree
        text = path.read_text(errors="replace")
        for match in _INCLUDE.finditer(text):
            included = match.group(1)
            first = included.split("/", 1)[0] if "/" in included else ""
            if first in layers:
                allowed = layers.index(first) <= top
            elif first in _OTHER_TREES:
                allowed = first in beside
            else:
                continue  # A system header, the public headers, or a file of the same folder.
            if not allowed:
                line = text.count("\n", 0, match.start()) + 1
                found.append(f"{relative}:{line}: {included} (not below {folder}/)")
    return found
