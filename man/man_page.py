"""Writes the scdoc text of a man page from its template: the option and setting lists come
from the README's tables, so that the man pages and the README cannot say different things.

    man_page.py README TEMPLATE OUTPUT [NAME=VALUE]...

In the template, @SERVE_OPTIONS@, @PAGE_SETTINGS@ and @HOST_SETTINGS@ stand for the README's
tables of `quorvel serve` options, of page-script settings and of their [host] table's, each on
a line of its own, and @NAME@
for the VALUE given on the command line (the installed folders)."""

import re
import sys

# Each table by its header row.
TABLES = {
    "@SERVE_OPTIONS@": ["Setting", "Default", "Meaning"],
    "@PAGE_SETTINGS@": ["Setting", "Type", "Default", "Under `quorvel serve`", "Meaning"],
    "@HOST_SETTINGS@": ["Host setting", "Type", "Default", "Meaning"],
}


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split(" | ")]


def table(readme, header):
    """The body rows of the README table with this header, each a list of cells."""
    lines = readme.splitlines()
    for start, line in enumerate(lines):
        if line.startswith("|") and cells(line) == header:
            rows = []
            for row in lines[start + 2:]:
                if not row.startswith("|"):
                    break
                rows.append(cells(row))
            return rows
    raise SystemExit(f"man_page.py: the README has no table {' | '.join(header)}")


def escaped(text):
    return text.replace("\\", "\\\\").replace("*", "\\*").replace("_", "\\_")


def inline(markdown):
    """Markdown text with code spans, as scdoc text: code in bold, the rest escaped."""
    pieces = re.split(r"`([^`]*)`", markdown)
    return "".join(escaped(piece) if index % 2 == 0 else f"*{escaped(piece)}*"
                   for index, piece in enumerate(pieces))


def sentence(markdown):
    text = inline(markdown)
    return text[:1].upper() + text[1:] + ("" if text.endswith(".") else ".")


def term(cell):
    """`--port N` as *--port* _N_: the name in bold, its value underlined."""
    name, _, value = cell.strip("`").partition(" ")
    return f"*{escaped(name)}*" + (f" _{escaped(value)}_" if value else "")


def serve_options(readme):
    return [f"{term(setting)}\n\t{sentence(meaning)} Default: {inline(default)}.\n"
            for setting, default, meaning in table(readme, TABLES["@SERVE_OPTIONS@"])]


def settings(marker):
    """The entries of a settings table; one with a column of serve's defaults says them too."""
    def entries(readme):
        made = []
        for row in table(readme, TABLES[marker]):
            setting, kind, default, *serve, meaning = row
            under_serve = f" Under *quorvel serve*: {inline(serve[0])}." if serve else ""
            made.append(f"{term(setting)}\n\t{sentence(meaning)}\n\n\tType: {kind}. "
                        f"Default: {inline(default)}.{under_serve}\n")
        return made
    return entries


def main(readme_file, template_file, output_file, *definitions):
    with open(readme_file, encoding="utf-8") as source:
        readme = source.read()
    with open(template_file, encoding="utf-8") as source:
        text = source.read()
    entries = {"@SERVE_OPTIONS@": serve_options, "@PAGE_SETTINGS@": settings("@PAGE_SETTINGS@"),
               "@HOST_SETTINGS@": settings("@HOST_SETTINGS@")}
    for marker, entry in entries.items():
        if marker in text:
            text = text.replace(marker + "\n", "\n".join(entry(readme)))
    for definition in definitions:
        name, _, value = definition.partition("=")
        text = text.replace(f"@{name}@", value)
    if left := re.search(r"@[A-Z_]+@", text):
        raise SystemExit(f"man_page.py: {template_file} names {left.group(0)}, which is not given")
    with open(output_file, "w", encoding="utf-8") as output:
        output.write(text)


if __name__ == "__main__":
    main(*sys.argv[1:])
