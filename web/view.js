// What the page shows of a report, picked from the report's JSON: every
// word of it is the tool's, as its text report says it, and this only
// chooses what goes where. It runs where the core runs, in the page's
// worker, so that the page gets a small object and never the whole report.
(function (root) {
  'use strict';

  // Beyond this many lines, a list of anomalies keeps the rest folded.
  const MOST_LINES_SHOWN = 12;

  // 1281968 -> "1,281,968", as the report groups digits.
  function grouped(value) {
    const text = String(Math.abs(value)).replace(/\B(?=(\d{3})+(?!\d))/g, ',');
    return value < 0 ? '-' + text : text;
  }

  // A disk is real unless it repeats an earlier one's offset or its header
  // is all zero: the reader counts those too, but they hold nothing.
  function isRealDisk(disk) {
    return disk.repeat_of === undefined && !disk.zero_header;
  }

  // The report's lines as [label, text] pairs.
  function lines(facts) {
    return (facts || []).map((line) => [line.label, line.text]);
  }

  function factText(facts, label) {
    const line = (facts || []).find((fact) => fact.label === label);
    return line ? line.text : '';
  }

  // How the items came out, as a tone for the page's colours.
  function tone(whole, partial, items) {
    if (items > 0 && whole === items) return 'good';
    return whole + partial > 0 ? 'warn' : 'bad';
  }

  // Lines of text split into those shown and those folded.
  function folded(all) {
    return { shown: all.slice(0, MOST_LINES_SHOWN), more: all.slice(MOST_LINES_SHOWN) };
  }

  function diskShown(disk) {
    return {
      index: disk.index,
      real: isRealDisk(disk),
      heading: disk.heading,
      facts: lines(disk.facts),
      layout: (disk.layout || []).map((run) => ({
        first: run.first, last: run.last, sectors: run.sectors, r: run.r, n: run.n,
        bytes: run.bytes, flags: run.flags,
      })),
      anomalies: folded(disk.anomaly_lines || []),
    };
  }

  // What the page shows of a report: each value a text of the report's, or
  // a number or name that the page lays out.
  function shown(report) {
    const selected = report.disks.find((disk) => disk.index === report.selected_disk);
    // The disks offered: the real ones, and the one shown whatever it is.
    const choices = report.disks.filter((disk) => isRealDisk(disk) || disk === selected)
      .map((disk) => ({
        index: disk.index,
        name: factText(disk.facts, 'name'),
        verdict: disk.verdict ? disk.verdict.text : '',
        real: isRealDisk(disk),
      }));
    return {
      facts: lines(report.facts),
      notImage: report.not_image || '',
      formatHint: report.format_hint || '',
      diskCount: report.disk_count,
      selectedDisk: report.selected_disk,
      choices,
      betterDisk: report.better_disk ?
        { index: report.better_disk.index, text: report.better_disk.text } : null,
      verdict: report.disk_count === 0 ? null : {
        text: report.totals_text,
        tone: tone(report.whole, report.partial, report.items.length),
      },
      layoutNote: report.layout_note || '',
      items: report.items.map((item) => ({
        name: item.name,
        place: item.place,
        length: grouped(item.length),
        state: item.state,
        reason: item.reason || '',
        flags: item.flags_text || '',
      })),
      disk: selected ? diskShown(selected) : null,
      imageAnomalies: folded((report.anomalies || []).map((anomaly) => anomaly.text)),
    };
  }

  // A file's name without its extension, for its folder and archive.
  function stem(name) {
    const dot = name.lastIndexOf('.');
    const base = dot > 0 ? name.slice(0, dot) : name;
    return base === '' || base === '.' || base === '..' ? 'image' : base;
  }

  // The folder of each image in an archive of them all, and the name of
  // its own archive: its stem, or its whole name where an image before it
  // has taken the stem, or the stem and a number where both are taken.
  function folderNames(names) {
    const taken = new Set();
    return names.map((name) => {
      const base = stem(name);
      let folder = base;
      if (taken.has(folder)) folder = name;
      for (let n = 2; taken.has(folder); n++) folder = base + ' (' + n + ')';
      taken.add(folder);
      return folder;
    });
  }

  const api = { grouped, isRealDisk, shown, stem, folderNames, MOST_LINES_SHOWN };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.ZorvexView = api;
})(this);
