// What the browser tests share: the listed fixture, the two servers they run against
// (quorvel serve, and Debian's Apache running quorvel-cgi), Debian's chromium, and a record
// of everything that went wrong in a page. Every wait is for a condition; a hang is caught
// by the test's CTest timeout.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, cpSync, mkdtempSync, mkdirSync, readFileSync, rmSync,
         writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const HERE = dirname(fileURLToPath(import.meta.url));
const SOURCE = join(HERE, '..', '..');

export function check(condition, message) {
  if (!condition) throw new Error(message);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

function exited(child) {
  return child.exitCode !== null || child.signalCode !== null;
}

// Whether the server answers, asked until it does or has exited, however long a busy machine
// takes.
async function answers(url, server) {
  while (!exited(server)) {
    try {
      if ((await fetch(url)).ok) return true;
    } catch {}
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
}

// A server process that ends with this test, should the test end without stopping it.
function spawnServer(program, args) {
  return spawn('setpriv', ['--pdeathsig', 'TERM', '--', program, ...args],
               { stdio: ['ignore', 'ignore', 'inherit'] });
}

function stopped(child) {
  if (exited(child)) return Promise.resolve();
  return new Promise((resolve) => {
    child.once('exit', resolve);
    child.kill('SIGTERM');
  });
}

// A server on a free port, its site at `path`; another program may take the port before the
// server binds it, and then another port is tried.
async function startOnFreePort(name, launch, path = '/') {
  for (let attempt = 0; attempt < 5; attempt++) {
    const port = await freePort();
    const server = launch(port);
    const base = `http://127.0.0.1:${port}${path}`;
    if (await answers(base, server)) return { base, stop: () => stopped(server) };
    await stopped(server);
  }
  throw new Error(`${name} did not start`);
}

// The listed tree. Every folder holds a file named after it, so a listing shows which folder
// it is; one name holds the characters that links must encode.
export const SPECIAL = 'a b&c+d %41 é';
const FOLDERS = ['docs', 'docs/2004', 'docs/2004/q1', 'docs/2005', `docs/${SPECIAL}`, 'music'];

export function fileOf(folder) {
  return `${folder.split('/').pop() || 'top'}-file.txt`;
}

function makeTree(root) {
  writeFileSync(join(root, fileOf('')), 'top\n');
  for (const folder of FOLDERS) {
    mkdirSync(join(root, folder), { recursive: true });
    writeFileSync(join(root, folder, fileOf(folder)), `${folder}\n`);
  }
}

// quorvel serve with its own site, or Apache set up as examples/apache.conf and the README's
// install steps have it: a copy of the site as /quorvel/, the page script of examples/ outside
// the document root run as /quorvel/list.cgi, and the tree as /files.
export async function startServer(kind, programs, work, serveOptions = []) {
  const files = join(work, 'files');
  mkdirSync(files);
  makeTree(files);
  if (kind === 'serve') {
    const server = await startOnFreePort('quorvel serve', (port) =>
      spawnServer(programs.quorvel, ['serve', files, '--port', String(port), ...serveOptions]));
    return { ...server, pageTitle: 'Quorvel', files };
  }
  if (kind === 'apache') {
    return { ...(await startApache(programs.quorvelCgi, files, work)), pageTitle: 'Files', files };
  }
  throw new Error(`no server "${kind}": serve or apache`);
}

// An example's text with each [from, to] made; the test fails at once where `from` is
// missing, since the example no longer has what the test expects of it.
function example(name, replacements) {
  let text = readFileSync(join(SOURCE, 'examples', name), 'utf8');
  for (const [from, to] of replacements) {
    check(text.includes(from), `examples/${name} no longer holds "${from}"`);
    text = text.replaceAll(from, to);
  }
  return text;
}

async function startApache(quorvelCgi, files, work) {
  const documentRoot = join(work, 'www');
  const scripts = join(work, 'cgi-bin', 'quorvel');
  const run = join(work, 'apache');
  for (const folder of [documentRoot, scripts, run]) mkdirSync(folder, { recursive: true });
  cpSync(join(SOURCE, 'site'), join(documentRoot, 'quorvel'), { recursive: true });
  writeFileSync(join(scripts, 'list.cgi'),
                example('list.cgi', [['#!/usr/bin/env quorvel-cgi', `#!${quorvelCgi}`],
                                     ['"/srv/files"', JSON.stringify(files)]]),
                { mode: 0o755 });
  const exampleConfig = join(run, 'quorvel.conf');
  writeFileSync(exampleConfig, example('apache.conf', [['/usr/lib/cgi-bin/quorvel', scripts],
                                                       ['/srv/files', files]]));
  // Run as root, Apache serves and runs its CGI programs as nobody.
  for (const folder of [work, documentRoot, join(work, 'cgi-bin'), scripts, files]) {
    chmodSync(folder, 0o755);
  }
  const apache = execFileSync('sh', ['-c', 'command -v apache2 || echo /usr/sbin/apache2'])
    .toString().trim();
  const server = await startOnFreePort('Apache', (port) => {
    const config = join(run, 'apache2.conf');
    writeFileSync(config, readFileSync(join(HERE, 'apache2.conf.in'), 'utf8')
      .replaceAll('@RUN@', run).replaceAll('@PORT@', String(port))
      .replaceAll('@DOCUMENT_ROOT@', documentRoot).replaceAll('@EXAMPLE@', exampleConfig));
    return spawnServer(apache, ['-d', run, '-f', config, '-DFOREGROUND']);
  }, '/quorvel/');
  // Its error log, where the CGI programs' standard error goes too, is shown once it stopped.
  const stop = async () => {
    await server.stop();
    process.stderr.write(readFileSync(join(run, 'error.log'), 'utf8'));
  };
  return { ...server, stop };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  return execFileSync('sh', ['-c', 'command -v chromium || command -v chromium-browser'])
    .toString().trim();
}

// No time limits of playwright's own: each step waits for its condition.
export function launchChromium() {
  return chromium.launch({
    timeout: 0,
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
}

// A browser context whose every script error, console error, failed request and error
// answer is noted in `problems`.
export async function watchedContext(browser, options = {}) {
  const context = await browser.newContext({ viewport: { width: 900, height: 600 }, ...options });
  context.setDefaultTimeout(0);
  context.setDefaultNavigationTimeout(0);
  const problems = [];
  // The browser asks for the icon after a page has loaded; a test that goes on at once may
  // cut that request, which is the test's doing and no fault of the site.
  const cutIcon = (req) =>
    req.url().endsWith('/favicon.ico') && req.failure()?.errorText === 'net::ERR_ABORTED';
  // The toolbar asks whether the server offers folder downloads; one that does not answers
  // 404, which the browser reports on its console too. The browser ends the request of the
  // question, whose answer has no body, and that of a download, which it takes out of the
  // frame, as aborted.
  const archivesAsked = (url) => new URL(url).pathname.endsWith('/archive');
  const archiveEnded = (req) =>
    archivesAsked(req.url()) && req.failure()?.errorText === 'net::ERR_ABORTED';
  // For a page that names no icon (a listing, a text file), the browser asks the host's own
  // /favicon.ico, which a host with the site below its root, as the examples set it up, need
  // not have; the site's icon, which its pages name, is opened by its address in
  // frameset_test.
  const hostIcon = (url) => new URL(url).pathname === '/favicon.ico';
  context.on('console', (msg) => {
    const url = msg.location().url || 'about:blank';
    const answered404 = msg.text().includes('404') && (archivesAsked(url) || hostIcon(url));
    if (msg.type() === 'error' && !answered404) {
      problems.push(`console: ${msg.text()} (${msg.location().url})`);
    }
  });
  context.on('weberror', (error) => problems.push(`script error: ${error.error().message}`));
  // A frameset whose address names another folder or view replaces the listing that its
  // listing frame opens first, the whole listing, whose request the browser then ends.
  const replacedListing = (req) =>
    req.isNavigationRequest() && req.frame().parentFrame() !== null &&
    new URL(req.url()).pathname.endsWith('/list.cgi') && new URL(req.url()).search === '' &&
    req.failure()?.errorText === 'net::ERR_ABORTED';
  context.on('requestfailed', (req) => {
    if (!cutIcon(req) && !archiveEnded(req) && !replacedListing(req)) problems.push(`failed: ${req.url()} (${req.failure()?.errorText})`);
  });
  context.on('response', (res) => {
    const question = res.request().method() === 'HEAD' && archivesAsked(res.url());
    if (res.status() >= 400 && !(question && res.status() === 404)) {
      problems.push(`${res.status()}: ${res.url()}`);
    }
  });
  return { context, problems };
}

export function toolbarFrame(page) {
  return page.frames().find((frame) => frame.url().endsWith('/toolbar.html'));
}

export function listingFrame(page) {
  return page.frame({ name: 'mainFrame' });
}

// The state of the seven buttons: whether each is enabled, whether the tree button shows the
// expanded mode, and whether the details button shows the details view.
export function buttons(page) {
  return toolbarFrame(page).evaluate(() => {
    const state = {};
    for (const id of ['btnBack', 'btnForward', 'btnRefresh', 'btnUp', 'btnTree', 'btnDetails',
                      'btnClose']) {
      state[id] = !document.getElementById(id).classList.contains('disabled');
    }
    state.expanded = document.getElementById('btnTree').classList.contains('current');
    state.details = document.getElementById('btnDetails').classList.contains('current');
    return state;
  });
}

// Runs a test body against one server; the server, the browser and the files go afterwards,
// whatever happened.
// serveOptions go to quorvel serve's command line.
export async function runAgainst(kind, programs, body, serveOptions = []) {
  const work = mkdtempSync(join(tmpdir(), 'quorvel-browser-'));
  let server, browser;
  try {
    server = await startServer(kind, programs, work, serveOptions);
    browser = await launchChromium();
    await body({ server, browser });
  } finally {
    if (browser) await browser.close();
    if (server) await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
}

// The command line every browser test takes: KIND QUORVEL QUORVEL_CGI OUTPUT_FOLDER.
export function commandLine() {
  const [kind, ...paths] = process.argv.slice(2);
  const [quorvel, quorvelCgi, output] = paths.map((path) => resolve(path));
  return { kind, programs: { quorvel, quorvelCgi }, output };
}
