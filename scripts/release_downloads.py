#!/usr/bin/env python3
"""Writes the site's downloads/ page: index.html with each desktop download, its size and its
SHA-256, and how to check a download; and SHA256SUMS over them (which scripts/release signs when
it has the key). Static hosts list no folders, so without this page the page's "desktop
downloads" link would find nothing.

  release_downloads.py DOWNLOADS_DIR VERSION PUBLIC_KEY|unsigned

PUBLIC_KEY is the minisign public key (its base64 line) that verifies the release's signature.
The page shows it for convenience; a user checks it against the one the maker publishes
elsewhere (a key on the same host as the files proves only that they match each other)."""
import hashlib
import html
import pathlib
import sys

KINDS = [
    (".exe", "Windows installer (per machine, under Program Files)"),
    ("windows-x64.zip", "Windows programs to run without installing"),
    ("qxflash-gui_", "Debian 12 package: the window (needs qxflash)"),
    ("qxflash_", "Debian 12 package: the command line and the udev rule"),
]


def kind(name):
    for pattern, text in KINDS:
        if pattern in name:
            return text
    return ""


def main():
    folder, version, key = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    signed = key != "unsigned"
    files = sorted(p for p in folder.iterdir()
                   if p.is_file() and p.name not in ("index.html", "downloads.css", "SHA256SUMS",
                                                     "SHA256SUMS.minisig"))
    sums = [(hashlib.sha256(p.read_bytes()).hexdigest(), p) for p in files]
    (folder / "SHA256SUMS").write_text("".join(f"{d}  {p.name}\n" for d, p in sums))
    rows = "\n".join(
        f'<tr><td><a href="{html.escape(p.name)}">{html.escape(p.name)}</a></td>'
        f"<td>{html.escape(kind(p.name))}</td><td>{p.stat().st_size:,} bytes</td>"
        f"<td><code>{d}</code></td></tr>" for d, p in sums)
    if signed:
        check = ("<p>Check a download with minisign and sha256sum, in the folder where you saved "
                 "it and the two files below. The public key is the maker's: compare it with the "
                 "one the maker publishes elsewhere.</p>\n"
                 f"<pre>minisign -Vm SHA256SUMS -P {html.escape(key)}\n"
                 "sha256sum --ignore-missing -c SHA256SUMS</pre>\n"
                 '<p><a href="SHA256SUMS">SHA256SUMS</a> · '
                 '<a href="SHA256SUMS.minisig">SHA256SUMS.minisig</a></p>')
    else:
        check = ("<p><strong>This release is not signed.</strong> "
                 '<a href="SHA256SUMS">SHA256SUMS</a> gives each file\'s SHA-256.</p>')
    # The page's policy allows no inline style: the few rules of this page in a file beside it.
    (folder / "downloads.css").write_text(
        "table { border-collapse: collapse; width: 100%; }\n"
        "th, td { text-align: left; vertical-align: top; padding: 0.3rem 0.5rem; "
        "border-bottom: 1px solid #bbb; }\n"
        "code, pre { overflow-wrap: anywhere; white-space: pre-wrap; font-size: 0.85rem; }\n")
    (folder / "index.html").write_text(f"""<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>qxflash {html.escape(version)}: desktop downloads</title>
<link rel="stylesheet" href="../app.css">
<link rel="stylesheet" href="downloads.css">
</head>
<body>
<main>
<h1>qxflash {html.escape(version)}: desktop downloads</h1>
<p>The Windows programs need FTDI's D2XX driver. The Debian packages use the kernel's driver.</p>
<table>
<thead><tr><th>File</th><th>What</th><th>Size</th><th>SHA-256</th></tr></thead>
<tbody>
{rows}
</tbody>
</table>
{check}
<p><a href="../">Back to the updater</a></p>
</main>
</body>
</html>
""")
    return 0


if __name__ == "__main__":
    sys.exit(main())
