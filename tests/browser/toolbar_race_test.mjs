// The toolbar is live whichever frame loads first: 100 reloads of the frameset with the
// listing held back until the toolbar has loaded, then 100 with the toolbar held back until
// the listing has loaded and made its call to the toolbar. After each load the toolbar shows
// the listing's state, and no page reports a script error.
//   node toolbar_race_test.mjs serve|apache QUORVEL QUORVEL_CGI OUTPUT_FOLDER
import { buttons, check, commandLine, runAgainst, watchedContext } from './support.mjs';

const LOADS = 100;
const { kind, programs } = commandLine();

// The frame of the page that shows an address matching `pattern`, once it has reached the
// load state. No event can come between the look and the listening: both run in one turn.
async function frameLoaded(page, pattern, state) {
  for (;;) {
    const frame = page.frames().find((f) => pattern.test(f.url()));
    if (frame) {
      await frame.waitForLoadState(state);
      return frame;
    }
    await page.waitForEvent('framenavigated');
  }
}

const LISTING = /\/list\.cgi(\?|$)/;
const TOOLBAR = /\/toolbar\.html$/;

await runAgainst(kind, programs, async ({ server, browser }) => {
  const { context, problems } = await watchedContext(browser);
  const page = await context.newPage();
  let heldBack = null;
  // A request for the frame held back waits until the other frame has loaded.
  await page.route(LISTING, async (route) => {
    if (heldBack === 'listing') await frameLoaded(page, TOOLBAR, 'load');
    await route.continue();
  });
  await page.route(TOOLBAR, async (route) => {
    if (heldBack === 'toolbar') await frameLoaded(page, LISTING, 'load');
    await route.continue();
  });

  const address = `${server.base}?f=/docs/2004`;
  await page.goto(address, { waitUntil: 'load' });
  let failed = 0;
  for (const held of ['listing', 'toolbar']) {
    heldBack = held;
    for (let load = 1; load <= LOADS; load++) {
      await page.reload({ waitUntil: 'load' });
      // Every way the toolbar learns of the listing happens before the frameset's load event.
      const state = await buttons(page);
      const live = state.btnRefresh && state.btnUp && state.btnTree && state.btnDetails &&
                   state.btnClose &&
                   !state.btnBack && state.expanded === (kind === 'apache');
      if (!live || page.url() !== address) {
        failed++;
        console.log(`${held} held back, load ${load}: ${JSON.stringify(state)} at ${page.url()}`);
      }
    }
  }
  check(failed === 0 && problems.length === 0,
        `the toolbar was not live on ${failed} of ${2 * LOADS} loads; problems in the browser:\n` +
        problems.join('\n'));
  console.log(`${2 * LOADS} loads, the toolbar live on every one`);
});
