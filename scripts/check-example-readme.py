#!/usr/bin/env python3
"""Runs the commands of examples/minimal-host/README.md as a reader would, and checks the output
it documents.

In the README's order: the block of "Building it against a staging tree" (configure with /usr,
build, install into the stage, build the example with pkg-config and with CMake), the settings
file of "The settings file it needs", the build tree's server of "A scan server to try it with",
then every "$ " command of "What it prints", whose output must be the lines the README shows
under it. The commands run from the repository root as written, except that the stage, the
example's folder, build-host and the files the example scans are put in a scratch folder, so that a
run leaves the tree as it was; and that when 127.0.0.1:7081 is taken, another port is used in the
settings file and given to the server with --listen.

Usage: scripts/check-example-readme.py    (after scripts/bootstrap.sh; reconfigures build with
CMAKE_INSTALL_PREFIX=/usr, as the README's first command does)
"""
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "examples" / "minimal-host" / "README.md"
DOCUMENTED_PORT = 7081


def fail(message):
    sys.exit(f"check-example-readme: {message}")


def sections(text):
    """Heading -> the fenced blocks under it, as (language, body) pairs."""
    found = {}
    heading = None
    for match in re.finditer(r"^## ([^\n]+)$|^```(\w*)\n(.*?)^```$", text, re.M | re.S):
        if match.group(1):
            heading = match.group(1).strip()
            found[heading] = []
        elif heading is not None:
            found[heading].append((match.group(2), match.group(3)))
    return found


def block(found, heading, language):
    blocks = [body for lang, body in found.get(heading, []) if lang == language]
    if len(blocks) != 1:
        fail(f'"{heading}" has {len(blocks)} {language} blocks, 1 expected')
    return blocks[0]


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_script(script, what):
    print(f"== {what}\n{script}", flush=True)
    done = subprocess.run(["bash", "-euo", "pipefail", "-c", script], cwd=ROOT)
    if done.returncode != 0:
        fail(f"{what}: exited with {done.returncode}")


def start_server(command):
    print(f"== the server: {command}", flush=True)
    server = subprocess.Popen(["bash", "-c", "exec " + command], cwd=ROOT,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    deadline = time.monotonic() + 60
    for line in server.stdout:
        print(line, end="")
        if line.startswith("listening "):
            return server
        if time.monotonic() > deadline:
            break
    server.kill()
    fail(f"{command} did not print its listening line")


def transcript(text):
    """The "$ " commands of a text block and the output lines each is documented with."""
    steps = []
    for line in text.splitlines():
        if line.startswith("$ "):
            steps.append((line[2:], []))
        elif steps:
            steps[-1][1].append(line)
    return steps


def run_transcript(steps):
    marker = "@@ check-example-readme @@"
    script = ""
    for command, _ in steps:
        # The marker keeps the command's exit status for the next command's $?.
        script += f"{command}\n__status=$?; echo '{marker}'; (exit $__status)\n"
    print("== the transcript of \"What it prints\"", flush=True)
    done = subprocess.run(["bash", "-c", script], cwd=ROOT, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    outputs = done.stdout.split(marker + "\n")
    for (command, expected), output in zip(steps, outputs):
        print(f"$ {command}\n{output}", end="")
        if output.splitlines() != expected:
            fail(f"{command} printed {output.splitlines()}, the README shows {expected}")


def main():
    text = README.read_text()
    found = sections(text)
    work = pathlib.Path(tempfile.mkdtemp(prefix="sondrel-example-readme."))
    server = None
    try:
        port = DOCUMENTED_PORT if port_is_free(DOCUMENTED_PORT) else free_port()
        replacements = [("/tmp/stage", str(work / "stage")),
                        ("examples/minimal-host", str(work / "minimal-host")),
                        ("build-host", str(work / "build-host")),
                        ("/tmp/", str(work) + "/")]
        if port != DOCUMENTED_PORT:
            replacements.append((str(DOCUMENTED_PORT), str(port)))

        pattern = re.compile("|".join(re.escape(old) for old, _ in replacements))
        table = dict(replacements)

        def moved(command):
            return pattern.sub(lambda match: table[match.group(0)], command)

        shutil.copytree(ROOT / "examples" / "minimal-host", work / "minimal-host",
                        ignore=shutil.ignore_patterns("minimal-host", "settings", "*.o"))
        run_script(moved(block(found, "Building it against a staging tree", "sh")),
                   "Building it against a staging tree")
        run_script(moved(block(found, "The settings file it needs", "sh")),
                   "The settings file it needs")
        servers = block(found, "A scan server to try it with", "sh")
        command = next((line.split("#")[0].strip() for line in servers.splitlines()
                        if line.strip().startswith("build/")), None)
        if command is None:
            fail('"A scan server to try it with" names no server of the build tree')
        if port != DOCUMENTED_PORT:
            command += f" --listen 127.0.0.1:{port}"
        server = start_server(command)
        steps = [(moved(command), [moved(line) for line in expected])
                 for command, expected in transcript(block(found, "What it prints", "text"))]
        run_transcript(steps)
        print("check-example-readme: the README's commands work as written")
    finally:
        if server is not None:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
