// The toolbar by keyboard: Tab goes through the buttons that are on, in their order, and past
// every button that is off (each says aria-disabled); the focused button shows a ring of at
// least 3:1 against every colour of the bar, and the bar's brand text is at least 4.5:1
// against them. A button that comes on (Back, after a step) joins the Tab order, and leaves it
// again when it goes off (back at the first view). The figures are printed.
//   node focus_test.mjs serve|apache QUORVEL QUORVEL_CGI OUTPUT_FOLDER
import { check, commandLine, listingFrame, runAgainst, toolbarFrame,
         watchedContext } from './support.mjs';

const { kind, programs } = commandLine();

// Relative luminance and contrast ratio as WCAG 2 defines them, of CSS rgb() colours.
function luminance(color) {
  const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((c) => {
    const s = Number(c) / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrast(a, b) {
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// The lowest contrast of `color` against each colour the bar is painted with.
function lowest(color, backgrounds) {
  return Math.min(...backgrounds.map((background) => contrast(color, background)));
}

// The bar's colours (its gradient's and its own), the brand's, and what each Tab press
// focused in the toolbar with its ring, until focus leaves the toolbar.
async function tabThrough(page) {
  const toolbar = toolbarFrame(page);
  await toolbar.waitForFunction(() => archivesAsked);
  await toolbar.evaluate(() => window.focus());
  const focused = [];
  for (let press = 0; press < 20; press++) {
    await page.keyboard.press('Tab');
    const now = await toolbar.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body || !document.hasFocus()) return null;
      const style = getComputedStyle(el);
      return { id: el.id, outline: style.outlineStyle, width: parseFloat(style.outlineWidth),
               color: style.outlineColor, visible: el.matches(':focus-visible') };
    });
    if (now === null || focused.some((f) => f.id === now.id)) break;
    focused.push(now);
  }
  const colours = await toolbar.evaluate(() => {
    const body = getComputedStyle(document.body);
    const off = [...document.querySelectorAll('.btn.disabled:not(.unoffered)')].map((el) => ({
      id: el.id, ariaDisabled: el.getAttribute('aria-disabled'), tabIndex: el.tabIndex,
    }));
    const on = [...document.querySelectorAll('.btn:not(.disabled):not(.unoffered)')]
      .map((el) => el.id);
    return {
      backgrounds: [...`${body.backgroundImage} ${body.backgroundColor}`
        .matchAll(/rgba?\([^)]*\)/g)].map((m) => m[0]),
      brand: getComputedStyle(document.querySelector('.brand')).color,
      off, on,
    };
  });
  return { focused, ...colours };
}

function checkToolbar(figures, step) {
  const { focused, backgrounds, brand, off, on } = figures;
  const order = focused.map((f) => f.id);
  check(JSON.stringify(order) === JSON.stringify(on),
        `${step}: Tab went through ${order.join(' ')}, not the buttons that are on: ${on.join(' ')}`);
  for (const button of off) {
    check(button.ariaDisabled === 'true' && button.tabIndex < 0,
          `${step}: ${button.id} is off but ${JSON.stringify(button)}`);
  }
  for (const f of focused) {
    const ring = lowest(f.color, backgrounds);
    check(f.visible && f.outline !== 'none' && f.width >= 2 && ring >= 3,
          `${step}: ${f.id} shows focus as ${JSON.stringify(f)}, ${ring.toFixed(2)}:1`);
  }
  const text = lowest(brand, backgrounds);
  check(text >= 4.5, `${step}: the brand text is ${text.toFixed(2)}:1 against ${backgrounds}`);
  return { ring: focused.length ? lowest(focused[0].color, backgrounds) : 0, text };
}

await runAgainst(kind, programs, async ({ server, browser }) => {
  const { context, problems } = await watchedContext(browser);
  const page = await context.newPage();
  await page.goto(`${server.base}?f=/docs`, { waitUntil: 'load' });
  await listingFrame(page).waitForSelector('#listing');
  const first = await tabThrough(page);
  check(first.off.some((b) => b.id === 'btnBack'), 'Back is on at the first view of a visit');
  const figures = checkToolbar(first, 'the first view');

  await Promise.all([listingFrame(page).waitForNavigation(),
                     listingFrame(page).click('#listing a:has-text("2004")')]);
  await toolbarFrame(page).waitForFunction(() =>
    !document.getElementById('btnBack').classList.contains('disabled'));
  const second = await tabThrough(page);
  check(second.on.includes('btnBack'), 'Back is not on after a step');
  checkToolbar(second, 'after a step');

  await Promise.all([listingFrame(page).waitForNavigation(), toolbarFrame(page).click('#btnBack')]);
  await toolbarFrame(page).waitForFunction(() =>
    document.getElementById('btnBack').classList.contains('disabled'));
  const third = await tabThrough(page);
  check(!third.on.includes('btnBack'), 'Back is on back at the first view');
  checkToolbar(third, 'back at the first view');

  console.log(`focus ring ${figures.ring.toFixed(2)}:1, brand text ${figures.text.toFixed(2)}:1 ` +
              `against ${first.backgrounds.join(', ')}; Tab order ` +
              second.focused.map((f) => f.id).join(' '));
  check(problems.length === 0, `problems in the browser:\n${problems.join('\n')}`);
  console.log('1 passed, 0 failed');
});
