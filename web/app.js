// The page: takes the images the user opens, runs the tool's report and cut
// on each inside the module, shows the report and saves what the cut wrote.
// Nothing here reads an image: the facts come from the report's JSON, the
// items are the cut's files.
(function () {
  'use strict';

  const Zip = window.ZorvexZip;
  const View = window.ZorvexView;

  // No disk image comes near this; a larger file is refused before it is
  // read, so that it cannot use up the browser's memory.
  const MAX_IMAGE_BYTES = 256 * 1024 * 1024;
  // Where the module's file system holds an image while a job runs, the
  // files of the cut, and the jobs' standard output and error.
  const INPUT_DIR = '/zorvex/in';
  const ITEMS_DIR = '/zorvex/items';
  const OUT_PATH = '/zorvex/out';
  const ERR_PATH = '/zorvex/err';
  // The page shows this much of the JSON report; the saved report is whole.
  const MAX_JSON_SHOWN = 256 * 1024;
  const ALL_ARCHIVE = 'zorvex-items.zip';

  const container = document.getElementById('images');
  const input = document.getElementById('files');
  const status = document.getElementById('status');
  const allBar = document.getElementById('all');
  const veil = document.getElementById('drop-veil');

  const images = [];
  let nextId = 1;
  let corePromise = null;
  // One image at a time: the module runs one job at a time, and reading
  // many large files at once would only crowd the memory.
  let queue = Promise.resolve();

  function loadCore() {
    if (!corePromise) corePromise = createZorvexModule();
    return corePromise;
  }

  // Runs `job(core)` with the image written into the module's file system
  // under its own name, in the folder it runs in, as a console user would
  // name it. A module that fails is dropped: the next job gets a new one.
  async function runJob(image, job) {
    let core;
    try {
      core = await loadCore();
    } catch (error) {
      corePromise = null;
      throw error;
    }
    const FS = core.FS;
    const path = INPUT_DIR + '/' + image.name;
    try {
      FS.mkdirTree(INPUT_DIR);
      // The module reads the page's own copy: no second copy of a large image.
      FS.writeFile(path, image.bytes, { canOwn: true });
      FS.chdir(INPUT_DIR);
      return job(core, FS);
    } catch (error) {
      corePromise = null;
      throw error;
    } finally {
      try {
        FS.unlink(path);
      } catch (ignored) {
        // Not there: the job failed before or while writing it.
      }
    }
  }

  function readText(FS, path) {
    return FS.readFile(path, { encoding: 'utf8' });
  }

  function removeTree(FS, path) {
    if (!FS.analyzePath(path).exists) return;
    for (const name of FS.readdir(path)) {
      if (name !== '.' && name !== '..') FS.unlink(path + '/' + name);
    }
    FS.rmdir(path);
  }

  // `zorvex --list --json [-d N] IMAGE`.
  function reportJob(image) {
    return (core, FS) => {
      const exit = core.ccall(
        'zorvex_report', 'number',
        ['string', 'number', 'number', 'number', 'string', 'string'],
        [image.name, image.disk, image.diskGiven ? 1 : 0, 1, OUT_PATH, ERR_PATH]);
      return { exit, out: readText(FS, OUT_PATH), err: readText(FS, ERR_PATH) };
    };
  }

  // `zorvex [-d N] --output DIR IMAGE`, and the files it wrote there.
  function cutJob(image) {
    return (core, FS) => {
      removeTree(FS, ITEMS_DIR);
      const exit = core.ccall(
        'zorvex_cut', 'number',
        ['string', 'number', 'number', 'string', 'string', 'string'],
        [image.name, image.disk, image.diskGiven ? 1 : 0, ITEMS_DIR, OUT_PATH, ERR_PATH]);
      const files = new Map();
      if (FS.analyzePath(ITEMS_DIR).exists) {
        for (const name of FS.readdir(ITEMS_DIR)) {
          if (name !== '.' && name !== '..') files.set(name, FS.readFile(ITEMS_DIR + '/' + name));
        }
        removeTree(FS, ITEMS_DIR);
      }
      return { exit, files, err: readText(FS, ERR_PATH) };
    };
  }

  // The report and the cut of the image's disk as it is chosen now.
  async function analyse(image) {
    image.report = null;
    image.reportText = '';
    image.files = new Map();
    image.problem = '';
    const listed = await runJob(image, reportJob(image));
    if (listed.exit === 1) {
      image.problem = listed.err.trim() || 'The report could not be made.';
      return;
    }
    image.reportText = listed.out;
    image.report = JSON.parse(listed.out);
    // The cut refuses a file with no disk, and the report has said so.
    if (image.report.disk_count === 0) return;
    const cut = await runJob(image, cutJob(image));
    // The cut's files in its own order, which is the report's.
    for (const item of image.report.items) {
      if (cut.files.has(item.name)) image.files.set(item.name, cut.files.get(item.name));
    }
    if (cut.exit === 1) image.problem = cut.err.trim() || 'The cut failed.';
  }

  // ---- Opening files

  function addFiles(fileList) {
    const files = Array.from(fileList);
    if (files.length === 0) return;
    performance.mark('zorvex:files-chosen');
    for (const file of files) {
      const image = {
        id: nextId++,
        name: file.name || 'image',
        stem: View.stem(file.name || 'image'),
        file,
        bytes: null,
        modified: new Date(file.lastModified || Date.now()),
        disk: 0,
        diskGiven: false,
        urls: [],
      };
      images.push(image);
      image.section = newSection(image);
      container.append(image.section);
      queue = queue.then(() => open(image));
    }
    updateAllBar();
  }

  async function open(image) {
    const file = image.file;
    image.file = null;
    if (!images.includes(image)) return;
    if (file.size > MAX_IMAGE_BYTES) {
      showProblem(image, 'This file is ' + View.grouped(file.size) + ' bytes, more than any disk ' +
        'image holds (256 MiB at most), so it was not read.');
      return;
    }
    if (file.size === 0) {
      showProblem(image, 'This file is empty: it holds no disk image.');
      return;
    }
    try {
      image.bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      showProblem(image, 'This file could not be read: ' + error.message);
      return;
    }
    await refresh(image);
  }

  async function refresh(image) {
    image.section.setAttribute('aria-busy', 'true');
    try {
      await analyse(image);
    } catch (error) {
      image.report = null;
      image.files = new Map();
      image.problem = 'The tool stopped on this file (' + (error && error.message || error) +
        '). The other images are not affected.';
    }
    if (!images.includes(image)) return;
    render(image);
    image.section.removeAttribute('aria-busy');
    performance.mark('zorvex:report-shown', { detail: image.name });
    announce(image.name + ': ' + verdict(image).text);
    updateAllBar();
  }

  // ---- Building the page

  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === 'class') node.className = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children) {
      if (child === null || child === undefined || child === false) continue;
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  function newSection(image) {
    const title = 'image-' + image.id + '-title';
    const section = el('section', { class: 'image', 'aria-labelledby': title, 'aria-busy': 'true' },
      el('div', { class: 'image-head' },
        el('h2', { id: title, tabindex: '-1' }, image.name),
        el('p', { class: 'verdict' }, 'Reading…'),
        el('div', { class: 'actions' })),
      el('div', { class: 'body' }));
    return section;
  }

  function verdict(image) {
    if (!image.report) return { text: 'not read', tone: 'bad' };
    const report = image.report;
    if (report.disk_count === 0) return { text: 'no disk', tone: 'bad' };
    const tone = report.whole === report.items.length ? 'good' : report.whole + report.partial > 0 ?
      'warn' : 'bad';
    return { text: View.itemsSummary(report), tone };
  }

  function showProblem(image, text) {
    image.problem = text;
    image.report = null;
    render(image);
    image.section.removeAttribute('aria-busy');
    announce(image.name + ': ' + text);
    updateAllBar();
  }

  function forgetUrls(image) {
    for (const url of image.urls) URL.revokeObjectURL(url);
    image.urls = [];
  }

  function blobUrl(image, bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    image.urls.push(url);
    return url;
  }

  function render(image) {
    forgetUrls(image);
    const section = image.section;
    const report = image.report;
    const shown = verdict(image);
    const head = section.querySelector('.verdict');
    head.textContent = shown.text;
    head.className = 'verdict ' + shown.tone;

    const actions = section.querySelector('.actions');
    actions.replaceChildren();
    if (report) {
      const save = el('button', { type: 'button', class: 'primary', onclick: () => saveImage(image) },
        'Save items (.zip)');
      if (image.files.size === 0) {
        save.disabled = true;
        save.title = 'The cut writes no file for this disk';
      }
      actions.append(save);
    }
    actions.append(el('button', { type: 'button', class: 'quiet', onclick: () => remove(image),
      'aria-label': 'Remove ' + image.name }, 'Remove'));

    const body = section.querySelector('.body');
    body.replaceChildren();
    if (image.problem) body.append(el('p', { class: 'message bad', role: 'alert' }, image.problem));
    if (!report) return;

    body.append(imageFacts(image));
    if (report.disk_count === 0) {
      body.prepend(el('p', { class: 'message bad', role: 'alert' },
        'No disk in this file: it is too short for a disk header, or of no format that zorvex ' +
        'reads. Nothing is cut from it.'));
    } else {
      const disk = report.disks.find((d) => d.index === report.selected_disk);
      body.append(itemsPart(image));
      if (disk) body.append(diskPart(report, disk));
    }
    const imageAnomalies = report.anomalies || [];
    if (imageAnomalies.length) {
      body.append(el('h3', {}, 'Anomalies of the image'), anomalyList(imageAnomalies));
    }
    body.append(jsonPart(image));
  }

  function factList(facts) {
    const list = el('dl', { class: 'facts' });
    for (const [label, value] of facts) list.append(el('dt', {}, label), el('dd', {}, value));
    return list;
  }

  function imageFacts(image) {
    const report = image.report;
    const part = el('div', { class: 'summary' }, factList([
      ['Format', View.formatLabel(report)],
      ['Size', View.plural(report.size, 'byte', 'bytes')],
      ['Disks', View.disksSummary(report)],
    ]));
    const choices = report.disks.filter((disk) => View.isRealDisk(disk) ||
      disk.index === report.selected_disk);
    if (choices.length > 1) {
      const id = 'image-' + image.id + '-disk';
      const select = el('select', { id, onchange: () => chooseDisk(image, Number(select.value)) });
      for (const disk of choices) {
        const name = View.escapedHex(disk.name_hex);
        select.append(el('option', { value: disk.index, selected: disk.index === report.selected_disk },
          'Disk ' + disk.index + (name ? ': "' + name + '"' : '') +
          (View.isRealDisk(disk) ? '' : ' (not a real disk)')));
      }
      part.append(el('p', { class: 'chooser' }, el('label', { for: id }, 'Disk to report and save'),
        select));
    }
    return part;
  }

  async function chooseDisk(image, index) {
    image.disk = index;
    image.diskGiven = true;
    await (queue = queue.then(() => refresh(image)));
    const select = image.section.querySelector('select');
    if (select) select.focus();
  }

  function itemsPart(image) {
    const report = image.report;
    const part = el('div', { class: 'part' },
      el('h3', {}, 'Items of disk ' + report.selected_disk));
    if (report.layout_note) part.append(el('p', { class: 'message warn' }, report.layout_note));
    const table = el('table', { class: 'items' },
      el('thead', {}, el('tr', {},
        el('th', { scope: 'col' }, 'Item'),
        el('th', { scope: 'col' }, 'Where'),
        el('th', { scope: 'col', class: 'number' }, 'Bytes'),
        el('th', { scope: 'col' }, 'State'),
        el('th', { scope: 'col' }, 'Why'),
        el('th', { scope: 'col' }, el('span', { class: 'visually-hidden' }, 'Save')))));
    const rows = el('tbody');
    for (const item of report.items) {
      const file = image.files.get(item.name);
      const why = View.itemWhy(item);
      const flags = View.itemFlags(item);
      rows.append(el('tr', { class: item.state },
        el('th', { scope: 'row' }, item.name),
        el('td', { class: 'where' }, View.itemPlace(item)),
        el('td', { class: 'number' }, View.grouped(item.length)),
        el('td', { class: 'state-cell' }, el('span', { class: 'state ' + item.state }, item.state)),
        el('td', { class: 'why' }, why, flags ? el('span', { class: 'flags' }, flags) : null),
        el('td', { class: 'save' }, file ? el('a', {
          href: blobUrl(image, file, 'application/octet-stream'),
          download: item.name,
          'aria-label': 'Save ' + item.name,
        }, 'Save') : el('span', { class: 'muted' }, 'not cut'))));
    }
    table.append(rows);
    part.append(el('div', { class: 'scroll' }, table));
    return part;
  }

  function diskPart(report, disk) {
    const part = el('div', { class: 'part' }, el('h3', {}, 'Disk ' + disk.index));
    if (!View.isRealDisk(disk)) {
      // A repeat is named as one even when the header it repeats is all zero.
      part.append(el('p', { class: 'message warn' }, disk.repeat_of !== undefined ?
        'It starts where disk ' + disk.repeat_of + ' starts: this is no real disk.' :
        'Its header is all zero: this is no real disk.'));
    }
    part.append(factList(View.diskFacts(report, disk)));
    const runs = View.trackRuns(disk.tracks);
    if (runs.length) {
      const table = el('table', { class: 'layout' },
        el('caption', {}, 'Track layout'),
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col' }, 'Tracks'),
          el('th', { scope: 'col', class: 'number' }, 'Sectors'),
          el('th', { scope: 'col' }, 'R'),
          el('th', { scope: 'col' }, 'N'),
          el('th', { scope: 'col', class: 'number' }, 'Bytes each'),
          el('th', { scope: 'col' }, 'Flags'))));
      const rows = el('tbody');
      for (const run of runs) {
        const layout = run.layout;
        rows.append(el('tr', {},
          el('th', { scope: 'row' }, run.first === run.last ? String(run.first) :
            run.first + '-' + run.last),
          el('td', { class: 'number' }, layout.sectors),
          el('td', {}, layout.r),
          el('td', {}, layout.n),
          el('td', { class: 'number' }, layout.bytes),
          el('td', {}, layout.flags)));
      }
      table.append(rows);
      part.append(el('div', { class: 'scroll' }, table));
    }
    part.append(el('h4', {}, 'Anomalies'));
    part.append(disk.anomalies.length ? anomalyList(disk.anomalies) : el('p', { class: 'muted' }, 'None.'));
    return part;
  }

  function anomalyList(anomalies) {
    const list = el('ul', { class: 'anomalies' });
    for (const group of View.anomalyGroups(anomalies)) {
      const item = el('li', { 'data-kind': group.first.kind }, View.anomalyText(group.first));
      if (group.rest.length) {
        const more = el('ul');
        for (const anomaly of group.rest) more.append(el('li', {}, View.anomalyText(anomaly)));
        item.append(el('details', {},
          el('summary', {}, View.plural(group.rest.length, 'more like it', 'more like it')), more));
      }
      list.append(item);
    }
    return list;
  }

  function jsonPart(image) {
    const text = image.reportText;
    const pre = el('pre', { class: 'json', tabindex: '0' });
    const details = el('details', { class: 'json-report' },
      el('summary', {}, 'JSON report'),
      el('p', {}, el('a', {
        href: blobUrl(image, new TextEncoder().encode(text), 'application/json'),
        download: image.stem + '.json',
      }, 'Save the JSON report'), ' · what ', el('code', {}, 'zorvex --list --json'), ' prints'),
      pre);
    // A huge report is written out only when asked for.
    details.addEventListener('toggle', () => {
      if (!details.open || pre.textContent) return;
      pre.textContent = text.length > MAX_JSON_SHOWN ?
        text.slice(0, MAX_JSON_SHOWN) + '\n… (shown in part: save it to read it whole)' : text;
    });
    return details;
  }

  // ---- Saving

  function download(bytes, name, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    const link = el('a', { href: url, download: name, hidden: true });
    document.body.append(link);
    link.click();
    link.remove();
    // The download has its own hold on the bytes by then.
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  // Each image's files in a folder, under the image's stem, or its whole
  // name where another image has taken the stem.
  function archiveEntries(list) {
    const entries = [];
    const taken = new Set();
    for (const image of list) {
      let folder = image.stem;
      if (taken.has(folder)) folder = image.name;
      for (let n = 2; taken.has(folder); n++) folder = image.stem + ' (' + n + ')';
      taken.add(folder);
      entries.push({ name: folder + '/' });
      for (const [name, data] of image.files) entries.push({ name: folder + '/' + name, data });
    }
    return entries;
  }

  function saveImage(image) {
    // The items are as old as the image they come from, so the same image
    // always makes the same archive.
    download(Zip.makeZip(archiveEntries([image]), image.modified), image.stem + '.zip',
      'application/zip');
    performance.mark('zorvex:zip-saved', { detail: image.name });
  }

  function saveAll() {
    const list = images.filter((image) => image.report);
    if (!list.length) return;
    const newest = new Date(Math.max(...list.map((image) => image.modified.getTime())));
    download(Zip.makeZip(archiveEntries(list), newest), ALL_ARCHIVE, 'application/zip');
    performance.mark('zorvex:zip-saved', { detail: ALL_ARCHIVE });
  }

  function remove(image) {
    const at = images.indexOf(image);
    if (at < 0) return;
    images.splice(at, 1);
    forgetUrls(image);
    image.bytes = null;
    image.section.remove();
    const next = images[at] || images[at - 1];
    if (next) next.section.querySelector('h2').focus();
    else document.getElementById('choose').focus();
    announce(image.name + ' removed');
    updateAllBar();
  }

  function updateAllBar() {
    allBar.hidden = images.length < 2;
    document.getElementById('save-all').disabled =
      images.filter((image) => image.report).length < 2;
  }

  function announce(text) {
    status.textContent = text;
  }

  // ---- Controls

  document.getElementById('choose').addEventListener('click', () => input.click());
  input.addEventListener('change', () => {
    addFiles(input.files);
    // The same file can be chosen again.
    input.value = '';
  });
  document.getElementById('save-all').addEventListener('click', saveAll);
  document.getElementById('clear').addEventListener('click', () => {
    for (const image of images.slice()) remove(image);
  });

  // Files dropped anywhere on the page, never opened by the browser in its place.
  let dragDepth = 0;
  const carriesFiles = (event) => event.dataTransfer &&
    Array.from(event.dataTransfer.types).includes('Files');
  window.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    dragDepth++;
    veil.hidden = false;
  });
  window.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) veil.hidden = true;
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    veil.hidden = true;
    if (event.dataTransfer) addFiles(event.dataTransfer.files);
  });

  // The module is made while the user picks files.
  loadCore().catch(() => {
    corePromise = null;
  });
})();
