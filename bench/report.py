#!/usr/bin/env python3
"""Turns the measurements of measure.py into results: report.py OUT.

Reads OUT/raw.csv, OUT/floor.csv and OUT/machine.json (the listings, when measured) and
OUT/scenarios.csv (the files and connections, when measured); writes OUT/results.csv (the
median over the repetitions of each figure and of its ratio to nginx in the same repetition),
OUT/results.md (the machine, the tables and the targets) and OUT/plot.dat (pages per second
at 16 connections by number of entries, a column a server) for plot.gp.
"""
import csv
import json
import statistics
import sys
from pathlib import Path

from scenarios import SCALE_TARGETS, target_met

BASE = "nginx"
# Figure, its column heading, and whether it is compared with nginx's.
FIGURES = [
    ("rps16", "pages/s @16", True),
    ("rps1", "pages/s @1", True),
    ("p50_16_ms", "p50 ms @16", True),
    ("p99_16_ms", "p99 ms @16", True),
    ("bytes", "bytes/page", True),
    ("bytes_per_entry", "page bytes/entry", False),  # what each server's page carries
    ("peak_mb", "peak MB", True),
    ("us_per_entry", "µs/entry @1", False),
    ("errors", "errors", False),
    ("background_busy_pct", "other cores busy %", False),
]


def read_rows(out):
    with open(out / "raw.csv") as raw:
        rows = [row for row in csv.DictReader(raw) if row["check"] == "ok"]
    for row in rows:
        for name in ("rps16", "rps1", "p50_16_ms", "p99_16_ms", "bytes", "peak_kb"):
            row[name] = float(row[name]) if row[name] else None
        if not row["rps16"]:
            row["p50_16_ms"] = row["p99_16_ms"] = None  # no page came within the run
        row["bytes"] = int(row["bytes"])
        row["bytes_per_entry"] = row["bytes"] / int(row["entries"]) if int(row["entries"]) else None
        row["peak_mb"] = row["peak_kb"] / 1024
        row["errors"] = int(row["errors16"]) + int(row["errors1"])
        row["us_per_entry"] = 1e6 / row["rps1"] / int(row["entries"]) if row["rps1"] else None
        row["background_busy_pct"] = float(row["background_busy_pct"] or 0)
    return rows


def failures(out):
    with open(out / "raw.csv") as raw:
        return [row for row in csv.DictReader(raw) if row["check"] != "ok"]


def median(values):
    values = [value for value in values if value is not None]
    return statistics.median(values) if values else None


def summarize(rows):
    """{(folder, server): {figure: median, figure_x: median ratio to nginx}}."""
    base = {(row["rep"], row["folder"]): row for row in rows if row["server"] == BASE}
    groups = {}
    for row in rows:
        groups.setdefault((int(row["folder"]), row["server"]), []).append(row)
    summary = {}
    for key, group in groups.items():
        figures = {"entries": int(group[0]["entries"]), "reps": len(group)}
        for name, _, compared in FIGURES:
            figures[name] = median(row[name] for row in group)
            if isinstance(group[0][name], int):
                figures[name] = round(figures[name])
            if compared:
                ratios = [row[name] / base[row["rep"], row["folder"]][name] for row in group
                          if (row["rep"], row["folder"]) in base and row[name] is not None
                          and base[row["rep"], row["folder"]][name]]
                figures[name + "_x"] = median(ratios)
        figures["errors"] = max(row["errors"] for row in group)
        summary[key] = figures
    return summary


def floors(out):
    with open(out / "floor.csv") as floor:
        return {int(row["folder"]): float(row["us_per_entry"]) for row in csv.DictReader(floor)}


def number(value):
    """Three significant figures or so, with thousands separated; counts as they are."""
    if value is None:
        return "–"
    if isinstance(value, int):
        return f"{value:,}"
    return f"{value:,.0f}" if abs(value) >= 100 else f"{value:.1f}" if abs(value) >= 10 \
        else f"{value:.2f}"


def cell(figures, name, compared):
    ratio = figures.get(name + "_x")
    text = number(figures[name])
    return f"{text} ({ratio:.2f}×)" if compared and ratio is not None else text


def write_csv(out, summary, floor):
    names = ["folder", "entries", "server", "reps"]
    for name, _, compared in FIGURES:
        names += [name, name + "_x"] if compared else [name]
    with open(out / "results.csv", "w", newline="") as results:
        writer = csv.DictWriter(results, fieldnames=names + ["floor_us_per_entry"],
                                extrasaction="ignore")
        writer.writeheader()
        for (folder, server), figures in sorted(summary.items()):
            writer.writerow({"folder": folder, "server": server, **figures,
                             "floor_us_per_entry": floor.get(folder)})


def table(summary, floor, servers):
    lines = ["| files | server | " + " | ".join(head for _, head, _ in FIGURES) + " |",
             "|---|---|" + "---|" * len(FIGURES)]
    for folder in sorted({folder for folder, _ in summary}):
        for server in servers:
            if (folder, server) in summary:
                figures = summary[folder, server]
                cells = [cell(figures, name, compared) for name, _, compared in FIGURES]
                lines.append(f"| {folder:,} | {server} | " + " | ".join(cells) + " |")
        if folder in floor:
            empty = ["–"] * len(FIGURES)
            empty[[name for name, _, _ in FIGURES].index("us_per_entry")] = f"{floor[folder]:.2f}"
            lines.append(f"| {folder:,} | floor (read + stat) | " + " | ".join(empty) + " |")
    return "\n".join(lines)


# Folder, least ratio of pages per second to nginx's with the folder cache.
LISTING_TARGETS = [(100, 4), (1000, 5), (10000, 8)]
# Folder, most ratio of peak memory to nginx's.
PEAK_TARGETS = [(10000, 0.6), (100000, 1.0)]


def verdict(met):
    return "**met**" if met else "**missed**"


def targets(summary, floor):
    """Each target with its measured figure and whether it was met."""
    lines = []

    def get(folder, server):
        return summary.get((folder, server))

    for folder, least in LISTING_TARGETS:
        serve = get(folder, "quorvel-nopagecache")
        if serve and serve["rps16_x"] is not None and serve["p99_16_ms_x"] is not None:
            met = serve["rps16_x"] >= least and serve["p99_16_ms_x"] < 1
            lines.append(f"- `quorvel serve`, {folder:,} files, folder cache, 16 connections: "
                         f"{serve['rps16_x']:.2f}× nginx's pages/s (target ≥ {least}×), p99 "
                         f"{serve['p99_16_ms_x']:.2f}× nginx's (target < 1×): {verdict(met)}")
    for folder, most in PEAK_TARGETS:
        serve = get(folder, "quorvel")
        if serve and serve["peak_mb_x"] is not None:
            lines.append(f"- `quorvel serve`, {folder:,} files, 16 connections: peak memory "
                         f"{serve['peak_mb']:,.0f} MB, {serve['peak_mb_x']:.2f}× nginx's "
                         f"(target ≤ {most}×): {verdict(serve['peak_mb_x'] <= most)}")
    for folder in sorted(folder for folder, server in summary if server == "quorvel-nocache"):
        nocache = get(folder, "quorvel-nocache")
        for connections in (16, 1):
            ratio = nocache[f"rps{connections}_x"]
            if ratio is not None:
                lines.append(f"- `quorvel serve --no-cache`, {folder:,} files, {connections} "
                             f"connection{'s' * (connections > 1)}: {ratio:.2f}× nginx's "
                             f"pages/s (target ≥ 1×): {verdict(ratio >= 1)}")
        if folder in floor and nocache["us_per_entry"]:
            ratio = nocache["us_per_entry"] / floor[folder]
            lines.append(f"- `quorvel serve --no-cache`, {folder:,} files, 1 connection: "
                         f"{nocache['us_per_entry']:.2f} µs per entry, {ratio:.2f}× the "
                         f"floor's {floor[folder]:.2f} µs (target ≤ 1.3×): "
                         f"{verdict(ratio <= 1.3)}")
    cgi, lighttpd = get(1000, "quorvel-cgi"), get(1000, "lighttpd")
    for connections in (16, 1) if cgi and lighttpd else ():
        rate = f"rps{connections}"
        ratio = cgi[rate] / lighttpd[rate]
        lines.append(f"- `quorvel-cgi` under lighttpd, 1,000 files, {connections} "
                     f"connection{'s' * (connections > 1)}: {cgi[rate]:,.0f} pages/s, "
                     f"{ratio:.2f}× mod_dirlisting's {lighttpd[rate]:,.0f} (target ≥ 0.5×): "
                     f"{verdict(ratio >= 0.5)}")
    for folder, wanted in FASTCGI_TARGETS:
        row = get(folder, "quorvel-fastcgi")
        if row and row["rps16_x"] is not None and row["p99_16_ms_x"] is not None:
            met = row["rps16_x"] >= wanted and row["p99_16_ms_x"] < 1
            lines.append(f"- `quorvel-fastcgi` under nginx, {folder:,} files, 16 connections: "
                         f"{row['rps16_x']:.2f}× nginx's pages/s (target ≥ {wanted}×), p99 "
                         f"{row['p99_16_ms_x']:.2f}× nginx's (target < 1×): {verdict(met)}")
    for folder in (1000, 10000):
        row = get(folder, "quorvel-fastcgi-nocache")
        if row:
            lines.append(f"- `quorvel-fastcgi-nocache` under nginx, {folder:,} files, 16 "
                         f"connections: {row['rps16_x']:.2f}× nginx's pages/s (target ≥ 0.9×): "
                         f"{verdict(row['rps16_x'] >= 0.9)}")
    for server in ("quorvel", "quorvel-nocache", "quorvel-cgi"):
        large = get(100000, server)
        if large:
            lines.append(f"- {server}, 100,000 files: checked page and {large['errors']} failed "
                         f"requests in the worst repetition (target: none): "
                         f"{verdict(large['errors'] == 0)}")
    lines.extend(page_cache_targets(summary))
    return "\n".join(lines)


# Folder, least ratio of `quorvel-cgi --fastcgi`'s pages per second under nginx (the example's
# settings, folder and page cache) to nginx's own listing.
FASTCGI_TARGETS = [(100, 1.5), (1000, 4), (10000, 4), (100000, 2.5)]
# Folder, least ratio of pages per second to nginx's with the page cache (the default): the
# tree page, and the details view.
PAGE_CACHE_TARGETS = [(100, 6), (1000, 10), (10000, 10)]
DETAILS_TARGETS = [(1000, 10)]
# The page cache's bound of `quorvel serve` by default, in MB.
PAGE_CACHE_MB = 64 * 2**20 / 1e6


def page_cache_targets(summary):
    """Pages per second and p99 beside nginx's, and the pages kept within their bound: the
    peak over that of the smallest folder."""
    for server, view, wanted in (("quorvel", "", PAGE_CACHE_TARGETS),
                                 ("quorvel-details", " details view,", DETAILS_TARGETS)):
        for folder, least in wanted:
            serve = summary.get((folder, server))
            if serve and serve["rps16_x"] is not None and serve["p99_16_ms_x"] is not None:
                met = serve["rps16_x"] >= least and serve["p99_16_ms_x"] < 1
                yield (f"- `quorvel serve`,{view} {folder:,} files, page cache, 16 connections: "
                       f"{serve['rps16_x']:.2f}× nginx's pages/s (target ≥ {least}×), p99 "
                       f"{serve['p99_16_ms_x']:.2f}× nginx's (target < 1×): {verdict(met)}")
    base = summary.get((100, "quorvel"))
    for folder in (1000, 10000):
        serve = summary.get((folder, "quorvel"))
        if base and serve and serve["peak_mb"] is not None and base["peak_mb"] is not None:
            grown = serve["peak_mb"] - base["peak_mb"]
            yield (f"- `quorvel serve`, {folder:,} files, page cache: peak memory "
                   f"{serve['peak_mb']:,.1f} MB, {grown:+,.1f} MB over the 100-file folder's "
                   f"(target ≤ +{PAGE_CACHE_MB:.0f} MB, the bound): "
                   f"{verdict(grown <= PAGE_CACHE_MB)}")


def machine_text(machine):
    versions = "; ".join(machine["versions"].values())
    workers = "\n".join(f"- {name}: {text}" for name, text in machine["workers"].items())
    return (f"{machine['cpu']}, {machine['cores']} cores, {machine['memory_gib']} GiB, "
            f"Linux {machine['kernel']}. Servers on cores {machine['server_cores']}, wrk on "
            f"cores {machine['wrk_cores']} ({machine['wrk_threads_at_16']} threads at 16 "
            f"connections, 1 at 1), {machine['duration_s']} s per wrk run, "
            f"{machine['reps']} repetitions with the order of the servers rotated.\n\n"
            f"Versions: {versions}.\n\nWorkers:\n{workers}")


def read_scenarios(out):
    """{(scenario, case, figure): {server: value}} in the order measured, and failures."""
    figures, failed = {}, []
    path = out / "scenarios.csv"
    if not path.exists():
        return figures, failed
    with open(path) as raw:
        for row in csv.DictReader(raw):
            if row["figure"] == "failed":
                failed.append(f"- {row['scenario']}: {row['value']}")
                continue
            value = (int if row["figure"] == "errors" else float)(float(row["value"])) \
                if row["value"] else None
            figures.setdefault((row["scenario"], row["case"], row["figure"]), {})[
                row["server"]] = value
    return figures, failed


def quorvel_value(values):
    return next((value for server, value in values.items() if server.startswith("quorvel")),
                None)


def scenario_table(figures):
    lines = ["| scenario | case | figure | nginx | quorvel serve | ratio |",
             "|---|---|---|---|---|---|"]
    for (scenario, case, figure), values in figures.items():
        base, ours = values.get(BASE), quorvel_value(values)
        ratio = f"{ours / base:.2f}×" if ours is not None and base else "–"
        lines.append(f"| {scenario} | {case} | {figure} | {number(base)} | {number(ours)} | "
                     f"{ratio} |")
    return "\n".join(lines)


def figure_of(figures, scenario, case_start, figure, server=None):
    for (name, case, measured), values in figures.items():
        if name == scenario and case.startswith(case_start) and measured == figure:
            return values.get(server) if server else quorvel_value(values)
    return None


def failures_of(figures, scenario, case_start, server="quorvel"):
    """Whether the run of this case counted no failed request, and what its target line says
    otherwise: a target is met only then, since a quick 404 or 503 is no file served."""
    errors = figure_of(figures, scenario, case_start, "errors", server)
    if errors == 0:
        return True, ""
    return False, ", errors not counted" if errors is None else f", {errors:,} errors"


def scenario_targets(figures):
    lines = []
    for case, least in (("4 KiB file, 16 connections", 1.0), ("4 KiB file, 1 connection", 1.0)):
        ours, base = (figure_of(figures, "files", case, "requests/s", server)
                      for server in ("quorvel", BASE))
        if ours is not None and base:
            clean, errors = failures_of(figures, "files", case)
            lines.append(f"- {case}: {ours:,.0f} requests/s, {ours / base:.2f}× nginx's "
                         f"{base:,.0f}{errors} (target ≥ {least}×): "
                         f"{verdict(clean and ours / base >= least)}")
    ours, base = (figure_of(figures, "files", "1 GiB", "bytes/s", server)
                  for server in ("quorvel", BASE))
    if ours is not None and base:
        clean, errors = failures_of(figures, "files", "1 GiB")
        lines.append(f"- 1 GiB file, 4 connections: {ours / 2**30:.2f} GiB/s, {ours / base:.2f}× "
                     f"nginx's {base / 2**30:.2f} GiB/s{errors} (target ≥ 0.9×): "
                     f"{verdict(clean and ours / base >= 0.9)}")
    p99 = figure_of(figures, "isolation", "4 KiB file", "p99 ms", "quorvel-nocache")
    listing = next((case for name, case, _ in figures
                    if name == "isolation" and case.startswith("listing")), "")
    if p99 is not None:
        clean, errors = failures_of(figures, "isolation", listing, "quorvel-nocache")
        lines.append(f"- 4 KiB file while 8 connections fetch the {listing.rsplit(', ', 1)[0]} "
                     f"with `--no-cache`: p99 {p99:.2f} ms{errors} (target < 20 ms): "
                     f"{verdict(clean and p99 < 20)}")
    alone = figure_of(figures, "hostile", "none", "page p99 ms", "quorvel")
    alone_clean, alone_errors = failures_of(figures, "hostile", "none")
    for (scenario, case, figure), values in figures.items():
        ours = values.get("quorvel")
        if scenario == "hostile" and case != "none" and figure == "page p99 ms" and alone:
            clean, errors = failures_of(figures, "hostile", case)
            met = alone_clean and clean and ours is not None and ours <= 2 * alone
            shown = "–" if ours is None else f"{ours:.2f} ms = {ours / alone:.2f}×"
            lines.append(f"- page p99 beside {case}: {shown}{errors} its {alone:.2f} ms "
                         f"alone{alone_errors} (target ≤ 2×): {verdict(met)}")
    start = figure_of(figures, "settle", "", "RSS start MB", "quorvel")
    after = figure_of(figures, "settle", "", "RSS after MB", "quorvel")
    if start is not None and after is not None:
        clean, errors = failures_of(figures, "settle", "")
        lines.append(f"- resident memory after the load: {after:,.0f} MB against {start:,.0f} MB "
                     f"at start, {after - start:+,.0f} MB{errors} (target ≤ +64 MiB): "
                     f"{verdict(clean and after - start <= 64)}")
    lines.extend(churn_targets(figures))
    lines.extend(webdav_targets(figures))
    lines.extend(scale_targets(figures))
    return "\n".join(lines)


def webdav_targets(figures):
    """A folder's PROPFIND of depth 1 at no less than the rate of its JSON listing."""
    rates = {}
    for (scenario, case, figure), values in figures.items():
        if scenario == "webdav" and figure == "answers/s" and values.get("quorvel"):
            rates[case.split(",")[0]] = (case, values["quorvel"])
    if "JSON listing" not in rates or "PROPFIND depth 1" not in rates:
        return
    case, dav = rates["PROPFIND depth 1"]
    _, json = rates["JSON listing"]
    clean, errors = failures_of(figures, "webdav", case)
    json_clean, json_errors = failures_of(figures, "webdav", "JSON listing")
    yield (f"- PROPFIND depth 1 of {case.split(', ', 1)[1]}: {dav:,.0f} answers/s, "
           f"{dav / json:.2f}× its JSON listing's {json:,.0f}{errors}{json_errors} "
           f"(target ≥ 1×, caches on): {verdict(clean and json_clean and dav >= json)}")


def scale_targets(figures):
    """The ratios of the scale scenario against their goals."""
    for case, (goal, ceiling) in SCALE_TARGETS.items():
        ratio = figure_of(figures, "scale", case, "ratio", "quorvel")
        if ratio is not None:
            yield (f"- {case}: {ratio:.3f} (target {'≤' if ceiling else '≥'} {goal}): "
                   f"{verdict(target_met(case, ratio))}")


def churn_targets(figures):
    """The page cache's memory under churn: VmHWM over that of the run that keeps no page,
    within the bound; and the pages per second beside it."""
    runs = {}
    for (scenario, case, figure), values in figures.items():
        if scenario == "churn" and values.get("quorvel") is not None:
            bound_mib = int(case.rsplit(" ", 2)[1])
            runs.setdefault(bound_mib, {})[figure] = values["quorvel"]
    base = runs.get(0, {})
    if "VmHWM MiB" not in base:
        return
    for bound_mib, run in sorted(runs.items()):
        if not bound_mib or "VmHWM MiB" not in run:
            continue
        grown = run["VmHWM MiB"] - base["VmHWM MiB"]
        # A run whose requests failed made no pages to keep.
        met = grown <= bound_mib and run.get("errors") == 0
        yield (f"- page cache under churn, `--page-cache-bytes` {bound_mib:.0f} MiB: VmHWM "
               f"{run['VmHWM MiB']:,.1f} MiB, {grown:+,.1f} MiB over the run with 0 "
               f"({base['VmHWM MiB']:,.1f} MiB; target ≤ +{bound_mib:.0f} MiB, within its bound, "
               f"seen in VmHWM): {verdict(met)}; "
               f"{run.get('pages/s', 0):,.0f} pages/s ({base.get('pages/s', 0):,.0f} with 0)")


def listing_text(out):
    """The machine, the listing table and its targets, when the listings were measured."""
    if not (out / "raw.csv").exists():
        return ""
    machine = json.loads((out / "machine.json").read_text())
    rows = read_rows(out)
    summary = summarize(rows)
    floor = floors(out)
    servers = list(machine["workers"])
    write_csv(out, summary, floor)
    failed = "\n".join(f"- {row['server']}, {row['folder']} files, repetition {row['rep']}: "
                       f"{row['check']}" for row in failures(out))
    text = (f"## Machine\n\n{machine_text(machine)}\n\n## Results\n\nMedians over the "
            f"repetitions; in brackets, the median ratio to nginx in the same repetition.\n\n"
            f"{table(summary, floor, servers)}\n\n## Targets\n\n{targets(summary, floor)}\n")
    if failed:
        text += f"\n## Failed checks\n\n{failed}\n"
    write_plot(out, summary, servers)
    return text


def write_plot(out, summary, servers):
    folders = sorted({folder for folder, _ in summary})
    with open(out / "plot.dat", "w") as plot:
        plot.write("entries " + " ".join(servers) + "\n")
        for folder in folders:
            entries = next(summary[key]["entries"] for key in summary if key[0] == folder)
            values = [summary.get((folder, server), {}).get("rps16") for server in servers]
            plot.write(f"{entries} " + " ".join("NaN" if v is None else f"{v:.2f}"
                                                 for v in values) + "\n")


def main(out):
    text = listing_text(out)
    figures, failed = read_scenarios(out)
    if figures:
        text += (f"\n## Files and connections\n\n{scenario_table(figures)}\n\n"
                 f"### Targets\n\n{scenario_targets(figures)}\n")
    if failed:
        text += "\n### Failed scenarios\n\n" + "\n".join(failed) + "\n"
    (out / "results.md").write_text(text)
    print(text)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
