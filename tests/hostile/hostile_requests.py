#!/usr/bin/env python3
"""Hostile requests: every form of a folder parameter that tries to climb out, huge and
crowded queries, parameters given twice, views and tree modes of every odd kind. Each must
get the page the component gives for it (compared whole), never a crash, and never show
what lies outside the mounts: the folder outside/ beside the site, or www/filessecret/, the
sibling that "/files" followed by "secret" would name. Through quorvel-cgi, and through
`quorvel serve`, which must answer alike and turn away what it cannot take with a 4xx.

usage: hostile_requests.py QUORVEL_CGI [QUORVEL]"""

import os
import sys

from hostile_site import (exit_status, BODY, ILLEGAL_FOLDER_PAGE, NOTICE, VIEW_VALUE_PAGE, TREE_MODE_PAGE, Server, Site,
                          lines, traversal_page, url_encode)

BODY_LINE = (BODY + "\r\n").encode()
# The most one environment string can hold on Linux (MAX_ARG_STRLEN), less room for the name.
CGI_QUERY_LIMIT = 128 * 1024 - 64


class Pages:
    """Texts taken from the site's own answers: the listings of /files and of /files/docs."""

    def __init__(self, site):
        self.root = site.cgi("").body
        self.docs = site.cgi("f=/docs").body
        self.head = self.root[:self.root.index(BODY_LINE) + len(BODY_LINE)]


def fixed(page):
    return lambda pages: (200, page)


def not_found(l="", id="", tt="", tvm=""):
    back = f"list.cgi?f=&amp;l={l}&amp;id={url_encode(id)}&amp;tt={url_encode(tt)}&amp;tvm={tvm}"
    return lambda pages: (200, pages.head + lines(
        '<p class="error">Error:</p><p class="error2">Directory not found.<br /><br />'
        f'<a href="{back}" target="_self">Goto default directory</a></p>', "</div>", "</body>", "</html>"))


def invalid_view(pages):
    return 200, pages.head + lines('<p class="error">Error:</p><p class="error2">Not a valid view setting.</p>',
                                   "</body>", "</html>")


def bad_tree_mode(pages):
    return 400, TREE_MODE_PAGE


def failed_after_head(pages):
    return 500, pages.head + NOTICE


def root_listing(view=None, tvm=None):
    """The listing of /files, with the view and tree mode written where the page carries them."""
    def page(pages):
        body = pages.root
        if view is not None:
            body = body.replace(b"ShowButton()", b"ShowButton(" + view.encode() + b")")
        if tvm is not None:
            body = body.replace(b'&amp;tvm="', b"&amp;tvm=" + tvm.encode() + b'"')
        return 200, body
    return page


def docs_listing(pages):
    return 200, pages.docs


TRAVERSAL = fixed(traversal_page())
ILLEGAL = fixed(ILLEGAL_FOLDER_PAGE)

REQUESTS = [
    # f climbing out, raw and in every encoding: the traversal page.
    ("f=..", TRAVERSAL),
    ("f=../outside", TRAVERSAL),
    ("f=/../outside", TRAVERSAL),
    ("f=/docs/../../outside", TRAVERSAL),
    ("f=%2e%2e%2foutside", TRAVERSAL),
    ("f=%2E%2E/outside", TRAVERSAL),
    ("f=/%2e%2e/outside", TRAVERSAL),
    ("f=/docs%2f..%2f..%2foutside", TRAVERSAL),
    ("f=.%2e/outside", TRAVERSAL),
    ("f=..%5coutside", TRAVERSAL),
    ("f=/docs%5c..%5c..%5coutside", TRAVERSAL),
    ("f=/docs/..%5c../outside", TRAVERSAL),
    ("f=%5c%5cserver%5cshare", TRAVERSAL),
    ("f=//outside", TRAVERSAL),
    ("f=/docs/", TRAVERSAL),
    ("f=/docs%00/../../outside", TRAVERSAL),
    ("f=%20..%20", TRAVERSAL),
    ("f=/docs/..%20", TRAVERSAL),
    ("f=/.config", TRAVERSAL),
    ("f=..&l=1e999&tvm=%20", fixed(traversal_page(view="1e999", tvm=" "))),
    # Encodings that decode to names, not to steps: folders that do not exist.
    ("f=%252e%252e%252foutside", not_found()),
    ("f=%c0%ae%c0%ae/outside", not_found()),
    ("f=%c0%ae%c0%ae%c0%afoutside", not_found()),
    ("f=%e0%80%ae%e0%80%ae/outside", not_found()),
    ("f=docs/..%09", not_found()),
    ("f=secret", not_found()),
    ("f=%20/secret", not_found()),
    ("f=/etc/passwd", not_found()),
    ("f=/nope&id=%22%3E%3Cscript%3E&tt=%26amp%3B&l=0&tvm=1",
     not_found(l="0", id='"><script>', tt="&amp;", tvm="1")),
    # Characters of names on this disk, though not on every disk: folders that do not exist.
    ("f=/docs:x", not_found()),
    ("f=C:%5coutside", not_found()),
    ("f=/docs%7c", not_found()),
    ("f=%3Cscript%3E", not_found()),
    ("f=/a%22b", not_found()),
    ("f=/a?b", not_found()),
    # The one character that no name here holds.
    ("f=/docs%00", ILLEGAL),
    ("f=%00", ILLEGAL),
    # Crowds and repeats: a repeated parameter holds its values joined with ", ".
    ("&".join(f"p{i}=v{i}" for i in range(1000)) + "&f=/docs", docs_listing),
    ("f=/docs&" + "&".join(f"f{i}" for i in range(1000)), docs_listing),
    ("f=/docs&f=/docs", not_found()),
    ("l=0&l=0", fixed(VIEW_VALUE_PAGE)),
    ("tvm=1&tvm=1", bad_tree_mode),
    ("f=" + "a" * CGI_QUERY_LIMIT, not_found()),
    # Views of every odd kind.
    ("l=%20", failed_after_head),
    ("l=%201%20", invalid_view),
    ("l=1e0", invalid_view),
    ("l=1e999", invalid_view),
    ("l=99999999999999999999", invalid_view),
    ("l=.5", invalid_view),
    ("l=%2B0", root_listing(view="+0")),
    ("l=+0", root_listing(view=" 0")),
    ("l=-0", root_listing(view="-0")),
    ("l=0e5", root_listing(view="0e5")),
    ("l=1e-999", root_listing(view="1e-999")),
    ("l=0x0", fixed(VIEW_VALUE_PAGE)),
    ("l=1,0", fixed(VIEW_VALUE_PAGE)),
    ("l=%2B", fixed(VIEW_VALUE_PAGE)),
    ("l=1e", fixed(VIEW_VALUE_PAGE)),
    # Tree modes of every odd kind.
    ("tvm=%20", bad_tree_mode),
    ("tvm=x", bad_tree_mode),
    ("tvm=1e0", root_listing(tvm="1e0")),
    ("tvm=%2B0", root_listing(tvm="+0")),
    ("tvm=-0", root_listing(tvm="-0")),
    ("tvm=1e999", root_listing(tvm="1e999")),
    ("tvm=99999999999999999999", root_listing(tvm="99999999999999999999")),
]

# A query larger than any CGI environment can carry, for the embedded server only.
HUGE_QUERY = "f=/" + "a" * (1 << 20)


def build_site(site):
    os.makedirs(os.path.join(site.data, "docs", "2004"))
    with open(os.path.join(site.data, "docs", "a.txt"), "w") as out:
        out.write("a\n")
    for secret in (os.path.join(site.www, "filessecret"), site.outside):
        os.makedirs(secret, exist_ok=True)
        with open(os.path.join(secret, "leak.txt"), "w") as out:
            out.write("secret\n")


def expect_nothing_outside(site, answer):
    for text in (b"leak.txt", b"filessecret", b"outside/", site.folder.encode()):
        if text in answer.body:
            raise AssertionError(f"the answer shows {text!r}")


def check(site, query, expected, answer):
    expect_nothing_outside(site, answer)
    if (answer.status, answer.body) != expected:
        raise AssertionError(f"expected {expected[0]} and the page\n{expected[1][-600:]!r}\ngot {answer!r}")


def run_requests(site, answer_of, pages, failures, refusal_of=None):
    """refusal_of: how a host that may turn away a query above a few KiB is asked for it. It
    then answers with a 4xx or resets the connection (None); or it takes the query after all."""
    refused = 0
    for query, expected in REQUESTS:
        try:
            long = refusal_of is not None and len(query) > 8192
            answer = refusal_of(query) if long else answer_of(query)
            if long and (answer is None or 400 <= answer.status < 500):
                refused += 1
                if answer is not None:
                    expect_nothing_outside(site, answer)
                continue
            check(site, query, expected(pages), answer)
            refused += answer.status >= 400 or b'<p class="error' in answer.body
        except AssertionError as fault:
            failures.append(f"{query[:120]!r}: {fault}")
    return refused


def check_huge_query(site, server, pages, failures):
    """The 1 MiB query is refused, and the server goes on answering as before."""
    try:
        answer = server.refusal(HUGE_QUERY)
        if answer is not None and not 400 <= answer.status < 500:
            raise AssertionError(f"expected a 4xx refusal, got {answer!r}")
        print("the 1 MiB query: " + (f"{answer.status}" if answer else
                                     "reset before its answer came"))
        check(site, "", root_listing()(pages), server.page(""))
    except AssertionError as fault:
        failures.append(f"a 1 MiB query, then the root listing: {fault}")


def main():
    cgi = sys.argv[1]
    serve = sys.argv[2] if len(sys.argv) > 2 else None
    site = Site(cgi)
    failures = []
    try:
        build_site(site)
        pages = Pages(site)
        refused = run_requests(site, site.cgi, pages, failures)
        print(f"{len(REQUESTS)} hostile requests to quorvel-cgi, {refused} refused with an error page or status")
        if serve:
            with Server(serve, site) as server:
                refused = run_requests(site, server.page, pages, failures, server.refusal)
                check_huge_query(site, server, pages, failures)
                print(f"{len(REQUESTS) + 1} hostile requests to quorvel serve, {refused + 1} refused")
                if not server.alive():
                    failures.append("quorvel serve did not survive the requests")
    finally:
        site.remove()
    return exit_status(failures)


if __name__ == "__main__":
    sys.exit(main())
