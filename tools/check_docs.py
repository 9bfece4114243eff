#!/usr/bin/env python3
"""Checks that the docs name only files, folders and code names that exist.

Every path of the tree's top folders written in README.md or docs/*.md must be a
tracked file or folder (a benchmark or fuzz program may be named without its
".cpp"), and every code name in backticks (a name with two capitals, a "::" or a
call) must occur in a source file. A qualified name must be there whole: written
so in a source, or each part declared inside the class, struct, enum or namespace
before it (or a base of that class). Prints each miss and fails when there is one.
"""
import os
import re
import subprocess
import sys

TOP = r'(?:platform|base|viewer|convert|shell|engine3d|viewer3d|format|tests|tools|fuzz|bench|docs)'
PATH = re.compile(r'(?<![\w/.\-])(' + TOP + r'/[\w./-]*)')
NAME = re.compile(r'\b([A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*)(\s*\()?')
QUALIFIED = re.compile(r'[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)+')
SCOPE = re.compile(r'\b(?:class|struct|union|namespace|enum(?:\s+class|\s+struct)?)\s+'
                   r'(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)\s*(?:final\s*)?(?::([^{;]*))?\{')
OUTSIDE = re.compile(r'std|Q[A-Z]\w*')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)


class Scopes:
    """The qualified names the C++ sources write, and what each named scope declares."""

    def __init__(self, texts):
        self.written = set()
        self.members = {}  # scope name -> words of its bodies
        self.bases = {}    # scope name -> names of its base classes
        for text in texts:
            text = COMMENT.sub('', text)
            for q in QUALIFIED.findall(text):
                parts = re.sub(r'\s+', '', q).split('::')
                for i in range(len(parts)):
                    for j in range(i + 2, len(parts) + 1):
                        self.written.add('::'.join(parts[i:j]))
            for m in SCOPE.finditer(text):
                body = self._body(text, m.end() - 1)
                for name in {m.group(1), m.group(1).split('::')[-1]}:
                    self.members.setdefault(name, set()).update(re.findall(r'\w+', body))
                    for base in (m.group(2) or '').split(','):
                        words = re.sub(r'<.*', '', base).split()
                        if words:
                            self.bases.setdefault(name, set()).add(words[-1].split('::')[-1])

    @staticmethod
    def _body(text, start):
        depth = 0
        for i in range(start, len(text)):
            if text[i] == '{':
                depth += 1
            elif text[i] == '}':
                depth -= 1
                if depth == 0:
                    return text[start:i]
        return text[start:]

    def declares(self, scope, member, seen=()):
        if member in self.members.get(scope, ()):
            return True
        return any(self.declares(b, member, seen + (scope,)) for b in self.bases.get(scope, ()) if b not in seen)

    def has(self, name, words):
        parts = [p.lstrip('~') for p in name.split('::')]
        if name in self.written or name.replace('~', '') in self.written:
            return True
        # Qt's classes and the standard library are not in the tree to look into:
        # what the tree uses of them, it names.
        if OUTSIDE.fullmatch(parts[0]):
            return all(p in words for p in parts)
        return all(self.declares(a, b) for a, b in zip(parts, parts[1:]))


def main(root):
    os.chdir(root)
    files = set(subprocess.run(['git', 'ls-files'], capture_output=True, text=True, check=True).stdout.split())
    folders = {'/'.join(f.split('/')[:i]) for f in files for i in range(1, f.count('/') + 1)}
    sources = [f for f in files if f.endswith(('.h', '.cpp', '.cmake', '.py', '.sh')) or f.endswith('CMakeLists.txt')]
    words = {os.path.splitext(os.path.basename(f))[0] for f in files}
    cpp = []
    for f in sources:
        with open(f, errors='replace') as src:
            text = src.read()
        words.update(re.findall(r'\w+', text))
        if f.endswith(('.h', '.cpp')):
            cpp.append(text)
    scopes = Scopes(cpp)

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
                if not any(c.islower() for c in last) or (last[0].islower() and '_' in last):
                    continue
                if (scopes.has(name, words) if '::' in name else last in words):
                    continue
                misses.append((doc, text.count('\n', 0, m.start()) + 1, name))
    for doc, line, what in misses:
        print(f'{doc}:{line}: names {what}, which the tree does not have')
    return 1 if misses else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')))
