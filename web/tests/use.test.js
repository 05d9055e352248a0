// The page as a person uses it: bad files, the keyboard alone, files
// dropped on it, a phone's width, light and dark; the screenshot the
// README shows, and how long a 2HD image takes and how long the page stops
// while a 16 MB one is read.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const B = require('./browser');

const TIMEOUT = { timeout: 120000 };
const MIB = 1024 * 1024;

let browser;
let images;

before(async () => ({ images, browser } = await B.start()));
after(() => B.stop(browser, images));

// A file of `size` bytes that takes no room on disk.
function sparse(name, size) {
  const file = path.join(images, name);
  fs.closeSync(fs.openSync(file, 'w'));
  fs.truncateSync(file, size);
  return file;
}

function write(name, bytes) {
  const file = path.join(images, name);
  fs.writeFileSync(file, bytes);
  return file;
}

async function verdict(part) {
  return (await part.locator('.verdict').textContent()).trim();
}

test('bad input gets a message in its own section, and the page goes on', TIMEOUT, async () => {
  const sample = fs.readFileSync(path.join(images, 'sample.d88'));
  const cases = [
    { file: write('empty.d88', Buffer.alloc(0)), message: /This file is empty/ },
    { file: write('notes.txt', Buffer.from('not a disk image\n')), message: /No disk in this file/ },
    { file: write('cut-short.d88', sample.subarray(0, 600)), message: /No disk in this file/ },
    { file: sparse('huge.d88', 256 * MIB + 1), message: /268,435,457 bytes.*not read/ },
  ];
  const view = await B.openPage(browser);
  for (const { file, message } of cases) {
    await view.page.setInputFiles('#files', file);
    const part = await B.section(view.page, path.basename(file));
    assert.match(await part.getByRole('alert').textContent(), message, file);
    // Nothing to save from it.
    const save = part.getByRole('button', { name: /\.zip/ });
    assert.ok((await save.count()) === 0 || (await save.isDisabled()), file);
  }
  // A file of exactly the largest size is read, not refused: 256 MiB of
  // zeros, which the report finds to be no disk image, in its own words.
  const largest = sparse('largest.d88', 256 * MIB);
  await view.page.setInputFiles('#files', largest);
  const read = await B.section(view.page, 'largest.d88');
  assert.match(await read.getByRole('alert').textContent(), /No disk in this file: not a disk image: /);
  assert.equal(await verdict(read), 'no disk');

  // The next image is read as if nothing had happened.
  await view.page.setInputFiles('#files', path.join(images, 'sample.d88'));
  const part = await B.section(view.page, 'sample.d88');
  assert.equal(await verdict(part), '12 of 12 items whole');
  const zip = await B.downloadOf(view.page, () => part.getByRole('button', { name: 'Save items (.zip)' }).click());
  assert.equal(B.unzipped(zip.bytes).size, 12);
  await view.close();
});

test('each image\'s verdict, in words and in its tone', TIMEOUT, async () => {
  const sample = fs.readFileSync(path.join(images, 'sample.d88'));
  // Cut off after the first sector of track 2: DRIVER's first of five.
  const track2 = sample.readUInt32LE(0x20 + 2 * 4);
  const cases = [
    ['sample.d88', '12 of 12 items whole', 'good'],
    ['web/damaged.d88', '8 of 12 items whole, 3 partial, 1 missing', 'warn'],
    [write('one-sector.d88', sample.subarray(0, track2 + 16 + 1024)), '0 of 12 items whole, 1 partial, 11 missing', 'warn'],
    ['web/other-layout.d88', '0 of 12 items whole, 12 missing', 'bad'],
    [write('no-disk.txt', Buffer.from('not a disk image\n')), 'no disk', 'bad'],
    [write('nothing.d88', Buffer.alloc(0)), 'not read', 'bad'],
  ];
  const view = await B.openPage(browser);
  await view.page.setInputFiles('#files', cases.map(([file]) => path.resolve(images, file)));
  for (const [file, words, tone] of cases) {
    const shown = (await B.section(view.page, path.basename(file))).locator('.verdict');
    assert.equal((await shown.textContent()).trim(), words, file);
    assert.equal(await shown.getAttribute('class'), 'verdict ' + tone, file);
  }
  await view.close();
});

test('an image removed is gone from the page and from Save all', TIMEOUT, async () => {
  const view = await B.openPage(browser);
  const { page } = view;
  const names = ['sample.d88', 'web/damaged.d88', 'web/multi.d88'];
  await page.setInputFiles('#files', names.map((name) => path.join(images, name)));
  for (const name of names) await B.section(page, path.basename(name));
  await page.getByRole('button', { name: 'Remove damaged.d88' }).click();
  assert.equal(await page.locator('section.image').count(), 2);
  // The focus goes on to the image that took its place.
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'multi.d88');
  const zip = await B.downloadOf(page, () => page.getByRole('button', { name: 'Save all (.zip)' }).click());
  const folders = [...new Set([...B.unzipped(zip.bytes).keys()].map((name) => name.split('/')[0]))];
  assert.deepEqual(folders.sort(), ['multi', 'sample']);
  await page.getByRole('button', { name: 'Remove multi.d88' }).click();
  assert.ok(await page.locator('#all').isHidden(), 'Save all is for two images or more');
  await page.getByRole('button', { name: 'Remove sample.d88' }).click();
  assert.equal(await page.locator('section.image').count(), 0);
  assert.ok(await page.locator('#choose').evaluate((element) => element === document.activeElement));
  await view.close();
});

// Presses Tab until `wanted` has the focus; fails after `limit` presses.
async function tabTo(page, wanted, limit = 60) {
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    if (await wanted.evaluate((element) => element === document.activeElement)) return;
  }
  assert.fail('Tab never reached ' + wanted);
}

test('the keyboard alone opens, reads, chooses a disk and saves', TIMEOUT, async () => {
  const view = await B.openPage(browser);
  const { page } = view;
  const multi = path.join(images, 'web', 'multi.d88');
  // Listening first: the browser hands over its file chooser only once the
  // listener is known to it.
  const chosen = new Promise((resolve) => page.once('filechooser', resolve));
  await tabTo(page, page.locator('#choose'));
  // The focus shows.
  assert.notEqual(await page.locator('#choose').evaluate((element) => getComputedStyle(element).outlineStyle), 'none');
  await page.keyboard.press('Enter');
  const chooser = await chosen;
  assert.ok(chooser.isMultiple());
  await chooser.setFiles(multi);
  const part = await B.section(page, 'multi.d88');

  await tabTo(page, part.locator('select'));
  await page.keyboard.press('ArrowDown');
  await page.waitForFunction((element) => element.querySelector('h3').textContent === 'Items of disk 1',
    await part.elementHandle());
  // The chooser keeps the focus when the report under it changes.
  assert.ok(await part.locator('select').evaluate((element) => element === document.activeElement));

  const cut = B.nativeCut(multi, 1);
  const save = part.getByRole('button', { name: 'Save items (.zip)' });
  await page.keyboard.press('Shift+Tab');
  await tabTo(page, save);
  const zip = await B.downloadOf(page, () => page.keyboard.press('Enter'));
  const extracted = B.unzipped(zip.bytes);
  for (const [item, bytes] of cut) assert.ok(extracted.get('multi/' + item).equals(bytes), item);

  const driver = part.getByRole('link', { name: 'Save DRIVER' });
  await tabTo(page, driver);
  const saved = await B.downloadOf(page, () => page.keyboard.press('Enter'));
  assert.equal(saved.name, 'DRIVER');
  assert.ok(saved.bytes.equals(cut.get('DRIVER')));
  await view.close();
});

test('files dropped on the page are read, each in its own section', TIMEOUT, async () => {
  const view = await B.openPage(browser);
  const { page } = view;
  const files = ['サンプル ディスク.d88', 'web/damaged.d88'].map((name) => ({
    name: path.basename(name),
    bytes: fs.readFileSync(path.join(images, name)).toString('base64'),
  }));
  const veilShown = await page.evaluate((list) => {
    const transfer = new DataTransfer();
    for (const file of list) {
      const bytes = Uint8Array.from(atob(file.bytes), (ch) => ch.charCodeAt(0));
      transfer.items.add(new File([bytes], file.name));
    }
    const target = document.querySelector('main');
    const fire = (type) => target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
    fire('dragenter');
    fire('dragover');
    const shown = !document.getElementById('drop-veil').hidden;
    // A drop the page did not take would open the file in its place.
    const taken = !fire('drop');
    return shown && taken;
  }, files);
  assert.ok(veilShown);
  assert.ok(await page.locator('#drop-veil').isHidden());
  assert.equal(await verdict(await B.section(page, 'サンプル ディスク.d88')), '12 of 12 items whole');
  assert.equal(await verdict(await B.section(page, 'damaged.d88')), '8 of 12 items whole, 3 partial, 1 missing');
  await view.close();
});

test('at a phone\'s width nothing runs off the side', TIMEOUT, async () => {
  const view = await B.openPage(browser, { viewport: { width: 360, height: 780 } });
  const { page } = view;
  await page.setInputFiles('#files', ['web/damaged.d88', 'web/multi.d88'].map((name) => path.join(images, name)));
  await B.section(page, 'damaged.d88');
  await B.section(page, 'multi.d88');
  const widths = await page.evaluate(() => ({ page: document.documentElement.scrollWidth, view: window.innerWidth }));
  assert.ok(widths.page <= widths.view, JSON.stringify(widths));
  await page.screenshot({ path: path.join(B.OUTPUT_DIR, 'screenshot-phone.png'), fullPage: true });
  await view.close();
});

test('several disks: the chooser says what each holds, and the disk shown where a better one is', TIMEOUT, async () => {
  const imagePath = path.join(images, 'web', '2d-then-2hd.d88');
  const report = JSON.parse(B.nativeReport(imagePath));
  assert.ok(report.better_disk, 'the image has a better disk');
  const view = await B.openPage(browser);
  const { page } = view;
  await page.setInputFiles('#files', imagePath);
  let part = await B.section(page, '2d-then-2hd.d88');
  const options = (await part.locator('select option').allTextContents()).map((text) => text.trim());
  assert.equal(options.length, 2);
  report.disks.forEach((disk, i) => assert.ok(options[i].includes(disk.verdict.text), options[i]));
  // Above the items, before them in reading order too.
  const hint = part.locator('.better-disk');
  assert.ok((await hint.textContent()).includes(report.better_disk.text));
  assert.ok(await hint.evaluate((element) => {
    const table = element.parentElement.querySelector('table.items');
    return Boolean(element.compareDocumentPosition(table) & Node.DOCUMENT_POSITION_FOLLOWING);
  }));
  await hint.getByRole('button', { name: 'Show disk ' + report.better_disk.index }).click();
  await page.waitForFunction((element) => element.querySelector('h3').textContent === 'Items of disk 1',
    await part.elementHandle());
  part = await B.section(page, '2d-then-2hd.d88');
  assert.equal(await verdict(part), JSON.parse(B.nativeReport(imagePath, 1)).totals_text);
  assert.equal(await part.locator('.better-disk').count(), 0, 'the best disk hears of no better one');
  assert.equal(await part.locator('select').inputValue(), '1');
  await view.close();
});

test('many images: a list at the top leads to each, and the focus goes to the first read', TIMEOUT, async () => {
  const view = await B.openPage(browser);
  const { page } = view;
  await page.setInputFiles('#files', path.join(images, 'sample.d88'));
  await B.section(page, 'sample.d88');
  assert.ok(await page.locator('#index').isHidden(), 'no list for one image');
  const names = ['web/damaged.d88', 'web/multi.d88', 'formats/disk.hdm'];
  await page.setInputFiles('#files', names.map((name) => path.join(images, name)));
  for (const name of names) await B.section(page, path.basename(name));
  await page.waitForFunction(() => document.activeElement.tagName === 'H2');
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'damaged.d88');
  const entries = page.locator('#index li');
  assert.equal(await entries.count(), 4);
  const all = ['sample.d88', ...names];
  for (const [i, name] of all.entries()) {
    const entry = entries.nth(i);
    assert.equal(await entry.locator('a').textContent(), path.basename(name));
    const said = await verdict(await B.section(page, path.basename(name)));
    assert.equal((await entry.locator('.verdict').textContent()).trim(), said, name);
  }
  await entries.nth(3).locator('a').click();
  assert.equal(await page.evaluate(() => document.activeElement.textContent), 'disk.hdm');
  await page.getByRole('button', { name: 'Remove disk.hdm' }).click();
  assert.equal(await entries.count(), 3);
  await view.close();
});

test('the same file chosen twice is shown once', TIMEOUT, async () => {
  const view = await B.openPage(browser);
  const { page } = view;
  const sample = path.join(images, 'sample.d88');
  await page.setInputFiles('#files', [sample, path.join(images, 'web', 'damaged.d88')]);
  await B.section(page, 'damaged.d88');
  await page.setInputFiles('#files', sample);
  await page.waitForFunction(() => document.activeElement.textContent === 'sample.d88');
  assert.equal(await page.locator('section.image').count(), 2);
  assert.match(await page.locator('#status').textContent(), /sample\.d88 is open already/);
  // Another file of that name, size and bytes, but of another time, is
  // another image.
  const other = path.join(images, 'other');
  fs.mkdirSync(other, { recursive: true });
  fs.copyFileSync(sample, path.join(other, 'sample.d88'));
  const later = new Date(fs.statSync(sample).mtime.getTime() + 60000);
  fs.utimesSync(path.join(other, 'sample.d88'), later, later);
  await page.setInputFiles('#files', path.join(other, 'sample.d88'));
  await B.section(page, 'sample.d88', 1);
  assert.equal(await page.locator('section.image').count(), 3);
  await view.close();
});

test('two images of one stem save under names of their own, as Save all names their folders', TIMEOUT, async () => {
  const dir = path.join(images, 'stems');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(images, 'formats', 'disk.d88'), path.join(dir, 'FPUTEST.D77'));
  fs.copyFileSync(path.join(images, 'formats', 'disk.hdm'), path.join(dir, 'FPUTEST.hdm'));
  const view = await B.openPage(browser);
  const { page } = view;
  await page.setInputFiles('#files', ['FPUTEST.D77', 'FPUTEST.hdm'].map((name) => path.join(dir, name)));
  const saved = [];
  for (const [name, folder] of [['FPUTEST.D77', 'FPUTEST'], ['FPUTEST.hdm', 'FPUTEST.hdm']]) {
    const part = await B.section(page, name);
    const zip = await B.downloadOf(page, () => part.getByRole('button', { name: 'Save items (.zip)' }).click());
    assert.equal(zip.name, folder + '.zip');
    const files = B.unzipped(zip.bytes);
    assert.deepEqual([...new Set([...files.keys()].map((file) => file.split('/')[0]))], [folder]);
    for (const [item, bytes] of B.nativeCut(path.join(dir, name))) assert.ok(files.get(folder + '/' + item).equals(bytes), item);
    await part.locator('summary', { hasText: 'JSON report' }).click();
    const json = await B.downloadOf(page, () => part.getByRole('button', { name: 'Save the JSON report' }).click());
    assert.equal(json.name, folder + '.json');
    saved.push(zip.name);
  }
  const all = await B.downloadOf(page, () => page.getByRole('button', { name: 'Save all (.zip)' }).click());
  const folders = [...new Set([...B.unzipped(all.bytes).keys()].map((file) => file.split('/')[0]))];
  assert.deepEqual(folders.map((folder) => folder + '.zip'), saved);
  await view.close();
});

test('at a phone\'s width a wide track layout scrolls, and says so', TIMEOUT, async () => {
  const imagePath = path.join(images, 'web', 'skewed.d88');
  const layout = async (width) => {
    const view = await B.openPage(browser, { viewport: { width, height: 800 } });
    const { page } = view;
    await page.setInputFiles('#files', imagePath);
    const part = await B.section(page, 'skewed.d88');
    const box = part.locator('.scroll:has(table.layout)');
    const cue = part.locator('.scroll-part:has(table.layout) .scroll-cue');
    // The box has seen its width once the cue is in step with it.
    await page.waitForFunction((element) => element.classList.contains('overflows') ===
      element.scrollWidth > element.clientWidth + 1, await box.elementHandle());
    const state = await box.evaluate((element) => ({
      wider: element.scrollWidth > element.clientWidth + 1,
      page: document.documentElement.scrollWidth,
      view: window.innerWidth,
      shade: getComputedStyle(element).backgroundImage,
      focusable: element.tabIndex === 0,
    }));
    return { view, page, box, cue, state };
  };
  const phone = await layout(390);
  assert.ok(phone.state.wider, 'the R column runs past the box');
  assert.ok(phone.state.page <= phone.state.view, JSON.stringify(phone.state));
  assert.ok(await phone.cue.isVisible());
  assert.match(phone.state.shade, /gradient/);
  assert.ok(phone.state.focusable, 'the keyboard can scroll it');
  // Scrolled to its end, the box shows all there is: no shade at the edge.
  await phone.box.evaluate((element) => {
    element.scrollLeft = element.scrollWidth;
  });
  await phone.page.waitForFunction((element) => element.classList.contains('at-end'), await phone.box.elementHandle());
  assert.equal(await phone.box.evaluate((element) => getComputedStyle(element).backgroundImage), 'none');
  await phone.view.close();
  const desk = await layout(1100);
  assert.ok(!desk.state.wider);
  assert.ok(await desk.cue.isHidden());
  await desk.view.close();
});

test('an image being read says so, once that lasts a tenth of a second', TIMEOUT, async () => {
  const view = await B.openPage(browser);
  const { page } = view;
  const bytes = fs.readFileSync(path.join(images, 'sample.d88')).toString('base64');
  // Dropped, and looked at in the same task: the read cannot have ended.
  const reading = await page.evaluate((data) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(data), (ch) => ch.charCodeAt(0))], 'sample.d88'));
    document.querySelector('main').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
    const element = document.querySelector('section.image .reading');
    const style = getComputedStyle(element);
    return { hidden: element.hidden, delay: style.animationDelay, name: style.animationName };
  }, bytes);
  assert.deepEqual(reading, { hidden: false, delay: '0.1s', name: 'appear' });
  const part = await B.section(page, 'sample.d88');
  // Gone, not just waiting out its tenth of a second.
  assert.equal(await part.locator('.reading').evaluate((element) => getComputedStyle(element).display), 'none');
  await view.close();
});

// The contrast ratio of two CSS colours "rgb(r, g, b)".
function contrast(a, b) {
  const luminance = (color) => {
    const [r, g, bl] = color.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((channel) => {
      const c = channel / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

for (const scheme of ['light', 'dark']) {
  test('readable in ' + scheme + ' mode', TIMEOUT, async () => {
    const view = await B.openPage(browser, { colorScheme: scheme });
    const { page } = view;
    await page.setInputFiles('#files', path.join(images, 'web', 'damaged.d88'));
    const part = await B.section(page, 'damaged.d88');
    const colors = await part.evaluate((section) => {
      const style = (selector) => getComputedStyle(section.querySelector(selector));
      const paper = getComputedStyle(document.body).backgroundColor;
      const panel = getComputedStyle(section).backgroundColor;
      return {
        paper,
        pairs: [
          ['text', style('h2').color, panel],
          ['muted', style('.facts dt').color, panel],
          ['whole', style('.state.whole').color, style('.state.whole').backgroundColor],
          ['partial', style('.state.partial').color, style('.state.partial').backgroundColor],
          ['missing', style('.state.missing').color, style('.state.missing').backgroundColor],
          ['button', style('button.primary').color, style('button.primary').backgroundColor],
          ['link', style('a[download]').color, panel],
        ],
      };
    });
    const paperIsDark = contrast(colors.paper, 'rgb(0, 0, 0)') < contrast(colors.paper, 'rgb(255, 255, 255)');
    assert.equal(paperIsDark, scheme === 'dark', colors.paper);
    for (const [what, ink, ground] of colors.pairs) {
      assert.ok(contrast(ink, ground) >= 4.5, what + ': ' + ink + ' on ' + ground);
    }
    await page.screenshot({ path: path.join(B.OUTPUT_DIR, 'screenshot-' + scheme + '.png'), fullPage: true });
    await view.close();
  });
}

test('the footer says the version, that nothing leaves the machine, and the license', TIMEOUT, async () => {
  const cmake = fs.readFileSync(path.join(B.ROOT, 'CMakeLists.txt'), 'utf8');
  const version = cmake.match(/project\(zorvex VERSION ([0-9.]+)/)[1];
  const view = await B.openPage(browser);
  const footer = await view.page.locator('footer').textContent();
  assert.ok(footer.includes('zorvex ' + version), footer);
  assert.match(footer, /nothing|no image/);
  assert.match(footer, /leaves/);
  assert.match(footer, /MIT license/);
  // No link or source anywhere points off the machine.
  assert.equal(await view.page.locator('[href^="http"], [src^="http"], [href^="//"], [src^="//"]').count(), 0);
  await view.close();
});

test('the screenshot for the README', TIMEOUT, async () => {
  const view = await B.openPage(browser, { viewport: { width: 1000, height: 1000 }, colorScheme: 'light' });
  await view.page.setInputFiles('#files', path.join(images, 'web', 'damaged.d88'));
  await B.section(view.page, 'damaged.d88');
  await view.page.screenshot({ path: path.join(B.OUTPUT_DIR, 'screenshot.png') });
  await view.close();
});

test('how long a 2HD image takes (printed, not judged)', TIMEOUT, async (t) => {
  const image = path.join(images, 'formats', 'disk.d88');
  const view = await B.openPage(browser);
  const { page } = view;
  const started = Date.now();
  await page.setInputFiles('#files', image);
  const part = await B.section(page, 'disk.d88');
  const shown = Date.now();
  const zip = await B.downloadOf(page, () => part.getByRole('button', { name: 'Save items (.zip)' }).click());
  const saved = Date.now();
  assert.equal(B.unzipped(zip.bytes).size, 12);
  const marks = await page.evaluate(() => {
    const at = (name) => performance.getEntriesByName(name)[0].startTime;
    return {
      shown: at('zorvex:report-shown') - at('zorvex:files-chosen'),
      saved: at('zorvex:zip-saved') - at('zorvex:files-chosen'),
    };
  });
  const size = B.grouped(fs.statSync(image).size);
  const lines = [
    `2HD image (${size} bytes): report shown ${shown - started} ms after choosing the file, ` +
      `zip saved ${saved - started} ms after (the test's clock)`,
    `2HD image: report shown ${marks.shown.toFixed(1)} ms after the page got the file, ` +
      `zip made ${marks.saved.toFixed(1)} ms after (the page's clock)`,
    `page: ${B.grouped(fs.statSync(B.PAGE).size)} bytes`,
  ];
  for (const line of lines) t.diagnostic(line);
  await view.close();
});

// The goals: the page's main thread never stops for more than 50 ms while a
// 16 MB image is read, and the report of a 1.3 MB image shows within 200 ms
// of choosing it (above). Chromium notes each task of more than 50 ms.
test('how long the main thread stops while a 16 MB image is read (printed, not judged)', TIMEOUT, async (t) => {
  const image = path.join(images, 'worst-case.d88');
  const made = B.run(B.native('make_sample'), ['--worst-case', image], images);
  assert.equal(made.status, 0, made.stderr);
  const view = await B.openPage(browser);
  const { page } = view;
  await page.evaluate(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
    }).observe({ type: 'longtask' });
  });
  const started = Date.now();
  await page.setInputFiles('#files', image);
  await B.section(page, 'worst-case.d88');
  const shown = Date.now();
  const tasks = await page.evaluate(() => window.longTasks);
  const longest = tasks.length ? Math.max(...tasks).toFixed(1) + ' ms' : 'none over 50 ms';
  t.diagnostic(`16 MB image (${B.grouped(fs.statSync(image).size)} bytes): report shown ${shown - started} ms ` +
    `after choosing it; the main thread's longest task meanwhile: ${longest} (${tasks.length} over 50 ms)`);
  await view.close();
});
