#!/usr/bin/env python3
"""Checks the naming rule on the C++ sources (see "Naming" in DEVELOPERS.md).

Fails on an identifier in code (string literals, char literals, comments and
#include paths are not looked at) that
  - starts with an underscore, or holds a double underscore (reserved in C++),
    system names excepted;
  - holds a French word (names that leave the process keep their spelling and
    are listed in VERBATIM);
  - is declared in ALL_CAPS without being a macro (constants are kName,
    functions and fields snake_case);
  - names a class, struct, union or enum in snake_case;
  - declares a variable or field in camelCase (functions are left alone: Qt's
    overrides and the methods the page calls keep Qt's and the page's names).

Usage: check_names.py [ROOT]   (default: the repository holding this script)
"""
import os
import re
import sys

SOURCE_DIRS = ["app", "platform", "tests", "fuzz", "bench"]
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".inc")

# Names of the system, the compiler and the C++ ABI that we use or define.
SYSTEM_NAMES = re.compile(
    r"_|_Exit|_exit|__int128|__func__|__cplusplus|__builtin_\w+|__cxa_\w+|__sanitizer_\w+|"
    r"__asan_\w+|__lsan_\w+|__ubsan_\w+|__has_\w+|__attribute__|__\w+__|_SC_[A-Z0-9_]+")

FRENCH = set("""arriere attente avant bords brancher bureau certificats charger chemin chemins
cible cle cles corriger debut degeler delai depot deposes dernier desinstallation desinstaller
donnees dossier dossiers entete entree entrees erreur existe faire fait fenetre fermer fichier
fichiers figer gabarit garder icone identite installes lancer lecteur liberer logiciel maj
manifeste natif ouvrir plateforme preparer proteger rendu repli requis reseau sortie suffixe
systeme telecharger titre trousseau virtuel virtuels""".split())

# Spelled as the page sends them: page command names and their parameters.
VERBATIM = {
    "player_fullscreen_figer": "*",
    "player_fullscreen_degeler": "*",
    "cle": "app/shell/*",
}

# Words that may stand in a declaration before the declared name.
DECL_WORDS = set("""const constexpr constinit consteval inline static extern volatile mutable
unsigned signed thread_local virtual explicit friend noexcept struct class enum union typename
std""".split())
ACCESS = {"public", "private", "protected"}
STATEMENT_WORDS = set("""return case else throw goto sizeof alignof new delete co_return co_yield
co_await and or not typedef using namespace operator if while for switch do""".split())

_IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
_NUMBER = re.compile(r"\.?[0-9](?:[eEpP][+-]|'[0-9A-Za-z_]|[0-9A-Za-z_.])*")
_PREFIX = re.compile(r"(?:u8|u|U|L)?R?$")


def code_tokens(text):
    """Yields (line, token) for the code of a C++ text: identifiers and single
    punctuation characters, without literals, comments and preprocessor lines
    (a #define's name is yielded as ('#define', name))."""
    i, n, line = 0, len(text), 1
    line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if line_start and c == "#":
            j = i
            while True:  # the directive, with its continuation lines
                k = text.find("\n", j)
                k = n if k == -1 else k
                if text[k - 1:k] == "\\":
                    j = k + 1
                    continue
                break
            directive = text[i:k]
            m = re.match(r"#\s*define\s+([A-Za-z_]\w*)", directive)
            if m:
                yield line, ("#define", m.group(1))
            line += directive.count("\n")
            i = k
            continue
        line_start = False
        if text.startswith("//", i):
            k = text.find("\n", i)
            i = n if k == -1 else k
            continue
        if text.startswith("/*", i):
            k = text.find("*/", i + 2)
            k = n if k == -1 else k + 2
            line += text.count("\n", i, k)
            i = k
            continue
        if c.isdigit() or (c == "." and text[i + 1:i + 2].isdigit()):
            i = _NUMBER.match(text, i).end()
            continue
        if c == "_" or c.isalpha():
            m = _IDENT.match(text, i)
            word, j = m.group(0), m.end()
            if j < n and text[j] in "\"'" and _PREFIX.match(word):
                k = _literal_end(text, j, raw=word.endswith("R") and text[j] == '"')
                line += text.count("\n", i, k)
                i = k
                continue
            yield line, word
            i = j
            continue
        if c in "\"'":
            k = _literal_end(text, i, raw=False)
            line += text.count("\n", i, k)
            i = k
            continue
        yield line, c
        i += 1


def _literal_end(text, i, raw):
    n = len(text)
    if raw:
        p = text.find("(", i + 1)
        delim = text[i + 1:p]
        end = text.find(")" + delim + '"', p + 1)
        return n if end == -1 else end + len(delim) + 2
    q, j = text[i], i + 1
    while j < n:
        if text[j] == "\\":
            j += 2
            continue
        if text[j] == q or text[j] == "\n":
            return j + 1
        j += 1
    return n


def words(name):
    return [w.lower() for w in re.findall(r"[A-Z]?[a-z]+|[A-Z]+(?![a-z])", name)]


def is_all_caps(name):
    return len(name) > 1 and re.fullmatch(r"[A-Z][A-Z0-9_]*", name) and not name.endswith("_")


def is_camel_case(name):
    """lowerCamelCase, and not a kName constant."""
    return re.fullmatch(r"[a-z][a-z0-9]*[A-Z][A-Za-z0-9]*", name) and not re.match(r"k[A-Z0-9]", name)


def declared_at(plain, idx):
    """True when the tokens before plain[idx] are a declaration's type that
    starts a statement or a member: `inline constexpr std::array<T, 3> NAME`."""
    j = idx - 1
    typed = False
    while j >= 0:
        t = plain[j][1]
        if t in (";", "{", "}") or t in ACCESS:
            return typed
        if t in (":", "<", ">", ",", "*", "&"):
            j -= 1
            continue
        if t[0] == "_" or t[0].isalpha():
            if t in STATEMENT_WORDS:
                return False
            typed = typed or t not in DECL_WORDS or t == "std"
            j -= 1
            continue
        return False
    return typed


def check_file(rel, text):
    problems = []
    toks = list(code_tokens(text))
    macros = {t[1] for _, t in toks if isinstance(t, tuple)}
    plain = [(ln, t) for ln, t in toks if not isinstance(t, tuple)]
    for idx, (ln, tok) in enumerate(plain):
        if not (tok[0] == "_" or tok[0].isalpha()):
            continue
        if (tok.startswith("_") or "__" in tok) and not SYSTEM_NAMES.fullmatch(tok):
            problems.append((ln, tok, "leading underscore or reserved identifier"))
            continue
        french = [w for w in words(tok) if w in FRENCH]
        if french:
            allowed = VERBATIM.get(tok)
            if not (allowed and (allowed == "*" or re.match(allowed.replace("*", ".*"), rel))):
                problems.append((ln, tok, "French word " + "/".join(french)))
                continue
        prev = plain[idx - 1][1] if idx else ""
        nxt = plain[idx + 1][1] if idx + 1 < len(plain) else ""
        if is_all_caps(tok) and tok not in macros and nxt in ("=", "{", ";", "[", "(") and declared_at(plain, idx):
            if nxt == "(" and not (idx + 2 < len(plain) and plain[idx + 2][1] == ")"):
                pass  # a call or a macro with arguments, not a constant's or a getter's declaration
            else:
                problems.append((ln, tok, "ALL_CAPS name that is not a macro (kName or snake_case)"))
                continue
        if is_camel_case(tok) and prev not in (".", "->", "::") and nxt in ("=", ";", "{", "[") \
                and declared_at(plain, idx):
            problems.append((ln, tok, "camelCase variable or field (snake_case)"))
            continue
        if prev in ("class", "struct", "union", "enum") and nxt in ("{", ":", ";", "final") \
                and re.match(r"[a-z]", tok) and "_" in tok:
            problems.append((ln, tok, "type name not CamelCase"))
    return problems


SELF_TEST = [
    # (source, names the check must report)
    ('int _count = 0; int __x; struct _Foo {};', {"_count", "__x", "_Foo"}),
    ('const char* s = "_quoted __x"; // _comment\n/* __y */ char c = \'_\';', set()),
    ('auto r = R"(_raw)"; auto u = u8"_u8"; std::size_t n = 1\'000;', set()),
    ('#include "platform/_x.h"\n#define VESK_FLAG 1\nint a = VESK_FLAG;', set()),
    ('[[noreturn]] void f() { _Exit(1); _exit(2); __builtin_trap(); }', set()),
    ('inline constexpr int UI_PORT_MAX = 1; std::filesystem::path AUTH_PROFILE_DIR();', {"UI_PORT_MAX", "AUTH_PROFILE_DIR"}),
    ('struct AppFolders {\n  std::filesystem::path DOCUMENTS_DIR;\n};', {"DOCUMENTS_DIR"}),
    ('bool on = mode & O_NONBLOCK; EXPECT_EQ(x, SIGKILL); int f = ::open(p, O_RDONLY);', set()),
    ('void proteger(); int chemin_fichier; Json player_fullscreen_figer();', {"proteger", "chemin_fichier"}),
    ('struct job_state {}; for (auto _ : state) {}', {"job_state"}),
    ('inline constexpr int kUiPortMax = 1; std::string run_command(); class JobEngine;', set()),
    ('struct RawTiffInfo {\n  Json bitDepth;\n  std::optional<std::string> iccName = std::nullopt;\n};',
     {"bitDepth", "iccName"}),
    ('void closeEvent(QCloseEvent* e) override; Q_INVOKABLE void domEvent(); int n = info.bitDepth;', set()),
]


def self_test():
    failures = 0
    for source, want in SELF_TEST:
        got = {tok for _, tok, _ in check_file("app/x.cpp", source)}
        if got != want:
            print(f"self-test: {source!r}: reported {sorted(got)}, expected {sorted(want)}")
            failures += 1
    return failures


def main():
    if self_test():
        return 2
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    root = os.path.abspath(root)
    found = 0
    for top in SOURCE_DIRS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith(SOURCE_EXT):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                for ln, tok, why in check_file(rel, text):
                    print(f"{rel}:{ln}: {tok}: {why}")
                    found += 1
    if found:
        print(f"{found} names break the naming rule (DEVELOPERS.md, \"Naming\")")
        return 1
    print("naming rule: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
