#!/usr/bin/env python3
"""The layering of the groups: reads every "app/..." and "platform/..."
include of the sources in app/ and platform/, and fails when

  - an include between two groups is not allowed by cmake/layering.txt,
  - the allowed list or the includes form a cycle,
  - a group's CMake dependencies on other groups (vesk_group DEPS and
    target_link_libraries) differ from the groups it includes.

Prints the group graph, one line per group ("jobs -> core platform ...").
Usage: check_layering.py [repository root]
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".h", ".hpp", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*"((?:app|platform)/[^"]+)"')
COMMAND = re.compile(r"\b(vesk_group|target_link_libraries|add_library|add_executable|target_sources)\s*\(")
CMAKE_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "STATIC", "SHARED", "OBJECT", "DEPS", "DIR", "QT", "FLAT"}


def group_of_target(target):
    if target == "vesk":
        return "main"
    return target[len("vesk_"):] if target.startswith("vesk_") else None


def read_allowed(path):
    """Group -> allowed groups, and the groups in the file's order."""
    allowed, order = {}, []
    for number, line in enumerate(path.read_text().splitlines(), 1):
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        if ":" not in line:
            sys.exit(f"{path}:{number}: expected '<group>: <groups it may include>'")
        name, deps = line.split(":", 1)
        name = name.strip()
        if name in allowed:
            sys.exit(f"{path}:{number}: {name} is listed twice")
        allowed[name] = set(deps.split())
        order.append(name)
    return allowed, order


def cmake_commands(text):
    """(command, arguments) of the commands this check reads, comments removed."""
    text = "\n".join(line.split("#", 1)[0] for line in text.splitlines())
    for match in COMMAND.finditer(text):
        depth, i = 1, match.end()
        while i < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[i], 0)
            i += 1
        yield match.group(1), text[match.end():i - 1].split()


def read_cmake(root):
    """Group -> the groups its CMake target links, and top-level app file
    stem -> group (the entry files listed in a target's sources)."""
    deps, entries = {}, {}
    files = sorted(root.glob("app/**/CMakeLists.txt")) + sorted(root.glob("platform/**/CMakeLists.txt"))
    for cmake in files:
        for command, args in cmake_commands(cmake.read_text()):
            group = group_of_target(args[0]) if args else None
            if group is None:
                continue
            if command in ("vesk_group", "target_link_libraries"):
                deps.setdefault(group, set())
                links = args[1:]
                if command == "vesk_group":
                    links = links[links.index("DEPS") + 1:] if "DEPS" in links else []
                for link in links:
                    if "${" in link:
                        sys.exit(f"{cmake}: write the dependencies of {args[0]} as a literal list "
                                 f"(the layering check reads them), not {link}")
                    linked = group_of_target(link)
                    if linked is not None and link not in CMAKE_KEYWORDS:
                        deps[group].add(linked)
            else:
                deps.setdefault(group, set())
                for source in args[1:]:
                    name = pathlib.PurePosixPath(source.replace("${CMAKE_CURRENT_SOURCE_DIR}", ""))
                    if name.suffix == ".cpp" and (cmake.parent / source.replace(
                            "${CMAKE_CURRENT_SOURCE_DIR}/", "")).resolve().parent == (root / "app").resolve():
                        entries[name.stem] = group
    return deps, entries


def group_of_path(relative, entries):
    """The group of a path relative to the repository ("app/jobs/x.h"), or None."""
    parts = relative.split("/")
    if parts[0] == "app":
        if len(parts) > 3:
            # A folder of a group's folder is a group of its own: app/info/labels is "info_labels".
            return f"{parts[1]}_{parts[2]}"
        if len(parts) > 2:
            return parts[1]
        return entries.get(pathlib.PurePosixPath(parts[1]).stem)
    if parts[0] == "platform":
        return parts[1] if len(parts) > 2 else "platform"
    return None


def read_includes(root, entries):
    """Group -> included group -> the first (file, line) of such an include;
    and the files no group owns."""
    edges, orphans = {}, []
    for top in ("app", "platform"):
        for path in sorted((root / top).rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            relative = path.relative_to(root).as_posix()
            group = group_of_path(relative, entries)
            if group is None:
                orphans.append(relative)
                continue
            edges.setdefault(group, {})
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = group_of_path(match.group(1), entries)
                if target is None:
                    orphans.append(f"{relative}:{number}: {match.group(1)}")
                elif target != group:
                    edges[group].setdefault(target, f"{relative}:{number}")
    return edges, orphans


def find_cycle(graph):
    """One cycle of the graph as a list of groups, or None."""
    state = {}

    def visit(node, trail):
        state[node] = "open"
        trail.append(node)
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return trail[trail.index(nxt):] + [nxt]
            if nxt not in state:
                cycle = visit(nxt, trail)
                if cycle:
                    return cycle
        trail.pop()
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            cycle = visit(node, [])
            if cycle:
                return cycle
    return None


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
    allowed, order = read_allowed(root / "cmake" / "layering.txt")
    cmake_deps, entries = read_cmake(root)
    edges, orphans = read_includes(root, entries)
    graph = {group: set(targets) for group, targets in edges.items()}
    errors = [f"{item}: not part of any group" for item in orphans]

    for group in sorted(set(graph) | set(cmake_deps)):
        if group not in allowed:
            errors.append(f"{group}: a group that cmake/layering.txt does not list")
    for group, targets in sorted(edges.items()):
        for target, where in sorted(targets.items()):
            if target not in allowed.get(group, set()):
                errors.append(f"{where}: {group} may not include {target} (cmake/layering.txt)")
    for name, graph_of in (("cmake/layering.txt", allowed), ("the includes", graph)):
        cycle = find_cycle(graph_of)
        if cycle:
            errors.append(f"a cycle in {name}: {' -> '.join(cycle)}")
    for group in sorted(set(graph) | set(cmake_deps)):
        included, linked = graph.get(group, set()), cmake_deps.get(group)
        if linked is None:
            errors.append(f"{group}: no CMake target (vesk_{group})")
            continue
        if included - linked:
            errors.append(f"{group}: CMake DEPS lack {' '.join(sorted(included - linked))}, which it includes")
        if linked - included:
            errors.append(f"{group}: CMake DEPS list {' '.join(sorted(linked - included))}, which it never includes")

    rank = {name: i for i, name in enumerate(order)}
    for group in sorted(set(graph) | set(cmake_deps), key=lambda g: (rank.get(g, len(rank)), g)):
        targets = sorted(graph.get(group, ()), key=lambda g: (rank.get(g, len(rank)), g))
        print(f"{group} -> {' '.join(targets) if targets else '(nothing)'}")
    sys.stdout.flush()
    if errors:
        print("\n".join(f"layering: {e}" for e in errors), file=sys.stderr)
        return 1
    print("layering: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
