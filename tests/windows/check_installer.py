#!/usr/bin/env python3
"""Checks the Windows installer under Wine as a person would meet it: installed silently, the
files, the right-click verbs, the Start-menu entry, PATH and a new console, each verb's
registered command line run as Explorer runs it, an uninstall that leaves nothing of ours; then
an older build upgraded in place by this one, and uninstalled again.

Wine's msi leaves the ';' before the PATH part it takes out (Windows Installer does not), and
Wine's cmd stops searching PATH at an empty entry; so the new console is tried after the first,
fresh install, and PATH is compared as its list of non-empty entries after an uninstall.

usage: check_installer.py --msi NEW.msi --old-msi OLD.msi --old-version X.Y.Z --version X.Y.Z
                          --zip NEW.zip --exe mapcomp.exe --runner run_command_line.exe
                          --prefix WINEPREFIX --work DIR
"""

import argparse
import os
import shutil
import sys
import zipfile

from wine_session import Checks, Wine, make_map, windows_path

VERBS = {
    "mapcomp.compress": ("Compress with mapcomp", "compress"),
    "mapcomp.decompress": ("Decompress with mapcomp", "decompress"),
}
VERB_ROOT = r"HKCU\Software\Classes\SystemFileAssociations\.map\shell"
UNINSTALL_KEYS = (r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall",
                  r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall")
# Another program's entries on PATH, one to be expanded: both must come through untouched.
USER_PATH = r"C:\tools;%USERPROFILE%\bin"
BOX = ["LICENSE.txt", "README.md", "README.txt", "mapcomp.exe", "mapcomp.html"]
# cmd would expand %OS%, and run `mkdir pwned` after the &; only a direct start keeps it a name.
HOSTILE_NAME = "a & mkdir pwned ^ 100%OS% done.map"


def apps_entries(wine):
    """The entries named mapcomp in Settings > Apps: {key: DisplayVersion}."""
    entries = {}
    for root in UNINSTALL_KEYS:
        for key, values in wine.reg_tree(root).items():
            if values.get("DisplayName", ("", ""))[1] == "mapcomp":
                entries[key] = values.get("DisplayVersion", ("", ""))[1]
    return entries


def path_entries(wine):
    values = wine.reg_values(r"HKCU\Environment") or {}
    return values.get("PATH", ("", ""))[1]


def install(wine, checks, msi, version):
    done = wine.run(["msiexec", "/i", msi, "/qn"])
    checks.equal(done.returncode, 0, f"msiexec /i {os.path.basename(msi)} /qn succeeds")
    entries = apps_entries(wine)
    checks.equal(sorted(entries.values()), [version],
                 f"one mapcomp entry in Apps, showing version {version}")


def check_installed(wine, checks, zip_path, work):
    install_dir = (wine.reg_values(r"HKCU\Software\mapcomp") or {}).get("InstallDir", ("", ""))[1]
    expected_dir = wine.expand(r"%LOCALAPPDATA%\Programs\mapcomp") + "\\"
    checks.equal(install_dir, expected_dir, "installed for this user, under LOCALAPPDATA")
    unix_dir = wine.unix_path(install_dir)
    with zipfile.ZipFile(zip_path) as box:
        for name in BOX:
            on_disk = os.path.join(unix_dir, name)
            same = os.path.isfile(on_disk) and open(on_disk, "rb").read() == box.read(name)
            checks.check(same, f"{name} installed, the same as in the zip")
    checks.equal(sorted(os.listdir(unix_dir)), BOX, "nothing else in the install folder")

    for verb, (title, word) in VERBS.items():
        values = wine.reg_values(f"{VERB_ROOT}\\{verb}") or {}
        checks.equal(values.get("(Default)"), ("REG_SZ", title), f"{verb}: its menu text")
        checks.equal(values.get("MultiSelectModel"), ("REG_SZ", "Document"),
                     f"{verb}: offered for up to 15 selected files")
        command = (wine.reg_values(f"{VERB_ROOT}\\{verb}\\command") or {}).get("(Default)")
        checks.equal(command, ("REG_SZ", f'"{install_dir}mapcomp.exe" {word} "%1"'),
                     f"{verb}: runs mapcomp.exe directly, never through a shell")
    owner = wine.reg_values(r"HKCU\Software\Classes\.map")
    checks.check(owner is None, "no association of .map itself is taken")

    shortcut = wine.unix_path(
        wine.expand(r"%APPDATA%\Microsoft\Windows\Start Menu\Programs") + "\\mapcomp.lnk")
    link = open(shortcut, "rb").read() if os.path.isfile(shortcut) else b""
    checks.check(b"mapcomp.html" in link or "mapcomp.html".encode("utf-16-le") in link,
                 "the Start-menu entry mapcomp opens mapcomp.html")

    entries = [entry for entry in path_entries(wine).split(";") if entry]
    checks.equal(entries, USER_PATH.split(";") + [install_dir],
                 "the install folder is at the end of the user's PATH, the rest untouched")
    return install_dir


def check_new_console(wine, checks, work):
    found = wine.run(["cmd", "/c", "mapcomp"], cwd=work)
    checks.check(found.returncode == 1 and found.stdout.startswith(b"Usage: mapcomp"),
                 "a new cmd finds mapcomp on PATH", repr(found))


def run_both_ways(wine, runner, exe, command, verb, folder, name, original):
    """Runs the verb's command line on <folder>/<name> holding `original`, then the command line
    mapcomp <verb> <same name> on the same bytes; gives both (status, out, err, file after)."""
    path = os.path.join(folder, name)
    results = []
    for words in (
            [runner, command.replace("%1", windows_path(path))],
            [exe, verb, windows_path(path)]):
        with open(path, "wb") as f:
            f.write(original)
        done = wine.run(words, cwd=folder)
        after = open(path, "rb").read()
        results.append((done.returncode, done.stdout, done.stderr, after))
    return results


def check_verbs(wine, checks, runner, exe, install_dir, work):
    folder = os.path.join(work, "verbs")
    os.makedirs(folder, exist_ok=True)
    plain = make_map()
    compressed = None
    for verb, (_, word) in VERBS.items():
        command = (wine.reg_values(f"{VERB_ROOT}\\{verb}\\command") or {})["(Default)"][1]
        good = plain if word == "compress" else compressed
        by_verb, by_hand = run_both_ways(wine, runner, exe, command, word, folder, "level 1.map",
                                         good)
        checks.check(by_verb[0] == 0 and b"ompressed " in by_verb[1] and by_verb[3] != good,
                     f"{verb} converts a good map", repr(by_verb[:3]))
        checks.equal(by_verb, by_hand, f"{verb}: the same status, lines and bytes as mapcomp {word}")
        if word == "compress":
            compressed = by_verb[3]

        # Compressing a compressed map, or decompressing a plain one, is refused.
        refused = compressed if word == "compress" else plain
        by_verb, by_hand = run_both_ways(wine, runner, exe, command, word, folder, "level 2.map",
                                         refused)
        checks.check(by_verb[0] == 1 and by_verb[1] == b"" and by_verb[3] == refused,
                     f"{verb} refuses the wrong kind of map and leaves it", repr(by_verb[:3]))
        checks.equal(by_verb, by_hand, f"{verb}: refused with the same status and lines")

    hostile_dir = os.path.join(work, "hostile")
    os.makedirs(hostile_dir, exist_ok=True)
    command = (wine.reg_values(f"{VERB_ROOT}\\mapcomp.compress\\command") or {})["(Default)"][1]
    path = os.path.join(hostile_dir, HOSTILE_NAME)
    with open(path, "wb") as f:
        f.write(plain)
    done = wine.run([runner, command.replace("%1", windows_path(path))], cwd=hostile_dir)
    checks.check(done.returncode == 0
                 and done.stdout.startswith(windows_path(path).encode() + b": Compressed ")
                 and open(path, "rb").read() == compressed,
                 "a map named with &, %, ^ and spaces is compressed under its own name",
                 repr(done))
    checks.equal(sorted(os.listdir(hostile_dir)), [HOSTILE_NAME],
                 "and nothing else ran (no pwned folder, no other file)")


def check_uninstalled(wine, checks, msi, install_dir):
    done = wine.run(["msiexec", "/x", msi, "/qn"])
    checks.equal(done.returncode, 0, "msiexec /x /qn succeeds")
    checks.check(not os.path.exists(wine.unix_path(install_dir)), "the install folder is gone")
    shortcut = wine.unix_path(
        wine.expand(r"%APPDATA%\Microsoft\Windows\Start Menu\Programs") + "\\mapcomp.lnk")
    checks.check(not os.path.exists(shortcut), "the Start-menu entry is gone")
    checks.equal(apps_entries(wine), {}, "no mapcomp entry in Apps")
    # Wine's msi leaves the ';' before the part it takes out; an empty entry means nothing.
    entries = [entry for entry in path_entries(wine).split(";") if entry]
    checks.equal(entries, USER_PATH.split(";"), "PATH holds exactly the entries it had before")
    for root, known in (("HKCU", r"hkey_current_user\environment"),
                        ("HKLM", r"hkey_local_machine\software\microsoft\windows\currentversion")):
        tree = wine.reg_tree(root)
        checks.check(known in (key.lower() for key in tree), f"{root} read ({len(tree)} keys)")
        left = [key for key, values in tree.items()
                if "mapcomp" in key.lower()
                or any("mapcomp" in f"{name} {data}".lower() for name, (_, data) in values.items())]
        checks.equal(left, [], f"no registry key or value under {root} mentions mapcomp")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for option in ("msi", "old-msi", "old-version", "version", "zip", "exe", "runner", "prefix",
                   "work"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()
    wine = Wine(os.path.abspath(args.prefix))
    checks = Checks()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    msi, old_msi = windows_path(args.msi), windows_path(args.old_msi)
    runner, exe = windows_path(args.runner), windows_path(args.exe)

    done = wine.run(["reg", "add", r"HKCU\Environment", "/v", "PATH", "/t", "REG_EXPAND_SZ",
                     "/d", USER_PATH, "/f"])
    checks.equal(done.returncode, 0, "another program's PATH entries set up")
    print("== install")
    install(wine, checks, msi, args.version)
    install_dir = check_installed(wine, checks, args.zip, args.work)
    check_new_console(wine, checks, args.work)
    print("== the right-click verbs' command lines")
    check_verbs(wine, checks, runner, exe, install_dir, args.work)
    print("== uninstall")
    check_uninstalled(wine, checks, msi, install_dir)
    print("== the older build, upgraded in place")
    install(wine, checks, old_msi, args.old_version)
    install(wine, checks, msi, args.version)
    check_installed(wine, checks, args.zip, args.work)
    check_uninstalled(wine, checks, msi, install_dir)
    if checks.failures:
        print(f"{checks.failures} installer check(s) failed", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
