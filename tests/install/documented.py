"""The service overrides that the README gives, as the tests apply and rate them."""

import os
import re

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def override(needle):
    """The README's override (an indented ```ini block) that holds the text needle."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as readme:
        blocks = re.findall(r"^( *)```ini\n(.*?)^\1```$", readme.read(), re.M | re.S)
    found = [re.sub(r"^" + indent, "", block, flags=re.M) for indent, block in blocks
             if needle in block]
    if len(found) != 1:
        raise AssertionError(f"the README has {len(found)} overrides with {needle!r}, not one")
    return found[0]
