#!/usr/bin/env python3
"""The docs' own checks, tried on small trees of their own: the link check
finds what is broken and passes what holds; the quick start's runner runs
commands as shown and fails them when they do not."""
import contextlib
import io
import os
import stat
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_links  # noqa: E402
import quick_start  # noqa: E402


def write(folder, name, text):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(textwrap.dedent(text))
    return path


class Slug(unittest.TestCase):
    def test_headings_become_githubs_anchors(self):
        cases = [
            ('Access to the device: which udev rule', 'access-to-the-device-which-udev-rule'),
            ('ELF files, S-records and raw binaries', 'elf-files-s-records-and-raw-binaries'),
            ('`halvor-cli image` FILE', 'halvor-cli-image-file'),
            ('The page (WebHID) & its host', 'the-page-webhid--its-host'),
            ('[Linked](other.md) heading', 'linked-heading'),
            ('Größe_und Ünïcode', 'größe_und-ünïcode'),
            ('3. A numbered one?', '3-a-numbered-one'),
        ]
        for heading, anchor in cases:
            self.assertEqual(check_links.slug(heading), anchor, heading)


class Links(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='halvor-links-')
        write(self.folder, 'docs/a.md', '''\
            # A page
            ## Twice
            ## Twice
            Setext heading
            --------------
            <a id="kept"></a>
            ''')
        write(self.folder, 'docs/picture.png', 'png')
        write(self.folder, 'LICENSE', 'text')

    def problems(self, text):
        path = write(self.folder, 'README.md', text)
        return [message for _, message in check_links.problems(path, self.folder)]

    def test_links_that_hold(self):
        self.assertEqual(self.problems('''\
            # Top
            [a](docs/a.md) [twice](docs/a.md#twice) [again](docs/a.md#twice-1)
            [setext](docs/a.md#setext-heading) [id](docs/a.md#kept) [self](#top)
            ![picture](docs/picture.png) [licence](LICENSE) [folder](docs/)
            [external](https://example.org/x.md#nowhere) [mail](mailto:a@b)
            [ref]: docs/a.md#twice
            <img src="docs/picture.png" alt="">
            [spaced](docs/a.md "a title")
            '''), [])

    def test_links_that_are_broken(self):
        found = self.problems('''\
            # Top
            [gone](docs/gone.md)
            [no heading](docs/a.md#nothing-here)
            [third](docs/a.md#twice-2)
            [self](#not-here)
            ![picture](docs/missing.png)
            [into a non-Markdown file](LICENSE#top)
            [ref]: docs/also-gone.md
            <a href="docs/html-gone.md">x</a>
            ''')
        self.assertEqual(len(found), 8, found)
        self.assertIn('docs/gone.md: no such file or folder', found)
        self.assertIn('docs/a.md#nothing-here: docs/a.md has no heading or id for #nothing-here',
                      found)

    def test_code_is_no_link(self):
        self.assertEqual(self.problems('''\
            # Top
            `[not a link](gone.md)` and
            ```md
            [not a link either](gone.md)
            ## not a heading
            ```
            [but this is](#top)
            '''), [])

    def test_the_command_line_says_where_and_fails(self):
        write(self.folder, 'README.md', '# Top\n\nSee [gone](gone.md#x).\n')
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check_links.main(['check_links.py', self.folder])
        self.assertEqual(code, 1)
        self.assertIn('README.md:3: gone.md#x: no such file or folder', out.getvalue())


class QuickStart(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix='halvor-quick-start-test-')
        # A stand-in for ./run: it "builds", then becomes a program that
        # keeps running, as ./run does with exec.
        run = write(self.folder, 'run', '#!/bin/bash\necho building\nexec sleep 60\n')
        os.chmod(run, os.stat(run).st_mode | stat.S_IEXEC)
        quick_start.UP_SECONDS = 0.3

    def run_readme(self, text):
        path = write(self.folder, 'README.md', text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = quick_start.run(path)
        return code, out.getvalue()

    def test_commands_that_run_as_shown(self):
        code, out = self.run_readme('''\
            # T
            ## Quick start
            ```sh
            ./run --simulate     # keeps running
            echo one \\
              two
            ```
            ```console
            $ printf 'a\\nb\\nc\\nd\\n'
            a
            ...
            d
            $ echo err >&2
            err
            $ bash -c 'exit 3'
            $ echo $?
            3
            ```
            ```text
            not run
            ```
            ## Later
            ```sh
            false
            ```
            ''')
        self.assertEqual(code, 0, out)
        self.assertIn('./run --simulate     # keeps running: ok (up, then stopped)', out)
        self.assertIn('6 of 6 commands', out)

    def test_commands_that_do_not(self):
        cases = [
            ('```sh\nfalse\n```\n', 'exit status 1'),
            ('```console\n$ echo a\nb\n```\n', 'its output is not the one shown'),
            ('```console\n$ echo a\n```\n', 'its output is not the one shown'),
            ('```console\n$ bash -c "exit 2"\n$ echo $?\n3\n```\n', 'not the one shown'),
            ('```sh\n./run --exits\n```\n', 'did not stay up'),
        ]
        write(self.folder, 'exits', '')
        for block, verdict in cases:
            if '--exits' in block:
                write(self.folder, 'run', '#!/bin/bash\nexit 0\n')
            code, out = self.run_readme('# T\n## Quick start\n' + block)
            self.assertEqual(code, 1, block)
            self.assertIn(verdict, out, block)

    def test_no_quick_start_fails(self):
        code, out = self.run_readme('# T\n## Install\n```sh\ntrue\n```\n')
        self.assertEqual(code, 1)
        self.assertIn('no "Quick start" section', out)


if __name__ == '__main__':
    unittest.main()
