// How long Chromium takes to reach `load` on the details view of a large folder, beside
// nginx's autoindex page of the same folder: three runs each, alternated, each in a fresh
// browser context (nothing cached), after one warm-up of each server. Prints the figures and
// the medians; it is a measurement, not a test.
//   node bench/details_load.mjs QUORVEL FOLDER
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort, launchChromium } from '../tests/browser/support.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const [quorvel, folder] = process.argv.slice(2);
const RUNS = Number(process.env.RUNS ?? 3);

async function started(command, args, url) {
  const child = spawn('setpriv', ['--pdeathsig', 'TERM', '--', command, ...args],
                      { stdio: ['ignore', 'ignore', 'inherit'] });
  while (child.exitCode === null) {
    try {
      if ((await fetch(url)).ok) return child;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${command} exited with ${child.exitCode}`);
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => { child.once('exit', resolve); child.kill('SIGTERM'); });
}

// Milliseconds from the start of the navigation to the end of its load event, and the bytes
// the page came in.
async function loadTime(browser, url) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'load', timeout: 0 });
  const timing = await page.evaluate(() => {
    const [entry] = performance.getEntriesByType('navigation');
    return { load: entry.loadEventEnd, bytes: entry.encodedBodySize,
             rows: document.querySelectorAll('tr, a').length };
  });
  await context.close();
  return timing;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const work = mkdtempSync(join(tmpdir(), 'quorvel-load-'));
const children = [];
let browser;
try {
  const nginxPort = await freePort();
  const conf = readFileSync(join(HERE, 'peers', 'nginx.conf.in'), 'utf8')
    .replaceAll('@RUN@', work).replaceAll('@FOLDER@', folder).replaceAll('@PORT@', nginxPort)
    .replaceAll('@WORKERS@', '2').replaceAll('@CONNECTIONS@', '1024');
  writeFileSync(join(work, 'nginx.conf'), conf);
  const nginxUrl = `http://127.0.0.1:${nginxPort}/`;
  children.push(await started('nginx', ['-p', work, '-e', join(work, 'error.log'), '-c',
                                        join(work, 'nginx.conf')], nginxUrl));
  const quorvelPort = await freePort();
  const detailsUrl = `http://127.0.0.1:${quorvelPort}/list.cgi?f=&format=details`;
  children.push(await started(quorvel, ['serve', folder, '--port', String(quorvelPort)],
                              detailsUrl));
  browser = await launchChromium();
  const pages = { nginx: nginxUrl, details: detailsUrl };
  const times = { nginx: [], details: [] };
  for (const url of Object.values(pages)) await loadTime(browser, url);
  for (let run = 0; run < RUNS; run++) {
    const order = run % 2 ? ['details', 'nginx'] : ['nginx', 'details'];
    for (const name of order) {
      const timing = await loadTime(browser, pages[name]);
      times[name].push(timing.load);
      console.log(`run ${run + 1}, ${name}: load at ${timing.load.toFixed(1)} ms, ` +
                  `${timing.bytes.toLocaleString('en')} bytes, ${timing.rows} rows and links`);
    }
  }
  const [n, d] = [median(times.nginx), median(times.details)];
  console.log(`median of ${RUNS}: nginx autoindex ${n.toFixed(1)} ms, details view ` +
              `${d.toFixed(1)} ms (${(d / n).toFixed(2)}× nginx's; target ≤ 1×: ` +
              `${d <= n ? 'met' : 'not met'})`);
} finally {
  if (browser) await browser.close();
  for (const child of children) await stop(child);
  rmSync(work, { recursive: true, force: true });
}
