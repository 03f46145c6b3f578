#!/usr/bin/env python3
"""Prints the installed Debian packages that a release build draws on, with their versions.

    scripts/build-environment.py PACKAGE...

The list is the named packages and everything they depend on (Depends and Pre-Depends, through
virtual packages and every installed alternative), as dpkg has them installed, one
"name (= version)" a line, sorted by name. Two machines that print the same list build the
same bytes from the same commit; a line that differs names a package whose version may change
them (a compiler, a library linked statically, a library whose symbols file dpkg-shlibdeps
reads). The build's time, folders and user do not appear.
"""

import re
import subprocess
import sys


def installed():
    fields = "${Package}\t${Architecture}\t${Version}\t${db:Status-Abbrev}\t${Provides}\t${Pre-Depends}\t${Depends}\n"
    out = subprocess.run(["dpkg-query", "-W", "-f", fields], check=True, capture_output=True, text=True,
                         env={"LC_ALL": "C", "PATH": "/usr/bin:/bin"}).stdout
    packages, providers = {}, {}
    for line in out.splitlines():
        name, arch, version, status, provides, pre_depends, depends = line.split("\t")
        if not status.startswith("ii"):
            continue
        entry = packages.setdefault(name, [])
        entry.append((arch, version, f"{pre_depends}, {depends}"))
        for virtual in names(provides):
            providers.setdefault(virtual, set()).add(name)
    return packages, providers


def names(relation_field):
    """Every package name in a relation field, alternatives included."""
    found = []
    for relation in relation_field.split(","):
        for alternative in relation.split("|"):
            alternative = alternative.strip()
            if alternative:
                found.append(re.split(r"[\s(:\[<]", alternative, maxsplit=1)[0])
    return found


def main(roots):
    packages, providers = installed()
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        for candidate in [name, *sorted(providers.get(name, ()))]:
            if candidate in packages and candidate not in seen:
                seen.add(candidate)
                for _arch, _version, relations in packages[candidate]:
                    todo.extend(names(relations))
    missing = [root for root in roots if root not in seen]
    if missing:
        sys.exit(f"build-environment.py: not installed: {' '.join(missing)}")
    for name in sorted(seen):
        for arch, version, _ in sorted(packages[name]):
            qualified = name if arch in ("all", host_arch()) else f"{name}:{arch}"
            print(f"{qualified} (= {version})")


def host_arch():
    return subprocess.run(["dpkg", "--print-architecture"], check=True, capture_output=True, text=True).stdout.strip()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[2].strip())
    main(sys.argv[1:])
