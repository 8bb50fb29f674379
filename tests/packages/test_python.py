"""The Python package as users get it (its wheel installed into a fresh virtual environment by
tests/packages/test_python.sh), held to the command-line tool: every map kind of cases.py gives
the tool's bytes, lines and verdict, in memory and on files; progress rises on the calling
thread; SIGINT cancels a long compression cleanly; four threads convert at once; bad arguments
say what was expected; the README's example runs as written.

Environment: MAPCOMP_CASES (the folder cases.py wrote), MAPCOMP_CLI (the tool).
"""

import ast
import importlib.metadata
import json
import os
import pathlib
import random
import re
import signal
import subprocess
import sys
import threading
import warnings

import pytest

import mapcomp

CASES_DIR = pathlib.Path(os.environ["MAPCOMP_CASES"])
CLI = os.environ["MAPCOMP_CLI"]
CASES = json.loads((CASES_DIR / "cases.json").read_text(encoding="utf-8"))
BY_NAME = {case["case"]: case for case in CASES}


def read(name):
    return (CASES_DIR / name).read_bytes()


def expected_warnings(case):
    """The tool's standard-error lines that are not its refusal."""
    errors = [text for stream, text in case["lines"] if stream == "stderr"]
    return errors if case["exit"] == 0 else errors[:-1]


def long_map(megabytes=3):
    """A map whose level-19 compression takes a few seconds: letters that never repeat."""
    size = megabytes << 20
    header = bytearray(read(BY_NAME["standard layout, version 7, compress"]["input"])[:2048])
    header[8:12] = size.to_bytes(4, "little")
    letters = bytes(97 + index % 23 for index in range(256))
    return bytes(header) + random.Random(7).randbytes(size - 2048).translate(letters)


def tool_output(verb, data, name, folder):
    (folder / name).write_bytes(data)
    subprocess.run([CLI, verb, name], cwd=folder, check=True, capture_output=True)
    return (folder / name).read_bytes()


def test_the_package_is_the_installed_wheel():
    installed = pathlib.Path(mapcomp.__file__).resolve()
    assert installed.is_relative_to(pathlib.Path(sys.prefix).resolve()), installed
    assert (installed.parent / "py.typed").exists()
    assert mapcomp.__version__ == importlib.metadata.version("mapcomp")
    assert re.fullmatch(r"\d+\.\d+\.\d+", mapcomp.__version__)


def test_the_package_reads_as_python_3_9():
    """Only Python 3.11 is here to run it; the oldest Python the wheel is for must at least parse
    it, and import it: annotations are evaluated then, so none may use 3.10's `X | Y`."""
    source = pathlib.Path(mapcomp.__file__).read_text(encoding="utf-8")
    tree = ast.parse(source, feature_version=(3, 9))
    annotations = []
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            arguments = node.args.posonlyargs + node.args.args + node.args.kwonlyargs
            arguments += [a for a in (node.args.vararg, node.args.kwarg) if a]
            annotations += [a.annotation for a in arguments if a.annotation] + [node.returns]
        elif isinstance(node, ast.AnnAssign):
            annotations.append(node.annotation)
    unions = [part.lineno for annotation in annotations if annotation
              for part in ast.walk(annotation)
              if isinstance(part, ast.BinOp) and isinstance(part.op, ast.BitOr)]
    assert unions == [], f"annotations with X | Y on lines {unions}"


@pytest.mark.parametrize("case", CASES, ids=[case["case"] for case in CASES])
def test_in_memory_like_the_tool(case):
    convert = {"compress": mapcomp.compress, "decompress": mapcomp.decompress}[case["verb"]]
    lines = []
    with warnings.catch_warnings(record=True) as warned:
        warnings.simplefilter("always")
        try:
            output = convert(read(case["input"]), case["name"],
                             on_line=lambda text, is_error: lines.append(
                                 ["stderr" if is_error else "stdout", text]))
            error = None
        except mapcomp.MapError as refused:
            output, error = None, refused
    assert lines == case["lines"]
    assert [str(each.message) for each in warned if each.category is mapcomp.MapWarning] == \
        expected_warnings(case)
    if case["exit"] == 0:
        assert error is None
        assert output == read(case["output"])
    else:
        assert error is not None, "succeeded where the tool failed"
        assert error.status == case["status"]
        assert error.lines == [text for _, text in case["lines"]]
        assert str(error) == case["lines"][-1][1]


@pytest.mark.parametrize("case", CASES, ids=[case["case"] for case in CASES])
def test_files_like_the_tool(case, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    pathlib.Path(case["name"]).write_bytes(read(case["input"]))
    lines = []
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", mapcomp.MapWarning)
        try:
            mapcomp.convert_file(case["verb"], case["name"], on_line=lambda text, is_error:
                                 lines.append(["stderr" if is_error else "stdout", text]))
            error = None
        except mapcomp.MapError as refused:
            error = refused
    assert lines == case["lines"]
    assert (error is None) == (case["exit"] == 0)
    left = pathlib.Path(case["name"]).read_bytes()
    assert left == (read(case["output"]) if case["exit"] == 0 else read(case["input"]))
    assert sorted(os.listdir()) == [case["name"]], "something was left behind"


def test_a_second_name_leaves_the_input(tmp_path):
    case = BY_NAME["demo layout, decompress"]
    (tmp_path / "in.map").write_bytes(read(case["input"]))
    seen = []
    mapcomp.convert_file("decompress", tmp_path / "in.map", str(tmp_path / "out.map"),
                         progress=lambda done, total: seen.append((done, total)))
    assert (tmp_path / "in.map").read_bytes() == read(case["input"])
    assert (tmp_path / "out.map").read_bytes() == read(case["output"])
    assert seen and seen[-1][0] == seen[-1][1]


def test_inspect_reads_the_header():
    info = mapcomp.inspect(read(BY_NAME["standard layout, version 7, compress"]["input"]))
    assert info == mapcomp.MapInfo(layout="standard", cache_version=7, compressed=False,
                                   uncompressed_size=202048, lua_scripts=False)
    packed = read(BY_NAME["demo layout, decompress"]["input"])
    assert mapcomp.inspect(packed[:2048]) == mapcomp.MapInfo(
        layout="demo", cache_version=6, compressed=True, uncompressed_size=202047,
        lua_scripts=False)
    assert mapcomp.inspect(read(BY_NAME["Lua warning, then progress"]["input"])).lua_scripts
    assert mapcomp.inspect(
        read(BY_NAME["standard layout, version 609, compress"]["input"])).cache_version == 609
    for name in ("shorter than a header", "not a cache file", "Xbox map", "unknown version"):
        case = BY_NAME[name]
        with pytest.raises(mapcomp.MapError) as refused:
            mapcomp.inspect(read(case["input"]), case["name"])
        assert refused.value.status == case["status"]
        assert str(refused.value) == case["lines"][-1][1]
    with pytest.raises(mapcomp.MapError, match=r"^empty\.map is not a cache file$"):
        mapcomp.inspect(b"", "empty.map")


def test_bad_arguments_say_what_was_expected(tmp_path):
    with pytest.raises(TypeError, match=r"compress\(\) takes the map as bytes.*not str"):
        mapcomp.compress("level1.map")
    with pytest.raises(TypeError, match=r"decompress\(\) takes the map as bytes.*not NoneType"):
        mapcomp.decompress(None)
    with pytest.raises(TypeError, match=r"name must be a str or a path, not int"):
        mapcomp.compress(b"x" * 3000, name=5)
    with pytest.raises(TypeError, match=r"progress must be callable or None, not str"):
        mapcomp.compress(b"x" * 3000, progress="yes")
    with pytest.raises(ValueError, match=r"unknown operation 'squash'; use 'compress' or"):
        mapcomp.convert_file("squash", tmp_path / "a.map")
    with pytest.raises(TypeError, match=r"operation must be 'compress' or 'decompress', not int"):
        mapcomp.convert_file(1, tmp_path / "a.map")
    # Too short is the tool's refusal, with its line, not a bad argument.
    case = BY_NAME["shorter than a header"]
    with pytest.raises(mapcomp.MapError) as refused:
        mapcomp.compress(read(case["input"]), case["name"])
    assert (refused.value.status, str(refused.value)) == ("not_a_cache_file",
                                                          case["lines"][-1][1])


@pytest.fixture(scope="module")
def big():
    return long_map()


def test_progress_rises_on_the_calling_thread(big, tmp_path):
    reports = []
    output = mapcomp.compress(big, "long.map", progress=lambda done, total: reports.append(
        (done, total, threading.get_ident())))
    assert len(reports) >= 3
    assert {thread for _, _, thread in reports} == {threading.get_ident()}
    dones = [done for done, _, _ in reports]
    assert dones == sorted(dones)
    assert reports[-1][0] == reports[-1][1] == len(big) - 2048
    assert output == tool_output("compress", big, "long.map", tmp_path)


def interrupt_after_first_report():
    """A progress callback that sends SIGINT to this process once, at its first report, and the
    event it sets then; the event's `reports` are every (done, total) it was given."""
    sent = threading.Event()
    sent.reports = []

    def progress(done, total):
        sent.reports.append((done, total))
        if not sent.is_set() and done > 0:
            sent.set()
            os.kill(os.getpid(), signal.SIGINT)
    return progress, sent


def test_sigint_cancels_a_long_compression_cleanly(big, capfd):
    progress, sent = interrupt_after_first_report()
    with pytest.raises(KeyboardInterrupt):
        mapcomp.compress(big, "long.map", progress=progress)
    assert sent.is_set()
    # Stopped part way, not raised once the map was done.
    assert max(done for done, _ in sent.reports) < len(big) - 2048
    # ctypes prints an exception that escapes a callback and carries on: none may have.
    assert "Exception ignored" not in capfd.readouterr().err
    # The interpreter's own Ctrl+C is back.
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_sigint_during_a_file_in_place_leaves_it_as_it_was(big, tmp_path, capfd):
    (tmp_path / "long.map").write_bytes(big)
    progress, sent = interrupt_after_first_report()
    with pytest.raises(KeyboardInterrupt):
        mapcomp.convert_file("compress", tmp_path / "long.map", progress=progress)
    assert sent.is_set()
    assert os.listdir(tmp_path) == ["long.map"]
    assert (tmp_path / "long.map").read_bytes() == big
    assert "Exception ignored" not in capfd.readouterr().err


def test_a_cancel_event_stops_a_conversion(big):
    stop = threading.Event()
    with pytest.raises(mapcomp.MapError) as refused:
        mapcomp.compress(big, progress=lambda done, total: done > 0 and stop.set(), cancel=stop)
    assert refused.value.status == "cancelled"


def test_four_threads_at_once(tmp_path):
    maps = []
    for seed in range(4):
        data = bytearray(long_map(2))
        data[5000 + seed] = ord("A") + seed  # four different maps
        maps.append(bytes(data))
    events = []
    lock = threading.Lock()
    outputs = [None] * 4

    def run(index):
        def progress(done, total):
            with lock:
                events.append((index, done == total))
        outputs[index] = mapcomp.compress(maps[index], f"m{index}.map", progress=progress)

    threads = [threading.Thread(target=run, args=(index,)) for index in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    # Every thread had reported before any was done: the library ran them side by side.
    first_end = next(at for at, (_, ended) in enumerate(events) if ended)
    assert {index for index, _ in events[:first_end]} == {0, 1, 2, 3}
    for index, data in enumerate(maps):
        assert outputs[index] == tool_output("compress", data, f"m{index}.map", tmp_path)


def test_the_readme_example_runs_as_written(tmp_path):
    description = importlib.metadata.metadata("mapcomp").get_payload()
    example = description.split("## Example")[1].split("```python\n")[1].split("```")[0]
    script = tmp_path / "compress_folder.py"
    script.write_text(example, encoding="utf-8")
    folder = tmp_path / "maps"
    folder.mkdir()
    plain = ["standard layout, version 7, compress", "demo layout, compress",
             "Lua warning, then progress"]
    for number, name in enumerate(plain):
        (folder / f"{number}.map").write_bytes(read(BY_NAME[name]["input"]))
    (folder / "packed.map").write_bytes(read(BY_NAME["already compressed"]["input"]))

    ran = subprocess.run([sys.executable, str(script), str(folder)], capture_output=True,
                         text=True, timeout=300)
    assert ran.returncode == 1, ran.stderr  # one map was refused
    assert ran.stderr.rstrip().endswith("packed.map appears to be compressed")
    assert "4/4 maps" in ran.stderr
    reference = tmp_path / "reference"
    reference.mkdir()
    for number, name in enumerate(plain):
        expected = tool_output("compress", read(BY_NAME[name]["input"]), f"{number}.map",
                               reference)
        assert (folder / f"{number}.map").read_bytes() == expected
