#!/usr/bin/env python3
"""Writes the one-file page: the template with its style, its script, the zip writer, the worker
(the module's loader and worker.js) and the WebAssembly module (base64) put inside, and a
Content-Security-Policy that allows exactly those inline blocks by their hashes and nothing from
anywhere. The page's own lines (messages/page_words.txt) go in front of its script as the table
PAGE_WORDS and into the template's {{words.key}}, and the sizes the module and the scripts share (web/CMakeLists.txt writes them) in
front of the script and the worker as PAGE_FACTS."""

import argparse
import base64
import hashlib
import html
import json
import pathlib
import re
import sys


def digest(text: str) -> str:
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


def page_words(table: str, script: str, template: str) -> dict:
    """The page's own lines, by key, after checking that the page asks only for lines the table
    has, and for every one: words("key") or words(`prefix${...}`) (each key with the prefix) in
    the script, {{words.key}} in the template."""
    lines = {}
    for number, line in enumerate(table.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        found = re.fullmatch(r"(\w+) = (.+)", line)
        if not found or found[1] in lines:
            raise ValueError(f"page_words.txt:{number}: not one new 'key = text': {line}")
        lines[found[1]] = found[2]
    asked = set(re.findall(r'\bwords\("(\w+)"', script))
    asked |= set(re.findall(r"\{\{words\.(\w+)\}\}", template))
    prefixes = re.findall(r"\bwords\(`(\w+)\$\{", script)
    missing = asked - lines.keys()
    unused = {key for key in lines if key not in asked and not key.startswith(tuple(prefixes))}
    if missing or unused:
        raise ValueError(f"the page asks for lines page_words.txt lacks: {sorted(missing)}; "
                         f"page_words.txt has lines the page never asks for: {sorted(unused)}")
    return lines


def classic_script(module: str, name: str) -> str:
    """The zip writer ships as an ES module ending in one export list; the page's scripts are
    classic, so it becomes a function whose exports are the properties of one global."""
    found = re.search(r"export\s*\{([^}]*)\}\s*;?\s*$", module)
    if not found or re.search(r"(^|[;}\s])(import|export)[\s{*]", module[:found.start()]):
        raise ValueError("the zip writer is not one module with a single export list at its end")
    exports = []
    for item in found[1].split(","):
        local, _, exported = (part.strip() for part in item.partition(" as "))
        exports.append(f"{exported or local}: {local}")
    return (f"const {name} = (() => {{\n{module[:found.start()]}\n"
            f"return {{ {', '.join(exports)} }};\n}})();\n")


def main() -> int:
    parser = argparse.ArgumentParser()
    for name in ("template", "script", "words", "facts", "style", "worker", "module-js", "wasm",
                 "zip", "output"):
        parser.add_argument("--" + name, required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    facts = f"const PAGE_FACTS = Object.freeze({json.dumps(json.loads(args.facts.read_text()))});\n"
    script = args.script.read_text()
    try:
        # After the page's "use strict", which only counts as the script's first statement.
        strict = '"use strict";\n'
        if not script.startswith(strict):
            raise ValueError("page.js does not begin with \"use strict\";")
        lines = page_words(args.words.read_text(), script, args.template.read_text())
        table = json.dumps(lines, ensure_ascii=False, indent=0)
        table = f"const PAGE_WORDS = Object.freeze({table});\n"
        script = strict + facts + table + script[len(strict):]
    except ValueError as error:
        print(f"inline_page.py: {error}", file=sys.stderr)
        return 1
    style = args.style.read_text()
    worker = facts + args.module_js.read_text() + "\n" + args.worker.read_text()
    wasm = base64.b64encode(args.wasm.read_bytes()).decode()
    try:
        zip_writer = classic_script(args.zip.read_text(), "clientZip")
    except ValueError as error:
        print(f"inline_page.py: {error}", file=sys.stderr)
        return 1
    for label, text in (("script", script), ("style", style), ("worker", worker),
                        ("zip writer", zip_writer)):
        # Inlined text must not be able to close its element early.
        if "</script" in text.lower() or "</style" in text.lower():
            print(f"inline_page.py: the {label} holds a closing tag", file=sys.stderr)
            return 1

    # No network at all: nothing may be fetched, connected to, posted or framed. The worker is
    # made from a blob, and compiling WebAssembly needs 'wasm-unsafe-eval'.
    policy = "; ".join([
        "default-src 'none'",
        f"script-src {digest(zip_writer)} {digest(script)} 'wasm-unsafe-eval'",
        f"style-src {digest(style)}",
        "worker-src blob:",
        "connect-src 'none'",
        "img-src 'none'",
        "media-src 'none'",
        "font-src 'none'",
        "object-src 'none'",
        "frame-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
    ])

    page = args.template.read_text()
    values = {"CSP": policy, "VERSION": args.version, "STYLE": style, "SCRIPT": script,
              "WORKER": worker, "WASM": wasm, "ZIP": zip_writer}
    for key in values:
        if page.count("{{" + key + "}}") != 1:
            print(f"inline_page.py: {{{{{key}}}}} must appear once in the template",
                  file=sys.stderr)
            return 1
    for key, text in lines.items():
        values["words." + key] = html.escape(text)
    # One pass, so nothing inlined is ever searched for placeholders itself.
    page = re.sub(r"\{\{([A-Z]+|words\.\w+)\}\}", lambda m: values.get(m[1], m[0]), page)
    args.output.write_text(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
