#!/usr/bin/env python3
"""Checks that the build's own targets depend on each other one way.

CMake's --graphviz output gives the target graph; the folder list the
configuration writes (marovel_target_folders.txt: a target and the folder of
the CMakeLists.txt that makes it, on each line) says which targets are ours
and where each lives. Three things must hold, or the check names the circle
and fails:
  - no circle among our targets;
  - no circle among the folders that make them (a folder's own targets may
    use each other);
  - no circle among the top-level trees (src, tools, tests, bench, ...): a
    tool that links a test folder's library while that folder links the tool
    is such a circle although no single target closes one.
With --readme, the README's table of targets (Target | Folder | Depends on)
must also give each target of src/ and tools/ in this build, its folder and
the targets of ours it links directly; rows marked [Windows] are for the
Windows build only, and text in brackets or parentheses is a note.

Run by CTest on the build tree (--build-dir, which runs cmake --graphviz
there), or on a dot file and a folder list given by hand (--dot, --folders).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

NODE = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
EDGE = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')


def read_graph(dot_path):
    names, edges = {}, set()
    with open(dot_path, encoding="utf-8") as dot:
        for line in dot:
            node = NODE.match(line)
            if node:
                names[node.group(1)] = node.group(2)
                continue
            edge = EDGE.match(line)
            if edge:
                edges.add((edge.group(1), edge.group(2)))
    return {(names[a], names[b]) for a, b in edges if a in names and b in names}


def read_folders(path):
    folders = {}
    with open(path, encoding="utf-8") as listing:
        for line in listing:
            parts = line.split()
            if len(parts) == 2:
                folders[parts[0]] = parts[1]
    return folders


def find_circle(edges):
    """One circle in the directed graph as a list of nodes, or None."""
    after = {}
    for a, b in sorted(edges):
        after.setdefault(a, []).append(b)
    state = {}  # 1: on the current path, 2: done
    path = []

    def visit(node):
        state[node] = 1
        path.append(node)
        for nxt in after.get(node, []):
            if state.get(nxt) == 1:
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        path.pop()
        state[node] = 2
        return None

    for node in sorted(after):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def top_tree(folder):
    return folder.split("/", 1)[0]


def check(target_edges, folders):
    ours = {(a, b) for a, b in target_edges if a in folders and b in folders}
    levels = [
        ("targets", ours),
        ("folders", {(folders[a], folders[b]) for a, b in ours if folders[a] != folders[b]}),
        ("top-level trees",
         {(top_tree(folders[a]), top_tree(folders[b])) for a, b in ours
          if top_tree(folders[a]) != top_tree(folders[b])}),
    ]
    failed = False
    for level, edges in levels:
        circle = find_circle(edges)
        if circle:
            print(f"circle among {level}: {' -> '.join(circle)}")
            if level != "targets":
                for a, b in sorted(ours):
                    pair = (folders[a], folders[b])
                    if level == "top-level trees":
                        pair = tuple(top_tree(f) for f in pair)
                    if pair in zip(circle, circle[1:]):
                        print(f"  {a} ({folders[a]}) -> {b} ({folders[b]})")
            failed = True
    print(f"{len(folders)} targets, {len(ours)} links among them")
    return not failed


def read_table(readme_path):
    """The README's target table: {target: (folder, {dependencies}, windows_only)}."""
    rows = {}
    in_table = False
    with open(readme_path, encoding="utf-8") as readme:
        for line in readme:
            if line.startswith("| Target | Folder | Depends on |"):
                in_table = True
                continue
            if not in_table or line.startswith("|---"):
                continue
            if not line.startswith("|"):
                break
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            target = re.search(r"`([^`]+)`", cells[0]).group(1)
            folder = cells[1].strip("`")
            deps_text = re.sub(r"\[[^]]*\]|\([^)]*\)", "", cells[2])
            deps = {d.strip() for d in deps_text.split(",")} - {"-", ""}
            rows[target] = (folder, {"marovel_" + d for d in deps}, "[Windows]" in cells[0])
    return rows


def check_table(target_edges, folders, rows):
    ours = {t for t in folders if top_tree(folders[t]) in ("src", "tools")}
    good = True
    if not rows:
        print("the README has no target table")
        return False
    for target in sorted(ours):
        if target not in rows:
            print(f"README: {target} ({folders[target]}) is not in the target table")
            good = False
            continue
        folder, deps, _ = rows[target]
        linked = {b for a, b in target_edges if a == target and b in folders}
        if folder != folders[target]:
            print(f"README: {target} is in {folders[target]}, the table says {folder}")
            good = False
        if deps != linked:
            print(f"README: {target} links {', '.join(sorted(linked)) or 'nothing of ours'}; "
                  f"the table says {', '.join(sorted(deps)) or 'nothing'}")
            good = False
    for target, (_, _, windows_only) in sorted(rows.items()):
        if target not in ours and not windows_only:
            print(f"README: the target table names {target}, which this build does not make")
            good = False
    return good


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--dot")
    parser.add_argument("--folders")
    parser.add_argument("--readme")
    args = parser.parse_args()
    if args.build_dir:
        with tempfile.TemporaryDirectory() as scratch:
            dot = os.path.join(scratch, "targets.dot")
            run = subprocess.run([args.cmake, f"--graphviz={dot}", args.build_dir],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            if run.returncode != 0:
                print(f"cmake --graphviz on {args.build_dir} failed:\n{run.stderr}")
                return 2
            edges = read_graph(dot)
        folders = read_folders(os.path.join(args.build_dir, "marovel_target_folders.txt"))
    elif args.dot and args.folders:
        edges = read_graph(args.dot)
        folders = read_folders(args.folders)
    else:
        parser.error("give --build-dir, or --dot and --folders")
    if not folders:
        print("no targets in the folder list")
        return 2
    good = check(edges, folders)
    if args.readme:
        good = check_table(edges, folders, read_table(args.readme)) and good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
