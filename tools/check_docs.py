#!/usr/bin/env python3
"""Checks that the docs name only files, folders and code names that exist.

Every path of the tree's top folders written in README.md or docs/*.md must be a
file or folder of the working tree, tracked or new but not ignored, outside build
folders (a benchmark or fuzz program may be named without its ".cpp"); a file name
with a source or doc extension written outside a code block, bare or under part of
its path, must be such a file too. Files named by a pattern or braces outside a code
block ("WriterIdentity.*", "convert/*/", "RenameSet.{h,cpp}") are judged the same way:
every form of the braces must be there, and a pattern must match a file or folder
(a mask of an extension alone, "*.txt", names none); when one form of the braces names a
file, every form does, whatever its extension. Every code name in backticks (a name with two
capitals, a "::", a member's "m_" or a call) must occur in a source file: a call as a name the
C++ sources declare or call outside comments and literals, a member as one a scope declares,
a snake_case name without "m_" is an outside tool's. A qualified name must be there whole: written
so in a source, or each part declared inside the class, struct, enum or namespace
before it (or a base of that class): a member, a nested type or an enumerator, not
any word of the body. Prints each miss and fails when there is one; the reading of
declarations proves itself on a small sample first (--self-test runs only that).
"""
import os
import re
import subprocess
import sys

TOP = r'(?:platform|base|viewer|convert|shell|engine3d|viewer3d|format|tests|tools|fuzz|bench|docs)'
PATH = re.compile(r'(?<![\w/.\-])(' + TOP + r'/[\w./-]*)')
SOURCE_EXT = r'(?:h|hpp|cpp|cc|c|md|py|sh|cmake|txt)'
# A file name by its extension, bare or under part of its path.
FILE_NAME = re.compile(r'(?<![\w/.\-])((?:[\w.\-]+/)*[\w.\-]*\w\.' + SOURCE_EXT + r')(?![\w/])')
# A word with a pattern or braces in it, the words that may name files by them.
GLOB_WORD = re.compile(r'[\w./\-*{},]*(?:\*|\{[\w./\-]*,[\w./\-,]*\})[\w./\-*{},]*')
BRACES = re.compile(r'\{([\w./\-]*,[\w./\-,]*)\}')
FENCE = re.compile(r'^```.*?^```', re.S | re.M)
NAME = re.compile(r'\b([A-Za-z_]\w*(?:::~?[A-Za-z_]\w*)*)(\s*\()?')
QUALIFIED = re.compile(r'[A-Za-z_]\w*(?:\s*::\s*~?[A-Za-z_]\w*)+')
SCOPE = re.compile(r'\b(?:class|struct|union|namespace|enum(?:\s+class|\s+struct)?)\s+'
                   r'(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*(?:::[A-Za-z_]\w*)*)\s*(?:final\s*)?(?::([^{;]*))?\{')
OUTSIDE = re.compile(r'std|Q[A-Z]\w*')
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.S)
# A comment goes; a literal stays, emptied, so that no brace or semicolon in it counts.
LITERAL = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
IDENT = re.compile(r'~?[A-Za-z_]\w*')
# A name called (or declared as a function) where it stands, and a macro's name.
CALLED = re.compile(r'\b([A-Za-z_]\w*)\s*\(')
DEFINE = re.compile(r'^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)', re.M)
# A name given braces that may stand for files: a name, a dot and an extension.
FILE_LIKE = re.compile(r'(?:^|/)[\w\-]*[A-Za-z][\w\-]*\.[A-Za-z]\w*$')
# What a declaration may carry that declares nothing itself.
NOISE = re.compile(r'\[\[.*?\]\]|\b(?:public|protected|private)(?:\s+(?:slots|Q_SLOTS))?\s*:(?!:)'
                   r'|\b(?:signals|Q_SIGNALS)\s*:(?!:)|\b[A-Z][A-Z0-9_]+\s*\([^()]*\)'
                   r'|\b(?:decltype|alignas|noexcept|explicit)\s*\([^()]*\)|\boperator\b\s*(?:\(\)|[^(]*)(?=\()')
TYPE_HEAD = re.compile(r'^.*\b(class|struct|union|enum|namespace)\b([^(=]*)$', re.S)  # the last keyword


class Scopes:
    """The qualified names the C++ sources write, and what each named scope declares."""

    def __init__(self, texts):
        self.written = set()
        self.members = {}  # scope name -> what its bodies declare
        self.bases = {}    # scope name -> names of its base classes
        self.called = set()  # names the code calls or declares as functions, and its macros
        for text in texts:
            for q in QUALIFIED.findall(COMMENT.sub('', text)):
                parts = re.sub(r'\s+', '', q).split('::')
                for i in range(len(parts)):
                    for j in range(i + 2, len(parts) + 1):
                        self.written.add('::'.join(parts[i:j]))
            text = LITERAL.sub(lambda m: '' if m.group(0)[0] == '/' else '""', text)
            self.called.update(CALLED.findall(text), DEFINE.findall(text))
            for m in SCOPE.finditer(text):
                body = self._body(text, m.end() - 1)[1:]
                declared = Declarations(body, m.group(0).lstrip().startswith('enum'))
                last = m.group(1).split('::')[-1]
                if not m.group(0).lstrip().startswith(('enum', 'namespace')):
                    declared.add(last)  # its constructors and destructor
                for name in {m.group(1), last}:
                    self.members.setdefault(name, set()).update(declared)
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

    def declared(self, name):
        """Whether any scope declares name."""
        return any(name in declared for declared in self.members.values())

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


def _top(text, stops):
    """Splits text at the characters of stops that lie outside (), [], {} and <>."""
    parts, depth, angle, start = [], 0, 0, 0
    for i, c in enumerate(text):
        if c in stops and depth == 0 and angle == 0 and '::' not in (text[i:i + 2], text[i - 1:i + 1]):
            parts.append(text[start:i])
            start = i + 1
        elif c in '([{':
            depth += 1
        elif c in ')]}':
            depth = max(0, depth - 1)
        elif c == '<' and depth == 0:
            angle += 1
        elif c == '>' and depth == 0 and text[i - 1] != '-':
            angle = max(0, angle - 1)
    parts.append(text[start:])
    return parts


def _names_of(statement):
    """The names one declaration (no braces left in it) declares."""
    statement = NOISE.sub(' ', statement).strip()
    statement = re.sub(r'^template\s*<[^;]*?>\s*(?=[A-Za-z_])', '', statement)
    words = statement.split()
    if not words or words[0] in ('friend', 'static_assert', 'return') or statement.startswith('using namespace'):
        return set()
    if words[0] in ('using', 'namespace'):
        name = IDENT.findall(_top(statement, '=')[0])
        return {name[-1]} if name else set()
    head = _top(statement, '=')[0]
    call = _top(head, '(')
    if len(call) > 1:
        before, after = call[0], head[len(call[0]) + 1:]
        if not IDENT.findall(before) or after.lstrip().startswith(('*', '&')):
            inner = IDENT.findall(after.split(')', 1)[0])  # a pointer to a function
            return {inner[-1]} if inner else set()
        return {IDENT.findall(before)[-1]}
    names = set()
    for declarator in _top(statement, ','):
        declarator = re.split(r'[=\[]|(?<!:):(?!:)', declarator, maxsplit=1)[0]
        found = IDENT.findall(declarator)
        if found:
            names.add(found[-1])
    return names


def Declarations(body, enum=False):
    """What a body declares at its own level: members, nested types and the enumerators
    of enums that are not scoped; for an enum, its enumerators."""
    if enum:
        return {IDENT.findall(e)[0] for e in _top(body, ',') if IDENT.findall(e)}
    names, statement, depth, start = set(), '', 0, 0
    for i, c in enumerate(body):
        if c == '{':
            if depth == 0:
                statement += body[start:i]
                start = i
            depth += 1
        elif c == '}' and depth > 0:
            depth -= 1
            if depth > 0:
                continue
            inner = body[start + 1:i]
            start = i + 1
            head = TYPE_HEAD.search(NOISE.sub(' ', statement))
            if len(_top(_top(statement, '=')[0], '(')) > 1:
                names |= _names_of(statement)  # a function with its body
                statement = ''
            elif head:
                kind, rest = head.group(1), head.group(2)
                scoped = re.search(r'\benum\s+(?:class|struct)\b', statement)
                name = IDENT.findall(rest.split(':')[0] if kind != 'namespace' else rest)
                if name:
                    names.add(name[0])
                elif kind in ('struct', 'union', 'namespace'):
                    names |= Declarations(inner)  # an anonymous member's or namespace's members are the scope's
                if kind == 'enum' and not scoped:
                    names |= Declarations(inner, True)
                statement = ''
        elif c == ';' and depth == 0:
            names |= _names_of(statement + body[start:i])
            statement, start = '', i + 1
    names |= _names_of(statement + body[start:])
    return names


SAMPLE = """
namespace outer {
class Job final : public Base {
    S_CLASS(Job)
public:
    Job() : m_a(1), m_b{2} {}
    ~Job() override;
    // meter, said in a comment
    [[nodiscard]] static std::vector<int> Rows(int width, const char* text = "{;}");
    template <class T> T* As() const { int local = 0; return nullptr; }
    template <class Fn>
    struct Holder { Fn m_fn; };
    bool operator==(const Job&) const = default;
    enum Stage : int { sOpen = 1, sRead };
    enum class Kind { Plain };
    struct Part { int Inner; } m_part;
    using Callback = std::function<void(int answer)>;
    void (*m_hook)(int step) = nullptr;
    double X = 0;
    void Take(class Part* part) {}
    std::map<int, int> m_x, m_y = {};
    unsigned m_bits : 3;
protected:
    int m_a = 0, m_b;
};
void Free(int argument);
namespace {
int m_hidden = 0;
}
}
"""


def self_test():
    """Declarations proven on SAMPLE: every name declared there counts, no other word."""
    scopes = Scopes([SAMPLE])
    declared = {'Job', 'Rows', 'As', 'Holder', 'sOpen', 'sRead', 'Stage', 'Kind', 'Part', 'm_part', 'Callback', 'm_hook',
                'm_x', 'm_y', 'm_bits', 'm_a', 'm_b', 'X', 'Take'}
    problems = [f'Job::{n} not read as declared' for n in sorted(declared) if not scopes.declares('Job', n)]
    problems += [f'Job::{n} read as declared' for n in ('meter', 'width', 'text', 'local', 'answer', 'step', 'Plain', 'Fn',
                                                       'Inner', 'int', 'Base', 'S_CLASS', 'operator', 'part')
                 if scopes.declares('Job', n)]
    problems += [f'{a}::{b} wrong' for a, b, want in (('Kind', 'Plain', True), ('Part', 'Inner', True),
                                                      ('outer', 'Job', True), ('outer', 'Free', True),
                                                      ('outer', 'argument', False), ('outer', 'm_hidden', True))
                 if scopes.declares(a, b) != want]
    for p in problems:
        print(f'check_docs self-test: {p}')
    return not problems


def tree_files():
    """The working tree's files, tracked or new but not ignored, without build folders
    (a folder holding a CMakeCache.txt) and without tracked files deleted since."""
    listed = subprocess.run(['git', 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                            capture_output=True, text=True, check=True).stdout.split('\0')
    builds = {}

    def in_build(path):
        folder = os.path.dirname(path)
        while folder:
            if folder not in builds:
                builds[folder] = os.path.isfile(os.path.join(folder, 'CMakeCache.txt'))
            if builds[folder]:
                return True
            folder = os.path.dirname(folder)
        return False

    return {f for f in listed if f and os.path.lexists(f) and not in_build(f)}


def expand_braces(word):
    """The words braces stand for, as the shell expands them: "a.{h,cpp}" is a.h and a.cpp."""
    m = BRACES.search(word)
    if not m:
        return [word]
    return [w for part in m.group(1).split(',') for w in expand_braces(word[:m.start()] + part + word[m.end():])]


def check(root):
    """The misses of root's docs: (doc, line, what) for each name the tree lacks."""
    os.chdir(root)
    files = tree_files()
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

    def file_exists(name):
        name = re.sub(r'^(?:\.\.?/)+', '', name)
        return name in files or any(f.endswith('/' + name) for f in files)

    def names_files(form):
        """Whether a form of a pattern or braces names files of the tree: a path of its
        top folders, or a name with a source extension or any ("Unit.*") after more
        than a pattern (not a mask such as "*.txt")."""
        form = re.sub(r'^(?:\.\.?/)+', '', form)
        if re.match(TOP + '/', form):
            return True
        last = form.rsplit('/', 1)[-1]
        ext = re.search(r'\.(?:\*|' + SOURCE_EXT + r')$', last)
        return bool(ext) and bool(last[:ext.start()].strip('*'))

    def form_exists(form):
        form = re.sub(r'^(?:\.\.?/)+', '', form)
        if '*' not in form:
            return exists(form) if re.match(TOP + '/', form) else file_exists(form)
        pattern = ''.join('[^/]*' if c == '*' else re.escape(c) for c in form.rstrip('/'))
        if re.match(TOP + '/', form):
            return any(re.fullmatch(pattern, f) for f in files | folders)
        return any(re.fullmatch(r'(?:.*/)?' + pattern, f) for f in files)

    misses = []
    docs = ['README.md'] + sorted('docs/' + d for d in os.listdir('docs') if d.endswith('.md'))
    for doc in docs:
        with open(doc) as d:
            text = d.read()
        # A code block quotes an example, whose files may be made up.
        prose = FENCE.sub(lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text)
        # Files named by a pattern or braces are judged here, as every file they name,
        # and then not again as a path, a file name or a code name.
        for m in list(GLOB_WORD.finditer(prose)):
            word = m.group(0).rstrip('.,:;')
            forms = expand_braces(word) if '**' not in word else []
            # Braces that stand for one file stand for a file in every form.
            if not (len(forms) > 1 and any(names_files(f) or FILE_LIKE.search(f) for f in forms)):
                forms = [f for f in forms if names_files(f)]
            if not forms:
                continue
            if not all(form_exists(f) for f in forms):
                misses.append((doc, text.count('\n', 0, m.start()) + 1, word))
            blank = ' ' * (m.end() - m.start())
            text = text[:m.start()] + blank + text[m.end():]
            prose = prose[:m.start()] + blank + prose[m.end():]
        for m in PATH.finditer(text):
            if not any(c in m.group(1) for c in '<*') and not exists(m.group(1)):
                misses.append((doc, text.count('\n', 0, m.start()) + 1, m.group(1)))
        for m in FILE_NAME.finditer(prose):
            if not PATH.fullmatch(m.group(1)) and not file_exists(m.group(1)):
                misses.append((doc, text.count('\n', 0, m.start()) + 1, m.group(1)))
        for m in re.finditer(r'`([^`\n]+)`', text):
            # A file name was judged as a file, not as the code names of its words.
            for name, call in NAME.findall(FILE_NAME.sub(' ', m.group(1))):
                last = name.split('::')[-1].lstrip('~')
                member = last.startswith('m_')  # every member of the tree's classes
                if not (call or '::' in name or member or sum(c.isupper() for c in last) >= 2):
                    continue
                # All capitals (a constant or a text) or an outside tool's snake_case name.
                if not any(c.islower() for c in last) or (last[0].islower() and '_' in last and not member):
                    continue
                if '::' in name:
                    found = scopes.has(name, words)
                elif member:
                    found = scopes.declared(last)
                elif call:
                    # A word of a comment is no function: the code declares or calls it.
                    found = last in scopes.called or scopes.declared(last)
                else:
                    found = last in words
                if found:
                    continue
                misses.append((doc, text.count('\n', 0, m.start()) + 1, name))
    return misses


TREE_SAMPLE = {
    'base/Unit.cpp': ('class TUnit {\n    int m_count = 0;\n};\n// Zeros stand in for what failed.\n'
                      'void JudgeWriter();\nconst char* kText = "Ones()";\n'),
    'base/Unit.inl': '',
    'base/Old.cpp': '',
}
TREE_DOC = """# Sample
`base/Unit.cpp`, `Unit.cpp`, under `base/Unit.cpp`'s `TUnit`, and `base/Fresh.cpp`, new.
`Fresh.cpp` and Fresh.cpp.

```cpp
// made/Up.cpp, a made-up example
```
`TUnit.cpp`
`Gone.h`
See Old.cpp.
`Gen.cpp`, made by the build.
`base/Gen.cpp`
`TFresh`
`JudgeWriter.*` and `JudgeWriter.{h,cpp}`, though `JudgeWriter` is a code name.
`Unit.*`, `base/Unit.*`, `base/*.cpp`, `base/{Unit,Fresh}.cpp`, `docs/*.md`, the masks `*.txt` and `*.*`, **Bold.**
Unit.{cpp,h}, `base/*.h`, `base/{Unit,Gone}.cpp` and `../Old.*`.
`Gen.*`
`TUnit::m_count`, `m_count`, `TUnit()`, `JudgeWriter()`, `TUnit::m_watchers`, `m_watchers`, `Zeros()`, `Ones()`.
`Unit.{cpp,inl}`, `Unit.{cpp,tcc}`, `base/Unit.{inl,tcc}`, `Gone.{inl,tcc}`, the masks `*.{txt,md}`.
"""


def self_test_tree():
    """The files of a small tree proven: committed and new ones count, deleted ones and
    a build folder's not; a file name is judged as a file, not as a code name."""
    import tempfile
    want = [(1, 'TUnit.cpp'), (2, 'Gone.h'), (3, 'Old.cpp'), (4, 'Gen.cpp'), (5, 'base/Gen.cpp'),
            (7, 'JudgeWriter.*'), (7, 'JudgeWriter.{h,cpp}'), (9, 'Unit.{cpp,h}'), (9, 'base/*.h'),
            (9, 'base/{Unit,Gone}.cpp'), (9, '../Old.*'), (10, 'Gen.*'), (11, 'TUnit::m_watchers'), (11, 'm_watchers'),
            (11, 'Zeros'), (11, 'Ones'), (12, 'Unit.{cpp,tcc}'), (12, 'base/Unit.{inl,tcc}'), (12, 'Gone.{inl,tcc}')]
    here = os.getcwd()
    with tempfile.TemporaryDirectory() as root:
        def write(path, text):
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), 'w') as f:
                f.write(text)
        for path, text in TREE_SAMPLE.items():
            write(path, text)
        git = ['git', '-C', root, '-c', 'user.name=check', '-c', 'user.email=check@localhost']
        subprocess.run(git + ['init', '-q'], check=True)
        subprocess.run(git + ['add', '.'], check=True)
        subprocess.run(git + ['commit', '-q', '-m', 'sample'], check=True)
        os.remove(os.path.join(root, 'base/Old.cpp'))
        write('base/Fresh.cpp', 'class TFresh {};\n')
        write('base/build/CMakeCache.txt', '')
        write('base/build/Gen.cpp', 'class TGen {};\n')
        write('README.md', '')
        write('docs/sample.md', TREE_DOC)
        try:
            got = [(line - TREE_DOC[:TREE_DOC.index('`TUnit.cpp`')].count('\n'), what)
                   for doc, line, what in check(root)]
        finally:
            os.chdir(here)
    problems = [f'{what} not refused' for line, what in want if (line, what) not in got]
    problems += [f'{what} refused' for line, what in got if (line, what) not in want]
    for p in problems:
        print(f'check_docs self-test: {p}')
    return not problems


def main(root):
    if not self_test() or not self_test_tree():
        return 1
    if root == '--self-test':
        return 0
    misses = check(root)
    for doc, line, what in misses:
        print(f'{doc}:{line}: names {what}, which the tree does not have')
    return 1 if misses else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')))
