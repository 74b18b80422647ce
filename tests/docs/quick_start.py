#!/usr/bin/env python3
"""Runs every command of the README's quick start as it is shown.

Usage: quick_start.py [README.md]   (default: the repository's README)

The quick start is the section whose heading starts with "Quick start", up
to the next heading of its level. Its shell code blocks (sh, console, shell)
are run from the README's folder, each command on its own, in the order
shown:

- In a block with prompts ("$ command"), the lines after a command are the
  output shown for it: the command's output (standard output and standard
  error together, as a terminal shows them) must be those lines, where a
  line "..." stands for any number of lines. `echo $?` shows the status of
  the command before it; any other command must exit 0.
- In a block without prompts every line is a command (a trailing "\\" goes
  on to the next line, "# ..." is a comment); each must exit 0.
- A command that starts a program which runs until it is closed (./run, the
  window, the page's server) passes when the program is up and still
  running a few seconds later; it is then stopped. The window runs on Qt's
  offscreen platform, with a settings folder of its own.

Prints each command with its verdict; exits 1 when any failed.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SHELLS = ('sh', 'console', 'shell', 'bash', 'shell-session')
FENCE = re.compile(r'^\s{0,3}(`{3,}|~{3,})\s*([\w-]*)')
HEADING = re.compile(r'^(#{1,6})\s+(.*?)\s*$')
# The first word of a command that starts a program which keeps running.
STAYS_RUNNING = ('./run', 'halvor', 'build/app/halvor', 'node')
COMMAND_TIMEOUT = 600   # ./run may build first
UP_SECONDS = 3          # how long a program that keeps running must stay up


class Step:
    def __init__(self, command, shown, prompted, line):
        self.command = command      # as written, continuation lines joined
        self.shown = shown          # the output shown, or None when none is shown
        self.prompted = prompted
        self.line = line            # the README's line of the command


def section(lines, title='Quick start'):
    """The lines of the section whose heading starts with `title`, with the
    line number of each."""
    start = level = None
    for number, line in enumerate(lines, 1):
        m = HEADING.match(line)
        if not m:
            continue
        if start is None and m.group(2).lower().startswith(title.lower()):
            start, level = number, len(m.group(1))
        elif start is not None and len(m.group(1)) <= level:
            return [(n, lines[n - 1]) for n in range(start + 1, number)]
    if start is None:
        return None
    return [(n, lines[n - 1]) for n in range(start + 1, len(lines) + 1)]


def code_blocks(numbered):
    """(first line number, lines) of each shell code block."""
    block = fence = None
    for number, line in numbered:
        m = FENCE.match(line)
        if fence is None:
            if m:
                fence = m.group(1)
                block = (number + 1, []) if m.group(2) in SHELLS else None
            continue
        if m and line.strip().startswith(fence[0] * len(fence)) and not m.group(2):
            if block:
                yield block
            fence = block = None
            continue
        if block:
            block[1].append(line)


def steps(first, lines):
    """The commands of one block, with the output shown for each."""
    prompted = any(line.startswith('$ ') for line in lines)
    out = []
    i = 0
    while i < len(lines):
        line = lines[i]
        number = first + i
        i += 1
        if prompted:
            if not line.startswith('$ '):
                if out:
                    out[-1].shown.append(line.rstrip())
                continue
            command = line[2:]
        else:
            if not line.strip() or line.lstrip().startswith('#'):
                continue
            command = line
        while command.rstrip().endswith('\\') and i < len(lines):
            command = command.rstrip()[:-1].rstrip() + ' ' + lines[i].strip()
            i += 1
        out.append(Step(command.strip(), [] if prompted else None, prompted, number))
    for step in out:
        while step.shown and not step.shown[-1]:
            step.shown.pop()
    return out


def matches(shown, actual):
    """Whether the output lines match the shown ones, "..." standing for any
    number of lines."""
    if not shown:
        return not actual
    head, rest = shown[0], shown[1:]
    if head == '...':
        return any(matches(rest, actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and actual[0].rstrip() == head and matches(rest, actual[1:])


def environment(scratch):
    env = dict(os.environ)
    env['QT_QPA_PLATFORM'] = 'offscreen'
    env['XDG_CONFIG_HOME'] = os.path.join(scratch, 'config')
    env.pop('HALVOR_SITE', None)
    return env


def run_until_up(command, folder, env):
    """Starts a program that keeps running; (passed, what it printed)."""
    with tempfile.TemporaryFile() as log:
        return _run_until_up(command, folder, env, log)


def _run_until_up(command, folder, env, log):
    process = subprocess.Popen(['bash', '-c', command], cwd=folder, env=env, stdout=log,
                               stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                               start_new_session=True)
    # ./run builds first, then replaces itself with the program (exec): the
    # program is up when the process is no longer the shell.
    deadline = time.monotonic() + COMMAND_TIMEOUT
    up_since = None
    passed = False
    while time.monotonic() < deadline:
        if process.poll() is not None:
            break
        try:
            exe = os.path.basename(os.readlink('/proc/%d/exe' % process.pid))
        except OSError:
            exe = ''
        if exe and exe not in ('bash', 'sh', 'dash'):
            up_since = up_since or time.monotonic()
            if time.monotonic() - up_since >= UP_SECONDS:
                passed = True
                break
        time.sleep(0.1)
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
    log.seek(0)
    return passed, log.read().decode('utf-8', 'replace')


def run_once(command, folder, env):
    """Runs a command to its end: (what it printed, its exit status)."""
    try:
        done = subprocess.run(['bash', '-c', command], cwd=folder, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT)
        return done.stdout.decode('utf-8', 'replace'), done.returncode
    except subprocess.TimeoutExpired:
        return 'timed out after %d s\n' % COMMAND_TIMEOUT, -1


def run(readme):
    with open(readme, encoding='utf-8') as f:
        lines = f.read().split('\n')
    numbered = section(lines)
    if numbered is None:
        print('%s: no "Quick start" section' % readme)
        return 1
    folder = os.path.dirname(os.path.abspath(readme))
    scratch = tempfile.mkdtemp(prefix='halvor-quick-start-')
    env = environment(scratch)
    failed = ran = 0
    try:
        for first, block in code_blocks(numbered):
            status = None
            block_steps = steps(first, block)
            for i, step in enumerate(block_steps):
                ran += 1
                where = '%s:%d' % (os.path.basename(readme), step.line)
                words = step.command.split()
                if words and words[0] in STAYS_RUNNING:
                    passed, output = run_until_up(step.command, folder, env)
                    if passed:
                        print('%s: $ %s: ok (up, then stopped)' % (where, step.command))
                    else:
                        failed += 1
                        print('%s: $ %s: FAILED: it did not stay up' % (where, step.command))
                        print('printed:\n  ' + '\n  '.join(output.rstrip('\n').split('\n')))
                    status = 0 if passed else 1
                    continue
                if step.command == 'echo $?':
                    output, code = '%d\n' % (status or 0), 0
                else:
                    output, code = run_once(step.command, folder, env)
                actual = output.split('\n')
                if actual and actual[-1] == '':
                    actual.pop()
                status = code
                # A status that is not 0 is shown by the `echo $?` after it.
                shows_status = i + 1 < len(block_steps) and block_steps[i + 1].command == 'echo $?'
                problem = None
                if code != 0 and not shows_status:
                    problem = 'exit status %d' % code
                elif step.shown is not None and not matches(step.shown, actual):
                    problem = 'its output is not the one shown'
                if problem:
                    failed += 1
                    print('%s: $ %s: FAILED: %s' % (where, step.command, problem))
                    if step.shown is not None:
                        print('shown:\n  ' + '\n  '.join(step.shown or ['(nothing)']))
                    print('printed:\n  ' + '\n  '.join(actual or ['(nothing)']))
                else:
                    print('%s: $ %s: ok' % (where, step.command))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if ran == 0:
        print('%s: the quick start shows no command' % readme)
        return 1
    print('%d of %d commands of the quick start ran as shown' % (ran - failed, ran))
    return 1 if failed else 0


def main(argv):
    readme = argv[1] if len(argv) > 1 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), 'README.md')
    return run(readme)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
