#!/usr/bin/env python3
"""Makes the folders that bench/run lists: fixtures.py ROOT FILES[,FILES...].

Each folder ROOT/f<FILES> holds FILES files and a few subfolders with names as people
give them (mixed lengths, spaces, some UTF-8) and sizes from bytes to gigabytes, as sparse
files so that the disk stays empty. ROOT/manifest.json tells, for each folder, its path, its
numbers of files and subfolders and a few plain names that every listing of it must show. The same
arguments always make the same folders.
"""
import json
import os
import random
import sys

WORDS = ["report", "Quarterly Report", "invoice", "photo", "IMG", "DSC", "backup", "notes",
         "Meeting notes", "draft", "final", "final (2)", "budget", "summary", "scan", "README",
         "Holiday", "project-plan", "data_export", "screenshot", "Copy of contract", "release",
         "résumé", "café menu", "Übersicht", "naïve bayes", "Ångström", "fiancée", "señal",
         "Zürich trip", "日本語", "Москва", "ελληνικά"]
EXTENSIONS = [".jpg", ".png", ".pdf", ".txt", ".docx", ".xlsx", ".tar.gz", ".zip", ".mp3",
              ".mp4", ".c", ".py", ".html", ".csv", ".iso", ""]
PROBES = 3  # plain names recorded per folder
SUBFOLDERS = {1000: 20, 10000: 50}  # by number of files; none for other sizes


def file_name(rng, index):
    """A name of 1 to 4 words and a number; the index keeps it unique."""
    words = rng.sample(WORDS, rng.randint(1, 4))
    separator = rng.choice([" ", "_", "-", " - "])
    return f"{separator.join(words)} {index:06d}{rng.choice(EXTENSIONS)}"


def plain_name(index):
    """A name that every server writes into its listing unchanged."""
    return f"plain_{index:06d}.txt"


def file_size(rng):
    """Mostly small files, some large: a size whose logarithm is spread evenly."""
    return int(10 ** rng.uniform(0, 9.6))


def make_file(path, rng):
    with open(path, "wb") as file:
        file.truncate(file_size(rng))
    stamp = rng.uniform(1.45e9, 1.75e9)
    os.utime(path, (stamp, stamp))


def make_folder(root, files, subfolders):
    rng = random.Random(files * 1000 + subfolders)
    folder = os.path.join(root, f"f{files}")
    os.makedirs(folder, exist_ok=True)
    probes = [plain_name(i * files // PROBES) for i in range(PROBES)]
    for index in range(files):
        name = plain_name(index) if plain_name(index) in probes else file_name(rng, index)
        make_file(os.path.join(folder, name), rng)
    for index in range(subfolders):
        subfolder = os.path.join(folder, f"{rng.choice(WORDS)} folder {index:03d}")
        os.makedirs(subfolder, exist_ok=True)
        for inner in range(3):
            make_file(os.path.join(subfolder, file_name(rng, inner)), rng)
    return {"path": folder, "files": files, "subfolders": subfolders,
            "entries": files + subfolders, "probes": probes}


def main(root, sizes):
    manifest = {}
    for files in (int(size) for size in sizes.split(",")):
        manifest[str(files)] = make_folder(root, files, SUBFOLDERS.get(files, 0))
    with open(os.path.join(root, "manifest.json"), "w") as out:
        json.dump(manifest, out, indent=1)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
