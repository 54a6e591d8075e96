// Where you are stays said: a folder opened by its /?f= address, moved through by links, the
// toolbar and the browser's own Back, Forward and reload, keeps the listing, the address
// and the title in agreement; the toolbar's Back is off on the first view of a visit; the
// tree button switches the tree mode and back; quorvel serve sends a folder's URL to the
// frameset on that folder.
//   node address_test.mjs serve|apache QUORVEL QUORVEL_CGI OUTPUT_FOLDER
import { SPECIAL, buttons, check, commandLine, fileOf, listingFrame, runAgainst, toolbarFrame,
         watchedContext } from './support.mjs';

const { kind, programs } = commandLine();

function titleOf(folder, pageTitle) {
  return [...folder.split('/').filter((name) => name !== '').reverse(), pageTitle].join(' \u2014 ');
}

// Waits until the frameset says it shows `folder`, then checks that the listing shows it too.
async function showsFolder(page, server, folder, step) {
  const title = titleOf(folder, server.pageTitle);
  await page.waitForFunction(([f, t]) => {
    const folderIn = (url) => new URL(url).searchParams.get('f') ?? '';
    const listing = window.frames.mainFrame;
    return document.title === t && folderIn(location.href) === f &&
           listing.document.readyState === 'complete' && folderIn(listing.location.href) === f;
  }, [folder, title]);
  const listing = listingFrame(page);
  const text = await listing.textContent('#listing');
  check(text.includes(fileOf(folder)), `${step}: the listing of ${folder} lacks ${fileOf(folder)}`);
  check(new URL(page.url()).pathname === new URL(server.base).pathname,
        `${step}: the frameset is at ${page.url()}`);
  return buttons(page);
}

async function follow(page, action) {
  await Promise.all([listingFrame(page).waitForNavigation(), action()]);
}

await runAgainst(kind, programs, async ({ server, browser }) => {
  const { context, problems } = await watchedContext(browser);
  const page = await context.newPage();
  const deep = '/docs/2004/q1';
  const special = `/docs/${SPECIAL}`;

  await page.goto(`${server.base}?f=${deep}`, { waitUntil: 'load' });
  let state = await showsFolder(page, server, deep, 'opened by address');
  check(!state.btnBack && !state.btnForward, `opened by address: ${JSON.stringify(state)}`);

  await follow(page, () => listingFrame(page).click('#listing a:has-text("docs")'));
  state = await showsFolder(page, server, '/docs', 'a path link');
  check(state.btnBack && !state.btnForward, `a path link: ${JSON.stringify(state)}`);

  await follow(page, () => listingFrame(page).click(`#listing a:has-text("${SPECIAL}")`));
  await showsFolder(page, server, special, 'a folder with characters to encode');

  await page.reload({ waitUntil: 'load' });
  state = await showsFolder(page, server, special, 'reloaded');
  check(state.btnBack && !state.btnForward, `reloaded: ${JSON.stringify(state)}`);

  await page.goBack({ waitUntil: 'load' });
  state = await showsFolder(page, server, '/docs', 'Back');
  check(state.btnBack && state.btnForward, `Back: ${JSON.stringify(state)}`);
  await page.goBack({ waitUntil: 'load' });
  state = await showsFolder(page, server, deep, 'Back to the first view');
  check(!state.btnBack && state.btnForward, `Back to the first view: ${JSON.stringify(state)}`);
  await page.goForward({ waitUntil: 'load' });
  await showsFolder(page, server, '/docs', 'Forward');

  await follow(page, () => toolbarFrame(page).click('#btnForward'));
  await showsFolder(page, server, special, "the toolbar's Forward");
  await follow(page, () => toolbarFrame(page).click('#btnBack'));
  await showsFolder(page, server, '/docs', "the toolbar's Back");
  await follow(page, () => toolbarFrame(page).click('#btnUp'));
  await showsFolder(page, server, '', "the toolbar's Up");

  // The expanded mode shows the folders beside the path: music beside docs, 2005 beside 2004.
  // The example page script of Apache expands by default, quorvel serve does not.
  await page.goto(`${server.base}?f=/docs/2004`, { waitUntil: 'load' });
  let expanded = kind === 'apache';
  for (let click = 0; click < 3; click++) {
    state = await showsFolder(page, server, '/docs/2004', `tree mode ${click}`);
    const text = await listingFrame(page).textContent('#listing');
    check(state.expanded === expanded, `tree mode ${click}: the button says ${state.expanded}`);
    check(text.includes('music') === expanded && text.includes('2005') === expanded,
          `tree mode ${click}: the listing is not ${expanded ? 'expanded' : 'the path only'}`);
    await follow(page, () => toolbarFrame(page).click('#btnTree'));
    expanded = !expanded;
  }

  if (kind === 'serve') {
    for (const [url, folder] of [['files/docs/2004/q1/', deep], ['files/docs/2004/q1', deep],
                                 [`files${encodeURI(special)}/`, special], ['files/', '']]) {
      await page.goto(server.base + url, { waitUntil: 'load' });
      await showsFolder(page, server, folder, `the folder URL ${url}`);
    }
  }
  check(problems.length === 0, `problems in the browser:\n${problems.join('\n')}`);
  console.log('1 passed, 0 failed');
});
