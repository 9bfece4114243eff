#!/usr/bin/env python3
"""Checks that the docs name only files, folders and code names that exist.

Every path of the tree's top folders written in README.md or docs/*.md must be a
tracked file or folder (a benchmark or fuzz program may be named without its
".cpp"), and every code name in backticks (a name with two capitals, a "::" or a
call) must occur in a source file. Prints each miss and fails when there is one.
"""
import os
import re
import subprocess
import sys

TOP = r'(?:platform|base|viewer|convert|shell|engine3d|viewer3d|format|tests|tools|fuzz|bench|docs)'
PATH = re.compile(r'(?<![\w/.\-])(' + TOP + r'/[\w./-]*)')
NAME = re.compile(r'\b([A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*)(\s*\()?')


def main(root):
    os.chdir(root)
    files = set(subprocess.run(['git', 'ls-files'], capture_output=True, text=True, check=True).stdout.split())
    folders = {'/'.join(f.split('/')[:i]) for f in files for i in range(1, f.count('/') + 1)}
    sources = [f for f in files if f.endswith(('.h', '.cpp', '.cmake', '.py', '.sh')) or f.endswith('CMakeLists.txt')]
    words = {os.path.splitext(os.path.basename(f))[0] for f in files}
    for f in sources:
        with open(f, errors='replace') as src:
            words.update(re.findall(r'\w+', src.read()))

    def exists(path):
        path = path.rstrip('/.,:;')
        return path in files or path in folders or any(f.startswith(path + '.') for f in files)

    misses = []
    docs = ['README.md'] + sorted('docs/' + d for d in os.listdir('docs') if d.endswith('.md'))
    for doc in docs:
        with open(doc) as d:
            text = d.read()
        for m in PATH.finditer(text):
            if not any(c in m.group(1) for c in '<*') and not exists(m.group(1)):
                misses.append((doc, text.count('\n', 0, m.start()) + 1, m.group(1)))
        for m in re.finditer(r'`([^`\n]+)`', text):
            for name, call in NAME.findall(m.group(1)):
                last = name.split('::')[-1].lstrip('~')
                if not (call or '::' in name or sum(c.isupper() for c in last) >= 2):
                    continue
                # All capitals (a constant or a text) or an outside tool's snake_case name.
                if not any(c.islower() for c in last) or (last[0].islower() and '_' in last) or last in words:
                    continue
                misses.append((doc, text.count('\n', 0, m.start()) + 1, name))
    for doc, line, what in misses:
        print(f'{doc}:{line}: names {what}, which the tree does not have')
    return 1 if misses else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')))
