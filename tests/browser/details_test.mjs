// The details view in Chromium: sorted by clicking its headings, filtered while typing, run
// by the keyboard (Tab reaches every heading and row, "/" the filter, Enter opens, Alt+Up and
// Backspace go up), a folder of many rows, times in the reader's own zone, a dark scheme, a phone 390 pixels wide
// with no sideways scroll, and a folder of awkward names whose every link opens its file.
//   node details_test.mjs serve|apache QUORVEL QUORVEL_CGI OUTPUT_FOLDER
import { mkdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { check, commandLine, runAgainst, watchedContext } from './support.mjs';

const { kind, programs, output } = commandLine();
const PHONE = {
  viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3,
};
const AWKWARD = ['with space.txt', '100% sure.txt', '#hash.txt', 'a&b=c.txt', 'say "hi".txt',
                 "it's.txt", '\u4e2d\u6587\u540d.txt', 'smile \u{1F600}.txt', 'tab\there.txt',
                 ' leading space.txt', `${'n'.repeat(240)}.txt`];

// The awkward names as files holding their own names, a day apart, each larger than the one
// before, beside a folder.
function makeAwkward(files) {
  const odd = join(files, 'odd');
  mkdirSync(join(odd, 'inner'), { recursive: true });
  AWKWARD.forEach((name, i) => {
    writeFileSync(join(odd, name), name + 'x'.repeat(i * 100));
    const time = new Date(Date.UTC(2020, 0, 1 + ((i * 7) % AWKWARD.length)));
    utimesSync(join(odd, name), time, time);
  });
}

// A folder of more rows than the page puts in one group.
const MANY = Array.from({ length: 120 }, (_, i) => `f${String(i).padStart(3, '0')}.txt`);
function makeMany(files) {
  mkdirSync(join(files, 'many'));
  for (const name of MANY) writeFileSync(join(files, 'many', name), '');
}

function detailsOf(server, query) {
  return new URL(`list.cgi?${query}`, server.base).href;
}

// The rows on view: each one's name, exact size, time, and whether it is a folder.
function rows(page) {
  return page.$$eval('#entries tbody tr', (trs) => trs.filter((tr) => tr.getClientRects().length)
    .map((tr) => ({
    name: tr.cells[0].textContent,
    folder: tr.classList.contains('d'),
    size: Number((tr.cells[1].title || '0 bytes').split(' ')[0]),
    time: tr.querySelector('time')?.dateTime ?? '',
  })));
}

function ordered(list, key, descending) {
  const folders = list.filter((r) => r.folder), files = list.filter((r) => !r.folder);
  check(list.slice(0, folders.length).every((r) => r.folder), 'a file before a folder');
  for (let i = 1; i < files.length; i++) {
    const [a, b] = [files[i - 1][key], files[i][key]];
    check(descending ? a >= b : a <= b,
          `${key} ${descending ? 'descending' : 'ascending'}: ${a} before ${b}`);
  }
}

async function clickHeading(page, column) {
  await Promise.all([page.waitForNavigation(), page.click(`th.${column} a`)]);
  return new URL(page.url()).searchParams;
}

async function sortsByHeadings(page, server) {
  await page.goto(detailsOf(server, 'f=/odd&format=details'), { waitUntil: 'load' });
  for (const [column, key, order] of [['s', 'size', 'asc'], ['s', 'size', 'desc'],
                                      ['m', 'time', 'asc'], ['m', 'time', 'desc']]) {
    const params = await clickHeading(page, column);
    check(params.get('sort') === key && params.get('order') === order, `sorted by ${page.url()}`);
    ordered(await rows(page), key, order === 'desc');
  }
  await clickHeading(page, 'n');
  const ascending = (await rows(page)).map((r) => r.name);
  await clickHeading(page, 'n');
  const descending = (await rows(page)).map((r) => r.name);
  check(new URL(page.url()).searchParams.get('order') === 'desc', `name: ${page.url()}`);
  check(JSON.stringify(descending.slice(1).reverse()) === JSON.stringify(ascending.slice(1)),
        `name descending is not ascending reversed: ${descending} / ${ascending}`);
}

async function filtersWhileTyping(page, server) {
  await page.goto(detailsOf(server, 'f=/docs&format=details'), { waitUntil: 'load' });
  const names = async () => (await rows(page)).map((r) => r.name).join('|');
  const all = await names();
  await page.focus('#filter');
  await page.keyboard.type('200');
  check(await names() === '2004|2005', `"200" keeps ${await names()}`);
  await page.keyboard.type('4');
  check(await names() === '2004', `"2004" keeps ${await names()}`);
  await page.fill('#filter', '');
  await page.dispatchEvent('#filter', 'input');
  check(await names() === all, `nothing typed keeps ${await names()}`);
  // Backspace in the filter edits it and leaves the page where it is.
  await page.keyboard.type('x');
  await page.keyboard.press('Backspace');
  check(page.url() === detailsOf(server, 'f=/docs&format=details'), `Backspace led to ${page.url()}`);
}

// Every focusable element in Tab order from the page's start.
async function tabOrder(page) {
  const count = await page.$$eval('a[href], input:not([type=hidden]), button', (e) => e.length);
  const reached = [];
  for (let i = 0; i < count; i++) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => {
      const e = document.activeElement;
      const style = getComputedStyle(e);
      return { text: e.textContent, heading: e.closest('th') !== null, row: e.closest('tbody') !== null,
               outline: `${style.outlineStyle} ${style.outlineWidth}` };
    }));
  }
  return reached;
}

async function runsByKeyboard(page, server) {
  await page.goto(detailsOf(server, 'f=/docs/2004&format=details'), { waitUntil: 'load' });
  const reached = await tabOrder(page);
  const headings = reached.filter((e) => e.heading).map((e) => e.text);
  const rowsReached = reached.filter((e) => e.row).map((e) => e.text);
  check(headings.join('|') === 'Name|Size|Modified|Type', `Tab reached the headings ${headings}`);
  const names = (await rows(page)).map((r) => r.name);
  check(rowsReached.join('|') === names.join('|'), `Tab reached the rows ${rowsReached}`);
  for (const e of reached) check(e.outline.startsWith('solid') && parseFloat(e.outline.split(' ')[1]) >= 3,
                                  `"${e.text}" shows focus as ${e.outline}`);

  await page.keyboard.press('/');
  check(await page.evaluate(() => document.activeElement.id) === 'filter', '"/" left the filter unfocused');
  await page.locator('h1').click();
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Alt+ArrowUp')]);
  check(new URL(page.url()).searchParams.get('f') === '/docs', `Alt+Up led to ${page.url()}`);
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Backspace')]);
  check(new URL(page.url()).searchParams.get('f') === '', `Backspace led to ${page.url()}`);
  await page.focus('tbody a:has-text("docs")');
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
  check(new URL(page.url()).searchParams.get('f') === '/docs', `Enter led to ${page.url()}`);
}

// The times in Tokyo's zone, nine hours past UTC; without script, UTC as written.
async function showsLocalTimes(browser, server) {
  for (const [options, local] of [[{ timezoneId: 'Asia/Tokyo' }, true],
                                  [{ javaScriptEnabled: false }, false]]) {
    const { context, problems } = await watchedContext(browser, options);
    const page = await context.newPage();
    await page.goto(detailsOf(server, 'f=/odd&format=details'), { waitUntil: 'load' });
    // The script turns the times of the rows in view to local ones once they are laid out.
    if (local) await page.waitForFunction(() => [...document.querySelectorAll('time')]
      .every((t) => !t.textContent.endsWith(' UTC')));
    const times = await page.$$eval('time', (ts) => ts.map((t) => [t.dateTime, t.textContent]));
    check(times.length === AWKWARD.length + 1, `${times.length} times`);
    for (const [utc, shown] of times) {
      const at = new Date(new Date(utc).getTime() + 9 * 3600 * 1000).toISOString();
      const expected = local ? `${at.slice(0, 10)} ${at.slice(11, 16)}`
                             : `${utc.slice(0, 10)} ${utc.slice(11, 16)} UTC`;
      check(shown === expected, `${utc} shown as "${shown}", not "${expected}"`);
    }
    check(problems.length === 0, `problems:\n${problems.join('\n')}`);
    await context.close();
  }
}

async function opensEveryAwkwardName(page, server) {
  await page.goto(detailsOf(server, 'f=/odd&format=details'), { waitUntil: 'load' });
  const shown = (await rows(page)).filter((r) => !r.folder).map((r) => r.name);
  check(JSON.stringify([...shown].sort()) === JSON.stringify([...AWKWARD].sort()),
        `the names shown: ${JSON.stringify(shown)}`);
  const opened = await page.$$eval('#entries tbody a', (links) => Promise.all(links.map(async (a) => {
    const reply = await fetch(a.href);
    return { name: a.textContent, status: reply.status, body: await reply.text() };
  })));
  for (const { name, status, body } of opened) {
    if (name === 'inner') continue;
    check(status === 200 && body.startsWith(name) && body.slice(name.length).replaceAll('x', '') === '',
          `"${name}" opened ${status} "${body.slice(0, 80)}"`);
  }
}

async function darkAndPhone(browser, server) {
  const dark = await watchedContext(browser, { colorScheme: 'dark' });
  const darkPage = await dark.context.newPage();
  await darkPage.goto(detailsOf(server, 'f=/odd&format=details'), { waitUntil: 'load' });
  const background = await darkPage.evaluate(() => getComputedStyle(document.body).backgroundColor);
  check(background === 'rgb(13, 17, 23)', `the dark scheme's background is ${background}`);
  await darkPage.screenshot({ path: join(output, `details-dark-${kind}.png`), fullPage: true });

  const phone = await watchedContext(browser, { ...PHONE, colorScheme: 'light' });
  const phonePage = await phone.context.newPage();
  await phonePage.goto(detailsOf(server, 'f=/odd&format=details'), { waitUntil: 'load' });
  const layout = await phonePage.evaluate(() => ({
    scroll: document.documentElement.scrollWidth, width: window.innerWidth,
    rows: [...document.querySelectorAll('#entries tbody a')].map((a) => {
      const box = a.getBoundingClientRect();
      return { height: box.height, right: box.right };
    }),
  }));
  console.log(`phone: ${layout.width} px wide, ${layout.scroll} px of content; rows ` +
              layout.rows.map((r) => Math.round(r.height)).join(' '));
  check(layout.width === 390 && layout.scroll <= layout.width,
        `the phone scrolls sideways: ${layout.scroll} px in ${layout.width}`);
  for (const row of layout.rows) {
    check(row.height >= 44 && row.right <= layout.width, `a row on the phone: ${JSON.stringify(row)}`);
  }
  await phonePage.screenshot({ path: join(output, `details-phone-${kind}.png`), fullPage: true });
  for (const { problems } of [dark, phone]) check(problems.length === 0, `problems:\n${problems.join('\n')}`);
}

// The rows of a large folder come in groups laid out only near the view: Tab still reaches
// every row, a row's time turns local once it is in view, and the filter leaves no room for
// the groups it empties.
async function handlesManyRows(page, server) {
  await page.goto(detailsOf(server, 'f=/many&format=details'), { waitUntil: 'load' });
  await page.focus('th.t a');
  const reached = [];
  for (let i = 0; i < MANY.length; i++) {
    await page.keyboard.press('Tab');
    reached.push(await page.evaluate(() => document.activeElement.textContent));
  }
  check(reached.join('|') === MANY.join('|'), `Tab reached ${reached.join('|')}`);
  await page.waitForFunction(() => !document.activeElement.closest('tr').querySelector('time')
    .textContent.endsWith(' UTC'));
  await page.fill('#filter', 'F11');
  await page.dispatchEvent('#filter', 'input');
  const kept = (await rows(page)).map((r) => r.name);
  check(kept.join('|') === MANY.slice(110).join('|'), `"F11" keeps ${kept.join('|')}`);
  const gap = await page.evaluate(() => {
    scrollTo(0, 0);
    const first = [...document.querySelectorAll('#entries tbody tr')].find((tr) => !tr.hidden);
    return first.getBoundingClientRect().top - document.querySelector('#entries thead').getBoundingClientRect().bottom;
  });
  check(Math.abs(gap) < 1, `the first row kept stands ${gap} px below the headings`);
}

await runAgainst(kind, programs, async ({ server, browser }) => {
  makeAwkward(server.files);
  makeMany(server.files);
  const { context, problems } = await watchedContext(browser);
  const page = await context.newPage();
  await sortsByHeadings(page, server);
  await filtersWhileTyping(page, server);
  await runsByKeyboard(page, server);
  await opensEveryAwkwardName(page, server);
  await handlesManyRows(page, server);
  check(problems.length === 0, `problems in the browser:\n${problems.join('\n')}`);
  await showsLocalTimes(browser, server);
  await darkAndPhone(browser, server);
  console.log('1 passed, 0 failed');
});
