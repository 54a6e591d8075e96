// The frameset's two views. Without JavaScript the frameset shows the tree: its listing frame
// opens the listing itself. With it, the toolbar switches the listing frame between the tree
// and the details view of the same folder, the frameset's address names the view, and a
// reload, the browser's Back and Forward and the toolbar's Up keep it; back in the tree, the
// tree mode is the one it had.
//   node views_test.mjs serve|apache QUORVEL QUORVEL_CGI OUTPUT_FOLDER
import { buttons, check, commandLine, fileOf, listingFrame, runAgainst, toolbarFrame,
         watchedContext } from './support.mjs';

const { kind, programs } = commandLine();

async function withoutScript(browser, server) {
  const { context, problems } = await watchedContext(browser, { javaScriptEnabled: false });
  const page = await context.newPage();
  await page.goto(server.base, { waitUntil: 'load' });
  const src = await page.getAttribute('frame[name="mainFrame"]', 'src');
  check(src === 'list.cgi', `without JavaScript the listing frame opens "${src}"`);
  const listing = listingFrame(page);
  await listing.waitForSelector('#listing');
  check((await listing.textContent('#listing')).includes(fileOf('')),
        'without JavaScript the frameset does not show the tree of the root');
  check(toolbarFrame(page), 'without JavaScript the frameset has no toolbar');
  check(problems.length === 0, `problems in the browser:\n${problems.join('\n')}`);
  await context.close();
}

// Waits until the frameset's address, the listing frame's and the toolbar all say `view` of
// `folder`; then the listing shows that folder, as the tree page or the details page.
async function shows(page, folder, view, step) {
  await page.waitForFunction(([f, v]) => {
    const of = (url, key, none) => new URL(url).searchParams.get(key) ?? none;
    const listing = window.frames.mainFrame;
    // The toolbar takes the name the listing calls it by once it is ready.
    const toolbar = window.frames.topFrame?.document.getElementById('btnDetails');
    return toolbar && of(location.href, 'f', '') === f && of(location.href, 'format', 'tree') === v &&
           listing.document.readyState === 'complete' &&
           of(listing.location.href, 'f', '') === f &&
           of(listing.location.href, 'format', 'tree') === v &&
           toolbar.classList.contains('current') === (v === 'details');
  }, [folder, view]);
  const listing = listingFrame(page);
  const text = await listing.textContent(view === 'tree' ? '#listing' : '#entries');
  check(text.includes(fileOf(folder)), `${step}: the ${view} view of ${folder} lacks its file`);
  return buttons(page);
}

async function follow(page, action) {
  await Promise.all([listingFrame(page).waitForNavigation(), action()]);
}

await runAgainst(kind, programs, async ({ server, browser }) => {
  await withoutScript(browser, server);

  const { context, problems } = await watchedContext(browser);
  const page = await context.newPage();

  await page.goto(`${server.base}?f=/docs`, { waitUntil: 'load' });
  let state = await shows(page, '/docs', 'tree', 'opened by address');
  check(state.btnDetails && !state.details, `opened by address: ${JSON.stringify(state)}`);

  await follow(page, () => toolbarFrame(page).click('#btnDetails'));
  state = await shows(page, '/docs', 'details', 'the details button');
  check(state.btnTree && state.btnBack && !state.expanded,
        `the details button: ${JSON.stringify(state)}`);
  // The folder on view downloads from the details view too, where the server offers it.
  const toolbar = toolbarFrame(page);
  await toolbar.waitForFunction(() => archivesAsked);
  const download = await toolbar.evaluate(() => {
    const button = document.getElementById('btnArchive');
    return button.classList.contains('disabled') ? null : button.getAttribute('href');
  });
  check(kind === 'serve' ? download === 'archive?f=/docs&format=zip' : download === null,
        `the details view's download is ${download}`);
  check(await page.title() === `docs \u2014 ${server.pageTitle}`,
        `the details view's title is ${await page.title()}`);
  await page.reload({ waitUntil: 'load' });
  await shows(page, '/docs', 'details', 'reloaded');
  await page.goBack({ waitUntil: 'load' });
  await shows(page, '/docs', 'tree', 'Back');
  await page.goForward({ waitUntil: 'load' });
  await shows(page, '/docs', 'details', 'Forward');
  await follow(page, () => toolbarFrame(page).click('#btnUp'));
  await shows(page, '', 'details', "the toolbar's Up");
  await follow(page, () => toolbarFrame(page).click('#btnDetails'));
  await shows(page, '', 'tree', 'the details button again');

  // The expanded tree mode goes through the details view and comes back with the tree button.
  await page.goto(`${server.base}?f=/docs/2004&tvm=1`, { waitUntil: 'load' });
  await shows(page, '/docs/2004', 'tree', 'expanded');
  await follow(page, () => toolbarFrame(page).click('#btnDetails'));
  await shows(page, '/docs/2004', 'details', 'expanded, details');
  check(new URL(page.url()).searchParams.get('tvm') === '1', `the details view at ${page.url()}`);
  await follow(page, () => toolbarFrame(page).click('#btnTree'));
  state = await shows(page, '/docs/2004', 'tree', 'the tree button');
  check(state.expanded && (await listingFrame(page).textContent('#listing')).includes('music'),
        `the tree button did not bring back the expanded tree: ${JSON.stringify(state)}`);

  check(problems.length === 0, `problems in the browser:\n${problems.join('\n')}`);
  console.log('1 passed, 0 failed');
});
