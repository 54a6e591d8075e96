// The toolbar's "Download folder" button: against quorvel serve it is offered, and a click
// downloads the folder on view as a zip named after it, holding that folder, named so, with
// its files and folders (a name with the characters links must encode too); with --no-archives, and against
// Apache, which has no folder downloads, it is not offered.
//   node archive_test.mjs serve|apache QUORVEL QUORVEL_CGI OUTPUT_FOLDER
import { execFileSync } from 'node:child_process';
import { SPECIAL, check, commandLine, fileOf, listingFrame, runAgainst, toolbarFrame,
         watchedContext } from './support.mjs';

const { kind, programs } = commandLine();

// The frameset on the folder, once the toolbar knows whether downloads are offered.
async function openOn(browser, base, folder) {
  const { context, problems } = await watchedContext(browser, { acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(`${base}?f=${encodeURIComponent(folder)}`, { waitUntil: 'load' });
  await listingFrame(page).waitForSelector('#listing');
  const toolbar = toolbarFrame(page);
  await toolbar.waitForFunction(() => archivesAsked);
  const offered = await toolbar.evaluate(() => {
    const button = document.getElementById('btnArchive');
    return getComputedStyle(button).display !== 'none' && !button.classList.contains('disabled');
  });
  return { page, toolbar, problems, offered };
}

function zipNames(path) {
  return execFileSync('unzip', ['-Z1', path], { env: { ...process.env, LC_ALL: 'C.UTF-8' } })
    .toString().split('\n').filter((name) => name !== '').sort();
}

async function downloads(browser, base, folder, name, names) {
  const { page, toolbar, problems, offered } = await openOn(browser, base, folder);
  check(offered, `the download of ${folder} is not offered`);
  const [download] = await Promise.all([page.waitForEvent('download'),
                                        toolbar.click('#btnArchive')]);
  const held = zipNames(await download.path());
  check(download.suggestedFilename() === name,
        `${folder} downloads as ${download.suggestedFilename()}, not ${name}`);
  check(JSON.stringify(held) === JSON.stringify(names), `${name} holds ${held}, not ${names}`);
  check(problems.length === 0, `problems in the browser:\n${problems.join('\n')}`);
}

async function notOffered(browser, base) {
  const { problems, offered } = await openOn(browser, base, '/docs');
  check(!offered, 'a folder download is offered by a server without them');
  check(problems.length === 0, `problems in the browser:\n${problems.join('\n')}`);
}

if (kind === 'serve') {
  await runAgainst(kind, programs, async ({ server, browser }) => {
    await downloads(browser, server.base, '/docs/2004', '2004.zip',
                    ['2004/', `2004/${fileOf('docs/2004')}`, '2004/q1/',
                     `2004/q1/${fileOf('docs/2004/q1')}`]);
    await downloads(browser, server.base, `/docs/${SPECIAL}`, `${SPECIAL}.zip`,
                    [`${SPECIAL}/`, `${SPECIAL}/${fileOf(SPECIAL)}`]);
  });
  await runAgainst(kind, programs, async ({ server, browser }) => {
    await notOffered(browser, server.base);
  }, ['--no-archives']);
} else {
  await runAgainst(kind, programs, async ({ server, browser }) => {
    await notOffered(browser, server.base);
  });
}
console.log('1 passed, 0 failed');
