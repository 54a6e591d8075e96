// On a phone (390 by 844 CSS pixels, touch, three device pixels a CSS pixel) the frameset is
// laid out at the phone's width, not zoomed out from a desktop's: a listing name is no
// smaller than on a desktop, every toolbar button offered is at least 40 by 40 CSS pixels and
// lies inside the toolbar, and a tap on a folder opens it. Both views are saved as screenshots.
//   node phone_test.mjs serve|apache QUORVEL QUORVEL_CGI OUTPUT_FOLDER
import { join } from 'node:path';
import { check, commandLine, listingFrame, runAgainst, toolbarFrame,
         watchedContext } from './support.mjs';

const { kind, programs, output } = commandLine();
const PHONE = {
  viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3,
};

// How the frameset is shown: the text size of a listing name as it reaches the screen
// (its CSS size times the page's zoom), and the boxes of the toolbar's buttons.
async function measure(page) {
  const zoom = await page.evaluate(() => ({
    width: window.innerWidth, scale: window.visualViewport.scale,
  }));
  const font = await listingFrame(page).evaluate(() =>
    parseFloat(getComputedStyle(document.querySelector('#listing a')).fontSize));
  await toolbarFrame(page).waitForFunction(() => archivesAsked);
  const boxes = await toolbarFrame(page).evaluate(() =>
    [...document.querySelectorAll('.btn:not(.unoffered)')].map((button) => {
      const box = button.getBoundingClientRect();
      const inside = box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth &&
                     box.bottom <= window.innerHeight;
      return { id: button.id, width: box.width, height: box.height, inside };
    }));
  return { ...zoom, shownFont: font * zoom.scale, boxes };
}

async function openOn(browser, base, options, screenshot) {
  const { context, problems } = await watchedContext(browser, options);
  const page = await context.newPage();
  await page.goto(`${base}?f=/docs/2004`, { waitUntil: 'load' });
  await listingFrame(page).waitForSelector('#listing');
  const figures = await measure(page);
  await page.screenshot({ path: join(output, screenshot) });
  return { page, problems, figures };
}

await runAgainst(kind, programs, async ({ server, browser }) => {
  const desktop = await openOn(browser, server.base, {}, `frameset-desktop-${kind}.png`);
  const phone = await openOn(browser, server.base, PHONE, `frameset-phone-${kind}.png`);
  const { figures } = phone;
  console.log(`desktop: names at ${desktop.figures.shownFont} px; phone: ${figures.width} px ` +
              `wide at zoom ${figures.scale}, names at ${figures.shownFont} px, buttons ` +
              figures.boxes.map((b) => `${b.width}x${b.height}`).join(' '));
  check(figures.width === 390 && figures.scale === 1,
        `the phone lays the frameset out ${figures.width} px wide at zoom ${figures.scale}`);
  check(figures.shownFont >= desktop.figures.shownFont,
        `a listing name shows at ${figures.shownFont} px on the phone, ` +
        `${desktop.figures.shownFont} px on a desktop`);
  // The folder download is a button of quorvel serve only.
  const offered = kind === 'serve' ? 8 : 7;
  check(figures.boxes.length === offered, `the toolbar has ${figures.boxes.length} buttons`);
  for (const box of figures.boxes) {
    check(box.width >= 40 && box.height >= 40 && box.inside,
          `the phone's ${box.id}: ${JSON.stringify(box)}`);
  }

  const listing = listingFrame(phone.page);
  await Promise.all([listing.waitForNavigation(), listing.tap('#listing a:has-text("q1")')]);
  check(new URL(listing.url()).searchParams.get('f') === '/docs/2004/q1',
        `the tap led to ${listing.url()}`);
  for (const { problems } of [desktop, phone]) {
    check(problems.length === 0, `problems in the browser:\n${problems.join('\n')}`);
  }
  console.log('1 passed, 0 failed');
});
