#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs every example of README.md, docs/*.md, the installed README and the
manual page as written,
and compares what it prints with the output the page shows.

Usage: run_examples.py SOURCE-DIR BUILD-DIR [--slow] [FILTER...]

Each example runs in a scratch folder of its own holding a copy of samples/
(and build/bin, linked), with BUILD-DIR/bin first on the PATH and the
package in BUILD-DIR/python on the PYTHONPATH: from the scratch folder when
the example names build/bin/ or samples/, as from the checkout, else from its
copy of samples/, as the README says (which also stands for the installed
samples folder, and the scratch folder for ~).

In Markdown, a code block is an example:
  - lines beginning with "$ " are commands, and the lines after each, up to
    the next command, what it prints (standard output and error together; a
    line "..." stands for any lines; a run's seconds are not compared);
  - a block beginning with "import" or "from" is a Python program;
  - any other block is one shell command a line, each of which must succeed.
An HTML comment on the line before a block says more about it:
  <!-- example skipped: REASON -->    not run here, for REASON (counted by name)
  <!-- example slow: REASON -->       run only with --slow (a build, minutes)
  <!-- example status: N -->          its commands end with exit status N
  <!-- example output -->            the block is what the block before prints
In the manual page, the command lines of EXAMPLES and of each command's
"Examples:" are run the same way, from the copy of samples/; a comment
  .\\" example skipped: mass11 COMMAND: REASON
skips the examples of that command, and
  .\\" example status: COMMAND LINE: N
says that the example COMMAND LINE ends with exit status N.
"""

import difflib
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- example (skipped|slow|status|output)(?::\s*(.*?))?\s*-->$")
INSTALLED_SAMPLES = "/usr/share/doc/mass11-filter/samples"
SECONDS = re.compile(r"\bin \d+\.\d+ s\b")
TIMEOUT = 300  # seconds; the slow examples build the project


class Example:
    def __init__(self, page, line, kind, lines, root=False):
        self.page, self.line, self.kind, self.lines = page, line, kind, lines
        self.root = root  # runs from the scratch folder, not its samples/
        self.skipped = None
        self.slow = None
        self.status = 0
        self.expected = None  # for python: the output block's lines

    @property
    def name(self):
        first = next((l for l in self.lines if l.strip()), "")
        return "%s:%d (%s)" % (self.page, self.line, first.lstrip("$ ")[:60])


def code_blocks(text):
    """(line number, marker lines, block lines) of each indented or fenced code block."""
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        before = i > 0 and lines[i - 1].strip() == ""
        if line.startswith("```"):
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            yield i + 2, markers_before(lines, i), lines[i + 1:j]
            i = j + 1
        elif line.startswith("    ") and (i == 0 or before) and not in_list(lines, i):
            j = i
            while j < len(lines) and (lines[j].startswith("    ") or (
                    lines[j].strip() == "" and j + 1 < len(lines)
                    and lines[j + 1].startswith("    "))):
                j += 1
            yield i + 1, markers_before(lines, i), [l[4:] for l in lines[i:j]]
            i = j
        else:
            i += 1


def in_list(lines, i):
    """An indented paragraph continuing a list item is not code."""
    j = i - 1
    while j >= 0 and lines[j].strip() == "":
        j -= 1
    return j >= 0 and re.match(r"^\s*([-*]|\d+\.)\s", lines[j]) is not None and \
        not lines[j].startswith("    ")


def markers_before(lines, i):
    found = []
    j = i - 1
    while j >= 0 and lines[j].strip() == "":
        j -= 1
    while j >= 0 and MARKER.match(lines[j].strip()):
        found.append(MARKER.match(lines[j].strip()).groups())
        j -= 1
    return found


def markdown_examples(path, page):
    examples = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for line, markers, block in code_blocks(text):
        while block and block[-1].strip() == "":
            block.pop()
        body = "\n".join(block)
        if block and block[0].startswith("$ "):
            kind = "session"
        elif block and re.match(r"^(import|from) ", block[0]):
            kind = "python"
        else:
            kind = "shell"
        example = Example(page, line, kind, block,
                          root=re.search(r"\b(build/bin|samples)/", body) is not None)
        for what, value in markers:
            if what == "skipped":
                example.skipped = value or "no reason given"
            elif what == "slow":
                example.slow = value or "slow"
            elif what == "status":
                example.status = int(value)
            elif what == "output":
                if not examples or examples[-1].kind != "python":
                    raise SystemExit("%s:%d: an output block follows no program" % (page, line))
                examples[-1].expected = block
                example = None
                break
        if example is not None:
            examples.append(example)
    return examples


def unroff(text):
    text = re.sub(r"\\f[BIRP]", "", text)
    text = text.replace("\\-", "-").replace("\\&", "").replace("\\e", "\\")
    return text


def man_examples(path, page):
    """The command lines of EXAMPLES (.TP then .B line) and of each command's
    Examples: (in its .nf block)."""
    examples = []
    skipped = {}
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    statuses = {}
    for l in lines:
        m = re.match(r'^\.\\" example skipped: (mass11 \S+): (.*)$', l)
        if m:
            skipped[m.group(1)] = m.group(2)
        m = re.match(r'^\.\\" example status: (.*): (\d+)$', l)
        if m:
            statuses[m.group(1)] = int(m.group(2))
    section = None
    command = None
    in_examples = False
    for i, l in enumerate(lines):
        if l.startswith(".SH "):
            section = l[4:].strip('"')
        elif l.startswith(".SS "):
            command = unroff(l[4:])
        elif l == ".nf":
            in_examples = False
        elif section == "COMMANDS" and l == "Examples:":
            in_examples = True
        elif section == "COMMANDS" and in_examples and l.startswith("  "):
            text = unroff(l.strip())
            text = re.sub(r"\s+#.*$", "", text)
            example = Example(page, i + 1, "shell", [text])
            if command in skipped:
                example.skipped = skipped[command]
            example.status = statuses.get(text, 0)
            examples.append(example)
        elif section == "COMMANDS" and l == ".fi":
            in_examples = False
        elif section == "EXAMPLES" and l.startswith(".B ") and lines[i - 1] == ".TP":
            examples.append(Example(page, i + 1, "shell", [unroff(l[3:])]))
    return examples


def normalise(lines):
    return [SECONDS.sub("in S s", l.rstrip()) for l in lines]


def matches(expected, got):
    """Lines, where an expected "..." stands for any lines."""
    if not expected:
        return not got
    if expected[0] == "...":
        return any(matches(expected[1:], got[k:]) for k in range(len(got) + 1))
    return bool(got) and expected[0] == got[0] and matches(expected[1:], got[1:])


class Runner:
    def __init__(self, source, build):
        self.source, self.build = source, build
        self.env = dict(os.environ)
        # A fresh Debian machine's PATH, as the pages are written for: its own
        # python3, not one a user of this machine put first.
        self.env["PATH"] = os.pathsep.join([os.path.join(build, "bin"), "/usr/local/sbin",
                                            "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin",
                                            "/bin"])
        self.env["PYTHONPATH"] = os.path.join(build, "python")
        self.env["LC_ALL"] = "C.UTF-8"
        self.env["CMAKE_BUILD_PARALLEL_LEVEL"] = "4"  # the slow examples build
        self.env.pop("MASS11_MODULE", None)

    def scratch(self):
        top = tempfile.mkdtemp(prefix="mass11-docs-")
        shutil.copytree(os.path.join(self.source, "samples"), os.path.join(top, "samples"),
                        symlinks=True)
        os.makedirs(os.path.join(top, "build"))
        os.symlink(os.path.join(self.build, "bin"), os.path.join(top, "build", "bin"))
        return top

    def shell(self, command, cwd):
        # The installed README's samples are the copy's.
        command = command.replace(INSTALLED_SAMPLES, os.path.join(os.path.dirname(cwd), "samples")
                                  if not cwd.endswith("samples") else cwd)
        return self.execute(["bash", "-o", "pipefail", "-c", command], cwd, merged=True)

    def execute(self, argv, cwd, merged):
        """(status, output): standard error after standard output unless merged.
        An example that does not end (a server) is stopped, with all it started."""
        process = subprocess.Popen(argv, cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                                   start_new_session=True)
        try:
            out, err = process.communicate(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            out, err = process.communicate()
            return -1, "did not end in %d s\n" % TIMEOUT + out.decode("utf-8", "replace")
        text = out.decode("utf-8", "replace")
        if not merged:
            text += "\0" + err.decode("utf-8", "replace")
        return process.returncode, text

    def run(self, example):
        """None when it does as the page says, else what went wrong."""
        top = self.scratch()
        self.env["HOME"] = top  # what an example writes to ~ stays in the scratch folder
        cwd = top if example.root else os.path.join(top, "samples")
        self.env["PYTHONPATH"] = os.path.join(self.build, "python")
        if example.slow:  # a route from the checkout: a copy of it, without the build's package
            cwd = self.checkout_copy(top)
            del self.env["PYTHONPATH"]
        try:
            if example.kind == "python":
                status, both = self.execute(["python3", "-c", "\n".join(example.lines)],
                                            cwd, merged=False)
                out, err = both.split("\0", 1)
                if status != example.status:
                    return "exit status %d, not %d\n%s" % (status, example.status, err)
                if example.expected is not None:
                    return self.compare(example.expected, out.split("\n"))
                return None
            if example.kind == "session":
                return self.session(example, cwd)
            for command in example.lines:
                if not command.strip() or command.lstrip().startswith("#"):
                    continue
                status, out = self.shell(command, cwd)
                if status != example.status:
                    return "%s\nexit status %d, not %d\n%s" % (command, status, example.status,
                                                              out[-3000:])
            return None
        finally:
            shutil.rmtree(top, ignore_errors=True)

    def session(self, example, cwd):
        steps = []
        for line in example.lines:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            else:
                steps[-1][1].append(line)
        for command, expected in steps:
            status, out = self.shell(command, cwd)
            if status != example.status:
                return "%s\nexit status %d, not %d\n%s" % (command, status, example.status,
                                                          out[-3000:])
            wrong = self.compare(expected, out.split("\n"))
            if wrong:
                return "$ %s\n%s" % (command, wrong)
        return None

    @staticmethod
    def compare(expected, got):
        while got and got[-1].strip() == "":
            got.pop()
        while expected and expected[-1].strip() == "":
            expected = expected[:-1]
        if matches(normalise(expected), normalise(got)):
            return None
        return "\n".join(difflib.unified_diff(expected, got, "the page shows", "it prints",
                                              lineterm=""))

    def checkout_copy(self, top):
        """The tracked files of the checkout, for a route that builds from it."""
        copy = os.path.join(top, "checkout")
        listed = subprocess.run(["git", "-C", self.source, "ls-files", "-z"], check=True,
                                stdout=subprocess.PIPE).stdout.decode().split("\0")
        for name in filter(None, listed):
            source = os.path.join(self.source, name)
            if not os.path.lexists(source):
                continue
            os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(copy, name), follow_symlinks=False)
        return copy


def words_of_the_command(source, runner):
    """What docs/command.md lists against what the command declares: its
    option table holds every option of the converting commands' --help and no
    other, and its exit status table every status of mass11 --help. None when
    they agree, else what differs."""
    with open(os.path.join(source, "docs", "command.md"), encoding="utf-8") as f:
        page = f.read()
    _, top = runner.shell("mass11 --help", source)
    commands = re.findall(r"^  (\w+) +convert to ", top, re.M)
    declared = set()
    for command in commands:
        _, help_text = runner.shell("mass11 %s --help" % command, source)
        declared |= set(re.findall(r"^ +(?:-\w,)?(--[\w-]+)", help_text, re.M))
    declared.discard("--help")
    table = page[page.index("| option | meaning |"):]
    table = table[:table.index("\n\n")]
    first_column = "\n".join(l.split("|")[1] for l in table.split("\n") if l.startswith("| `"))
    listed = set(re.findall(r"`(--[\w-]+)", first_column))
    wrong = []
    if declared - listed:
        wrong.append("in --help, not in command.md's options: " + " ".join(sorted(declared - listed)))
    if listed - declared:
        wrong.append("in command.md's options, not in --help: " + " ".join(sorted(listed - declared)))
    statuses = set()
    for codes in re.findall(r"^  (\d+(?:, \d+)*) ", top[top.index("Exit status:"):], re.M):
        statuses |= set(codes.split(", "))
    exit_table = page[page.index("| exit status | when |"):]
    exit_table = exit_table[:exit_table.index("\n\n")]
    shown = set(re.findall(r"^\| (\d+) \|", exit_table, re.M))
    if statuses != shown:
        wrong.append("exit statuses of --help %s, of command.md %s" % (sorted(statuses),
                                                                      sorted(shown)))
    return "\n".join(wrong) or None


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    slow = "--slow" in argv
    if len(args) < 2:
        raise SystemExit(__doc__)
    source, build = os.path.abspath(args[0]), os.path.abspath(args[1])
    filters = args[2:]
    pages = ["README.md", "packaging/README.installed.md"] + sorted(os.path.relpath(p, source)
                                   for p in glob.glob(os.path.join(source, "docs", "*.md")))
    examples = []
    for page in pages:
        examples += markdown_examples(os.path.join(source, page), page)
    examples += man_examples(os.path.join(build, "man", "mass11.1"), "man mass11")
    if filters:
        examples = [e for e in examples if any(f in e.name for f in filters)]

    # The archive the examples walk holds the samples as they are.
    for copy in glob.glob(os.path.join(source, "samples", "archive", "**", "*.m11"),
                          recursive=True):
        with open(copy, "rb") as a, open(os.path.join(source, "samples",
                                                      os.path.basename(copy)), "rb") as b:
            if a.read() != b.read():
                raise SystemExit("%s is not samples/%s" % (copy, os.path.basename(copy)))

    runner = Runner(source, build)
    passed, skipped, failed = [], [], []
    for example in examples:
        if example.skipped:
            skipped.append((example, example.skipped))
            continue
        if example.kind == "python" and not os.path.isdir(
                os.path.join(build, "python", "mass11filter")):
            skipped.append((example, "this build has no Python package (MASS11_PYTHON)"))
            continue
        if example.slow and not slow:
            skipped.append((example, example.slow + " (run with --slow)"))
            continue
        wrong = runner.run(example)
        if wrong:
            failed.append(example)
            print("FAILED %s\n%s\n" % (example.name, wrong))
        else:
            passed.append(example)
            print("ok      %s" % example.name)
    if not filters:
        wrong = words_of_the_command(source, runner)
        print(("FAILED the words of docs/command.md\n%s\n" % wrong) if wrong else
              "ok      the words of docs/command.md: its options and exit statuses are --help's")
        if wrong:
            failed.append(Example("docs/command.md", 0, "words", ["options and exit statuses"]))
    for example, why in skipped:
        print("skipped %s: %s" % (example.name, why))
    print("%d examples: %d run as written, %d skipped, %d failed" %
          (len(examples), len(passed), len(skipped), len(failed)))
    for example in failed:
        print("failed: %s" % example.name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
