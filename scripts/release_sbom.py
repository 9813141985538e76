#!/usr/bin/env python3
"""Writes the SPDX 2.3 bill of materials (JSON) of one release artifact: the artifact with its
SHA-256, the project's own sources (MIT) at the release's commit, and what the artifact holds
or needs, each with its version from this machine's Debian packages:
  deb      the libraries the package's control file depends on, and (for the package of the
           command line) the header-only libraries compiled into it;
  windows  the MinGW-w64 runtime, GCC's libstdc++ and libgcc and winpthreads (all linked
           statically), the header-only libraries, and for the installer NSIS's stub;
  web      emscripten's runtime (musl, libc++, libc++abi, compiler-rt), the page's own files,
           and the artifacts in its downloads/ by their SHA-256.
The same inputs give the same bytes (the creation time is SOURCE_DATE_EPOCH's).

  release_sbom.py ARTIFACT --kind deb|windows|installer|web --version V --commit C
                  [--contains FILE...] > ARTIFACT.spdx.json"""
import argparse
import datetime
import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys

NAMESPACE = "https://spdx.org/spdxdocs/qxflash"

# Libraries baked into the programs, by the Debian package that carries them here.
HEADER_ONLY = [
    ("CLI11", "libcli11-dev", "BSD-3-Clause"),
    ("nlohmann-json", "nlohmann-json3-dev", "MIT"),
]
WINDOWS_RUNTIME = [
    ("mingw-w64-runtime", "mingw-w64-x86-64-dev", "ZPL-2.1 AND LicenseRef-public-domain"),
    ("winpthreads", "mingw-w64-x86-64-dev", "MIT AND BSD-3-Clause"),
    ("libstdc++", "g++-mingw-w64-x86-64-posix", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    ("libgcc", "gcc-mingw-w64-x86-64-posix", "GPL-3.0-or-later WITH GCC-exception-3.1"),
]
INSTALLER = [("NSIS-stub", "nsis", "Zlib")]
WEB_RUNTIME = [
    ("emscripten-runtime", "emscripten", "MIT OR NCSA"),
    ("musl", "emscripten", "MIT"),
    ("libc++", "emscripten", "Apache-2.0 WITH LLVM-exception"),
    ("libc++abi", "emscripten", "Apache-2.0 WITH LLVM-exception"),
    ("compiler-rt", "emscripten", "Apache-2.0 WITH LLVM-exception"),
]


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def debian_version(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True)
    return done.stdout.strip() if done.returncode == 0 and done.stdout.strip() else "NOASSERTION"


def spdx_id(name):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)


def package(name, version, licence, comment=None, checksum=None, file_name=None):
    entry = {
        "SPDXID": spdx_id("Package-" + name),
        "name": name,
        "versionInfo": version,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": licence,
        "copyrightText": "NOASSERTION",
    }
    if checksum:
        entry["checksums"] = [{"algorithm": "SHA256", "checksumValue": checksum}]
    if file_name:
        entry["packageFileName"] = file_name
    if comment:
        entry["comment"] = comment
    return entry


def control_depends(deb):
    """(name, constraint) for each package of the .deb's Depends, alternatives taken apart."""
    text = subprocess.run(["dpkg-deb", "-f", str(deb), "Depends"], capture_output=True,
                          text=True, check=True).stdout
    found = []
    for item in text.replace("\n", " ").split(","):
        for alternative in item.split("|"):
            match = re.match(r"\s*([a-z0-9.+-]+)(?::\w+)?\s*(?:\(([^)]*)\))?", alternative)
            if match:
                found.append((match.group(1), (match.group(2) or "").strip()))
    return sorted(set(found))


def document(args):
    artifact = pathlib.Path(args.artifact)
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    created = datetime.datetime.fromtimestamp(epoch, tz=datetime.timezone.utc)
    digest = sha256(artifact)
    main = package(artifact.name, args.version, "MIT", checksum=digest, file_name=artifact.name,
                   comment=f"The release artifact, built from qxflash's commit {args.commit}.")
    main["SPDXID"] = "SPDXRef-Artifact"
    main["supplier"] = "Organization: Orvo"
    sources = package("qxflash-sources", args.version, "MIT",
                      comment=f"The project's own sources at commit {args.commit}.")
    packages = [main, sources]
    relations = [
        {"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
         "relatedSpdxElement": "SPDXRef-Artifact"},
        {"spdxElementId": "SPDXRef-Artifact", "relationshipType": "GENERATED_FROM",
         "relatedSpdxElement": sources["SPDXID"]},
    ]

    def contains(entry, relation="CONTAINS"):
        packages.append(entry)
        relations.append({"spdxElementId": "SPDXRef-Artifact", "relationshipType": relation,
                          "relatedSpdxElement": entry["SPDXID"]})

    def baked(table, why):
        for name, debian, licence in table:
            contains(package(name, debian_version(debian), licence,
                             comment=f"{why}; the version is Debian's {debian}."))

    if args.kind == "deb":
        for name, constraint in control_depends(artifact):
            contains(package(name, constraint or "NOASSERTION", "NOASSERTION",
                             comment="A dependency as the package's control file states it."),
                     "DEPENDS_ON")
        if artifact.name.startswith("qxflash_"):
            baked(HEADER_ONLY, "Header-only, compiled into the command line")
    elif args.kind in ("windows", "installer"):
        baked(WINDOWS_RUNTIME, "Linked statically into the programs")
        baked(HEADER_ONLY, "Header-only, compiled into the command line")
        if args.kind == "installer":
            baked(INSTALLER, "The installer's own program around the packed files")
    elif args.kind == "web":
        baked(WEB_RUNTIME, "Compiled into qxflash.wasm and qxsim.wasm")
    for path in args.contains or []:
        path = pathlib.Path(path)
        contains(package(path.name, args.version, "MIT", checksum=sha256(path),
                         file_name=f"downloads/{path.name}",
                         comment="A desktop download that the site carries."))

    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": artifact.name,
        "documentNamespace": f"{NAMESPACE}/{args.version}/{artifact.name}-{digest}",
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Organization: Orvo", "Tool: qxflash-scripts-release"],
        },
        "packages": packages,
        "relationships": relations,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("artifact")
    parser.add_argument("--kind", required=True, choices=["deb", "windows", "installer", "web"])
    parser.add_argument("--version", required=True)
    parser.add_argument("--commit", required=True)
    parser.add_argument("--contains", nargs="*")
    args = parser.parse_args()
    json.dump(document(args), sys.stdout, indent=2, sort_keys=True)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
