#!/usr/bin/env python3
"""Release tooling for the self-updating client.

    release.py package --binary build/release/zelora --version 0.4.2 \
        --desktop build/release/packaging/release/com.zelora.app.desktop \
        --icons build/release/packaging/icons/hicolor --out zelora-0.4.2-linux-x86_64.tar.gz
        The release package the updater installs: a gzip tar of one folder `zelora/` holding the
        program, the self-update mark, the desktop entry and the hicolor icons. The program must
        answer `--version` with the version given.

    release.py sign --key release.key --package zelora-0.4.2-linux-x86_64.tar.gz --version 0.4.2 \
        --url https://<update host>/app/zelora-0.4.2-linux-x86_64.tar.gz --manifest manifest.json \
        [--target linux-x86_64] [--notes "..."] [--pub-date 2026-12-16T12:00:00Z]
        Signs the package with minisign (pre-hashed, trusted comment with `version:`) and writes
        the update host's manifest.json; a manifest of the same version keeps its other platforms.

Only the Python standard library and minisign are needed. Packages are reproducible: entries are
sorted, owned by root, dated SOURCE_DATE_EPOCH (or the program's modification time), and the gzip
header carries no name or time.
"""

import argparse
import base64
import gzip
import io
import json
import os
import subprocess
import sys
import tarfile
import tempfile
import time

TOP = "zelora"
PROGRAM = "zelora"
MARK = "zelora.self-update"


class Refused(Exception):
    pass


def program_version(binary):
    try:
        done = subprocess.run([binary, "--version"], capture_output=True, text=True, timeout=10,
                              stdin=subprocess.DEVNULL, env=dict(os.environ, DISPLAY="", WAYLAND_DISPLAY=""))
    except (OSError, subprocess.TimeoutExpired) as e:
        raise Refused("%s does not run here: %s" % (binary, e))
    if done.returncode != 0:
        raise Refused("%s --version ended with status %d" % (binary, done.returncode))
    return done.stdout.strip()


def folder_entries(binary, desktop, icons):
    """(name inside the folder, source path or None for an empty file, executable) in tar order."""
    entries = [(PROGRAM, binary, True), (MARK, None, False), (os.path.basename(desktop), desktop, False)]
    for root, dirs, files in os.walk(icons):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            entries.append((os.path.join("icons", "hicolor", os.path.relpath(path, icons)), path, False))
    return entries


def write_package(out, entries, mtime):
    def info(name, kind, mode, size=0):
        i = tarfile.TarInfo(name)
        i.type, i.mode, i.size, i.mtime = kind, mode, size, mtime
        i.uid = i.gid = 0
        i.uname = i.gname = "root"
        return i

    folders = {TOP}
    for name, _source, _executable in entries:
        parent = os.path.dirname(name)
        while parent:
            folders.add(os.path.join(TOP, parent))
            parent = os.path.dirname(parent)
    tmp = out + ".partial"
    with open(tmp, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as gz:
            with tarfile.open(fileobj=gz, mode="w", format=tarfile.PAX_FORMAT) as tar:
                for folder in sorted(folders):
                    tar.addfile(info(folder, tarfile.DIRTYPE, 0o755))
                for name, source, executable in entries:
                    data = b""
                    if source is not None:
                        with open(source, "rb") as f:
                            data = f.read()
                    tar.addfile(info(os.path.join(TOP, name), tarfile.REGTYPE, 0o755 if executable else 0o644,
                                     len(data)), io.BytesIO(data))
    os.replace(tmp, out)


def package(args):
    answer = program_version(args.binary)
    if answer != "zelora " + args.version:
        raise Refused("%s answers %r, not %r" % (args.binary, answer, "zelora " + args.version))
    for path in (args.desktop, args.icons):
        if not os.path.exists(path):
            raise Refused("%s does not exist" % path)
    mtime = int(os.environ.get("SOURCE_DATE_EPOCH") or os.stat(args.binary).st_mtime)
    write_package(args.out, folder_entries(args.binary, args.desktop, args.icons), mtime)
    print(args.out)


def sign(args):
    name = os.path.basename(args.package)
    comment = "timestamp:%d\tfile:%s\tversion:%s" % (int(time.time()), name, args.version)
    with tempfile.TemporaryDirectory() as scratch:
        signature_file = os.path.join(scratch, name + ".minisig")
        # Pre-hashed (minisign's default; never -l), as the client verifies it.
        done = subprocess.run(["minisign", "-S", "-s", args.key, "-m", args.package, "-x", signature_file,
                               "-t", comment])
        if done.returncode != 0:
            raise Refused("minisign could not sign %s" % args.package)
        with open(signature_file, "rb") as f:
            signature = base64.b64encode(f.read()).decode("ascii")

    manifest = {}
    if os.path.exists(args.manifest):
        with open(args.manifest, encoding="utf-8") as f:
            manifest = json.load(f)
        if manifest.get("version") != args.version:
            manifest = {}  # a new release starts a new manifest
    manifest["version"] = args.version
    if args.notes is not None:
        manifest["notes"] = args.notes
    manifest["pub_date"] = args.pub_date or time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    platforms = manifest.setdefault("platforms", {})
    for target in args.target or ["linux-x86_64"]:
        platforms[target] = {"url": args.url, "signature": signature}
    tmp = args.manifest + ".partial"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2, ensure_ascii=False)
        f.write("\n")
    os.replace(tmp, args.manifest)
    print(args.manifest)


def main(argv):
    parser = argparse.ArgumentParser(description="Make and sign the client's release packages.")
    commands = parser.add_subparsers(dest="command", required=True)
    p = commands.add_parser("package", help="make the release package")
    p.add_argument("--binary", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("--desktop", required=True)
    p.add_argument("--icons", required=True, help="the rendered hicolor folder")
    p.add_argument("--out", required=True)
    p.set_defaults(run=package)
    s = commands.add_parser("sign", help="sign a package and write the manifest")
    s.add_argument("--key", required=True, help="minisign secret key")
    s.add_argument("--package", required=True)
    s.add_argument("--version", required=True)
    s.add_argument("--url", required=True, help="where the update host serves the package (https)")
    s.add_argument("--manifest", required=True)
    s.add_argument("--target", action="append", help="platform key (repeatable); default linux-x86_64")
    s.add_argument("--notes")
    s.add_argument("--pub-date", help="RFC 3339; default now")
    s.set_defaults(run=sign)
    args = parser.parse_args(argv)
    if args.command == "sign" and not args.url.startswith("https://"):
        parser.error("--url must be an https address")
    try:
        args.run(args)
    except Refused as e:
        print("release.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
