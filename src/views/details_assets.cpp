// The look and the behaviour of the details page. The colours are custom properties of the
// first rule, and of the dark scheme's, which tests/listing/details_contrast_test.cpp
// measures: text at least 4.5:1 on each background it stands on, the focus ring at least 3:1.
#include "views/details_assets.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace quorvel {

const std::string_view kDetailsStyle = R"css(:root{color-scheme:light dark;--bg:#ffffff;--fg:#1f2328;--muted:#59636e;--link:#0550ae;--line:#d1d9e0;--head:#f6f8fa;--ring:#0969da}
@media (prefers-color-scheme:dark){:root{--bg:#0d1117;--fg:#e6edf3;--muted:#9198a1;--link:#4493f8;--line:#3d444d;--head:#151b23;--ring:#f2cc60}}
*{box-sizing:border-box}
[hidden]{display:none!important}
html{-webkit-text-size-adjust:100%}
body{margin:0;padding:.75rem 1rem 2rem;background:var(--bg);color:var(--fg);font:16px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif}
a{color:var(--link)}
:focus-visible{outline:3px solid var(--ring);outline-offset:1px}
.crumbs ol{display:flex;flex-wrap:wrap;list-style:none;margin:0;padding:0}
.crumbs li{overflow-wrap:anywhere;white-space:pre-wrap}
.crumbs li+li::before{content:"/";padding:0 .4em;color:var(--muted)}
h1{margin:.4rem 0;font-size:1.5rem;overflow-wrap:anywhere;white-space:pre-wrap}
.tools{display:flex;flex-wrap:wrap;align-items:center;gap:.5rem 1rem;margin:.5rem 0}
.tools a,.tools input,.tools button{min-height:44px}
.tools a{display:inline-flex;align-items:center}
.tools form{display:flex;gap:.5rem;align-items:center;margin:0}
input,button{font:inherit;color:var(--fg);background:var(--bg);border:1px solid var(--muted);border-radius:4px;padding:0 .5rem}
table,thead,tbody{display:block}
tr{display:grid;grid-template-columns:minmax(0,1fr) 7.5em 10.5em 13em}
tbody{content-visibility:auto;contain-intrinsic-size:auto 57.5rem}
th,td{padding:.3rem .5rem;border-bottom:1px solid var(--line);text-align:left}
thead th{background:var(--head);white-space:nowrap}
th a{display:inline-block;min-width:44px}
th[aria-sort=ascending] a::after{content:" \2191"}
th[aria-sort=descending] a::after{content:" \2193"}
th.s,td:nth-child(2){text-align:right}
td:nth-child(4){overflow-wrap:anywhere}
td:first-child a{display:block;white-space:pre-wrap;overflow-wrap:anywhere}
tbody a::before{content:"";display:inline-block;width:1.1em;height:1.1em;margin-right:.4em;vertical-align:-.15em;background:center/contain no-repeat}
tr.d a::before{background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Cpath d='M1 3h5l2 2h7v9H1z' fill='%23c69026'/%3E%3C/svg%3E")}
tr.t a::before{background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Cpath d='M3 1h7l3 3v11H3z' fill='%23818b98'/%3E%3Cpath d='M5 7h6M5 9.5h6M5 12h4' stroke='%23fff'/%3E%3C/svg%3E")}
tr.i a::before{background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Crect x='1' y='2' width='14' height='12' fill='%231a7f37'/%3E%3Cpath d='M2 13l4-5 3 3 2-2 3 4z' fill='%23fff'/%3E%3C/svg%3E")}
tr.z a::before{background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Cpath d='M3 1h10v14H3z' fill='%239a6700'/%3E%3Cpath d='M8 2v2M8 5v2M8 8v2' stroke='%23fff' stroke-width='2'/%3E%3C/svg%3E")}
tr.a a::before{background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Cpath d='M6 3l8-2v10a2 2 0 1 1-2-2V4L8 5v8a2 2 0 1 1-2-2z' fill='%238250df'/%3E%3C/svg%3E")}
tr.v a::before{background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Crect x='1' y='3' width='14' height='10' fill='%23cf222e'/%3E%3Cpath d='M6 5v6l5-3z' fill='%23fff'/%3E%3C/svg%3E")}
tr.c a::before{background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Cpath d='M3 1h7l3 3v11H3z' fill='%230969da'/%3E%3Cpath d='M7 7l-2 2 2 2M9 7l2 2-2 2' stroke='%23fff' fill='none'/%3E%3C/svg%3E")}
tr.o a::before{background-image:url("data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E%3Cpath d='M3 1h7l3 3v11H3z' fill='none' stroke='%23818b98' stroke-width='1.5'/%3E%3C/svg%3E")}
tbody tr:hover td{background:var(--head)}
.summary{color:var(--muted)}
.readme{margin-top:1.5rem;border-top:1px solid var(--line);overflow-wrap:anywhere}
.readme pre{white-space:pre-wrap;background:var(--head);padding:.75rem;overflow-x:auto}
.readme img{max-width:100%}
.error{font-weight:bold}
@media (max-width:40rem){
body{padding:.5rem}
thead tr,tbody tr{display:flex;flex-wrap:wrap}
thead th{flex:0 0 auto;border:0}
tbody{contain-intrinsic-size:auto 125rem}
tbody tr{column-gap:.75rem;padding:.25rem 0;border-bottom:1px solid var(--line)}
tbody td{border:0;padding:0 .5rem}
td:first-child{flex:1 0 100%}
td:first-child a{display:flex;align-items:center;min-height:44px}
tbody a::before{flex:none}
td+td{color:var(--muted);font-size:.875rem}
td:nth-child(2){text-align:left}
td:nth-child(2):empty{display:none}
}
)css";

const std::string_view kDetailsScript = R"js((function () {
  var d = document, filter = d.getElementById("filter"), up = d.getElementById("up");
  var table = d.getElementById("entries"), groups = table ? table.tBodies : [];
  function two(n) { return (n < 10 ? "0" : "") + n; }
  // A group's times in the reader's own zone, once, when it nears the view: a large folder
  // reaches load without touching the rows nobody has seen.
  function localTimes(group) {
    var times = group.getElementsByTagName("time");
    for (var i = 0; i < times.length; i++) {
      var at = new Date(times[i].dateTime);
      if (!isNaN(at)) {
        times[i].textContent = at.getFullYear() + "-" + two(at.getMonth() + 1) + "-" +
          two(at.getDate()) + " " + two(at.getHours()) + ":" + two(at.getMinutes());
      }
    }
  }
  if (window.IntersectionObserver) {
    var near = new IntersectionObserver(function (seen) {
      for (var i = 0; i < seen.length; i++) {
        if (seen[i].isIntersecting) {
          near.unobserve(seen[i].target);
          localTimes(seen[i].target);
        }
      }
    }, { rootMargin: "100% 0px" });
    for (var g = 0; g < groups.length; g++) near.observe(groups[g]);
  } else {
    for (var g = 0; g < groups.length; g++) localTimes(groups[g]);
  }
  // Only ASCII letters fold, as the server folds them for q. A group left with no row goes
  // too, so that it keeps no room for the rows it hides.
  function fold(s) { return s.replace(/[A-Z]/g, function (c) { return c.toLowerCase(); }); }
  if (filter) filter.addEventListener("input", function () {
    var q = fold(filter.value);
    for (var g = 0; g < groups.length; g++) {
      var rows = groups[g].rows, kept = false;
      for (var i = 0; i < rows.length; i++) {
        rows[i].hidden = q !== "" && fold(rows[i].cells[0].textContent).indexOf(q) < 0;
        kept = kept || !rows[i].hidden;
      }
      groups[g].hidden = !kept;
    }
  });
  d.addEventListener("keydown", function (e) {
    var typing = e.target.closest && e.target.closest("input,textarea,select,[contenteditable]");
    var plain = !e.altKey && !e.ctrlKey && !e.metaKey;
    if (e.key === "/" && plain && !typing && filter) {
      e.preventDefault();
      filter.focus();
      filter.select();
    } else if (up && ((e.key === "ArrowUp" && e.altKey) || (e.key === "Backspace" && plain && !typing))) {
      e.preventDefault();
      location.href = up.href;
    }
  });
})();
)js";

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 77> kExtensionKinds = {{
    {"png", "i"}, {"jpg", "i"}, {"jpeg", "i"}, {"gif", "i"},
    {"webp", "i"}, {"svg", "i"}, {"bmp", "i"}, {"ico", "i"},
    {"tif", "i"}, {"tiff", "i"}, {"avif", "i"}, {"heic", "i"},
    {"txt", "t"}, {"md", "t"}, {"markdown", "t"}, {"rst", "t"},
    {"log", "t"}, {"csv", "t"}, {"tsv", "t"}, {"pdf", "t"},
    {"doc", "t"}, {"docx", "t"}, {"odt", "t"}, {"rtf", "t"},
    {"zip", "z"}, {"tar", "z"}, {"gz", "z"}, {"tgz", "z"},
    {"bz2", "z"}, {"xz", "z"}, {"zst", "z"}, {"7z", "z"},
    {"rar", "z"}, {"deb", "z"}, {"rpm", "z"}, {"iso", "z"},
    {"mp3", "a"}, {"ogg", "a"}, {"oga", "a"}, {"flac", "a"},
    {"wav", "a"}, {"m4a", "a"}, {"aac", "a"}, {"opus", "a"},
    {"mp4", "v"}, {"m4v", "v"}, {"mkv", "v"}, {"webm", "v"},
    {"mov", "v"}, {"avi", "v"}, {"ogv", "v"},
    {"c", "c"}, {"h", "c"}, {"cc", "c"}, {"cpp", "c"},
    {"hpp", "c"}, {"py", "c"}, {"js", "c"}, {"mjs", "c"},
    {"ts", "c"}, {"json", "c"}, {"xml", "c"}, {"html", "c"},
    {"htm", "c"}, {"css", "c"}, {"sh", "c"}, {"rs", "c"},
    {"go", "c"}, {"java", "c"}, {"rb", "c"}, {"pl", "c"},
    {"php", "c"}, {"toml", "c"}, {"yaml", "c"}, {"yml", "c"},
    {"ini", "c"}, {"sql", "c"},
}};

}  // namespace

std::string_view fileKind(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return "o";
  const std::string extension = lowerAscii(name.substr(dot + 1));
  for (const auto& [known, kind] : kExtensionKinds) {
    if (known == extension) return kind;
  }
  return "o";
}

}  // namespace quorvel
