#!/usr/bin/env python3
"""Seals a built site as one release: writes release.json (the page's version, its build, the
date of its commit, and whether the site carries the desktop downloads) and sw.js, the service
worker, from service_worker.js with the release's manifest above it: every file of the site that
the worker keeps, with its SHA-256, and the build (a digest of those files) that names the
release's cache. Run again after the site's files change (scripts/release does after it adds
downloads/); the same files give the same bytes.

  site_release.py SITE_DIR --version V --worker service_worker.js [--source-dir DIR]

The date is SOURCE_DATE_EPOCH's, else the last commit's of --source-dir, else none."""
import argparse
import datetime
import hashlib
import json
import os
import pathlib
import subprocess
import sys

# Files the worker never keeps: itself, the desktop downloads (large, and the browser fetches
# them from the host), and the files a host reads for its own settings.
SKIPPED = {"sw.js", "_headers", "_redirects", ".htaccess"}
SKIPPED_FOLDERS = {"downloads"}


def site_files(site: pathlib.Path):
    names = []
    for path in site.rglob("*"):
        if not path.is_file():
            continue
        rel = path.relative_to(site)
        if rel.parts[0] in SKIPPED_FOLDERS or rel.name.startswith(".") or str(rel) in SKIPPED:
            continue
        names.append(rel.as_posix())
    return sorted(names)


def digest(path: pathlib.Path) -> str:
    return hashlib.sha256(path.read_bytes()).hexdigest()


def release_date(source_dir):
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if not epoch and source_dir:
        try:
            epoch = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                                   capture_output=True, text=True, check=True).stdout.strip()
        except (OSError, subprocess.CalledProcessError):
            epoch = None
    if not epoch:
        return None
    moment = datetime.datetime.fromtimestamp(int(epoch), tz=datetime.timezone.utc)
    return moment.strftime("%Y-%m-%d")


def seal(site: pathlib.Path, version: str, worker: pathlib.Path, source_dir=None):
    release_json = site / "release.json"
    release_json.unlink(missing_ok=True)
    files = {name: digest(site / name) for name in site_files(site)}
    release = {
        "version": version,
        "date": release_date(source_dir),
        "downloads": (site / "downloads" / "index.html").is_file(),
    }
    # The build names the release's cache: whatever differs between two sites, it differs too.
    sealed = json.dumps(release, sort_keys=True) + "".join(f"{d}  {n}\n" for n, d in files.items())
    release["build"] = hashlib.sha256(sealed.encode()).hexdigest()[:12]
    release_json.write_text(json.dumps(release, indent=2, sort_keys=True) + "\n")
    files["release.json"] = digest(release_json)
    manifest = dict(release, files=dict(sorted(files.items())))
    text = ("// Written by site_release.py: this release's files and their SHA-256.\n"
            f"const RELEASE = {json.dumps(manifest, indent=2, sort_keys=True)};\n\n"
            + worker.read_text())
    (site / "sw.js").write_text(text)
    return release


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("site", type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--worker", type=pathlib.Path, required=True)
    parser.add_argument("--source-dir")
    args = parser.parse_args()
    release = seal(args.site, args.version, args.worker, args.source_dir)
    print(f"site_release: {args.site} is release {release['version']} build {release['build']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
