#!/usr/bin/env python3
"""Finds the coroutine patterns that GCC 12 compiles wrongly (ARCHITECTURE.md, "Coroutines").

Reads the C++ files under the folders given (default: src) as text, without compiling them,
and names each breach as "file:line: rule: what". Exits 1 when it finds any.

  temporary   a call inside a co_await expression gets an argument that makes an object there
              (std::move, a call's result, a constructed or braced value, a string literal,
              an arithmetic result): GCC 12 destroys such temporaries twice. Name the task
              (or the value) in a statement of its own, then await the name.
  nested      a co_return inside a braced block of the coroutine: GCC 12 destroys that
              block's locals twice. Set a flag or leave the block, and return at the top.
  handler     a throw inside a catch block of a coroutine: GCC 12 destroys the coroutine's
              locals twice. Keep the failure and throw it after the handler.
  capture     a lambda that is itself a coroutine captures something: the captures live in
              the closure, which may be gone when the coroutine resumes. Pass what it needs
              as parameters. (A capturing lambda inside a co_await expression is a temporary
              there, which the first rule names: GCC 12 destroys it twice.)
  context     a coroutine takes a shared context (a type deriving enable_shared_from_this) as
              a std::shared_ptr by value, which GCC 12 releases twice when the coroutine ends
              in an exception; or takes it by raw pointer and does not hold it
              (`auto ctx = raw->shared_from_this();`) before its first co_await.

A text check, not a compiler: it sees what the text shows. A by-value parameter given a plain
name is a copy it cannot see; the rule holds for it all the same.
"""
import os
import re
import sys

IDENT = re.compile(r"[A-Za-z_]\w*")
KEYWORDS_BEFORE_PAREN = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype",
                         "alignof", "static_assert", "noexcept", "co_await", "co_return", "throw",
                         "requires", "alignas", "defined"}


def blank_comments_and_strings(text):
    """Comments become spaces and a string or character literal keeps only its quotes, so that
    braces and keywords inside them do not count; line numbers stay as they were."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:end - 1]) + '"')
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")  # a digit separator
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + " " * max(0, j - i - 1) + c)
            i = j + 1
        elif c == "#" and (i == 0 or text[i - 1] == "\n" or text[:i].rsplit("\n", 1)[-1].strip() == ""):
            j = i
            while True:  # a preprocessor line, with its continuations
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            out.append(re.sub(r"[^\n]", " ", text[i:k]))
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching(text, i, open_c, close_c):
    depth = 0
    for j in range(i, len(text)):
        if text[j] == open_c:
            depth += 1
        elif text[j] == close_c:
            depth -= 1
            if depth == 0:
                return j
    return len(text) - 1


def matching_back(text, i, open_c, close_c):
    depth = 0
    for j in range(i, -1, -1):
        if text[j] == close_c:
            depth += 1
        elif text[j] == open_c:
            depth -= 1
            if depth == 0:
                return j
    return 0


class Block:
    def __init__(self, start, end, kind, parent, params=None):
        self.start, self.end, self.kind, self.parent, self.params = start, end, kind, parent, params
        self.children = []


def classify(text, brace):
    """What a '{' opens: 'function' (with its parameter text), 'lambda', 'catch', 'control'
    or 'other' (a class, a namespace, an initializer)."""
    j = brace - 1
    while j >= 0 and text[j].isspace():
        j -= 1
    head = text[max(0, j - 300):j + 1]
    # Trailing words between ')' and '{': const, noexcept, override, mutable, -> Type.
    m = re.search(r"\)\s*((?:const|noexcept|override|final|mutable|volatile|&|&&|\s)*)(->\s*[^{;()]*)?$", head)
    if not m:
        if head.endswith("]"):  # a lambda without a parameter list
            open_b = matching_back(text, j, "[", "]")
            return ("lambda", "") if is_lambda_intro(text, open_b) else ("other", None)
        return ("other", None)
    close = j - (len(head) - 1 - m.start())
    open_p = matching_back(text, close, "(", ")")
    k = open_p - 1
    while k >= 0 and text[k].isspace():
        k -= 1
    if k >= 0 and text[k] == "]":
        open_b = matching_back(text, k, "[", "]")
        if is_lambda_intro(text, open_b):
            return ("lambda", text[open_p + 1:close])
    if k >= 0 and text[k] == ">":  # a template's call, as in  auto f = g<T>(x) {  (not C++)
        return ("other", None)
    wm = re.search(r"([A-Za-z_~][\w:~]*)$", text[max(0, k - 200):k + 1])
    word = wm.group(1).split("::")[-1] if wm else ""
    if word == "catch":
        return ("catch", None)
    if word in KEYWORDS_BEFORE_PAREN or not word:
        return ("control", None)
    # A member initializer list:  X::X(...) : a(b), c{d} {  reaches here through its last
    # initializer; walk back to the constructor's own parameter list.
    before = text[max(0, k - len(word) - 200):k - len(word) + 1].rstrip()
    if before.endswith(",") or (before.endswith(":") and not before.endswith("::")):
        ctor = re.search(r"\)\s*(noexcept\s*)?:\s*[^;{}]*$", text[max(0, k - 2000):k + 1])
        if ctor:
            close2 = max(0, k - 2000) + ctor.start()
            open2 = matching_back(text, close2, "(", ")")
            return ("function", text[open2 + 1:close2])
    return ("function", text[open_p + 1:close])


def is_lambda_intro(text, open_b):
    k = open_b - 1
    while k >= 0 and text[k].isspace():
        k -= 1
    # A subscript follows a name, a ')' or a ']'; a lambda follows an operator or a '('.
    return k < 0 or not (text[k].isalnum() or text[k] in "_)]")


def build_blocks(text):
    root = Block(0, len(text), "file", None)
    stack = [root]
    for i, c in enumerate(text):
        if c == "{":
            kind, params = classify(text, i)
            b = Block(i, None, kind, stack[-1], params)
            stack[-1].children.append(b)
            stack.append(b)
        elif c == "}" and len(stack) > 1:
            stack.pop().end = i
    for b in stack[1:]:
        b.end = len(text)
    return root


def walk(block):
    yield block
    for c in block.children:
        yield from walk(c)


def innermost(root, pos):
    b = root
    while True:
        for c in b.children:
            if c.start < pos < c.end:
                b = c
                break
        else:
            return b


def owner(block):
    """The function or lambda whose body holds this block."""
    while block.kind not in ("function", "lambda", "file"):
        block = block.parent
    return block


SAFE_ARG = re.compile(
    r"""^(?:
        [&*!]?\s*(?:this|[A-Za-z_]\w*)(?:\s*(?:\.|->|::)\s*~?[A-Za-z_]\w*)*   # a name, a member
      | &\s*[A-Za-z_][\w:]*                                                   # a member's address
      | -?\d[\w.']*                                                           # a number
      | std::chrono::\w+\s*\(\s*[\w.]+\s*\)                                   # a duration
      | [A-Za-z_][\w.>-]*\s*(?:\.|->)\s*(?:get|data)\s*\(\s*\)                 # a raw pointer
    )$""", re.X)


def operand_calls(text, i):
    """The argument lists of the calls in the postfix expression starting at i."""
    calls = []
    n = len(text)
    while i < n:
        while i < n and text[i].isspace():
            i += 1
        if i >= n:
            break
        c = text[i]
        if c == "*" or c == "!":
            i += 1
            continue
        m = IDENT.match(text, i)
        if m:
            i = m.end()
            continue
        if text.startswith("::", i) or text.startswith("->", i):
            i += 2
            continue
        if c == ".":
            i += 1
            continue
        if c == "<":  # template arguments before a call
            close = matching(text, i, "<", ">")
            after = text[close + 1:close + 3].lstrip()
            if after.startswith("(") or after.startswith("::"):
                i = close + 1
                continue
            break
        if c == "(":
            close = matching(text, i, "(", ")")
            calls.append((i, text[i + 1:close]))
            i = close + 1
            continue
        if c == "[":
            i = matching(text, i, "[", "]") + 1
            continue
        break
    return calls


def split_args(args):
    parts, depth, cur = [], 0, []
    for k, c in enumerate(args):
        if c in "([{<":
            depth += 1
        elif c in ")]}" or (c == ">" and args[k - 1:k] != "-"):
            depth -= 1
        if c == "," and depth == 0:
            parts.append("".join(cur))
            cur = []
        else:
            cur.append(c)
    if "".join(cur).strip():
        parts.append("".join(cur))
    return [p.strip() for p in parts]


TRIVIAL_TYPES = re.compile(
    r"^(?:(?:const|constexpr|static|unsigned|signed|long|short)\s+)*"
    r"(?:bool|char|int|long|short|unsigned|float|double|size_t|std::size_t|qsizetype|qint\d+|quint\d+"
    r"|u?int\d+_t|std::u?int\d+_t|ssize_t)\b")
NOT_A_TYPE = {"Q_EMIT", "emit", "return", "co_return", "co_await", "co_yield", "throw", "delete", "else", "case", "goto",
              "break", "continue", "using", "typedef", "do", "new"}
DECLARATION = re.compile(
    r"^\s*((?:(?:const|constexpr|static|volatile)\s+)*[A-Za-z_][\w:]*\s*(?:<.*>)?(?:\s*::\s*\w+)*)"
    r"(\s*[*&]+\s*|\s+)([A-Za-z_]\w*)\s*(?:=|\{|\(|;|$|\[)", re.S)


def declared_local(text, block, before):
    """The first local with a destructor that the block declares before the position: the
    block's own statements only, nested blocks left out."""
    own = list(text[block.start + 1:min(block.end, before)])
    for c in block.children:
        for k in range(max(c.start, block.start + 1), min(c.end + 1, before)):
            own[k - block.start - 1] = " "
    for stmt in "".join(own).split(";")[:-1] if before < block.end else "".join(own).split(";"):
        stmt = stmt.strip()
        m = DECLARATION.match(stmt)
        if not m:
            continue
        first = m.group(1).split()[0]
        if first in NOT_A_TYPE or "&" in m.group(2) or "*" in m.group(2):
            continue
        if TRIVIAL_TYPES.match(m.group(1)):
            continue
        return re.sub(r"\s+", " ", (m.group(1) + " " + m.group(3)).strip())
    return None


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def check_file(path, shown, contexts):
    raw = open(path, encoding="utf-8", errors="replace").read()
    if "co_await" not in raw and "co_return" not in raw:
        return []
    text = blank_comments_and_strings(raw)
    root = build_blocks(text)
    found = []

    def report(pos, rule, what):
        found.append("%s:%d: %s: %s" % (shown, line_of(text, pos), rule, what))

    coroutines = set()
    for m in re.finditer(r"\bco_(?:await|return|yield)\b", text):
        coroutines.add(id(owner(innermost(root, m.start()))))

    for m in re.finditer(r"\bco_await\b", text):
        for (open_p, args) in operand_calls(text, m.end()):
            for arg in split_args(args):
                if arg and not SAFE_ARG.match(arg):
                    report(open_p, "temporary", "a co_await expression makes `%s` as an argument"
                           % re.sub(r"\s+", " ", arg)[:60])

    for m in re.finditer(r"\bco_return\b", text):
        b = innermost(root, m.start())
        while b.kind not in ("function", "lambda", "file"):
            local = declared_local(text, b, m.start())
            if local:
                report(m.start(), "nested", "co_return inside a block that holds `%s`" % local)
                break
            b = b.parent

    for m in re.finditer(r"\bthrow\b", text):
        b = innermost(root, m.start())
        if id(owner(b)) not in coroutines:
            continue
        inner = b
        while inner.kind not in ("function", "lambda", "file"):
            if inner.kind == "catch":
                report(m.start(), "handler", "throw inside a catch block of a coroutine")
                break
            inner = inner.parent

    for b in walk(root):
        if b.kind == "lambda" and id(b) in coroutines:
            # The lambda's introducer: the '[' ... ']' before its parameters or body.
            head = text[max(0, b.start - 400):b.start]
            intro = re.search(r"\[([^\[\]]*)\]\s*(\([^()]*(?:\([^()]*\)[^()]*)*\))?[^\[\]{}()]*$", head)
            if intro and intro.group(1).strip():
                report(b.start, "capture", "a lambda that is a coroutine captures [%s]" % intro.group(1).strip())
        if b.kind in ("function", "lambda") and id(b) in coroutines and b.params:
            first = re.search(r"\bco_await\b", text[b.start:b.end])
            before = text[b.start:b.start + first.start()] if first else text[b.start:b.end]
            for p in split_args(b.params):
                shared = re.search(r"\bshared_ptr\s*<\s*(?:const\s+)?(\w+)\s*>(\s*&)?", p)
                if shared and shared.group(1) in contexts and not shared.group(2):
                    report(b.start, "context", "a coroutine takes `%s`; take it by raw pointer"
                           % re.sub(r"\s+", " ", p))
                raw = re.search(r"\b(\w+)\s*\*\s*([A-Za-z_]\w*)$", p)
                if raw and raw.group(1) in contexts and \
                        not re.search(r"\b%s\s*->\s*shared_from_this\s*\(" % raw.group(2), before):
                    report(b.start, "context", "`%s` is not held (shared_from_this) before the first co_await"
                           % re.sub(r"\s+", " ", p))
    return found


def sources(roots):
    for r in roots:
        base = os.path.dirname(os.path.abspath(r))
        for dirpath, dirs, files in os.walk(r):
            dirs.sort()
            for f in sorted(files):
                if f.endswith((".cpp", ".h")):
                    path = os.path.join(dirpath, f)
                    yield path, os.path.relpath(path, base)


def main(argv):
    args = argv[1:]
    baseline_path = None
    if len(args) >= 2 and args[0] == "--baseline":
        baseline_path, args = args[1], args[2:]
    roots = args or ["src"]
    contexts = set()
    for path, _ in sources(roots):
        text = open(path, encoding="utf-8", errors="replace").read()
        contexts.update(re.findall(r"\b(?:struct|class)\s+(\w+)\s*(?:final\s*)?:[^{;]*enable_shared_from_this\s*<", text))
    found = []
    for path, shown in sources(roots):
        found += check_file(path, shown, contexts)
    allowed = {}
    if baseline_path:
        for line in open(baseline_path, encoding="utf-8"):
            line = line.split("#", 1)[0].split()
            if len(line) == 3:
                allowed[(line[0], line[1])] = int(line[2])
    counts = {}
    for line in found:
        key = (os.path.dirname(line.split(":", 1)[0]), line.split(": ")[1])
        counts[key] = counts.get(key, 0) + 1
    over = [k for k, n in counts.items() if n > allowed.get(k, 0)]
    for line in found:
        key = (os.path.dirname(line.split(":", 1)[0]), line.split(": ")[1])
        if key in over:
            print(line)
    for (folder, rule), n in sorted(allowed.items()):
        if counts.get((folder, rule), 0) < n:
            print("note: %s has %d %s breaches, fewer than the %d the baseline allows: lower it"
                  % (folder, counts.get((folder, rule), 0), rule, n))
    if over:
        for k in sorted(over):
            print("%s: %d %s breaches, %d allowed" % (k[0], counts[k], k[1], allowed.get(k, 0)))
        print("coroutine breaches (the rules: ARCHITECTURE.md, Coroutines)")
        return 1
    left = sum(counts.values())
    print("no new coroutine breaches" + (" (%d older ones left in the baseline)" % left if left else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
